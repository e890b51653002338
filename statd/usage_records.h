// The byte forms and bounds the usage track (statd/usage.cpp) shares with
// its snapshot and journal codec (statd/usage_codec.cpp): varints, the
// audit trail's records and the covered times' limits.
#ifndef STATGRAPH_STATD_USAGE_RECORDS_H
#define STATGRAPH_STATD_USAGE_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "statd/usage.h"

namespace statd::usage_records {

constexpr long long NS = 1'000'000'000LL;
// Closed intervals kept for the next journal record: saves come at most
// an hour apart (12 intervals). Beyond (the demo's generated cycles, a
// service that does not save), the record holds the whole track instead.
constexpr size_t MAX_CLOSED = 64;
// The most time a day's readings can cover (a 25-hour day and slack), and
// an interval's. A clock set back covers wall time twice: what it counts
// stops at these bounds, which the reader of a snapshot holds them to.
constexpr long long MAX_DAY_COVER_MS = 26 * 3'600'000LL;
constexpr long long MAX_INTERVAL_COVER_NS = USAGE_INTERVAL * NS;

inline long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr long long MAX_HOUR_COVER_MS = 3'600'000LL;
// The hours a track keeps: wall seconds 0 to 2^32 - 1.
constexpr long long LAST_HOUR_START = 0xFFFFFFFFLL;

inline void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += char((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += char(v);
}

inline bool getVarint(const std::string& in, size_t& at, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const unsigned char c = static_cast<unsigned char>(in[at++]);
        v |= uint64_t(c & 0x7F) << shift;
        if (!(c & 0x80)) return shift < 63 || c <= 1;
    }
    return false;
}

inline uint64_t zigzag(long long v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline long long unzigzag(uint64_t v) { return static_cast<long long>(v >> 1) ^ -static_cast<long long>(v & 1); }

// The trail's records, decoded; false on a malformed one. A record: the
// interval's index less the one before it (the first: less the cycle's
// start / 300), zigzag (a clock set back repeats intervals); rx and tx
// bytes; and the time of the interval the readings did not cover, in ns,
// shifted left by two over the flags (bit 1 estimated, bit 0 entered the
// 95th). A whole interval takes 4 bytes and its byte counts.
inline bool readTrail(const std::string& trail, long long start, std::vector<UsageInterval>* out, long long& last) {
    last = floorDiv(start, USAGE_INTERVAL);
    size_t at = 0;
    while (at < trail.size()) {
        uint64_t delta, rx, tx, rest;
        if (!getVarint(trail, at, delta) || !getVarint(trail, at, rx) || !getVarint(trail, at, tx) ||
            !getVarint(trail, at, rest))
            return false;
        const long long index = last + unzigzag(delta);
        const uint64_t missing = rest >> 2;
        if (index < 0 || index > 0xFFFFFFFFLL / USAGE_INTERVAL || missing > uint64_t(USAGE_INTERVAL * NS)) return false;
        last = index;
        if (out) {
            UsageInterval i;
            i.start = index * USAGE_INTERVAL;
            i.rxBytes = rx;
            i.txBytes = tx;
            i.coveredNs = USAGE_INTERVAL * NS - static_cast<long long>(missing);
            i.estimated = (rest & 2) != 0;
            i.entered = (rest & 1) != 0;
            out->push_back(i);
        }
    }
    return true;
}

}  // namespace statd::usage_records

#endif
