// What the snapshot payload (statd/history_codec.cpp) and the journal
// records (statd/history_journal.cpp) both hold: the points of the traffic
// series as wall times, and the usage section.
#ifndef STATGRAPH_STATD_HISTORY_CODEC_H
#define STATGRAPH_STATD_HISTORY_CODEC_H

#include <algorithm>
#include <set>
#include <string>

#include "statd/file_codec.h"
#include "statd/history.h"

namespace statd {

// Wall times of the payload lie in [0, 2^32) seconds.
inline constexpr long long LAST_WALL_NS = 0x100000000LL * NS_PER_SECOND - 1;

inline void putPoint(ByteWriter& w, bool set, long long steadyNs, const Moment& now) {
    long long wall = set ? steadyNs + (now.wallNs - now.steadyNs) : 0;
    wall = std::clamp(wall, 0LL, LAST_WALL_NS);
    w.u8(set ? 1 : 0);
    w.u64(uint64_t(wall));
}

// Reads u8 set and i64 wall ns; false (and the reader failed) when out of range.
inline bool readPoint(ByteReader& r, bool& set, long long& wallNs) {
    const unsigned int flag = r.u8();
    wallNs = static_cast<long long>(r.u64());
    if (flag > 1 || wallNs < 0 || wallNs > LAST_WALL_NS) r.fail();
    set = flag == 1;
    return r.ok();
}

// The usage section of a snapshot (version 4 on) or of a journal record
// (version 2 on): u32 count, then per interface its name and `read`.
template <typename Read>
bool readUsageSection(ByteReader& r, std::string& error, Read read) {
    const uint32_t n = r.u32();
    if (!r.ok() || n > MAX_TRAFFIC_SOURCES) {
        error = "usage of more interfaces than the history keeps";
        return false;
    }
    std::set<std::string> seen;
    for (uint32_t i = 0; i < n; ++i) {
        std::string name;
        if (!r.str(name, MAX_SOURCE_NAME) || !sourceNameFault(name).empty() || !seen.insert(name).second) {
            error = "usage " + std::to_string(i) + ": a bad or repeated interface name";
            return false;
        }
        if (!read(name)) {
            error = "usage of " + name + ": bad day rows, interval or percentiles";
            return false;
        }
    }
    return true;
}

}  // namespace statd

#endif
