#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "statd/snapshot.h"
#include "statd/usage.h"
#include "statd/usage_records.h"

namespace statd {

using namespace usage_records;

// ---- Snapshot and journal ----
//
// A track: u16 day rows, each i64 day, u64 rx, u64 tx, u64 covered ms
// (bit 62: estimated bytes in it; older writers never set it); the open
// interval (i64 index, u64 rx, u64 tx, u64 covered ns with the same bit)
// and the end of the newest span (i64 wall ns); the
// current cycle (i64 start, i64 end, i64 first day, i64 end day, u32
// intervals, u32 above; then per series u16 count and the floats' bits);
// the previous cycle (the same six, then four f64 percentiles' bits).
// A journal record of a track: u8 1 and the track as above (after more
// closed intervals than MAX_CLOSED), or u8 0, u16 day rows (those from the first that
// changed on), the open interval and the newest span's end, u16 closed intervals (i64 index, f64
// rx, f64 tx).

namespace {

void putDouble(ByteWriter& w, double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    w.u64(bits);
}
double getDouble(ByteReader& r) {
    const uint64_t bits = r.u64();
    double v;
    memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v < 0) r.fail();
    return v;
}
void putI64(ByteWriter& w, long long v) { w.u64(static_cast<uint64_t>(v)); }
long long getI64(ByteReader& r) { return static_cast<long long>(r.u64()); }
// A covered time and whether bytes in it are estimated: the flag in bit
// 62 (formats before it never set that bit).
constexpr uint64_t ESTIMATED_BIT = 1ull << 62;
void putCovered(ByteWriter& w, long long covered, bool estimated) {
    w.u64(static_cast<uint64_t>(covered) | (estimated ? ESTIMATED_BIT : 0));
}
long long getCovered(ByteReader& r, bool& estimated) {
    const uint64_t v = r.u64();
    estimated = (v & ESTIMATED_BIT) != 0;
    return static_cast<long long>(v & ~ESTIMATED_BIT);
}
// Set in a track's count of day rows when its earlier cycles follow it
// (formats before them never set it: counts are at most 64).
constexpr unsigned int EARLIER_FLAG = 0x8000;
// Set there when the audit trail follows (after the earlier cycles): i64
// the cycle's start, u32 bytes, the records (in a journal record: u32 the
// offset they go at first, 0 when the trail starts again).
constexpr unsigned int TRAIL_FLAG = 0x4000;
// The most bytes a trail holds: 9,000 intervals of the largest records.
constexpr uint32_t MAX_TRAIL_BYTES = 9000 * 40;
// Set there when hour rows follow (after the trail): u32 bytes and a
// record of varints per hour: its start less the one before (the first:
// less 0) over 300, rx, tx, and its covered ms shifted left by one over
// the estimated flag.
constexpr unsigned int HOURS_FLAG = 0x2000;
constexpr unsigned int DAY_FLAGS = EARLIER_FLAG | TRAIL_FLAG | HOURS_FLAG;

void putHours(ByteWriter& w, std::vector<InterfaceUsageTrack::Hour>::const_iterator from,
              std::vector<InterfaceUsageTrack::Hour>::const_iterator end) {
    std::string out;
    long long before = 0;
    for (; from != end; ++from) {
        putVarint(out, uint64_t((from->start - before) / USAGE_INTERVAL));
        putVarint(out, from->rx);
        putVarint(out, from->tx);
        putVarint(out, (uint64_t(from->coveredMs) << 1) | from->estimated);
        before = from->start;
    }
    w.u32(uint32_t(out.size()));
    for (char c : out) w.u8(static_cast<unsigned char>(c));
}

bool getHours(ByteReader& r, std::vector<InterfaceUsageTrack::Hour>& hours) {
    const uint32_t n = r.u32();
    if (!r.ok() || n > MAX_USAGE_HOURS * 40 || !r.canHold(n, 1)) return false;
    std::string in(n, '\0');
    for (auto& c : in) c = char(r.u8());
    if (!r.ok()) return false;
    hours.clear();
    size_t at = 0;
    long long before = 0;
    while (at < in.size()) {
        uint64_t step, rx, tx, covered;
        if (!getVarint(in, at, step) || !getVarint(in, at, rx) || !getVarint(in, at, tx) ||
            !getVarint(in, at, covered) || hours.size() == MAX_USAGE_HOURS)
            return false;
        // Ascending hours of the times the history records.
        if ((step == 0 && !hours.empty()) || step > uint64_t(LAST_HOUR_START / USAGE_INTERVAL)) return false;
        const long long start = before + (long long)step * USAGE_INTERVAL;
        if (start > LAST_HOUR_START || (covered >> 1) > uint64_t(MAX_HOUR_COVER_MS)) return false;
        InterfaceUsageTrack::Hour h;
        h.start = unsigned(start);
        h.rx = rx;
        h.tx = tx;
        h.coveredMs = unsigned(covered >> 1);
        h.estimated = unsigned(covered & 1);
        hours.push_back(h);
        before = start;
    }
    return true;
}

void putBlob(ByteWriter& w, const std::string& s, size_t from) {
    w.u32(uint32_t(s.size() - from));
    for (size_t i = from; i < s.size(); ++i) w.u8(static_cast<unsigned char>(s[i]));
}

bool getBlob(ByteReader& r, std::string& s) {
    const uint32_t n = r.u32();
    if (!r.ok() || n > MAX_TRAIL_BYTES || !r.canHold(n, 1)) return false;
    s.resize(n);
    for (auto& c : s) c = char(r.u8());
    return r.ok();
}

void putEarlier(ByteWriter& w, const std::vector<InterfaceUsageTrack::Earlier>& list) {
    w.u8(unsigned(list.size()));
    for (const auto& e : list) {
        putI64(w, e.firstDay);
        putI64(w, e.endDay);
        w.u64(e.rx);
        w.u64(e.tx);
        for (float f : e.p95) {
            uint32_t bits;
            memcpy(&bits, &f, sizeof bits);
            w.u32(bits);
        }
        w.u32(e.intervals);
        w.u32(e.above);
        w.u8(e.recorded ? 1 : 0);
    }
}

void putDay(ByteWriter& w, const InterfaceUsageTrack::Day& d) {
    putI64(w, d.day);
    w.u64(d.rx);
    w.u64(d.tx);
    putCovered(w, d.coveredMs, d.estimated);
}

// The times the history records: wall seconds 0 to 2^32 - 1.
constexpr long long LAST_SECOND = 0xFFFFFFFFLL;
constexpr long long LAST_DAY = LAST_SECOND / 86400 + 1;
bool intervalOk(long long index) { return index == LLONG_MIN || (index >= 0 && index <= LAST_SECOND / USAGE_INTERVAL); }
// A cycle that holds such a time ends at most a month after it.
bool dayOk(long long day) { return day >= -32 && day <= LAST_DAY + 32; }
bool instantOk(long long t) { return t >= -33 * 86400 && t <= LAST_SECOND + 33 * 86400; }

}  // namespace

