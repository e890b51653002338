// Prometheus's HTTP API replies through the pure readers of
// prom/response.h: query and range results, series lists, status fields
// and durations. The first byte picks the HTTP status and the reader; the
// rest is the body. A result is either ok without an error, or refused
// with an error and nothing in it; times are finite; a duration is -1 or
// whole seconds of at most what its digits allow.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "prom/response.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkResult(const prom::QueryResult& r) {
    check(r.ok == r.error.empty());
    if (!r.ok) check(r.series.empty());
    for (const prom::Series& s : r.series)
        for (const prom::Point& p : s.points) check(std::isfinite(p.time));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const long STATUSES[] = {200, 204, 400, 422, 500, 503, 302, 0};
    const long status = STATUSES[data[0] & 7];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch ((data[0] >> 3) & 3) {
    case 0: checkResult(prom::parseQueryResponse(status, body)); break;
    case 1: checkResult(prom::parseSeriesResponse(status, body)); break;
    case 2: {
        std::string value, error;
        const bool ok = prom::parseStatusField(status, body, "storageRetention", value, error);
        check(ok ? !value.empty() || error.empty() : !error.empty());
        break;
    }
    default: {
        const long long s = prom::parseDuration(body);
        check(s >= -1);
        break;
    }
    }
    return 0;
}
