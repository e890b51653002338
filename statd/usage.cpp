#include "statd/usage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

#include "service/u128.h"
#include "statd/snapshot.h"

namespace statd {

namespace {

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

long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr long long MAX_HOUR_COVER_MS = 3'600'000LL;
// The hours a track keeps: wall seconds 0 to 2^32 - 1.
constexpr long long LAST_HOUR_START = 0xFFFFFFFFLL;

// The start of the local hour holding second t: where the local clock
// last read a whole hour.
long long hourStart(const Zone& zone, long long t) {
    const long long local = t + zone.offsetAt(t);
    return t - (local - floorDiv(local, 3600) * 3600);
}

// bytes x part / whole without overflow.
unsigned long long share(unsigned long long bytes, long long part, long long whole) {
    if (whole <= 0 || part >= whole) return bytes;
    return static_cast<unsigned long long>((u128)bytes * (unsigned long long)part / (unsigned long long)whole);
}

// A cycle's first day for a start day: the start day of the month, or the
// month's last day when it is shorter.
long long startIn(long long year, unsigned int month, unsigned int startDay) {
    return daysFromCivil(year, month, std::min(startDay, daysInMonth(year, month)));
}

}  // namespace

void cycleDays(long long day, unsigned int startDay, long long& first, long long& end) {
    long long y;
    unsigned int m, d;
    civilFromDays(day, y, m, d);
    startDay = std::clamp(startDay, 1u, 31u);
    long long start = startIn(y, m, startDay);
    if (start > day) {
        // Before this month's start: the cycle began the month before.
        if (--m == 0) m = 12, --y;
        start = startIn(y, m, startDay);
    }
    first = start;
    civilFromDays(start, y, m, d);
    if (++m == 13) m = 1, ++y;
    end = startIn(y, m, startDay);
}

// ---- Tail ----

void Tail::add(double v) {
    // As a float: a rate beyond its range (no link's) stays the largest.
    const float f = static_cast<float>(std::min(v, double(FLT_MAX)));
    if (heap_.size() < TAIL_CAP) {
        // Doubling, but never past the cap: a full tail holds no slack.
        if (heap_.size() == heap_.capacity()) heap_.reserve(std::min(TAIL_CAP, std::max<size_t>(8, 2 * heap_.size())));
        heap_.push_back(f);
        std::push_heap(heap_.begin(), heap_.end(), std::greater<float>());
    } else if (f > heap_.front()) {
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<float>());
        heap_.back() = f;
        std::push_heap(heap_.begin(), heap_.end(), std::greater<float>());
    }
}

double Tail::p95(unsigned int n) const {
    if (n == 0 || heap_.empty()) return 0;
    // Rank ceil(0.95 n) from below is rank n - ceil(0.95 n) + 1 from above.
    const unsigned long long rank = (95ull * n + 99) / 100;
    size_t fromTop = size_t(n - rank + 1);
    fromTop = std::min(fromTop, heap_.size());
    std::vector<float> sorted = heap_;
    std::nth_element(sorted.begin(), sorted.begin() + long(fromTop - 1), sorted.end(), std::greater<float>());
    return sorted[fromTop - 1];
}

bool Tail::restore(std::vector<float> values) {
    if (values.size() > TAIL_CAP) return false;
    for (float f : values)
        if (!std::isfinite(f) || f < 0) return false;
    heap_ = std::move(values);
    std::make_heap(heap_.begin(), heap_.end(), std::greater<float>());
    return true;
}

// ---- Feeding ----

void InterfaceUsageTrack::add(const UsageSettings& s, long long fromNs, long long toNs, unsigned long long rx,
                              unsigned long long tx, bool estimated, unsigned long long) {
    if (toNs <= fromNs) return;
    newestNs_ = std::max(newestNs_, toNs);
    long long at = fromNs;
    while (at < toNs) {
        const long long second = floorDiv(at, NS);
        const long long day = s.zone.localDay(second);
        // The next local midnight and the next 5-minute boundary after `at`.
        long long dayEnd = s.zone.dayStart(day + 1) * NS;
        if (dayEnd <= at) dayEnd = at + NS;  // a zone that does not move on: never
        const long long intervalEnd = (floorDiv(at, USAGE_INTERVAL * NS) + 1) * USAGE_INTERVAL * NS;
        const long long end = std::min({toNs, dayEnd, intervalEnd});
        const unsigned long long prx = share(rx, end - at, toNs - at), ptx = share(tx, end - at, toNs - at);
        addPiece(s, at, end, prx, ptx, estimated);
        rx -= prx;
        tx -= ptx;
        at = end;
    }
}

