// What the five resource pages write between their head and their sections.
#include <gtest/gtest.h>

#include "page_support.h"
#include "service/fields.h"

namespace {

const char TOP[] = "<a name=\"top\"></a>\n";
const char FOOTER[] = "<br />\n<a href=\"/graphs/\">Main page</a>\n</body>\n</html>\n";
const char EPOCH_UPDATE[] = "Last update: Thu Jan  1 00:00:00 1970\n<br />\n<br />\n<hr />\n";

// The body after the head.
std::string afterHead(const std::string& body) {
    size_t at = body.find(TOP);
    // sizeof TOP counts the closing NUL, hence the - 1. A body without the anchor comes back
    // whole, so a failed comparison shows what was really sent.
    return at == std::string::npos ? body : body.substr(at + sizeof TOP - 1);
}

// Takes the reply by value, so a row can pass a temporary such as grantedReply() and get back its
// own changed copy.
vorn::message withField(vorn::message reply, vorn::u32_id field, unsigned int value) {
    reply.insert(field, value);
    return reply;
}

// With a status but no UPDATE_TIME the pages fall back on the clock. The rows that use this reply
// expect one fixed date, so they hold only while that clock reads 06:00:00 on 13 March 2024.
vorn::message withoutUpdateTime() {
    vorn::message reply;
    reply.insert(fld::STATUS, 0);
    return reply;
}

// Four sections without curves.
const std::string NO_CURVES = [] {
    std::string s;
    // One block per graph period: with no curve count in the reply, a section is its heading
    // alone, followed by the rule that closes it.
    for (int p = 0; p < 4; ++p) s += "<h2>No data!</h2>\n<br />\n<hr />\n";
    return s;
}();

TEST(ResourcePages, LinesBetweenHeadingAndSections) {
    struct Case {
        const char* what;
        const char* path;
        unsigned int command;
        vorn::message reply;
        std::string text;
    };
    // A size of 65536 KiB / 1024 gives 64.00 MiB, while 1000 KiB is below 1024 and keeps its unit;
    // a size of 0 and an absent one both drop the line. A time of 0 ends the voltage and
    // temperature pages with "No data!", but the other pages print it as the epoch.
    const Case cases[] = {
        {"memory size", "ram/", CMD_RAM_PARAMS, withField(grantedReply(), fld::REFERENCE, 65536),
         "<h1>Memory Usage Graphing</h1>\nMemory Size: 64.00 MiB<br />\n" + std::string(EPOCH_UPDATE) + NO_CURVES},
        {"memory size 0", "ram/", CMD_RAM_PARAMS, withField(grantedReply(), fld::REFERENCE, 0),
         "<h1>Memory Usage Graphing</h1>\n" + std::string(EPOCH_UPDATE) + NO_CURVES},
        {"memory size absent", "ram/", CMD_RAM_PARAMS, grantedReply(),
         "<h1>Memory Usage Graphing</h1>\n" + std::string(EPOCH_UPDATE) + NO_CURVES},
        {"disk space", "hdd/", CMD_HDD_PARAMS, withField(grantedReply(), fld::REFERENCE, 1000),
         "<h1>Disk Usage Graphing</h1>\nTotal disk space: 1000 KiB<br />\n" + std::string(EPOCH_UPDATE) + NO_CURVES},
        {"disk space absent", "hdd/", CMD_HDD_PARAMS, grantedReply(),
         "<h1>Disk Usage Graphing</h1>\n" + std::string(EPOCH_UPDATE) + NO_CURVES},
        {"cpu: no size line, and time 0 is a time", "cpu/", CMD_CPU_PARAMS,
         withField(grantedReply(), fld::REFERENCE, 1000),
         "<h1>CPU Usage</h1>\n" + std::string(EPOCH_UPDATE) + NO_CURVES},
        {"voltage, time 0", "volt/", CMD_VOLT_PARAMS, grantedReply(), "<h1>Router Voltage</h1>\n<h2>No data!</h2>\n"},
        {"temperature, time 0", "temp/", CMD_TEMP_PARAMS, grantedReply(),
         "<h1>Router Temperature</h1>\n<h2>No data!</h2>\n"},
        {"voltage, time 1", "volt/", CMD_VOLT_PARAMS, withField(grantedReply(), fld::UPDATE_TIME, 1),
         "<h1>Router Voltage</h1>\nLast update: Thu Jan  1 00:00:01 1970\n<br />\n<br />\n<hr />\n" + NO_CURVES},
        {"temperature, time absent: the clock", "temp/", CMD_TEMP_PARAMS, withoutUpdateTime(),
         "<h1>Router Temperature</h1>\nLast update: Wed Mar 13 06:00:00 2024\n<br />\n<br />\n<hr />\n" + NO_CURVES},
        {"cpu, time absent: the clock", "cpu/", CMD_CPU_PARAMS, withoutUpdateTime(),
         "<h1>CPU Usage</h1>\nLast update: Wed Mar 13 06:00:00 2024\n<br />\n<br />\n<hr />\n" + NO_CURVES},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text + FOOTER, afterHead(pageBody(c.path, serviceAnswering(c.command, c.reply)))) << c.what;
}

}  // namespace
