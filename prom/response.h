// The replies of Prometheus's HTTP API (/api/v1/query, /api/v1/query_range,
// /api/v1/status/...), read into plain values: pure functions of the HTTP
// status and the body, no I/O, so they are fuzzed (fuzz/prom_response.cpp)
// and tested without a server.
//
// A reply is refused, with a text that says why, when the body is no JSON
// object, when "status" is not "success" (Prometheus's own "errorType" and
// "error" are quoted), when the HTTP status is not 2xx and the body carries
// no error of its own, or when "data" is not what the query kind returns.
// Sample values travel as strings: "NaN", "+Inf" and "-Inf" read as the
// double they name; anything else that is no number refuses the reply.
//
// Threads: no state; safe from any thread.
#ifndef STATGRAPH_PROM_RESPONSE_H
#define STATGRAPH_PROM_RESPONSE_H

#include <map>
#include <string>
#include <vector>

namespace prom {

struct Point {
    double time = 0;   // seconds since 1970 (Prometheus gives milliseconds as a fraction)
    double value = 0;  // may be NaN or infinite
};

struct Series {
    std::map<std::string, std::string> labels;  // the metric's labels, __name__ included when given
    std::vector<Point> points;                  // oldest first; one point for an instant vector
};

struct QueryResult {
    bool ok = false;
    std::string error;  // when !ok: what went wrong, one line
    std::vector<Series> series;
};

// A reply of /api/v1/query or /api/v1/query_range: "vector" and "matrix"
// results become series, a "scalar" one series without labels.
QueryResult parseQueryResponse(long httpStatus, const std::string& body);

// A reply of /api/v1/series: one series per label set, without points.
QueryResult parseSeriesResponse(long httpStatus, const std::string& body);

// The value of one key of "data" in a reply of /api/v1/status/runtimeinfo
// or /api/v1/status/flags (both objects of strings), or false with the
// reason in `error`.
bool parseStatusField(long httpStatus, const std::string& body, const std::string& key, std::string& value,
                      std::string& error);

// A Prometheus duration ("15d", "1y2w", "90m", "1h30m", "500ms") in whole
// seconds, or -1 when the text is none. A retention that names a size as
// well ("30d or 512MiB") reads by its time part.
long long parseDuration(const std::string& text);

}  // namespace prom

#endif
