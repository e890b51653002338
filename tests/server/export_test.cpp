// /export: the samples of every graph as JSON and CSV, as the service holds
// them, within the same access rules as the graphs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/export.h"
#include "server/host_context.h"
#include "server/services.h"
#include "server/users.h"
#include "service/periods.h"
#include "service/requests.h"
#include "service/sources.h"
#include "service/two_slot.h"
#include "service/usage.h"
#include "stats_host.h"
#include "text/percent.h"

using namespace statd;
using namespace webhost;

namespace {

using Json = nlohmann::json;

// The record array of a Data reply read with the two-slot functions: what
// the service holds, sample by sample.
std::vector<std::pair<unsigned int, std::vector<unsigned long long>>> heldSamples(const vorn::message& data) {
    std::vector<std::pair<unsigned int, std::vector<unsigned long long>>> out;
    const std::vector<unsigned int>& w = data[fld::SAMPLES];
    const unsigned int n = data.get(fld::SAMPLE_COUNT, 0), m = data.get(fld::VALUES_PER_SAMPLE, 0);
    size_t k = 0;
    for (unsigned int r = 0; r < n; ++r) {
        bool twoSlot = false;
        std::vector<unsigned long long> values;
        // The whole record has to be looked at before any value is joined, because one large value
        // doubles the record for all of them. The at() calls throw on an array that is too short,
        // which fails the test.
        for (unsigned int j = 0; j < m; ++j) twoSlot = twoSlot || isDoubleValue(w.at(k + 1 + j));
        for (unsigned int j = 0; j < m; ++j) {
            unsigned long long v = 0;
            // The second half lies m + 1 words after the first. With m = 2 the words are time, a,
            // b, time, a2, b2, so a at k + 1 pairs with a2 at k + 4. In a single record 0 stands
            // in for the missing half.
            joinDoubleValue(v, w.at(k + 1 + j), twoSlot ? w.at(k + m + 2 + j) : 0);
            values.push_back(v);
        }
        out.emplace_back(w.at(k), values);
        // With m = 2 this steps over 6 words or 3.
        k += twoSlot ? 2 * (m + 1) : m + 1;
    }
    return out;
}

// RFC 4180 fields of CSV text with CRLF line ends (quoted fields, doubled
// quotes); fails the test on anything else.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    // The field being read is always the last one of the last row, so reading starts with one row
    // that holds one empty field.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // A quote opens a quoted field only while the field is still empty. The loop below then
        // takes commas and line ends as plain text up to the closing quote and leaves i behind it,
        // hence the continue.
        if (c == '"' && rows.back().back().empty()) {
            for (++i;; ++i) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unterminated quote";
                    return rows;
                }
                if (text[i] == '"') {
                    // Two quotes in a row stand for one, so "a""b" in quotes reads as a"b; a
                    // single quote ends the field.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        rows.back().back() += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    rows.back().back() += text[i];
                }
            }
            continue;
        }
        if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r') {
            EXPECT_EQ(text.substr(i, 2), "\r\n") << "a lone CR at " << i;
            ++i;
            // i stands on the LF here. A new row is opened only if text follows, so that the final
            // CRLF does not add an empty row to the count.
            if (i + 1 < text.size()) rows.emplace_back(1);
        } else {
            EXPECT_NE(c, '\n') << "a bare LF at " << i;
            rows.back().back() += c;
        }
        ++i;
    }
    // Empty text fails here too, since it has no line end.
    EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) << "the last row ends with CRLF";
    return rows;
}

struct ExportTest : ::testing::Test {
    // The sampled router is built once and shared by the tests of the suite. It sits in a
    // function-local static, returned by reference so that it can be filled here and released in
    // TearDownTestSuite.
    static void SetUpTestSuite() { router() = sampledRouter(); }
    static void TearDownTestSuite() { router().reset(); }
    static std::unique_ptr<TestService>& router() {
        static std::unique_ptr<TestService> s;
        return s;
    }
    UnusedServlet servlet;
    // Passes questions on to the router's service and keeps them in asked. The fixture is built
    // anew for each test, so the list starts empty.
    RecordingService service{*router()->statd};
    WebHost host{servlet, service, nullptr, nullptr};