void InterfaceUsageTrack::encode(ByteWriter& w) const {
    const bool trail = trailStart_ != LLONG_MIN;
    w.u16(unsigned(days_.size()) | (earlier_.empty() ? 0 : EARLIER_FLAG) | (trail ? TRAIL_FLAG : 0) |
          (hours_.empty() ? 0 : HOURS_FLAG));
    for (const Day& d : days_) putDay(w, d);
    putI64(w, open_.index);
    w.u64(open_.rx);
    w.u64(open_.tx);
    putCovered(w, open_.coveredNs, open_.estimated);
    putI64(w, newestNs_);
    for (const Cycle* c : {&current_, &previous_}) {
        putI64(w, c->start);
        putI64(w, c->end);
        putI64(w, c->firstDay);
        putI64(w, c->endDay);
        w.u32(c->intervals);
        w.u32(c->above);
        if (c == &current_) {
            for (const Tail& t : tails_) {
                w.u16(unsigned(t.values().size()));
                for (float f : t.values()) {
                    uint32_t bits;
                    memcpy(&bits, &f, sizeof bits);
                    w.u32(bits);
                }
            }
        } else {
            for (double p : previousP95_) putDouble(w, p);
        }
    }
    if (!earlier_.empty()) putEarlier(w, earlier_);
    if (trail) {
        putI64(w, trailStart_);
        putBlob(w, trail_, 0);
    }
    if (!hours_.empty()) putHours(w, hours_.begin(), hours_.end());
}

namespace {

bool readEarlier(ByteReader& r, std::vector<InterfaceUsageTrack::Earlier>& list) {
    const unsigned int n = r.u8();
    if (n > MAX_EARLIER_CYCLES || !r.canHold(n, 49)) return false;
    list.assign(n, {});
    for (auto& e : list) {
        const long long first = getI64(r), end = getI64(r);
        e.rx = r.u64();
        e.tx = r.u64();
        for (float& f : e.p95) {
            const uint32_t bits = r.u32();
            memcpy(&f, &bits, sizeof f);
            if (!std::isfinite(f) || f < 0) r.fail();
        }
        e.intervals = r.u32();
        e.above = r.u32();
        const unsigned int recorded = r.u8();
        if (!dayOk(first) || !dayOk(end) || end <= first || e.above > e.intervals || recorded > 1) r.fail();
        e.firstDay = r.ok() ? int(first) : 0;
        e.endDay = r.ok() ? int(end) : 0;
        e.recorded = recorded == 1;
    }
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].firstDay <= list[i - 1].firstDay) r.fail();
    return r.ok();
}

