// TZif files and POSIX TZ rules as outside input: the input is a zone
// file. Besides not crashing: a zone that parses answers for any instant
// with an offset within 26 hours, toUtc lands within that of the local time
// asked for, and a usage track fed across its days ends (a crafted file's
// days need not start in order: transitions hours apart).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "statd/usage.h"
#include "statd/zone.h"

using namespace statd;

namespace {

[[noreturn]] void fail(const char* what, long long t) {
    fprintf(stderr, "%s at %lld\n", what, t);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZoneRule rule;
    parseZoneRule(text, rule);
    Zone zone;
    std::string error;
    if (!zone.parse(text, error)) {
        if (error.empty()) fail("a refusal without a reason", 0);
        return 0;
    }
    for (long long t : {-5000000000LL, -1LL, 0LL, 1000000000LL, 1790000000LL, 4000000000LL, 9000000000LL}) {
        const int offset = zone.offsetAt(t);
        if (offset < -26 * 3600 || offset > 26 * 3600) fail("an offset beyond a day", t);
        const long long local = t + offset;
        const long long back = zone.toUtc(local);
        if (back + zone.offsetAt(back) < local - 26 * 3600) fail("toUtc far before the local time", t);
        zone.isoLocal(t);
    }
    UsageSettings s;
    s.zone = zone;
    InterfaceUsageTrack track;
    const long long ns = 1000000000LL;
    track.add(s, 1790000000LL * ns, 1790000000LL * ns + 300 * ns, 3000, 7);
    unsigned long long rx = 0, tx = 0;
    for (const auto& d : track.days()) rx += d.rx, tx += d.tx;
    if (rx != 3000 || tx != 7) fail("a span's bytes lost across its days", 1790000000LL);
    return 0;
}