    HttpAnswer get(const std::string& target) { return host.handle(httpGet(target)); }
};

TEST_F(ExportTest, ExportedSamplesEqualWhatTheServiceHolds) {
    // The table holds pointers to these strings, so they have to be named objects that live as
    // long as it does.
    const std::string ETHER1 = "ether1", SFP1 = "sfp1", AB = "a/b", GUESTS = "guests";
    struct Case {
        const char* path;  // below /export/, without the period
        unsigned int command, handler;
        const std::string* name;
    } const CASES[] = {
        {"cpu", CMD_CPU_DATA, HANDLER_CPUMEM, nullptr},
        {"ram", CMD_RAM_DATA, HANDLER_CPUMEM, nullptr},
        {"hdd", CMD_HDD_DATA, HANDLER_CPUMEM, nullptr},
        {"volt", CMD_VOLT_DATA, HANDLER_VOLT, nullptr},
        {"temp", CMD_TEMP_DATA, HANDLER_TEMP, nullptr},
        {"iface/ether1", CMD_IFACE_DATA, HANDLER_IFACE, &ETHER1},
        {"iface/sfp1", CMD_IFACE_DATA, HANDLER_IFACE, &SFP1},
        {"iface/a%2Fb", CMD_IFACE_DATA, HANDLER_IFACE, &AB},
        {"queue/guests", CMD_QUEUE_DATA, HANDLER_QUEUE, &GUESTS},
    };
    const char* const PERIODS[] = {"daily", "weekly", "monthly", "yearly"};
    unsigned long long largest = 0;
    for (const Case& c : CASES) {
        for (unsigned int p = 1; p <= 4; ++p) {
            const std::string base = std::string("/export/") + c.path + "/" + PERIODS[p - 1];
            SCOPED_TRACE(base);
            // The expected numbers come straight from the service, past the host, and are decoded
            // by heldSamples. A mistake in the export's own decoding therefore cannot hide on both
            // sides of the comparison.
            const vorn::message data = router()->ask(dataRequest(c.command, c.handler, 0, p, c.name));
            const auto held = heldSamples(data);

            HttpAnswer a = get(base + ".json");
            ASSERT_EQ(a.status, 200) << a.body;
            EXPECT_EQ(headerOf(a, "Content-Type"), "application/json");
            const Json j = Json::parse(a.body);
            EXPECT_EQ(j["period"], PERIODS[p - 1]);
            EXPECT_EQ(j["end"], data.get(fld::END_TIME, 0));
            // Stops the test on a mismatch, because the loop below uses one index for both lists.
            ASSERT_EQ(j["samples"].size(), held.size());
            EXPECT_EQ(held.size(), data.get(fld::SAMPLE_COUNT, 0));
            // Without samples the loops below would compare nothing and pass.
            EXPECT_GT(held.size(), 0u);
            for (size_t i = 0; i < held.size(); ++i) {
                const Json& s = j["samples"][i];
                EXPECT_EQ(s["time"], held[i].first);
                EXPECT_EQ(s["values"].get<std::vector<unsigned long long>>(), held[i].second);
                for (unsigned long long v : held[i].second) largest = std::max(largest, v);
            }
            EXPECT_EQ(j["curves"].size(), data.get(fld::VALUES_PER_SAMPLE, 0));

            // The CSV holds the same numbers.
            HttpAnswer csv = get(base + ".csv");
            ASSERT_EQ(csv.status, 200) << csv.body;
            EXPECT_EQ(headerOf(csv, "Content-Type"), "text/csv; charset=utf-8; header=present");
            const auto rows = parseCsv(csv.body);
            // One row more than there are samples, for the header.
            ASSERT_EQ(rows.size(), held.size() + 1);
            std::vector<std::string> header = {"time", "time_utc"};
            for (const Json& name : j["curves"]) header.push_back(name);
            EXPECT_EQ(rows[0], header);
            for (size_t i = 0; i < held.size(); ++i) {
                // The two columns in front are the time in seconds and the same time as text; the
                // values start at index 2.
                ASSERT_EQ(rows[i + 1].size(), 2 + held[i].second.size());
                EXPECT_EQ(rows[i + 1][0], std::to_string(held[i].first));
                EXPECT_EQ(rows[i + 1][1], j["samples"][i]["time_utc"]);
                for (size_t v = 0; v < held[i].second.size(); ++v)
                    EXPECT_EQ(rows[i + 1][2 + v], std::to_string(held[i].second[v]));
            }
        }
    }
    // 2^31 is the smallest value that does not fit one slot. If none of the samples reached it,
    // the comparison above would say nothing about joined values.
    EXPECT_GE(largest, 1ull << 31) << "some values took two slots";
}

