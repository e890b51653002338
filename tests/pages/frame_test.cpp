// The frame of the source pages: titles, the error page per status, and
// the footer.
#include <gtest/gtest.h>

#include "page_support.h"
#include "service/fields.h"
#include "tests/support/harness.h"
#include "tests/support/page_head.h"

namespace {

// As an array, not a pointer, it has a sizeof that counts the terminating NUL, so the length of
// the text is sizeof FOOTER - 1.
const char FOOTER[] = "<br />\n<a href=\"/graphs/\">Main page</a>\n</body>\n</html>\n";

// Builds on the granted reply, so a refusal in these tests comes from the status and not from
// other fields being absent. The parameter is unsigned, so a negative status travels as its
// wrapped value.
vorn::message withStatus(unsigned int status) {
    vorn::message reply = grantedReply();
    reply.insert(fld::STATUS, status);
    return reply;
}

// Each expected line starts and ends with a line feed, so the search also pins the indentation: a
// refused page indents its title by four spaces and says "Graphs", a granted one has no indent and
// says "Graphing". An empty identity drops the escaped arrow but keeps both spaces before the raw
// one.
TEST(PageTitle, WithAndWithoutRouterIdentity) {
    struct Case {
        const char* identity;
        vorn::message reply;
        std::string line;
    };
    const Case cases[] = {
        {"", grantedReply(), "\n<title>Zentarix Router  -> CPU Usage Graphing</title>\n"},
        {"R1", grantedReply(), "\n<title>Zentarix Router  -&gt; R1 -> CPU Usage Graphing</title>\n"},
        {"", withStatus(STATUS_NO_ACCESS), "\n    <title>Zentarix Router  -> CPU Usage Graphs</title>\n"},
        {"R1", withStatus(STATUS_NO_ACCESS), "\n    <title>Zentarix Router  -&gt; R1 -> CPU Usage Graphs</title>\n"},
        {"a<b", grantedReply(), "\n<title>Zentarix Router  -&gt; a&lt;b -> CPU Usage Graphing</title>\n"},
    };
    for (const Case& c : cases) {
        const std::string body = pageBody("cpu/", serviceAnswering(CMD_CPU_PARAMS, c.reply, c.identity));
        EXPECT_NE(std::string::npos, body.find(c.line)) << c.line << "\n" << body;
    }
}

TEST(PageFrame, GrantedPageHasHeadAndFooter) {
    const std::string body = pageBody("cpu/", serviceAnswering(CMD_CPU_PARAMS, grantedReply()));
    EXPECT_EQ(0u, body.find(DOCUMENT_START));
    EXPECT_NE(std::string::npos, body.find("<meta http-equiv=\"refresh\" content=\"300\" />\n"));
    EXPECT_NE(std::string::npos, body.find("</head>\n\n<body>\n\n<a name=\"top\"></a>\n<h1>CPU Usage</h1>\n"));
    // Must stop the test here: on a shorter body the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(body.size(), sizeof FOOTER - 1);
    EXPECT_EQ(FOOTER, body.substr(body.size() - (sizeof FOOTER - 1)));
}

// Every source page, every refusal: the whole answer is the short error page.
TEST(PageFrame, ErrorPagePerStatus) {
    struct Page {
        const char* path;
        unsigned int command;
        const char* tail;
        // True where the page has its own text for STATUS_INVALID_ID; the other pages leave the
        // heading at a bare "ERROR: ".
        bool knowsInvalidId;
        // The end of the document differs by page: ram and queue stop without a final line feed.
        const char* last;
    };
    const Page pages[] = {
        {"cpu/", CMD_CPU_PARAMS, " -> CPU Usage Graphs</title>\n", false, "</html>\n"},
        {"ram/", CMD_RAM_PARAMS, " -> Memory Usage Graphs</title>\n", false, "</html>"},
        {"hdd/", CMD_HDD_PARAMS, " -> Disk Usage Graphs</title>\n", false, "</html>\n"},
        {"volt/", CMD_VOLT_PARAMS, " -> Router Voltage Graphs</title>\n", false, "</html>\n"},
        {"temp/", CMD_TEMP_PARAMS, " -> Temperature Graphs</title>\n", false, "</html>\n"},
        {"iface/ether1/", CMD_IFACE_PARAMS, " -> Interface Traffic Graphs</title>\n", true, "</html>\n"},
        {"queue/guest/", CMD_QUEUE_PARAMS, " -> Queue Traffic Graphs</title>\n", true, "</html>"},
    };
    // Clearing and then inserting an unrelated field gives a reply that has content but no status,
    // a case apart from the empty message in the last row below.
    vorn::message noStatus = grantedReply();
    noStatus.clear();
    noStatus.insert(fld::CURVE_COUNT, 1);
    struct Refusal {
        const char* what;
        vorn::message reply;
        const char* text;
        const char* textIfInvalidIdKnown;
    };
    const Refusal refusals[] = {
        {"status -3", withStatus(STATUS_NO_ACCESS), "NO ACCESS", "NO ACCESS"},
        {"status -2", withStatus(STATUS_INVALID_ID), "", "INVALID ID"},
        {"status 5", withStatus(5), "", ""},
        {"status -1", withStatus(STATUS_INVALID_TIME), "", ""},
        {"status absent", noStatus, "NO ACCESS", "NO ACCESS"},
        {"no reply at all", vorn::message(), "NO ACCESS", "NO ACCESS"},
    };
    for (const Page& p : pages) {
        for (const Refusal& r : refusals) {
            Answer a = get(std::string("/graphs/") + p.path, serviceAnswering(p.command, r.reply, "R1"));
            // Compares the whole body, so stray output fails too. For queue/guest/ with status -2
            // the heading is "ERROR: INVALID ID" and the text ends at "</html>"; cpu/ with the
            // same status gets "ERROR: " and a final line feed.
            EXPECT_EQ(std::string(DOCUMENT_START) + "    <title>Zentarix Router  -&gt; R1" + p.tail +
                          "</head>\n<body>\n<h1>ERROR: " + (p.knowsInvalidId ? r.textIfInvalidIdKnown : r.text) +
                          "</h1>\n</body>\n" + p.last,
                      a.body)
                << p.path << " " << r.what;
            EXPECT_FALSE(a.hasStatus);
            EXPECT_EQ("text/html", a.header("Content-Type"));
        }
    }
}

}  // namespace
