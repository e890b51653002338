// statgraph probe: the contract other tools rely on, with a reply fixture
// as its service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/harness.h"

namespace {

// The replies come from a fixture file, so the whole of stdout can be held against a stored page.
// ASSERT stops the test when the run fails, and shows stderr instead of a long page difference.
TEST(Probe, PrintsTheWholeMainPage) {
    std::string out, err;
    ASSERT_EQ(runStatgraph({"probe", "--replies", testdata("fixtures/router.json"), "/graphs/"}, &out, &err), 0) << err;
    expectGolden("probe-main-page.txt", out);
}

// Without its trailing slash the mount point answers with a redirect to the path that has one. The
// exact match also proves that nothing follows the blank line that ends the header.
TEST(Probe, BareMountPointIsA303) {
    std::string out;
    ASSERT_EQ(runStatgraph({"probe", "/graphs"}, &out), 0);
    EXPECT_EQ(out, "Status: 303 Redirected\r\nLocation: /graphs/\r\n\r\n");
}

// The whole log is compared, so the order of the requests, the order of their fields and the final
// newline all count. The path's a%2Fb must arrive as the one name "a/b", and --requester 7 shows
// up only in the second request.
TEST(Probe, LogsEveryRequestInOrder) {
    std::string log = std::string(STATGRAPH_BUILD_DIR) + "/probe-log-test.jsonl";
    std::string out;
    ASSERT_EQ(runStatgraph({"probe", "--requester", "7", "--log-requests", log, "/graphs/iface/a%2Fb/daily.gif"}, &out),
              0);
    EXPECT_EQ(readFile(log),
              "{\"timeout_ms\": 6000, \"fields\": [[\"u32 0xFF0007\", 16646157], [\"u32_array 0xFF0001\", [24, 1]]]}\n"
              "{\"timeout_ms\": 6000, \"fields\": [[\"u32 0xFF0007\", 5], [\"u32_array 0xFF0001\", [25, 4]], "
              "[\"u32 0x6F\", 7], [\"string 0xD4\", \"a/b\"], [\"u32 0xD5\", 1]]}\n");
}

// A requesterId is decimal, as in the users file and the policies: "010"
// is 10, not octal 8.
TEST(Probe, RequesterIsDecimal) {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/statgraph-probe-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string log = std::string(dir) + "/requests.jsonl";
    std::string out, err;
    ASSERT_EQ(runStatgraph({"probe", "--requester", "010", "--log-requests", log, "/graphs/cpu/"}, &out, &err), 0)
        << err;
    const std::string logged = readFile(log);
    // The log is already in memory, so it can go before the check; rmdir takes only an empty
    // directory, hence the file first.
    unlink(log.c_str());
    rmdir(dir);
    EXPECT_NE(logged.find("[\"u32 0x6F\", 10]"), std::string::npos) << logged;
}

TEST(Probe, RefusesBadUse) {
    // Near misses matter here: /graphsx/ merely begins like the mount point, 00000000007 has
    // eleven digits where ten are allowed, and 4294967296 is one more than 32 bits hold.
    const std::vector<std::vector<std::string>> calls = {
        {"probe"},
        {"probe", "/elsewhere/"},
        {"probe", "/graphsx/"},
        {"probe", "--requester", "-1", "/graphs/"},
        {"probe", "--requester", "0x10", "/graphs/"},
        {"probe", "--requester", "+7", "/graphs/"},
        {"probe", "--requester", " 7", "/graphs/"},
        {"probe", "--requester", "00000000007", "/graphs/"},
        {"probe", "--requester", "4294967296", "/graphs/"},
        {"probe", "--bogus", "/graphs/"},
        {"probe", "--replies", "/nonexistent/fixture.json", "/graphs/"},
        {"probe", "--plugin", "/nonexistent/libgraphs.so", "/graphs/"},
    };
    for (const auto& args : calls) {
        std::string out, err;
        // Any status but 0 will do, since the causes differ; stdout must stay empty so that a
        // caller never takes part of a page for an answer.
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

TEST(Fixture, ProbeRefusesAMalformedFixtureWithoutOutput) {
    std::string path = std::string(STATGRAPH_BUILD_DIR) + "/bad-fixture.json";
    // The key announces a u32 and 1.5 is no integer. The message has to lead to the spot by the
    // reply's index and the field's key.
    writeFile(path, R"({"replies": [{"when": {}, "reply": {"u32 0xC81": 1.5}}]})");
    std::string out, err;
    EXPECT_EQ(runStatgraph({"probe", "--replies", path, "/graphs/"}, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("replies[0].reply: \"u32 0xC81\""), std::string::npos) << err;
}

}  // namespace
