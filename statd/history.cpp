#include "statd/history.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

#include "service/names.h"
#include "service/periods.h"
#include "service/sources.h"
#include "service/u128.h"
#include "statd/kinds.h"

namespace statd {

namespace {

CompactRing makeRing(unsigned int kind, unsigned int period) {
    return CompactRing(curvesOf(kind), entriesOf(kind) == Entries::Traffic, periodInterval(period), WINDOW_COLUMNS);
}

long long floorDiv(long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int periodInterval(unsigned int period) {
    const Period* p = findPeriodId(period);
    return p ? int(p->step) : int(INVALID_SPAN / WINDOW_COLUMNS);
}

long long boundaryAtOrBefore(long long t, long long interval) { return floorDiv(t, interval) * interval; }

// ---- Series ----

Series::Series(unsigned int kind, std::string name) : kind_(kind), name_(std::move(name)), values_(curvesOf(kind)) {
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) rings_[p - 1] = makeRing(kind, p);
}

Series::~Series() = default;

unsigned int Series::updateTime() {
    if (lastSample_ != 0) return lastSample_;
    unsigned int newest = 0;
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) newest = std::max(newest, newestEntry(p));
    return newest;
}

unsigned int Series::newestEntry(unsigned int period) {
    CompactRing& r = ring(period);
    return r.getSize() > 0 ? fromRingTime(r.getLastTime()) : 0;
}

unsigned int Series::dropAfter(unsigned int limit) {
    unsigned int dropped = 0;
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) dropped += dropRingAfter(p, limit);
    return dropped;
}

unsigned int Series::dropRingAfter(unsigned int period, unsigned int limit) {
    CompactRing& r = ring(period);
    if (r.getSize() == 0 || fromRingTime(r.getLastTime()) <= limit) return 0;
    const unsigned int before = r.getSize() - r.getDoubleValueCount();
    // Keeps the rest in order and two-slot entries whole.
    r.fixRestoredData(INT_MIN, toRingTime(limit), 0);
    // What is left is as written; later entries are new.
    changed_ = ringChanged_[period - 1] = true;
    keptThrough_[period - 1] = std::min(keptThrough_[period - 1], newestEntry(period));
    return before - (r.getSize() - r.getDoubleValueCount());
}

void Series::markWritten() {
    changed_ = false;
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
        ringChanged_[p - 1] = false;
        keptThrough_[p - 1] = newestEntry(p);
    }
}

bool Series::empty() {
    for (auto& r : rings_)
        if (r.getSize() > 0) return false;
    return true;
}

GaugeSeries::GaugeSeries(unsigned int kind, std::string name) : Series(kind, std::move(name)) {}

void GaugeSeries::add(unsigned int t, const unsigned int* values, const bool* present) {
    bool any = false;
    for (unsigned int i = 0; i < values_; ++i) any = any || present[i];
    if (!any) return;
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
        const int interval = periodInterval(p);
        const long long end = boundaryAtOrBefore(t, interval) + interval;
        Bucket& b = buckets_[p - 1];
        if (b.end != end) {
            // A sample of a later interval closes the bucket. One of an
            // earlier interval (the clock went back) drops it: its entry
            // would lie in the future.
            if (b.end != 0 && end > b.end) flush(p);
            b = Bucket();
            b.end = end;
        }
        for (unsigned int i = 0; i < values_; ++i) {
            if (!present[i]) continue;
            b.sum[i] += values[i];
            ++b.count[i];
        }
    }
    lastSample_ = t;
    for (unsigned int i = 0; i < values_; ++i) {
        last_[i] = present[i] ? values[i] : 0;
        lastPresent_[i] = present[i];
    }
}

void GaugeSeries::flush(unsigned int period) {
    const Bucket& b = buckets_[period - 1];
    unsigned int mean[4] = {0, 0, 0, 0};
    bool any = false;
    for (unsigned int i = 0; i < values_; ++i) {
        if (b.count[i] == 0) continue;
        mean[i] = unsigned((b.sum[i] + b.count[i] / 2) / b.count[i]);
        any = true;
    }
    if (any && b.end <= LAST_RING_SECOND) storeEntry(period, unsigned(b.end), mean);
}

bool GaugeSeries::storeEntry(unsigned int period, unsigned int t, const unsigned int* values) {
    CompactRing& r = ring(period);
    if (r.getSize() > 0 && newestEntry(period) >= t) return false;  // time in a ring only moves forward
    if (!r.store(toRingTime(t), values)) return false;
    changed_ = ringChanged_[period - 1] = true;
    return true;
}

TrafficSeries::TrafficSeries(unsigned int kind, std::string name) : Series(kind, std::move(name)) {}