TEST_F(ExportTest, TrafficAbove2To31IsExportedInFull) {
    HttpAnswer a = get("/export/iface/sfp1/daily.json");
    ASSERT_EQ(a.status, 200);
    const Json j = Json::parse(a.body);
    EXPECT_EQ(j["source"], "iface");
    EXPECT_EQ(j["name"], "sfp1");
    EXPECT_EQ(j["unit"], "bit/s");
    EXPECT_EQ(j["unit_kind"], 0);
    EXPECT_EQ(j["curves"], Json::parse(R"(["Received", "Sent"])"));
    EXPECT_EQ(j["span_seconds"], 115200);
    EXPECT_EQ(j["start"].get<long long>(), j["end"].get<long long>() - 115200);
    // The span of 115200 s is 32 hours, or 384 intervals of 300 s; a few may be missing at the
    // edges.
    ASSERT_GE(j["samples"].size(), 380u);
    // 500 MB/s received and 1000 B/s sent, every interval alike.
    for (const Json& s : j["samples"]) {
        // 500 MB/s times 8 is 4000000000 bit/s, above 2^31 = 2147483648, so this value has to come
        // out of two slots.
        EXPECT_EQ(s["values"][0].get<unsigned long long>(), 4000000000ull) << s;
        EXPECT_EQ(s["values"][1].get<unsigned long long>(), 8000ull) << s;
        EXPECT_EQ(s["time"].get<unsigned int>() % 300, 0u);
    }
    EXPECT_EQ(j["samples"][0]["time_utc"], isoUtc(j["samples"][0]["time"].get<unsigned int>()));
}