bool readDays(ByteReader& r, std::vector<InterfaceUsageTrack::Day>& days, unsigned int& flags) {
    const unsigned int count = r.u16();
    flags = count & DAY_FLAGS;
    const unsigned int n = count & ~DAY_FLAGS;
    if (n > MAX_USAGE_DAYS || !r.canHold(n, 32)) return false;
    days.resize(n);
    for (auto& d : days) {
        const long long day = getI64(r);
        d.rx = r.u64();
        d.tx = r.u64();
        const long long covered = getCovered(r, d.estimated);
        // Days of the times the history records, each at most 26 hours.
        if (!dayOk(day) || covered < 0 || covered > MAX_DAY_COVER_MS) r.fail();
        d.day = r.ok() ? int(day) : 0;
        d.coveredMs = r.ok() ? int(covered) : 0;
    }
    for (size_t i = 1; i < days.size(); ++i)
        if (days[i].day <= days[i - 1].day) r.fail();
    return r.ok();
}

}  // namespace

bool InterfaceUsageTrack::decode(ByteReader& r) {
    InterfaceUsageTrack t;
    unsigned int flags = 0;
    if (!readDays(r, t.days_, flags)) return false;
    const bool earlier = flags & EARLIER_FLAG, trail = flags & TRAIL_FLAG;
    t.open_.index = getI64(r);
    t.open_.rx = r.u64();
    t.open_.tx = r.u64();
    t.open_.coveredNs = getCovered(r, t.open_.estimated);
    if (t.open_.coveredNs < 0 || t.open_.coveredNs > MAX_INTERVAL_COVER_NS || !intervalOk(t.open_.index)) r.fail();
    t.newestNs_ = getI64(r);
    if (t.newestNs_ < 0 || t.newestNs_ > (LAST_SECOND + 1) * NS) r.fail();
    for (Cycle* c : {&t.current_, &t.previous_}) {
        c->start = getI64(r);
        c->end = getI64(r);
        c->firstDay = getI64(r);
        c->endDay = getI64(r);
        c->intervals = r.u32();
        c->above = r.u32();
        const bool none = c->start == LLONG_MIN;
        if (c->above > c->intervals ||
            (!none && (!instantOk(c->start) || !instantOk(c->end) || c->end <= c->start || !dayOk(c->firstDay) ||
                       !dayOk(c->endDay) || c->endDay <= c->firstDay)))
            r.fail();
        if (c == &t.current_) {
            for (Tail& tail : t.tails_) {
                const unsigned int n = r.u16();
                if (n > TAIL_CAP || !r.canHold(n, 4)) return false;
                std::vector<float> values(n);
                for (float& f : values) {
                    const uint32_t bits = r.u32();
                    memcpy(&f, &bits, sizeof f);
                }
                if (!r.ok() || !tail.restore(std::move(values))) return false;
            }
        } else {
            for (double& p : t.previousP95_) p = getDouble(r);
        }
    }
    if (earlier && !readEarlier(r, t.earlier_)) return false;
    if (trail) {
        t.trailStart_ = getI64(r);
        if (!instantOk(t.trailStart_) || !getBlob(r, t.trail_) ||
            !readTrail(t.trail_, t.trailStart_, nullptr, t.trailLast_))
            return false;
    }
    if ((flags & HOURS_FLAG) && !getHours(r, t.hours_)) return false;
    if (!r.ok()) return false;
    t.trailWritten_ = t.trail_.size();
    *this = std::move(t);
    return true;
}

void InterfaceUsageTrack::markWritten() {
    dirtyFromDay_ = LLONG_MAX;
    dirtyFromHour_ = LLONG_MAX;
    openChanged_ = false;
    whole_ = false;
    earlierChanged_ = false;
    closed_.clear();
    trailWritten_ = trail_.size();
    trailReset_ = false;
}