InterfaceUsageTrack::Day& InterfaceUsageTrack::dayRow(long long day) {
    auto it = std::lower_bound(days_.begin(), days_.end(), day, [](const Day& d, long long v) { return d.day < v; });
    if (it == days_.end() || it->day != day) {
        Day d;
        d.day = int(day);
        // A row a day: room for a few more at a time, not twice the rows.
        if (days_.size() == days_.capacity()) {
            const long at = it - days_.begin();
            days_.reserve(days_.size() + 8);
            it = days_.begin() + at;
        }
        it = days_.insert(it, d);
    }
    return *it;
}

InterfaceUsageTrack::Hour& InterfaceUsageTrack::hourRow(long long start) {
    auto it =
        std::lower_bound(hours_.begin(), hours_.end(), start, [](const Hour& h, long long v) { return h.start < v; });
    if (it == hours_.end() || it->start != start) {
        Hour h;
        h.start = unsigned(start);
        if (hours_.size() == hours_.capacity()) {
            const long at = it - hours_.begin();
            hours_.reserve(std::min(MAX_USAGE_HOURS + 1, hours_.size() + 24));
            it = hours_.begin() + at;
        }
        it = hours_.insert(it, h);
    }
    return *it;
}

void InterfaceUsageTrack::pruneHours(const UsageSettings& s) {
    // The newest hour's local day and the USAGE_HOUR_DAYS - 1 before it.
    if (hours_.empty()) return;
    const long long from = s.zone.dayStart(s.zone.localDay(hours_.back().start) - (USAGE_HOUR_DAYS - 1));
    auto it =
        std::lower_bound(hours_.begin(), hours_.end(), from, [](const Hour& h, long long v) { return h.start < v; });
    hours_.erase(hours_.begin(), it);
    if (hours_.size() > MAX_USAGE_HOURS) hours_.erase(hours_.begin(), hours_.end() - long(MAX_USAGE_HOURS));
}

void InterfaceUsageTrack::addPiece(const UsageSettings& s, long long fromNs, long long toNs, unsigned long long rx,
                                   unsigned long long tx, bool estimated) {
    const long long day = s.zone.localDay(floorDiv(fromNs, NS));
    Day& row = dayRow(day);
    row.rx += rx;
    row.tx += tx;
    row.coveredMs = int(std::min(row.coveredMs + (toNs - fromNs) / 1'000'000, MAX_DAY_COVER_MS));
    row.estimated = row.estimated || estimated;
    dirtyFromDay_ = std::min(dirtyFromDay_, day);
    const long long hour = hourStart(s.zone, floorDiv(fromNs, NS));
    if (hour >= 0 && hour <= LAST_HOUR_START && hour % USAGE_INTERVAL == 0) {
        const size_t before = hours_.size();
        Hour& h = hourRow(hour);
        h.rx += rx;
        h.tx += tx;
        h.coveredMs = unsigned(std::min(h.coveredMs + (toNs - fromNs) / 1'000'000, MAX_HOUR_COVER_MS));
        h.estimated = h.estimated || estimated;
        dirtyFromHour_ = std::min(dirtyFromHour_, hour);
        if (hours_.size() != before) pruneHours(s);
    }
    const long long index = floorDiv(fromNs, USAGE_INTERVAL * NS);
    if (index != open_.index) {
        closeOpen(s);
        open_ = Open();
        open_.index = index;
    }
    open_.rx += rx;
    open_.tx += tx;
    open_.coveredNs = std::min(open_.coveredNs + (toNs - fromNs), MAX_INTERVAL_COVER_NS);
    open_.estimated = open_.estimated || estimated;
    openChanged_ = true;
    if (days_.size() > MAX_USAGE_DAYS || days_.front().day < days_.back().day - (long long)(MAX_USAGE_DAYS - 1))
        prune();
}