TEST(ExportFixture, TwoSlotRecordsAreJoinedAsTheImagesReadThem) {
    // Five samples of two values: (2^31, 5), (7, 0x123456789), (2^31 - 1, 0),
    // (2^62 - 1, 2^40 + 5), and last a first half without its partner,
    // which keeps its word as the images keep it.
    const char* TEXT = R"({"replies": [
      {"when": {"u32 0xFF0007": 6}, "reply": {"u32 0xC81": 0, "u32 0xC84": 0,
                                              "string_array 0xC85": ["in", "out, \"peak\""]}},
      {"when": {"u32 0xFF0007": 5, "u32 0xD5": 1},
       "reply": {"u32 0x8A3": 5, "u32 0x8A4": 2, "u32 0x8A5": 1710309600, "u32 0x8A6": 0,
                 "u32_array 0x8AD": [1710300000, 2147483649, 5, 1710300000, 0, 0,
                                     1710300300, 7, 2147483650, 1710300300, 0, 591751049,
                                     1710300600, 2147483647, 0,
                                     1710300900, 4294967295, 2147484160, 1710300900, 2147483647, 5,
                                     1710301200, 2147483657, 3]}}]})";
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(parseFixture(TEXT, "fixture", fixture, error)) << error;
    FixtureService service(fixture);
    UnusedServlet servlet;
    WebHost host(servlet, service, nullptr, nullptr);

    // The last value, 0x80000009, is the unjoined word 2147483657 with its marker bit still in it,
    // because the array ends before a second record.
    const std::vector<std::vector<unsigned long long>> expected = {
        {1ull << 31, 5}, {7, 0x123456789ull}, {0x7FFFFFFF, 0}, {(1ull << 62) - 1, (1ull << 40) + 5}, {0x80000009u, 3}};
    HttpAnswer a = host.handle(httpGet("/export/iface/ether1/daily.json"));
    ASSERT_EQ(a.status, 200) << a.body;
    const Json j = Json::parse(a.body);
    ASSERT_EQ(j["samples"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(j["samples"][i]["values"].get<std::vector<unsigned long long>>(), expected[i]) << i;
    EXPECT_EQ(j["samples"][1]["time"], 1710300300);
    EXPECT_EQ(j["samples"][1]["time_utc"], "2024-03-13T03:25:00Z");

    HttpAnswer csv = host.handle(httpGet("/export/iface/ether1/daily.csv"));
    ASSERT_EQ(csv.status, 200) << csv.body;
    // The whole text is compared, so order, line ends and quoting are all fixed. The second curve
    // name holds a comma and quotes: it is put in quotes and its own quotes are doubled, while the
    // numbers stand bare.
    EXPECT_EQ(csv.body,
              "time,time_utc,in,\"out, \"\"peak\"\"\"\r\n"
              "1710300000,2024-03-13T03:20:00Z,2147483648,5\r\n"
              "1710300300,2024-03-13T03:25:00Z,7,4886718345\r\n"
              "1710300600,2024-03-13T03:30:00Z,2147483647,0\r\n"
              "1710300900,2024-03-13T03:35:00Z,4611686018427387903,1099511627781\r\n"
              "1710301200,2024-03-13T03:40:00Z,2147483657,3\r\n");
    EXPECT_EQ(parseCsv(csv.body)[0][3], "out, \"peak\"");
}

// A name holds any bytes; the JSON exports write each byte that begins no
// UTF-8 character as one U+FFFD, the data export as the usage export.
TEST(ExportFixture, NamesThatAreNoUtf8ReadAsInTheUsageExport) {
    const char* TEXT = R"({"replies": [
      {"when": {"u32 0xFF0007": 6}, "reply": {"u32 0xC81": 0, "u32 0xC84": 0, "string_array 0xC85": ["in"]}},
      {"when": {"u32 0xFF0007": 5, "u32 0xD5": 1},
       "reply": {"u32 0x8A3": 1, "u32 0x8A4": 1, "u32 0x8A5": 1710309600, "u32 0x8A6": 0,
                 "u32_array 0x8AD": [1710300000, 5]}}]})";
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(parseFixture(TEXT, "fixture", fixture, error)) << error;
    FixtureService service(fixture);
    UnusedServlet servlet;
    WebHost host(servlet, service, nullptr, nullptr);
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<const char*, std::string> cases[] = {
        {"a%E2%82z", "a" + R + R + "z"},  // a character cut short: each of its bytes
        {"%F0%9F%98", R + R + R},        {"%C0%AFx", R + R + "x"},
        {"%ED%A0%80", R + R + R},        {"caf%C3%A9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        HttpAnswer a = host.handle(httpGet(std::string("/export/iface/") + c.first + "/daily.json"));
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(Json::parse(a.body)["name"], c.second) << c.first;
        UsageReport report;
        InterfaceUsage u;
        u.name = text::percentDecode(c.first);
        report.interfaces.push_back(u);
        EXPECT_EQ(Json::parse(usageJson(report))["interfaces"][0]["name"], c.second) << c.first;
    }
}

TEST(ExportFixture, SampleArraysShorterThanAnnouncedEndTheExport) {
    // Announced 9 samples of 2, but the array holds one and a half records.
    EXPECT_EQ(decodeSamples({10, 1, 2, 11, 3}, 9, 2).size(), 1u);
    // No values per sample, or more than the limit, gives no samples at all, even when the array
    // has words.
    EXPECT_TRUE(decodeSamples({10, 1, 2}, 1, 0).empty());
    EXPECT_TRUE(decodeSamples({10, 1, 2}, 1, MAX_VALUES_PER_SAMPLE + 1).empty());
    // The marked word makes this one doubled record of 6 words, not two samples at time 10. The
    // value joins to 2^31 + 9, and the 2 needs no second half.
    const auto one = decodeSamples({10, 0x80000001u, 2, 10, 9, 0}, 3, 2);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].values, (std::vector<unsigned long long>{(1ull << 31) | 9, 2}));
}