unsigned long long linkAllowance(unsigned long long linkBits, long long steadyNs) {
    const long double bytes = (long double)linkBits / 8 * (1.25L * (long double)steadyNs / 1e9L + 2);
    return bytes >= 1.8e19L ? ~0ull : (unsigned long long)bytes;
}

CounterStep counterStep(unsigned long long previous, unsigned long long current, long long steadyNs,
                        unsigned long long linkBits, double previousRate, bool wide) {
    constexpr unsigned long long WRAP = 1ull << 32;
    const long double seconds = (long double)steadyNs / 1e9L;
    const bool speed = linkBits > 0, rated = previousRate >= 0;
    // A counter of 32 bits can have wrapped; one read at 2^32 or more cannot
    // (a 64-bit counter does not wrap in a router's life).
    const bool narrow = !wide && previous < WRAP && current < WRAP;
    if (current < previous && !narrow) return {CounterStep::RESET, 0};
    // The increase with the fewest wraps: none, or one for a counter that went back.
    const unsigned long long base = current >= previous ? current - previous : current + WRAP - previous;
    const unsigned long long allowed = speed ? linkAllowance(linkBits, steadyNs) : ~0ull;
    if (current < previous && !speed) {
        // One wrap, when its rate is in line with the rate before it.
        if (rated && (long double)base / seconds <= 4.0L * previousRate) return {CounterStep::INCREASE, base};
        return {CounterStep::RESET, 0};
    }
    if (base > allowed) return {current >= previous ? CounterStep::IMPOSSIBLE : CounterStep::RESET, 0};
    if (!speed || !narrow || !rated) return {CounterStep::INCREASE, base};
    // More wraps while the link can carry them: the count nearest the rate before.
    const unsigned long long most = (allowed - base) / WRAP;
    const long double wanted = ((long double)previousRate * seconds - (long double)base) / (long double)WRAP;
    const long double nearest = wanted <= 0 ? 0 : wanted >= (long double)most ? (long double)most : roundl(wanted);
    return {CounterStep::INCREASE, base + (unsigned long long)nearest * WRAP};
}

bool TrafficSeries::take(Track& t, const Reading& r, unsigned long long linkBits, bool recreated) {
    Point next{r.steadyNs, 0, false};
    bool possible = true;
    if (t.set && t.count > 0) {
        const Point& last = t.points[t.count - 1];
        next.total = last.total;
        const long long span = r.steadyNs - last.steadyNs;
        if (span <= 0) {
            // The steady clock did not move on (a source that reads twice at
            // one moment): nothing to measure, and the readings start over.
            t.count = 0;
            for (auto& f : t.fed) f.set = false;
        } else {
            CounterStep step = counterStep(t.raw, r.value, span, linkBits, t.rate, t.wide);
            // Across a restore of the service, a counter that went back
            // restarted, and so did every counter of a reading from before
            // this boot (before the steady clock's start).
            if (t.restored && (r.value < t.raw || last.steadyNs < 0)) step = {CounterStep::RESET, 0};
            // A new interface under the old name counts from zero since it
            // was made, which was after the reading before: all it counted
            // is of the span, when the link can carry that much.
            bool fromZero = false;
            if (recreated) {
                fromZero = linkBits == 0 || r.value <= linkAllowance(linkBits, span);
                step = fromZero ? CounterStep{CounterStep::INCREASE, r.value} : CounterStep{CounterStep::RESET, 0};
            }
            possible = step.kind != CounterStep::IMPOSSIBLE;
            t.rate = -1;
            if (step.kind == CounterStep::INCREASE) {
                next.total += step.increase;
                next.measured = true;
                next.estimated = fromZero;
                if (fromZero)
                    for (auto& f : t.fed) f.set = false;  // no ring rates a span the interface was not there all of
                else
                    t.rate = double((long double)step.increase * 1e9L / (long double)span);
            } else {
                // A reset or an impossible reading: the total stays, and every
                // ring measures again from this reading, so no entry holds the
                // span without its traffic.
                for (auto& f : t.fed) f.set = false;
            }
        }
    } else {
        next.total = r.value;
        t.count = 0;
        t.rate = -1;
    }
    if (t.count == 3) {
        t.points[0] = t.points[1];
        t.points[1] = t.points[2];
        t.count = 2;
    }
    t.points[t.count++] = next;
    t.set = true;
    t.raw = r.value;
    t.wide = t.wide || r.value >= (1ull << 32);
    t.restored = false;
    // A ring without a point measures from this reading on.
    for (auto& f : t.fed)
        if (!f.set) f = {true, next.steadyNs, next.total};
    return possible;
}