void InterfaceUsageTrack::closeOpen(const UsageSettings& s) {
    // Only intervals the readings measured whole enter the cycle's
    // figures: one measured in part, rated over its covered time, would
    // weigh a few seconds as five minutes.
    if (open_.index == LLONG_MIN) return;
    bool entered = false;
    if (open_.coveredNs >= USAGE_MIN_COVER_NS && !open_.estimated) {
        const double seconds = double(open_.coveredNs) / double(NS);
        entered = takeInterval(s, open_.index, double(open_.rx) * 8 / seconds, double(open_.tx) * 8 / seconds);
    }
    appendTrail(s, entered);
}

namespace {

void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += char((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += char(v);
}

bool getVarint(const std::string& in, size_t& at, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const unsigned char c = static_cast<unsigned char>(in[at++]);
        v |= uint64_t(c & 0x7F) << shift;
        if (!(c & 0x80)) return shift < 63 || c <= 1;
    }
    return false;
}

uint64_t zigzag(long long v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
long long unzigzag(uint64_t v) { return static_cast<long long>(v >> 1) ^ -static_cast<long long>(v & 1); }

// The trail's records, decoded; false on a malformed one. A record: the
// interval's index less the one before it (the first: less the cycle's
// start / 300), zigzag (a clock set back repeats intervals); rx and tx
// bytes; and the time of the interval the readings did not cover, in ns,
// shifted left by two over the flags (bit 1 estimated, bit 0 entered the
// 95th). A whole interval takes 4 bytes and its byte counts.
bool readTrail(const std::string& trail, long long start, std::vector<UsageInterval>* out, long long& last) {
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

}  // namespace

void InterfaceUsageTrack::appendTrail(const UsageSettings& s, bool entered) {
    const long long t = open_.index * USAGE_INTERVAL;
    long long firstDay, endDay;
    cycleDays(s.zone.localDay(t), s.startDay, firstDay, endDay);
    const long long start = s.zone.dayStart(firstDay);
    if (trailStart_ != LLONG_MIN && start < trailStart_) return;  // a clock set back before the cycle
    if (start != trailStart_) {
        finishTrail(start);
        std::string().swap(trail_);
        trailStart_ = start;
        trailLast_ = floorDiv(start, USAGE_INTERVAL);
        trailWritten_ = 0;
        trailReset_ = true;
    }
    // 4 KiB at a time: a doubling string would hold up to its size unused.
    if (trail_.capacity() - trail_.size() < 64) trail_.reserve(trail_.size() + 4096);
    putVarint(trail_, zigzag(open_.index - trailLast_));
    putVarint(trail_, open_.rx);
    putVarint(trail_, open_.tx);
    const uint64_t missing = uint64_t(USAGE_INTERVAL * NS - open_.coveredNs);
    putVarint(trail_, (missing << 2) | (open_.estimated ? 2 : 0) | (entered ? 1 : 0));
    trailLast_ = open_.index;
}

void InterfaceUsageTrack::finishTrail(long long nextStart) {
    // A cycle ended with a trail: it waits for the service to keep it.
    if (trailStart_ == LLONG_MIN || nextStart <= trailStart_ || trail_.empty()) return;
    finishedTrail_ = std::move(trail_);
    finishedStart_ = trailStart_;
}

bool InterfaceUsageTrack::takeFinishedTrail(long long& cycleStart, std::string& records) {
    if (finishedStart_ == LLONG_MIN) return false;
    cycleStart = finishedStart_;
    records = std::move(finishedTrail_);
    std::string().swap(finishedTrail_);
    finishedStart_ = LLONG_MIN;
    return true;
}

bool decodeTrail(const std::string& records, long long cycleStart, std::vector<UsageInterval>& out) {
    out.clear();
    long long last;
    if (readTrail(records, cycleStart, &out, last)) return true;
    out.clear();
    return false;
}

void InterfaceUsageTrack::intervals(long long cycleStart, std::vector<UsageInterval>& out) const {
    out.clear();
    long long last;
    if (trailStart_ == cycleStart && trailStart_ != LLONG_MIN) readTrail(trail_, trailStart_, &out, last);
}

bool InterfaceUsageTrack::takeInterval(const UsageSettings& s, long long index, double rxBps, double txBps) {
    if (!replaying_ && !whole_) {
        if (closed_.size() < MAX_CLOSED) {
            closed_.push_back({index, rxBps, txBps});
        } else {
            whole_ = true;
            std::vector<Closed>().swap(closed_);
        }
    }
    const long long t = index * USAGE_INTERVAL;
    long long firstDay, endDay;
    cycleDays(s.zone.localDay(t), s.startDay, firstDay, endDay);
    const long long start = s.zone.dayStart(firstDay);
    if (start != current_.start) {
        if (current_.start != LLONG_MIN && t < current_.start) return false;  // the clock went back before this cycle
        // A new cycle: the one before it is the previous when it ended
        // here; what was the previous goes to the earlier cycles (and the
        // current as well when cycles passed without an interval).
        double currentP95[4];
        for (int i = 0; i < 4; ++i) currentP95[i] = tails_[i].p95(current_.intervals);
        if (previous_.start != LLONG_MIN) retire(previous_, previousP95_);
        if (current_.start != LLONG_MIN && current_.end == start) {
            previous_ = current_;
            for (int i = 0; i < 4; ++i) previousP95_[i] = currentP95[i];
        } else {
            if (current_.start != LLONG_MIN) retire(current_, currentP95);
            previous_ = Cycle();
            for (double& p : previousP95_) p = 0;
        }
        current_ = Cycle();
        current_.start = start;
        current_.end = s.zone.dayStart(endDay);
        current_.firstDay = firstDay;
        current_.endDay = endDay;
        for (Tail& tail : tails_) tail.clear();
        prune();
    }
    ++current_.intervals;
    if (s.committedBps > 0 && std::max(rxBps, txBps) > s.committedBps) ++current_.above;
    tails_[0].add(rxBps);
    tails_[1].add(txBps);
    tails_[2].add(std::max(rxBps, txBps));
    tails_[3].add(rxBps + txBps);
    return true;
}

void InterfaceUsageTrack::retire(const Cycle& c, const double* p95) {
    Earlier e;
    e.firstDay = int(c.firstDay);
    e.endDay = int(c.endDay);
    for (const Day& d : days_) {
        if (d.day < c.firstDay || d.day >= c.endDay) continue;
        e.rx += d.rx;
        e.tx += d.tx;
        e.recorded = true;
    }
    for (int i = 0; i < 4; ++i) e.p95[i] = float(std::min(p95[i], double(FLT_MAX)));
    e.intervals = c.intervals;
    e.above = c.above;
    if (!earlier_.empty() && earlier_.back().firstDay >= e.firstDay) return;  // counted already (a clock set back)
    if (earlier_.size() == MAX_EARLIER_CYCLES) earlier_.erase(earlier_.begin());
    if (earlier_.capacity() < MAX_EARLIER_CYCLES) earlier_.reserve(MAX_EARLIER_CYCLES);
    earlier_.push_back(e);
    earlierChanged_ = true;
}

void InterfaceUsageTrack::prune() {
    // The MAX_USAGE_DAYS local days up to the newest: the previous and the
    // current cycle, and 62 days at least.
    if (days_.empty()) return;
    const long long keepFrom = days_.back().day - (long long)(MAX_USAGE_DAYS - 1);
    auto it =
        std::lower_bound(days_.begin(), days_.end(), keepFrom, [](const Day& d, long long v) { return d.day < v; });
    days_.erase(days_.begin(), it);
    if (days_.size() > MAX_USAGE_DAYS) days_.erase(days_.begin(), days_.end() - long(MAX_USAGE_DAYS));
}

// ---- The report ----

void InterfaceUsageTrack::fillHistory(const UsageSettings& s, long long now, InterfaceUsage& out) const {
    // The previous cycle's days, each as the current cycle's are.
    long long firstDay, endDay;
    cycleDays(s.zone.localDay(out.previous.startUnix), s.startDay, firstDay, endDay);
    auto it =
        std::lower_bound(days_.begin(), days_.end(), firstDay, [](const Day& d, long long v) { return d.day < v; });
    for (long long day = firstDay; day < endDay; ++day) {
        UsageDay row;
        row.date = isoDate(day);
        row.recorded = it != days_.end() && it->day == day;
        if (row.recorded) {
            row.rxBytes = it->rx;
            row.txBytes = it->tx;
            row.estimated = it->estimated;
            const long long length = s.zone.dayStart(day + 1) - s.zone.dayStart(day);
            row.complete = it->coveredMs + 10'000LL >= length * 1000;
            ++it;
        } else {
            row.complete = false;
        }
        out.previous.days.push_back(row);
    }
    // Every local hour from the midnight USAGE_HOUR_DAYS - 1 days before
    // today's up to now: a new hour wherever the local hour changes, as
    // the bytes were counted (a 23- or 25-hour day has 23 or 25).
    const long long from = s.zone.dayStart(s.zone.localDay(now) - (USAGE_HOUR_DAYS - 1));
    std::vector<long long> starts;
    for (long long t = from; t <= now; t += USAGE_INTERVAL) {
        const long long h = hourStart(s.zone, t);
        if (starts.empty() || h > starts.back()) starts.push_back(h);
    }
    auto h = hours_.begin();
    for (size_t i = 0; i < starts.size(); ++i) {
        UsageHour row;
        row.startUnix = starts[i];
        row.start = s.zone.isoLocal(starts[i]);
        const long long end = i + 1 < starts.size() ? starts[i + 1] : now;
        while (h != hours_.end() && h->start < starts[i]) ++h;
        row.recorded = h != hours_.end() && h->start == starts[i];
        if (row.recorded) {
            row.rxBytes = h->rx;
            row.txBytes = h->tx;
            row.estimated = h->estimated;
            row.complete = h->coveredMs + 10'000LL >= (end - starts[i]) * 1000;
        } else {
            row.complete = false;
        }
        out.hours.push_back(std::move(row));
    }
}

void InterfaceUsageTrack::fill(const UsageSettings& s, long long now, InterfaceUsage& out, bool history) const {
    std::string name = std::move(out.name);
    out = InterfaceUsage();
    out.name = std::move(name);
    out.zone = s.zone.name();
    out.startDay = s.startDay;
    out.quotaBytes = s.quotaBytes;
    out.committedBps = s.committedBps;
    out.alerts = s.alerts;
    const long long today = s.zone.localDay(now);
    long long firstDay, endDay;
    cycleDays(today, s.startDay, firstDay, endDay);
    long long prevFirst, prevEnd;
    cycleDays(firstDay - 1, s.startDay, prevFirst, prevEnd);
    auto bounds = [&s](UsageCycle& c, long long first, long long end) {
        c.startUnix = s.zone.dayStart(first);
        c.endUnix = s.zone.dayStart(end);
        c.start = s.zone.isoLocal(c.startUnix);
        c.end = s.zone.isoLocal(c.endUnix);
    };
    bounds(out.current, firstDay, endDay);
    bounds(out.previous, prevFirst, prevEnd);
    long long coveredMs = 0;
    // A day without a row was not read at all (before the first reading,
    // or the service did not run that day): it has no bytes, not 0 bytes,
    // and a cycle without any is not recorded.
    bool previousRows = false, currentRows = false;
    auto it = days_.begin();
    auto takePrevious = [&](const Day& d) {
        if (d.day >= prevFirst && d.day < prevEnd) {
            out.previous.rxBytes += d.rx;
            out.previous.txBytes += d.tx;
            previousRows = true;
        }
    };
    for (long long day = firstDay; day <= today && day < endDay; ++day) {
        while (it != days_.end() && it->day < day) takePrevious(*it++);
        UsageDay row;
        row.date = isoDate(day);
        const long long start = s.zone.dayStart(day), length = s.zone.dayStart(day + 1) - start;
        const long long expected = day == today ? now - start : length;
        long long covered = 0;
        row.recorded = it != days_.end() && it->day == day;
        if (row.recorded) {
            row.rxBytes = it->rx;
            row.txBytes = it->tx;
            row.estimated = it->estimated;
            covered = it->coveredMs;
            currentRows = true;
        }
        // Two base samples of slack: the newest may not have been taken yet.
        row.complete = row.recorded && covered + 10'000 >= expected * 1000;
        coveredMs += covered;
        out.current.rxBytes += row.rxBytes;
        out.current.txBytes += row.txBytes;
        out.current.days.push_back(row);
    }
    for (; it != days_.end() && it->day < firstDay; ++it) takePrevious(*it);
    out.previous.recorded = previousRows;
    out.current.recorded = currentRows;
    // The intervals that have ended: the percentiles are of those measured whole.
    for (auto e = earlier_.rbegin(); e != earlier_.rend(); ++e) {
        if (e->endDay > prevFirst) continue;  // not before the previous cycle (a clock set back)
        UsageCycle c;
        bounds(c, e->firstDay, e->endDay);
        c.rxBytes = e->rx;
        c.txBytes = e->tx;
        c.p95RxBps = e->p95[0];
        c.p95TxBps = e->p95[1];
        c.p95MaxBps = e->p95[2];
        c.p95SumBps = e->p95[3];
        c.intervals = e->intervals;
        c.intervalsAboveCommitted = e->above;
        c.recorded = e->recorded;
        c.intervalsElapsed = unsigned(std::max(0LL, (c.endUnix - c.startUnix) / USAGE_INTERVAL));
        out.earlier.push_back(std::move(c));
    }
    out.previous.intervalsElapsed =
        unsigned(std::max(0LL, (out.previous.endUnix - out.previous.startUnix) / USAGE_INTERVAL));
    out.current.intervalsElapsed =
        unsigned(std::max(0LL, (std::min(now, out.current.endUnix) - out.current.startUnix) / USAGE_INTERVAL));
    if (current_.start == out.current.startUnix) {
        out.current.intervals = current_.intervals;
        out.current.intervalsAboveCommitted = current_.above;
        out.current.p95RxBps = tails_[0].p95(current_.intervals);
        out.current.p95TxBps = tails_[1].p95(current_.intervals);
        out.current.p95MaxBps = tails_[2].p95(current_.intervals);
        out.current.p95SumBps = tails_[3].p95(current_.intervals);
    } else if (current_.start == out.previous.startUnix) {
        // No interval of the new cycle closed yet: the current tails are
        // the previous cycle's.
        out.previous.intervals = current_.intervals;
        out.previous.intervalsAboveCommitted = current_.above;
        out.previous.p95RxBps = tails_[0].p95(current_.intervals);
        out.previous.p95TxBps = tails_[1].p95(current_.intervals);
        out.previous.p95MaxBps = tails_[2].p95(current_.intervals);
        out.previous.p95SumBps = tails_[3].p95(current_.intervals);
    }
    if (previous_.start == out.previous.startUnix && current_.start == out.current.startUnix) {
        out.previous.intervals = previous_.intervals;
        out.previous.intervalsAboveCommitted = previous_.above;
        out.previous.p95RxBps = previousP95_[0];
        out.previous.p95TxBps = previousP95_[1];
        out.previous.p95MaxBps = previousP95_[2];
        out.previous.p95SumBps = previousP95_[3];
    }
    // Where the cycle is heading at the rate of the time the service
    // counted (an hour at least; before that, the total so far).
    const unsigned long long total = out.current.rxBytes + out.current.txBytes;
    out.projectedBytes = total;
    const long long left = out.current.endUnix - now;
    if (coveredMs >= 3'600'000 && left > 0)
        out.projectedBytes = total + static_cast<unsigned long long>((long double)total * (long double)left * 1000.0L /
                                                                     (long double)coveredMs);
    if (history) fillHistory(s, now, out);
}

bool UsageBook::fill(const std::string& name, long long now, InterfaceUsage& out, bool history) const {
    auto it = tracks.find(name);
    if (it == tracks.end()) return false;
    out.name = name;
    it->second.fill(config.of(name), now, out, history);
    return true;
}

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