TEST(ExportCsv, TextFieldsAreQuotedAndNeverFormulas) {
    struct Case {
        const char* text;
        const char* field;
    } const CASES[] = {
        {"Received", "Received"},
        {"3.3 V", "3.3 V"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"", ""},
        // A spreadsheet would evaluate these.
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-12 V", "'-12 V"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=a,b", "\"'=a,b\""},
    };
    // The apostrophe is put in front before the quoting is done, so the last row has it inside the
    // quotes. It depends on the first character alone: in "3.3 V" or "a,b" nothing is added.
    for (const Case& c : CASES) EXPECT_EQ(csvText(c.text), c.field) << c.text;
}

TEST_F(ExportTest, NamesAreDecodedOnceAfterSplitting) {
    // A name may contain plain slashes: what lies between the source and the last segment is the
    // name.
    HttpAnswer slash = get("/export/iface/a/b/daily.json");
    HttpAnswer encoded = get("/export/iface/a%2Fb/daily.json");
    // The source may be encoded too (%69 is "i"), and the hex digits may be lower case.
    HttpAnswer keyword = get("/export/%69face/a%2fb/daily.json");
    ASSERT_EQ(slash.status, 200);
    EXPECT_EQ(Json::parse(slash.body)["name"], "a/b");
    EXPECT_EQ(encoded.body, slash.body);
    EXPECT_EQ(keyword.body, slash.body);
    // Decoded once: %252F is the name "a%2Fb", which the service does not know.
    service.asked.clear();
    EXPECT_EQ(get("/export/iface/a%252Fb/daily.json").status, 404);
    ASSERT_FALSE(service.asked.empty());
    // %25 becomes "%" and the "2F" behind it is left alone. The question shows the name as the
    // service got it, which the 404 by itself would not prove.
    EXPECT_EQ(service.asked[0].get(fld::PARAMS_NAME, ""), "a%2Fb");
    // The query string is not part of the path.
    EXPECT_EQ(get("/export/iface/a%2Fb/daily.json?x=1").body, slash.body);
}

