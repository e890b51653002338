// The reading of Prometheus's HTTP API replies (prom/response.h): series,
// special values, the errors the engine and the transport give, durations.
#include <gtest/gtest.h>

#include <cmath>

#include "prom/response.h"

using namespace prom;

// Three result shapes are read into one structure, a list of series with labels and points, so a
// caller need not know which kind of query was sent. Sample values arrive as JSON strings and go
// through number parsing, exponents included: "2e3" becomes 2000. Times are plain JSON numbers and
// keep their fraction.
TEST(PromResponse, ReadsMatrixVectorAndScalar) {
    QueryResult m = parseQueryResponse(200, R"({"status":"success","data":{"resultType":"matrix","result":[
        {"metric":{"__name__":"x","instance":"a:1"},"values":[[1700000000,"1.5"],[1700000300.25,"NaN"],
         [1700000600,"+Inf"],[1700000900,"-Inf"],[1700001200,"2e3"]]},
        {"metric":{},"values":[]}]}})");
    ASSERT_TRUE(m.ok) << m.error;
    // The second series has neither labels nor values and still counts. ASSERT rather than EXPECT,
    // since the lines below index into the lists.
    ASSERT_EQ(m.series.size(), 2u);
    EXPECT_EQ(m.series[0].labels.at("instance"), "a:1");
    ASSERT_EQ(m.series[0].points.size(), 5u);
    EXPECT_EQ(m.series[0].points[0].value, 1.5);
    EXPECT_EQ(m.series[0].points[1].time, 1700000300.25);
    // NaN is unequal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(m.series[0].points[1].value));
    EXPECT_EQ(m.series[0].points[2].value, INFINITY);
    EXPECT_EQ(m.series[0].points[3].value, -INFINITY);
    EXPECT_EQ(m.series[0].points[4].value, 2000);
    EXPECT_TRUE(m.series[1].labels.empty());

    // A vector entry carries one pair under "value" where a matrix has a list under "values"; it
    // becomes a series with a single point.
    QueryResult v = parseQueryResponse(
        200,
        R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{"job":"j"},"value":[5,"1"]}]}})");
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.series.size(), 1u);
    EXPECT_EQ(v.series[0].points[0].time, 5);

    // A scalar's result is the bare pair, with no series around it; it is still returned as one
    // series holding one point.
    QueryResult s = parseQueryResponse(200, R"({"status":"success","data":{"resultType":"scalar","result":[7,"3"]}})");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.series.at(0).points.at(0).value, 3);
}

// An error body in Prometheus's own form is quoted even with status 400 or 422; other bodies with
// an error status yield just that status. With status 200 the text names the part that could not
// be read. Sample values must be strings in the expected spelling: "nan" and " 1", which strtod
// would take, are refused, and so is the unquoted 2.
TEST(PromResponse, RefusesWhatIsNoReplyAndQuotesTheEnginesError) {
    struct Case {
        long status;
        const char* body;
        const char* error;  // a part of the error text
    } const cases[] = {
        {400, R"({"status":"error","errorType":"bad_data","error":"parse error at char 3"})",
         "Prometheus: bad_data: parse error at char 3"},
        {422, R"({"status":"error","errorType":"execution","error":"query processing would load too many samples"})",
         "too many samples"},
        {503, "Service Unavailable", "HTTP status 503"},
        {502, R"({"unrelated":1})", "HTTP status 502"},
        {200, "<html>", "no JSON object"},
        {200, "[1,2]", "no JSON object"},
        {200, R"({"status":"success"})", "no data"},
        {200, R"({"status":"success","data":{"resultType":"string","result":[1,"a"]}})", "no series"},
        {200, R"({"status":"success","data":{"resultType":"matrix","result":[{"values":[[1,"x"]]}]}})",
         "malformed value"},
        {200, R"({"status":"success","data":{"resultType":"matrix","result":[{"values":[[1,"nan"]]}]}})",
         "malformed value"},
        {200, R"({"status":"success","data":{"resultType":"matrix","result":[{"values":[[1," 1"]]}]}})",
         "malformed value"},
        {200, R"({"status":"success","data":{"resultType":"matrix","result":[{"values":[[1,2]]}]}})",
         "malformed value"},
        {200, R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{"a":1},"value":[1,"2"]}]}})",
         "malformed labels"},
        {200, R"({"status":"success","data":{"resultType":"vector","result":{}}})", "malformed result"},
        // A success with an HTTP error status is no success.
        {500, R"({"status":"success","data":{"resultType":"vector","result":[]}})", "HTTP status 500"},
    };
    for (const Case& c : cases) {
        QueryResult r = parseQueryResponse(c.status, c.body);
        EXPECT_FALSE(r.ok) << c.body;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.body << " gave: " << r.error;
        // A refused reply hands over no series at all, so nothing half-read can be drawn from it.
        EXPECT_TRUE(r.series.empty()) << c.body;
    }
}

TEST(PromResponse, ReadsSeriesListsAndStatusFields) {
    QueryResult s = parseSeriesResponse(
        200, R"({"status":"success","data":[{"__name__":"up","instance":"a"},{"__name__":"x","job":"j"}]})");
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.series.size(), 2u);
    EXPECT_EQ(s.series[1].labels.at("job"), "j");
    // One label value that is not a string refuses the whole list.
    EXPECT_FALSE(parseSeriesResponse(200, R"({"status":"success","data":[{"a":2}]})").ok);

    std::string value, error;
    EXPECT_TRUE(parseStatusField(200, R"({"status":"success","data":{"storageRetention":"30d or 1GiB"}})",
                                 "storageRetention", value, error));
    // The text comes back as the engine wrote it, size limit included; turning it into seconds is
    // left to parseDuration.
    EXPECT_EQ(value, "30d or 1GiB");
    EXPECT_FALSE(parseStatusField(200, R"({"status":"success","data":{}})", "storageRetention", value, error));
    EXPECT_NE(error.find("storageRetention"), std::string::npos);
    EXPECT_FALSE(parseStatusField(404, "404 page not found", "storageRetention", value, error));
    // The whole text is compared, so the message left in the same variable by the previous call
    // must have been replaced.
    EXPECT_EQ(error, "HTTP status 404");
}

// Zero is a valid duration, so -1 marks text that is none. Units must run from large to small
// without repeats: "1h30m" is 3600 + 1800 = 5400, but "1m1h" and "1d1d" fail. Milliseconds are
// dropped, so "1m30s500ms" gives 90. A bare number needs a unit unless it is 0, and a value too
// large for the result gives -1 instead of wrapping. In "30d or 1GiB" only the time counts: 30 *
// 86400 = 2592000.
TEST(PromResponse, ReadsDurationsAsPrometheusWritesThem) {
    struct Case {
        const char* text;
        long long seconds;
    } const cases[] = {
        {"15d", 1296000},
        {"1y", 31536000},
        {"1y2w", 31536000 + 1209600},
        {"1h30m", 5400},
        {"90m", 5400},
        {"500ms", 0},
        {"1m30s500ms", 90},
        {"0s", 0},
        {"0", 0},
        {"30d or 1GiB", 2592000},
        {"", -1},
        {"d", -1},
        {"15", -1},
        {"15x", -1},
        {"1m1h", -1},
        {"1d1d", -1},
        {"5M", -1},
        {"-1d", -1},
        {"99999999999999999999y", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDuration(c.text), c.seconds) << c.text;
}