TrafficSeries::Boundary TrafficSeries::atBoundary(Track& t, unsigned int period, long long sb, unsigned long long& bits,
                                                  long long& after) {
    after = LLONG_MIN;
    const Point* a = nullptr;
    const Point* z = nullptr;
    for (int i = t.count - 1; i >= 1; --i) {
        if (t.points[i - 1].steadyNs < sb && sb <= t.points[i].steadyNs) {
            a = &t.points[i - 1];
            z = &t.points[i];
            break;
        }
    }
    if (!z) return Boundary::NONE;  // outside the readings held
    auto& f = t.fed[period - 1];
    const long long intervalNs = periodInterval(period) * NS_PER_SECOND;
    if (!z->measured || z->steadyNs - a->steadyNs > 2 * intervalNs) {
        // No counter to interpolate across a reset or a long gap: the ring
        // measures again from the reading after it.
        f = {true, z->steadyNs, z->total};
        after = z->steadyNs;
        return Boundary::NONE;
    }
    const unsigned long long total = a->total + mulDiv(z->total - a->total, (unsigned long long)(sb - a->steadyNs),
                                                       (unsigned long long)(z->steadyNs - a->steadyNs));
    if (f.set && sb <= f.steadyNs) return Boundary::NONE;  // measuring from after this boundary
    const long long span = sb - f.steadyNs;
    // Never more than two intervals in one entry (the first after a step
    // may cover that much steady time; more would fold a gap into it), and
    // not less than a tenth of one (right after a reset or the start).
    const bool rated = f.set && total >= f.total && span <= 2 * intervalNs + NS_PER_SECOND && span >= intervalNs / 10;
    if (rated) bits = mulDiv(total - f.total, 8 * NS_PER_SECOND, (unsigned long long)span);
    f = {true, sb, total};
    return rated ? Boundary::RATE : Boundary::NONE;
}

void TrafficSeries::storeRates(unsigned int period, unsigned int b, unsigned long long in, unsigned long long out) {
    if (ring(period).getSize() > 0 && newestEntry(period) >= b) return;  // time in a ring only moves forward
    ring(period).addNewEntry(toRingTime(b), in, out);
    changed_ = ringChanged_[period - 1] = true;
}

int TrafficSeries::add(const Moment& sample, const Reading& in, const Reading& out, unsigned long long linkBits,
                       bool recreated) {
    changed_ = true;
    const int impossible =
        (take(track_[0], in, linkBits, recreated) ? 0 : 1) + (take(track_[1], out, linkBits, recreated) ? 0 : 1);
    // Boundaries are handled up to the newest reading of both directions.
    const long long upto = std::min({sample.steadyNs, track_[0].points[track_[0].count - 1].steadyNs,
                                     track_[1].points[track_[1].count - 1].steadyNs});
    if (cut_ && upto > cutNs_) {
        // A steady moment s is the wall time s + offset through this sample's pair.
        const long long offset = sample.wallNs - sample.steadyNs;
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            const long long interval = periodInterval(p), intervalNs = interval * NS_PER_SECOND;
            const long long last = floorDiv(upto + offset, intervalNs) * interval;
            long long b = floorDiv(cutNs_ + offset, intervalNs) * interval + interval;
            while (b <= last) {
                const long long sb = b * NS_PER_SECOND - offset;
                unsigned long long bits[2] = {0, 0};
                bool rated = true;
                long long skip = LLONG_MIN;
                for (int d = 0; d < 2; ++d) {
                    long long after = LLONG_MIN;
                    if (atBoundary(track_[d], p, sb, bits[d], after) != Boundary::RATE) rated = false;
                    skip = std::max(skip, after);
                }
                if (rated && b >= 0 && b <= LAST_RING_SECOND) storeRates(p, unsigned(b), bits[0], bits[1]);
                long long next = b + interval;
                // Boundaries inside a reset or a gap have no rate either.
                if (skip > sb) next = std::max(next, floorDiv(skip + offset, intervalNs) * interval + interval);
                b = next;
            }
        }
    }
    if (!cut_ || upto > cutNs_) {
        cut_ = true;
        cutNs_ = upto;
    }
    // The rate over the newest two readings of each direction.
    for (int d = 0; d < 2; ++d) {
        const Track& t = track_[d];
        lastPresent_[d] = false;
        last_[d] = 0;
        if (t.count < 2) continue;
        const Point& a = t.points[t.count - 2];
        const Point& z = t.points[t.count - 1];
        const long long span = z.steadyNs - a.steadyNs;
        if (!z.measured || z.estimated || span > MAX_RATE_INTERVAL * NS_PER_SECOND) continue;
        lastPresent_[d] = true;
        last_[d] = mulDiv(z.total - a.total, 8 * NS_PER_SECOND, (unsigned long long)span);
    }
    lastSample_ = unsigned(wallSeconds(sample.wallNs));
    return impossible;
}

