#include "statd/usage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>

#include "service/u128.h"
#include "statd/page_buffer.h"
#include "statd/snapshot.h"
#include "statd/usage_records.h"
#include "text/calendar.h"

namespace statd {

using namespace usage_records;

namespace {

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
    return text::daysFromCivil(year, month, std::min(startDay, text::daysInMonth(year, month)));
}

}  // namespace

void cycleDays(long long day, unsigned int startDay, long long& first, long long& end) {
    long long y;
    unsigned int m, d;
    text::civilFromDays(day, y, m, d);
    startDay = std::clamp(startDay, 1u, 31u);
    long long start = startIn(y, m, startDay);
    if (start > day) {
        // Before this month's start: the cycle began the month before.
        if (--m == 0) m = 12, --y;
        start = startIn(y, m, startDay);
    }
    first = start;
    text::civilFromDays(start, y, m, d);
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
    // In pages of its own: the next cycle's trail grows meanwhile, and a
    // heap block freed below it would stay resident.
    auto pages = std::make_shared<PageBuffer>();
    if (!pages->append(trail_.data(), trail_.size())) return;
    finishedTrail_ = std::move(pages);
    finishedStart_ = trailStart_;
}

bool InterfaceUsageTrack::finishedTrail(long long& cycleStart, std::string& records) const {
    if (finishedStart_ == LLONG_MIN) return false;
    cycleStart = finishedStart_;
    records.assign(finishedTrail_->view());
    return true;
}

bool InterfaceUsageTrack::takeFinishedTrail(long long& cycleStart, std::string& records) {
    if (finishedStart_ == LLONG_MIN) return false;
    cycleStart = finishedStart_;
    records.assign(finishedTrail_->view());
    finishedTrail_.reset();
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
        row.date = text::isoDate(day);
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
        row.date = text::isoDate(day);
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

}  // namespace statd
