// statgraph probe and reply fixtures: the contracts other tools rely on.
#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "support/harness.h"

namespace {

TEST(Probe, PrintsTheWholeMainPage) {
    std::string out, err;
    ASSERT_EQ(runStatgraph({"probe", "--replies", testdata("fixtures/router.json"), "/graphs/"}, &out, &err), 0)
        << err;
    expectGolden("probe-main-page.txt", out);
}

TEST(Probe, BareMountPointIsA303) {
    std::string out;
    ASSERT_EQ(runStatgraph({"probe", "/graphs"}, &out), 0);
    EXPECT_EQ(out, "Status: 303 Redirected\r\nLocation: /graphs/\r\n\r\n");
}

TEST(Probe, LogsEveryRequestInOrder) {
    std::string log = std::string(STATGRAPH_BUILD_DIR) + "/probe-log-test.jsonl";
    std::string out;
    ASSERT_EQ(runStatgraph({"probe", "--requester", "7", "--log-requests", log, "/graphs/iface/a%2Fb/daily.gif"},
                           &out),
              0);
    EXPECT_EQ(readFile(log),
              "{\"timeout_ms\": 6000, \"fields\": [[\"u32 0xFF0007\", 16646157], [\"u32_array 0xFF0001\", [24, 1]]]}\n"
              "{\"timeout_ms\": 6000, \"fields\": [[\"u32 0xFF0007\", 5], [\"u32_array 0xFF0001\", [25, 4]], "
              "[\"u32 0x6F\", 7], [\"string 0xD4\", \"a/b\"], [\"u32 0xD5\", 1]]}\n");
}

TEST(Probe, RefusesBadUse) {
    const std::vector<std::vector<std::string>> calls = {
        {"probe"},
        {"probe", "/elsewhere/"},
        {"probe", "/graphsx/"},
        {"probe", "--requester", "-1", "/graphs/"},
        {"probe", "--bogus", "/graphs/"},
        {"probe", "--replies", "/nonexistent/fixture.json", "/graphs/"},
        {"probe", "--plugin", "/nonexistent/libgraphs.so", "/graphs/"},
    };
    for (const auto& args : calls) {
        std::string out, err;
        EXPECT_NE(runStatgraph(args, &out, &err), 0) << args.back();
        EXPECT_EQ(out, "") << args.back();
        EXPECT_FALSE(err.empty()) << args.back();
    }
}

TEST(Probe, MissingPluginNamesThePathAndTheLoaderError) {
    std::string out, err;
    runStatgraph({"probe", "--plugin", "/nonexistent/libgraphs.so", "/graphs/"}, &out, &err);
    EXPECT_NE(err.find("/nonexistent/libgraphs.so"), std::string::npos) << err;
    EXPECT_NE(err.find("No such file"), std::string::npos) << err;
}

TEST(Fixture, MalformedFixturesNameTheEntryAndKey) {
    struct Case {
        const char* json;
        const char* expected;   // a part of the error
    };
    const Case cases[] = {
        {R"({"replies": [{"when": {}, "reply": {"u33 0xC": 1}}]})", "replies[0].reply: key \"u33 0xC\""},
        {R"({"replies": [{"when": {}, "reply": {}}, {"when": {"u32 0xZZ": 1}, "reply": {}}]})",
         "replies[1].when: key \"u32 0xZZ\""},
        {R"({"replies": [{"when": {}, "reply": {"u32 0xC81": 4294967296}}]})",
         "replies[0].reply: \"u32 0xC81\": value 4294967296 is out of range"},
        {R"({"replies": [{"when": {}, "reply": {"u32 0xC81": "0"}}]})", "replies[0].reply: \"u32 0xC81\""},
        {R"({"replies": [{"when": {}, "reply": {"be32 0xD53": "300.1.1.1"}}]})", "\"be32 0xD53\""},
        {R"({"replies": [{"when": {}, "reply": {"u64_array 0xE25": [1, -2]}}]})", "\"u64_array 0xE25\"[1]"},
        {R"({"replies": [{"when": {}, "reply": {"u32 0x79": 1, "u32 121": 2}}]})", "\"u32 121\": repeats"},
        {R"({"replies": [{"reply": {}}]})", "replies[0]: needs both"},
        {R"({"replies": [{"when": {}, "reply": {}, "extra": 1}]})", "replies[0]: unknown member \"extra\""},
        {R"({"replies": {}})", "\"replies\" must be an array"},
        {R"({"now": -5, "replies": []})", "\"now\""},
        {R"({"replies": [)", "not valid JSON"},
        {R"({"replies": [{"when": {}, "reply": {"u32 0xC81": 0, "u32 0xC81": 1}}]})",
         "line 1, column 53: the key \"u32 0xC81\" is given twice in replies[0].reply"},
        {R"({"replies": [{"when": {}, "reply": {"u32 0x8000000": 1}}]})", "id above"},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::string error;
        EXPECT_FALSE(parseFixture(c.json, "f.json", f, error)) << c.json;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error << "\nexpected: " << c.expected;
        EXPECT_EQ(error.rfind("f.json", 0), 0u) << error;
        EXPECT_TRUE(f.entries.empty());
    }
}

TEST(Fixture, ProbeRefusesAMalformedFixtureWithoutOutput) {
    std::string path = std::string(STATGRAPH_BUILD_DIR) + "/bad-fixture.json";
    writeFile(path, R"({"replies": [{"when": {}, "reply": {"u32 0xC81": 1.5}}]})");
    std::string out, err;
    EXPECT_EQ(runStatgraph({"probe", "--replies", path, "/graphs/"}, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("replies[0].reply: \"u32 0xC81\""), std::string::npos) << err;
}

TEST(Fixture, ValueForms) {
    Fixture f = fixtureFrom(R"({"now": 1710309600, "replies": [{"when": {"u32 0XFF0007": 9, "string 0xBBA": "x"},
        "reply": {"u64 3211": "18446744073709551615", "u64 0xC8C": 5, "be32 0xD53": "192.168.0.1",
                  "be32_array 0xDB7": ["10.0.0.0", 4278190080], "u32 0xC81": -3,
                  "string_array 0xC85": ["in", ""], "u32_array 0x8AD": []}}]})");
    EXPECT_TRUE(f.hasNow);
    EXPECT_EQ(f.now, 1710309600u);
    vorn::message q;
    q.insert(vorn::u32_id(0xFF0007), 9);
    EXPECT_TRUE(f.answer(q).empty()) << "every when-field must be present";
    q.insert(vorn::string_id(0xBBA), "x");
    q.insert(vorn::u32_id(0x6F), 5);   // extra request fields do not matter
    vorn::message r = f.answer(q);
    EXPECT_EQ(r.get(vorn::u64_id(0xC8B), 0), 18446744073709551615ull);
    EXPECT_EQ(r.get(vorn::u64_id(0xC8C), 0), 5ull);
    EXPECT_EQ(r.get(vorn::be32_id(0xD53), 0), 0xC0A80001u);
    EXPECT_EQ(r.get(vorn::be32_array_id(0xDB7)), (std::vector<unsigned int>{0x0A000000u, 0xFF000000u}));
    EXPECT_EQ(r.get(vorn::u32_id(0xC81), 0), 0xFFFFFFFDu);
    EXPECT_EQ(r[vorn::string_array_id(0xC85)], (std::vector<std::string>{"in", ""}));
    EXPECT_TRUE(r.has(vorn::u32_array_id(0x8AD)));
}

TEST(Fixture, LogLineEscapesStrings) {
    vorn::message m;
    m.insert(vorn::string_id(0xD4), std::string("q\"\\\n\xC3\xA9\xFF", 7));
    m.insert(vorn::u64_array_id(0xE25), std::vector<unsigned long long>{1, 18446744073709551615ull});
    m.insert(vorn::string_array_id(0x7B), std::vector<std::string>{"a", "b"});
    EXPECT_EQ(requestLogLine(m, 6000),
              "{\"timeout_ms\": 6000, \"fields\": [[\"string 0xD4\", \"q\\\"\\\\\\u000a\xC3\xA9\\u00ff\"], "
              "[\"u64_array 0xE25\", [1, 18446744073709551615]], [\"string_array 0x7B\", [\"a\", \"b\"]]]}");
}

}  // namespace