TEST_F(ExportTest, PathsOutsideTheExportFormsAre404) {
    // "/export" and "/export/" are the index (front_door_test.cpp).
    const char* const PATHS[] = {
        "/export/cpu",
        "/export/cpu/",
        "/export/cpu/hourly.json",
        "/export/cpu/Daily.json",
        "/export/cpu/daily.JSON",
        "/export/cpu/daily.gif",
        "/export/cpu/daily",
        "/export/cpu/daily.json/",
        "/export/cpu/x/daily.json",  // a name for a source that takes none
        "/export/iface/daily.json",  // no name
        "/export/disk/daily.json",
        "/export/CPU/daily.json",
        "/exports/cpu/daily.json",
    };
    for (const char* path : PATHS) {
        SCOPED_TRACE(path);
        service.asked.clear();
        HttpAnswer a = get(path);
        EXPECT_EQ(a.status, 404);
        EXPECT_TRUE(service.asked.empty()) << "no question for a path that is not an export";
    }
    HttpAnswer json = get("/export/cpu/hourly.json");
    EXPECT_EQ(headerOf(json, "Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(json.body)["error"], "unknown period: use daily, weekly, monthly or yearly");
    HttpAnswer text = get("/export/cpu/hourly.csv");
    EXPECT_EQ(headerOf(text, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(text.body, "unknown period: use daily, weekly, monthly or yearly\n");
}

// The questions of one export are the plug-in's own: its page's Params
// question and its image's Data question, from the builders the plug-in
// asks with (service/requests.h; tests/servlet checks their bytes).
// usage.json is the service's report as it is; usage.csv the same numbers,
// one row per cycle, per day of the current and the previous one, and per
// hour.
TEST_F(ExportTest, UsageJsonAndCsvAreTheServicesReport) {
    UsageReport report;
    std::string error;
    ASSERT_TRUE(decodeUsage(router()->ask(usageQuestion(0, "ether1")), report, error)) << error;
    HttpAnswer json = get("/export/iface/ether1/usage.json");
    ASSERT_EQ(json.status, 200) << json.body;
    EXPECT_EQ(json.body, usageJson(report));
    EXPECT_FALSE(headerOf(json, "ETag").empty());
    HttpAnswer csv = get("/export/iface/ether1/usage.csv");
    ASSERT_EQ(csv.status, 200) << csv.body;
    const auto rows = parseCsv(csv.body);
    const InterfaceUsage& u = report.interfaces[0];
    // A question of one interface: the previous cycle's days and the hours too.
    ASSERT_FALSE(u.hours.empty());
    ASSERT_EQ(rows.size(), 3 + u.earlier.size() + u.current.days.size() + u.previous.days.size() + u.hours.size());
    EXPECT_EQ(rows[0].size(), 17u);
    for (const auto& r : rows) EXPECT_EQ(r.size(), rows[0].size());
    EXPECT_EQ(rows[1][1], "previous");
    EXPECT_EQ(rows[2][1], "current");
    EXPECT_EQ(rows[2][3], u.current.start);
    EXPECT_EQ(rows[2][5], std::to_string(u.current.rxBytes));
    EXPECT_EQ(rows[2][13], std::to_string(u.current.intervals));
    unsigned long long rx = 0;
    for (size_t i = 0; i < u.current.days.size(); ++i) {
        EXPECT_EQ(rows[3 + i][1], "day");  // the service of this test keeps no earlier cycle
        EXPECT_EQ(rows[3 + i][2], u.current.days[i].date);
        // A day before the service's first reading has no bytes, not 0.
        const bool recorded = u.current.days[i].recorded;
        EXPECT_EQ(rows[3 + i][5].empty(), !recorded);
        EXPECT_EQ(rows[3 + i][8] == "not recorded", !recorded);
        if (recorded) rx += std::stoull(rows[3 + i][5]);
    }
    EXPECT_EQ(std::to_string(rx), rows[2][5]) << "the cycle is the sum of its days";
    // Usage is an interface's: no other source has it.
    EXPECT_EQ(get("/export/cpu/usage.json").status, 404);
    EXPECT_EQ(get("/export/queue/guests/usage.csv").status, 404);
}

// The questions of one export are the plug-in's own: its page's Params
// question and its image's Data question, from the builders the plug-in
// asks with (service/requests.h; tests/servlet checks their bytes).
TEST_F(ExportTest, AsksTheParamsAndTheDataQuestionsAsThePlugInDoes) {
    get("/export/iface/sfp1/weekly.csv");
    // Exactly two questions, the Params question first. The check is fatal because the lines below
    // index the list.
    ASSERT_EQ(service.asked.size(), 2u);
    EXPECT_EQ(service.asked[0], paramsQuestion(*findSource("iface"), 0, "sfp1"));
    EXPECT_EQ(service.asked[1], dataQuestion(*findSource("iface"), 0, "sfp1", PERIOD_WEEKLY));
    service.asked.clear();
    get("/export/temp/yearly.json");
    ASSERT_EQ(service.asked.size(), 2u);
    // A source without names is asked with an empty one.
    EXPECT_EQ(service.asked[0], paramsQuestion(*findSource("temp"), 0, ""));
    EXPECT_EQ(service.asked[1], dataQuestion(*findSource("temp"), 0, "", PERIOD_YEARLY));
}

// ---- Access ----

const char POLICY[] = R"({"requesters": {
    "1": {"resources": true, "interfaces": ["ether1", "eth9"]},
    "42": {"sensors": true, "interfaces": ["sfp*"]}
}})";

struct ExportAccessTest : ::testing::Test {
    static void SetUpTestSuite() {
        // The policy goes into the configuration before the router is built, since the
        // configuration is moved into it.
        StatdConfig config;
        std::string error, hash;
        ASSERT_TRUE(Policy::parse(POLICY, config.policy, error)) << error;
        router() = sampledRouter(std::move(config), 1);
        ASSERT_TRUE(hashPassword("pw", hash, error)) << error;
        // Both users share one password and differ in the requester id: alice is 42 and bob is 1,
        // the two ids the policy names.
        ASSERT_TRUE(users().parse("alice:" + hash + ":42\nbob:" + hash + ":1\n", "users", error)) << error;
    }
    static void TearDownTestSuite() { router().reset(); }
    static std::unique_ptr<TestService>& router() {
        static std::unique_ptr<TestService> s;
        return s;
    }
    static UserTable& users() {
        static UserTable table;
        return table;
    }
    UnusedServlet servlet;
    RecordingService service{*router()->statd};

    // Calls the export directly with a requester id, so the policy is tested without a login in
    // front of it.
    HttpAnswer exportAnswerFor(unsigned int requester, const std::string& path) {
        HostContext ctx(service, nullptr);
        return exportAnswer(ctx, path, requester);
    }
};

TEST_F(ExportAccessTest, ARefusedRequesterGets403AndNoData) {
    struct Case {
        unsigned int requester;
        const char* path;
        int status;
        const char* error;
    } const CASES[] = {
        {1, "/export/cpu/daily.json", 200, nullptr},
        {1, "/export/iface/ether1/monthly.csv", 200, nullptr},
        {1, "/export/temp/daily.json", 403, "no access"},
        {1, "/export/iface/sfp1/daily.json", 403, "no access"},
        // A name beyond the grant is refused whether or not it exists.
        {1, "/export/iface/nosuch/daily.csv", 403, "no access"},
        // A granted name the router does not have.
        {1, "/export/iface/eth9/daily.json", 404, "unknown name"},
        {42, "/export/iface/sfp1/daily.json", 200, nullptr},
        {42, "/export/ram/yearly.csv", 403, "no access"},
        {42, "/export/queue/guests/daily.json", 403, "no access"},
        // Named by no entry of the policy: sees nothing.
        {0, "/export/cpu/daily.json", 403, "no access"},
        {7, "/export/iface/ether1/daily.csv", 403, "no access"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::to_string(c.requester) + " " + c.path);
        service.asked.clear();
        HttpAnswer a = exportAnswerFor(c.requester, c.path);
        EXPECT_EQ(a.status, c.status) << a.body;
        // The granted rows end here. For the others the service must have been asked just once:
        // the Params answer already settles the refusal or the unknown name, so no samples are
        // fetched.
        if (!c.error) continue;
        EXPECT_EQ(service.asked.size(), 1u) << "no Data question after a refused Params question";
        // The expected body follows the ending of the path: {"error":"no access"} and a line end
        // for .json, the bare text and a line end for .csv.
        const bool json = std::string(c.path).find(".json") != std::string::npos;
        EXPECT_EQ(a.body, json ? std::string("{\"error\":\"") + c.error + "\"}\n" : std::string(c.error) + "\n");
    }
}

// The usage export asks the usage question alone, under the same grants.
TEST_F(ExportAccessTest, UsageWithinTheGrantsOfTheInterface) {
    struct Case {
        unsigned int requester;
        const char* path;
        int status;
        const char* error;
    } const CASES[] = {
        {1, "/export/iface/ether1/usage.json", 200, nullptr},
        {1, "/export/iface/ether1/usage.csv", 200, nullptr},
        {1, "/export/iface/sfp1/usage.json", 403, "no access"},
        {1, "/export/iface/nosuch/usage.csv", 403, "no access"},
        {1, "/export/iface/eth9/usage.json", 404, "unknown name"},
        {42, "/export/iface/sfp1/usage.csv", 200, nullptr},
        {0, "/export/iface/ether1/usage.json", 403, "no access"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::to_string(c.requester) + " " + c.path);
        service.asked.clear();
        HttpAnswer a = exportAnswerFor(c.requester, c.path);
        EXPECT_EQ(a.status, c.status) << a.body;
        ASSERT_EQ(service.asked.size(), 1u);
        EXPECT_EQ(service.asked[0].get(fld::COMMAND, 0), unsigned(CMD_USAGE));
        EXPECT_EQ(service.asked[0].get(fld::REQUESTER, 99), c.requester);
        if (!c.error) continue;
        const bool json = std::string(c.path).find(".json") != std::string::npos;
        EXPECT_EQ(a.body, json ? std::string("{\"error\":\"") + c.error + "\"}\n" : std::string(c.error) + "\n");
    }
}

TEST_F(ExportAccessTest, TheLoginDecidesTheRequesterId) {
    WebHost host(servlet, service, nullptr, &users());
    auto as = [&](const std::string& credentials, const std::string& target) {
        HttpRequest r = httpGet(target);
        // Empty credentials leave the header out altogether, which is a different case from a
        // wrong password.
        if (!credentials.empty()) {
            r.hasAuthorization = true;
            r.authorization = "Basic " + base64(credentials);
        }
        return host.handle(r);
    };
    // /metrics runs through the same checks, since it reads the same service under the same login.
    for (const char* target : {"/export/iface/sfp1/daily.json", "/metrics"}) {
        SCOPED_TRACE(target);
        service.asked.clear();
        EXPECT_EQ(as("", target).status, 401);
        EXPECT_EQ(as("alice:wrong", target).status, 401);
        EXPECT_TRUE(service.asked.empty()) << "nothing is asked before the login";
        EXPECT_EQ(as("alice:pw", target).status, 200);
        ASSERT_FALSE(service.asked.empty());
        // The id in the questions has to be alice's 42. Identity questions are left out of the
        // check.
        for (const vorn::message& q : service.asked)
            if (q.get(fld::COMMAND, 0) != IDENTITY_COMMAND) {
                EXPECT_EQ(q.get(fld::REQUESTER, 0), 42u);
            }
    }
    // The path that alice could read is refused to bob, whose id 1 is granted ether1 and eth9 but
    // not sfp1; the CPU samples are open to him.
    EXPECT_EQ(as("bob:pw", "/export/iface/sfp1/daily.json").status, 403);
    EXPECT_EQ(as("bob:pw", "/export/cpu/daily.json").status, 200);
}

TEST(ExportFixture, RefusalsOfTheDataQuestionAndASilentService) {
    // The Params question is answered with status 0 in these rows, so the outcome hangs on the
    // Data reply alone. A negative number in the reply is a refusal: -3 gives 403, -2 and -1 give
    // 404 with different texts.
    struct Case {
        const char* dataReply;
        int status;
        const char* body;
    } const CASES[] = {
        {R"({"u32 0x8A3": -3})", 403, "no access\n"},
        {R"({"u32 0x8A3": -2})", 404, "unknown name\n"},
        {R"({"u32 0x8A3": -1})", 404, "invalid period\n"},
        {nullptr, 503, "the statistics service did not answer\n"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.status);
        std::string text = R"({"replies": [{"when": {"u32 0xFF0007": 9}, "reply": {"u32 0xC81": 0}})";
        // A row without a reply adds no entry for the Data question. The fixture then has no
        // answer to it, and the export ends in 503 although the Params question went well.
        if (c.dataReply) text += std::string(R"(, {"when": {"u32 0xFF0007": 8}, "reply": )") + c.dataReply + "}";
        text += "]}";
        Fixture fixture;
        std::string error;
        ASSERT_TRUE(parseFixture(text, "fixture", fixture, error)) << error;
        FixtureService service(fixture);
        UnusedServlet servlet;
        WebHost host(servlet, service, nullptr, nullptr);
        HttpAnswer a = host.handle(httpGet("/export/cpu/daily.csv"));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
    }
    // A Params question nobody answers, and a status that is none of ours.
    Fixture none;
    // With an empty fixture the Params question already goes unanswered, which gives the same 503
    // as silence on the Data question.
    FixtureService silent(none);
    UnusedServlet servlet;
    EXPECT_EQ(WebHost(servlet, silent, nullptr, nullptr).handle(httpGet("/export/cpu/daily.json")).status, 503);
    Fixture odd;
    std::string error;
    ASSERT_TRUE(
        parseFixture(R"({"replies": [{"when": {"u32 0xFF0007": 9}, "reply": {"u32 0xC81": 5}}]})", "f", odd, error));
    FixtureService oddService(odd);
    // Status 5 is an answer, but one the export has no meaning for. It becomes a 502, which keeps
    // it apart from a service that is silent.
    EXPECT_EQ(WebHost(servlet, oddService, nullptr, nullptr).handle(httpGet("/export/cpu/daily.json")).status, 502);
}

}  // namespace