bool TrafficSeries::lastSpan(long long& fromNs, long long& toNs, unsigned long long& in, unsigned long long& out,
                             bool& estimated) const {
    const Track &a = track_[0], &b = track_[1];
    if (a.count < 2 || b.count < 2) return false;
    const Point &a0 = a.points[a.count - 2], &a1 = a.points[a.count - 1];
    const Point &b0 = b.points[b.count - 2], &b1 = b.points[b.count - 1];
    if (a0.steadyNs != b0.steadyNs || a1.steadyNs != b1.steadyNs) return false;
    fromNs = a0.steadyNs;
    toNs = a1.steadyNs;
    estimated = toNs - fromNs > MAX_RATE_INTERVAL * NS_PER_SECOND || a1.estimated || b1.estimated;
    // A span of a rate counts a direction that reset as 0; a longer one
    // needs both directions to go on (a reset in one says the interface
    // started over, and its time is not known to be covered).
    if (estimated ? !(a1.measured && b1.measured) : !(a1.measured || b1.measured)) return false;
    in = a1.measured ? a1.total - a0.total : 0;
    out = b1.measured ? b1.total - b0.total : 0;
    return true;
}

void TrafficSeries::feedBoundary(unsigned int period, unsigned int t, const Moment& now, unsigned long long in,
                                 unsigned long long out) {
    changed_ = true;
    const long long sb = now.steadyNs + ((long long)t * NS_PER_SECOND - now.wallNs);
    const unsigned long long value[2] = {in, out};
    unsigned long long bits[2] = {0, 0};
    bool rated = true;
    for (int d = 0; d < 2; ++d) {
        auto& f = track_[d].fed[period - 1];
        if (f.set && sb > f.steadyNs && value[d] >= f.total)
            bits[d] = mulDiv(value[d] - f.total, 8 * NS_PER_SECOND, (unsigned long long)(sb - f.steadyNs));
        else
            rated = false;
        f = {true, sb, value[d]};
    }
    if (rated) storeRates(period, t, bits[0], bits[1]);
}

void TrafficSeries::restoreReading(int d, bool set, long long wallNs, unsigned long long raw, unsigned long long total,
                                   const Moment& at) {
    Track& track = track_[d];
    track.set = false;
    track.count = 0;
    track.rate = -1;
    // A reading from the future is no reading.
    if (!set || wallNs > at.wallNs) return;
    track.set = true;
    track.raw = raw;
    track.points[0] = {at.steadyNs + (wallNs - at.wallNs), total, false};
    track.count = 1;
    track.wide = raw >= (1ull << 32);
    track.restored = true;
}

void TrafficSeries::restoreFed(int d, unsigned int period, bool set, long long wallNs, unsigned long long total,
                               const Moment& at) {
    auto& f = track_[d].fed[period - 1];
    f = {};
    // A ring goes on from its point only when the gap is short; after a
    // longer one it starts over.
    if (set && wallNs <= at.wallNs && at.wallNs - wallNs <= 2LL * periodInterval(period) * NS_PER_SECOND)
        f = {true, at.steadyNs + (wallNs - at.wallNs), total};
}

void TrafficSeries::cutAtRestore() {
    // Boundaries after the newest reads are the next sample's to handle.
    cut_ = track_[0].count > 0 && track_[1].count > 0;
    if (cut_) cutNs_ = std::min(track_[0].points[0].steadyNs, track_[1].points[0].steadyNs);
}

bool TrafficSeries::nothingToRestore() {
    for (const Track& track : track_)
        for (const auto& f : track.fed)
            if (f.set) return false;
    return empty();
}

// ---- History ----

History::History()
    : cpu_(std::make_unique<GaugeSeries>(SOURCE_CPU, "")),
      ram_(std::make_unique<GaugeSeries>(SOURCE_RAM, "")),
      hdd_(std::make_unique<GaugeSeries>(SOURCE_HDD, "")),
      volt_(std::make_unique<GaugeSeries>(SOURCE_VOLT, "")),
      temp_(std::make_unique<GaugeSeries>(SOURCE_TEMP, "")) {}

bool History::NaturalLess::operator()(const std::string& a, const std::string& b) const { return naturalLess(a, b); }

std::string sourceNameFault(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.size() > MAX_SOURCE_NAME)
        return "is " + std::to_string(name.size()) + " bytes long, more than the " + std::to_string(MAX_SOURCE_NAME) +
               " a name may have";
    if (name.find('\0') != std::string::npos) return "contains a NUL byte, which no request can carry";
    return "";
}

}  // namespace statd