void InterfaceUsageTrack::encodeChanges(ByteWriter& w) {
    w.u8(whole_ ? 1 : 0);
    if (whole_) {
        encode(w);
        markWritten();
        return;
    }
    auto from = std::lower_bound(days_.begin(), days_.end(), dirtyFromDay_,
                                 [](const Day& d, long long v) { return d.day < v; });
    const bool trail = trailReset_ || trailWritten_ != trail_.size();
    auto hoursFrom = std::lower_bound(hours_.begin(), hours_.end(), dirtyFromHour_,
                                      [](const Hour& h, long long v) { return h.start < v; });
    const bool hours = hoursFrom != hours_.end();
    w.u16(unsigned(days_.end() - from) | (earlierChanged_ ? EARLIER_FLAG : 0) | (trail ? TRAIL_FLAG : 0) |
          (hours ? HOURS_FLAG : 0));
    for (; from != days_.end(); ++from) putDay(w, *from);
    putI64(w, open_.index);
    w.u64(open_.rx);
    w.u64(open_.tx);
    putCovered(w, open_.coveredNs, open_.estimated);
    putI64(w, newestNs_);
    w.u16(unsigned(closed_.size()));
    for (size_t i = 0; i < closed_.size(); ++i) {
        putI64(w, closed_[i].index);
        putDouble(w, closed_[i].rx);
        putDouble(w, closed_[i].tx);
    }
    if (earlierChanged_) putEarlier(w, earlier_);
    if (trail) {
        const size_t from = trailReset_ ? 0 : trailWritten_;
        putI64(w, trailStart_);
        w.u32(uint32_t(from));
        putBlob(w, trail_, from);
    }
    if (hours) putHours(w, hoursFrom, hours_.cend());
    markWritten();
}

bool InterfaceUsageTrack::applyChanges(ByteReader& r, const UsageSettings& s) {
    const unsigned int form = r.u8();
    if (form == 1) return decode(r);
    if (!r.ok() || form != 0) return false;
    std::vector<Day> days;
    unsigned int flags = 0;
    if (!readDays(r, days, flags)) return false;
    const bool hasEarlier = flags & EARLIER_FLAG, hasTrail = flags & TRAIL_FLAG;
    Open open;
    open.index = getI64(r);
    open.rx = r.u64();
    open.tx = r.u64();
    open.coveredNs = getCovered(r, open.estimated);
    if (open.coveredNs < 0 || open.coveredNs > MAX_INTERVAL_COVER_NS || !intervalOk(open.index)) r.fail();
    const long long newest = getI64(r);
    if (newest < 0 || newest > (LAST_SECOND + 1) * NS) r.fail();
    const unsigned int n = r.u16();
    if (!r.ok() || !r.canHold(n, 24)) return false;
    std::vector<Closed> closed(n);
    for (Closed& c : closed) {
        c.index = getI64(r);
        c.rx = getDouble(r);
        c.tx = getDouble(r);
        if (c.index == LLONG_MIN || !intervalOk(c.index)) r.fail();
    }
    std::vector<Earlier> earlier;
    if (hasEarlier && !readEarlier(r, earlier)) return false;
    long long trailStart = LLONG_MIN;
    uint32_t trailFrom = 0;
    std::string trailBytes;
    if (hasTrail) {
        trailStart = getI64(r);
        trailFrom = r.u32();
        if (!instantOk(trailStart) || !getBlob(r, trailBytes)) return false;
    }
    std::vector<Hour> hours;
    if ((flags & HOURS_FLAG) && !getHours(r, hours)) return false;
    if (!r.ok()) return false;
    // The trail: from its start, or after what it holds of the same cycle.
    std::string trail;
    long long trailLast = 0;
    bool trailApplies = false;
    if (hasTrail && (trailFrom == 0 || (trailStart == trailStart_ && trailFrom == trail_.size()))) {
        trail = trailFrom == 0 ? std::move(trailBytes) : trail_ + trailBytes;
        trailApplies = trail.size() <= MAX_TRAIL_BYTES && readTrail(trail, trailStart, nullptr, trailLast);
        if (!trailApplies) return false;
    }
    // Checked: it applies, through the calls live recording makes.
    replaying_ = true;
    for (const Closed& c : closed) takeInterval(s, c.index, c.rx, c.tx);
    replaying_ = false;
    if (!days.empty()) {
        auto from = std::lower_bound(days_.begin(), days_.end(), days.front().day,
                                     [](const Day& d, long long v) { return d.day < v; });
        days_.erase(from, days_.end());
        days_.insert(days_.end(), days.begin(), days.end());
    }
    if (!hours.empty()) {
        auto from = std::lower_bound(hours_.begin(), hours_.end(), hours.front().start,
                                     [](const Hour& h, long long v) { return h.start < v; });
        hours_.erase(from, hours_.end());
        hours_.insert(hours_.end(), hours.begin(), hours.end());
    }
    open_ = open;
    newestNs_ = newest;
    if (hasEarlier) earlier_ = std::move(earlier);
    if (trailApplies) {
        if (trailFrom == 0) finishTrail(trailStart);
        trail_ = std::move(trail);
        trailStart_ = trailStart;
        trailLast_ = trailLast;
    }
    trailWritten_ = trail_.size();
    trailReset_ = false;
    prune();
    pruneHours(s);
    return true;
}

}  // namespace statd
