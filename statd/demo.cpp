/*
 * Computes a synthetic router's gauges and byte counters purely from the time asked for, so a
 * history built in bulk and a reading taken later lie on the same curves. linkAt and queueAt hold
 * the traffic shapes; live readings, ring entries and usage spans take their bytes from
 * Flow::bytes. Both generators look at what the History already holds and add what comes after it.
 * generateDemoUsage skips interfaces the History does not know, so generateDemoHistory, which adds
 * them, has to run first.
 */
#include "statd/demo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "service/sources.h"

namespace statd {

namespace {

constexpr long double PI = 3.141592653589793238462643383279502884L;
constexpr long double DAY = 86400, WEEK = 604800, WOBBLE = 13320;

// Deterministic noise in [0, 1) for a moment and a salt.
long double noise(long long t, unsigned int salt) {
    // Unsigned arithmetic wraps, so the same t and salt give the same bits on each run. The salt
    // keeps gauges read at the same moment from moving together.
    unsigned long long x = (unsigned long long)t * 0x9E3779B97F4A7C15ull ^ (salt * 0xBF58476D1CE4E5B9ull);
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    // Keeping the top 53 bits makes the largest result (2^53 - 1) / 2^53, so 1 itself is never
    // reached.
    return (long double)(x >> 11) / (long double)(1ull << 53);
}

// A rate in bit/s: base x (1 + a sin(day) + b sin(week) + c sin(wobble)),
// with a + b + c < 1 so it never reaches 0.
struct Flow {
    // For example ether1's inbound flow has base 42e6 and amplitudes adding up to 0.8, so its rate
    // stays between 8.4 and 75.6 Mbit/s.
    long double base, a, b, c, phase;

    long double rate(long double t) const {
        // bytes() is the integral of exactly this formula, the doubled phase of the wobble
        // included: a change to one needs the same change in the other.
        return base * (1 + a * std::sin(2 * PI * t / DAY + phase) + b * std::sin(2 * PI * t / WEEK + phase) +
                       c * std::sin(2 * PI * t / WOBBLE + 2 * phase));
    }
    // Bytes since time 0: the integral of rate / 8.
    unsigned long long bytes(long double t) const {
        // The integral of amp * sin(2 * PI * t / period + ph) from 0 to t. The cos(ph) term makes
        // it 0 at t = 0, so the counters start from 0 whatever the phase.
        auto part = [&](long double amp, long double period, long double ph) {
            return amp * period / (2 * PI) * (std::cos(ph) - std::cos(2 * PI * t / period + ph));
        };
        long double bits = base * (t + part(a, DAY, phase) + part(b, WEEK, phase) + part(c, WOBBLE, 2 * phase));
        // Because the rate stays above 0, the total grows with t. Callers rely on that when they
        // subtract an earlier unsigned count from a later one.
        return (unsigned long long)(bits / 8);
    }
};

struct Link {
    std::string name;
    Flow in, out;
};

Link linkAt(unsigned int i) {
    // Shifts each interface's curves by 0.7 radians from the one before, so they do not peak
    // together: on the daily wave that is about 2.7 hours.
    const long double ph = 0.7L * i;
    switch (i) {
    case 0: return {"ether1", {42e6L, 0.55L, 0.1L, 0.15L, ph}, {9e6L, 0.5L, 0.1L, 0.2L, ph}};
    case 1: return {"ether2", {8e6L, 0.5L, 0.15L, 0.2L, ph}, {38e6L, 0.55L, 0.1L, 0.15L, ph}};
    case 2: return {"wlan1", {3e6L, 0.6L, 0.1L, 0.2L, ph}, {11e6L, 0.6L, 0.1L, 0.15L, ph}};
    case 3:
        // A 10G uplink: its rates need two-slot entries.
        return {"sfp1", {3.6e9L, 0.35L, 0.1L, 0.1L, ph}, {2.4e9L, 0.4L, 0.1L, 0.1L, ph}};
    default: {
        // Seven sizes in turn: i = 4 gives "ether3" with scale 5, so 10 Mbit/s in and 25 Mbit/s
        // out, while i = 7 is back at scale 1. Names start at ether3 here, so they do not clash
        // with the fixed ones above.
        long double scale = 1 + (i % 7);
        return {"ether" + std::to_string(i - 1),
                {2e6L * scale, 0.5L, 0.1L, 0.2L, ph},
                {5e6L * scale, 0.5L, 0.1L, 0.2L, ph}};
    }
    }
}

struct DemoQueue {
    const char* name;
    Flow upload, download;
    unsigned long long uploadRate, uploadCeil, downloadRate, downloadCeil;
    // Network and netmask alternate in one flat list: the four entries of "office" are two
    // networks.
    std::vector<unsigned int> sources;
    unsigned int dest, destMask;
};

// Does not check i, so callers must keep it below QUEUE_COUNT, which has to match the size of the
// table. The table is static, so the reference stays valid after the call.
const DemoQueue& queueAt(unsigned int i) {
    // clang-format off
    static const DemoQueue QUEUES[2] = {
        {"guests", {1.1e6L, 0.5L, 0.1L, 0.2L, 0.3L}, {5.5e6L, 0.5L, 0.1L, 0.25L, 0.3L}, 1000000, 2000000, 5000000,
         10000000, {0xC0A85800u, 0xFFFFFF00u}, 0, 0},
        {"office", {6e6L, 0.6L, 0.2L, 0.1L, 1.1L}, {21e6L, 0.6L, 0.2L, 0.1L, 1.1L}, 10000000, 20000000, 20000000,
         50000000, {0x0A000000u, 0xFFFFFF00u, 0x0A000100u, 0xFFFFFF00u}, 0x0A0A0000u, 0xFFFF0000u},
    };
    // clang-format on
    return QUEUES[i];
}

constexpr unsigned int QUEUE_COUNT = 2;
constexpr unsigned long long MEM_TOTAL = 262144, DISK_TOTAL = 131072;  // KiB

long double daily(long double t, long double phase = 0) { return std::sin(2 * PI * t / DAY + phase); }

// The gauges at time t, in record order of their rings.
unsigned int cpuAt(long double t) {
    // The waves span 22 - 16 - 6 = 0 to 44 and the noise adds up to 10. The noise gets whole
    // minutes, so it holds still within one.
    long double v = 22 + 16 * daily(t, -1.9L) + 6 * std::sin(2 * PI * t / WEEK) + 10 * noise((long long)t / 60, 1);
    // Rounding could put the low end just under 0, and converting a negative value to unsigned is
    // undefined, so the clamp comes first.
    return unsigned(std::clamp(v, 0.0L, 100.0L));
}
unsigned int ramAt(long double t) {
    // Stays between 84000 and 158000, well below MEM_TOTAL.
    return unsigned(118000 + 26000 * daily(t, -1.9L) + 6000 * noise((long long)t / 60, 2) +
                    8000 * std::sin(2 * PI * t / (DAY * 30)));
}
unsigned int hddAt(long double t) {
    // Slowly filling flash, cleaned up each month.
    long double month = DAY * 30;
    // Runs from 0 up to just below 1 and drops back every 30 days, which gives a sawtooth from
    // 41000 to under 63500.
    long double within = std::fmod(t, month) / month;
    return unsigned(41000 + 22000 * within + 500 * noise((long long)t / 3600, 3));
}
// Writes four values, so v needs room for four.
void voltsAt(long double t, unsigned int* v) {
    v[0] = unsigned(1800 + 12 * daily(t) + 10 * noise((long long)t / 60, 4));
    v[1] = unsigned(3310 + 15 * daily(t, 0.5L) + 12 * noise((long long)t / 60, 5));
    v[2] = unsigned(5030 + 22 * daily(t, 1.0L) + 15 * noise((long long)t / 60, 6));
    v[3] = unsigned(12100 + 60 * daily(t, 1.5L) + 40 * noise((long long)t / 60, 7));
}
// Writes three values and leaves a fourth slot as the caller set it.
void tempsAt(long double t, unsigned int* v) {
    v[0] = unsigned(38000 + 4000 * daily(t, -1.9L) + 600 * noise((long long)t / 60, 8));
    v[1] = unsigned(50000 + 7000 * daily(t, -1.9L) + 2000 * noise((long long)t / 60, 9));
    v[2] = unsigned(34000 + 3000 * daily(t, -2.2L) + 400 * noise((long long)t / 60, 10));
}

// Each loop over the interfaces goes through this, so readings, history and usage cover the same
// set: 0 counts as 1 and 1000 as 256.
unsigned int clampInterfaces(unsigned int n) { return std::clamp(n, 1u, DEMO_MAX_INTERFACES); }

// Holds nothing but the interface count and ignores the clock it is given: the wall time in the
// Moment alone decides the reading.
class DemoReadings : public ReadingSource {
public:
    explicit DemoReadings(unsigned int interfaces) : interfaces_(interfaces) {}
    void read(const Moment& at, const Clock&, Readings& out) override {
        demoReadings(wallSeconds(at.wallNs), interfaces_, out);
    }

private:
    unsigned int interfaces_;
};

// The first boundary to generate for a ring: right after what it holds, but
// no earlier than its window (plus one for a traffic ring to prime on).
long long firstBoundary(Series& s, unsigned int period, long long last, long long interval, long long columns) {
    // With last = 3000, interval 300 and 5 columns this is 1800, so 1800 to 3000 makes five
    // entries.
    long long first = last - (columns - 1) * interval;
    const long long newest = s.newestEntry(period);
    // The newest entry is rounded down to a boundary before stepping on. When the ring already
    // reaches last, the result lies past it and the caller's loop does not run.
    if (s.ring(period).getSize() > 0 && newest >= first) first = boundaryAtOrBefore(newest, interval) + interval;
    // At least one interval, so that a caller stepping one boundary back to prime still does not
    // go below 0.
    return std::max(first, interval);
}

}  // namespace

void demoReadings(long long now, unsigned int interfaces, Readings& out) {
    const long double t = now;
    // Starts from an empty value, so the push_backs below do not add to interfaces and queues left
    // from an earlier reading.
    out = Readings();
    out.hasCpu = true;
    out.cpuPercent = cpuAt(t);
    out.hasMemory = true;
    out.memory.totalKiB = MEM_TOTAL;
    out.memory.usedKiB = ramAt(t);
    out.hasDisk = true;
    out.disk.totalKiB = DISK_TOTAL;
    out.disk.usedKiB = hddAt(t);
    voltsAt(t, out.sensors.volt);
    tempsAt(t, out.sensors.temp);
    for (bool& b : out.sensors.hasVolt) b = true;
    for (bool& b : out.sensors.hasTemp) b = true;
    for (unsigned int i = 0; i < clampInterfaces(interfaces); ++i) {
        Link l = linkAt(i);
        out.interfaces.push_back({l.name, l.in.bytes(t), l.out.bytes(t)});
    }
    for (unsigned int i = 0; i < QUEUE_COUNT; ++i) {
        const DemoQueue& q = queueAt(i);
        QueueReading r;
        r.name = q.name;
        r.uploadBytes = q.upload.bytes(t);
        r.downloadBytes = q.download.bytes(t);
        r.uploadRate = q.uploadRate;
        r.uploadCeil = q.uploadCeil;
        r.downloadRate = q.downloadRate;
        r.downloadCeil = q.downloadCeil;
        r.sourceNetworks = q.sources;
        r.destAddress = q.dest;
        r.destNetmask = q.destMask;
        out.queues.push_back(std::move(r));
    }
}

void demoInterfaceBytes(unsigned int i, long long t, unsigned long long& in, unsigned long long& out) {
    const Link l = linkAt(i);
    in = l.in.bytes((long double)t);
    out = l.out.bytes((long double)t);
}

// Earlier cycles the demo starts with: with the previous and the current, a year.
constexpr size_t DEMO_EARLIER_CYCLES = 10;

void generateDemoUsage(History& h, long long now, unsigned int interfaces) {
    constexpr long long SPAN = USAGE_INTERVAL, NS = 1000000000LL;
    for (unsigned int i = 0; i < clampInterfaces(interfaces); ++i) {
        const Link l = linkAt(i);
        // Also keeps the tracks lookup below from creating an entry for an interface the history
        // lacks.
        if (!h.iface(l.name)) continue;
        InterfaceUsageTrack& t = h.usage.tracks[l.name];
        const UsageSettings& s = h.usage.config.of(l.name);
        // The track keeps the current and the previous cycle: from the
        // previous one's start (or after the newest span a restored track
        // holds) up to now, so the live readings go on from there.
        long long first, end;
        // The first call finds the cycle around today, the second the one around the day before it
        // began. With start day 1 on 20 May: first 1 May, then, asked for 30 April, 1 April.
        cycleDays(s.zone.localDay(now), s.startDay, first, end);
        cycleDays(first - 1, s.startDay, first, end);
        // The year before as earlier cycles: their totals from two counter
        // readings each, fast; no percentiles (the demo measures no
        // intervals of them, so they show none).
        if (t.earlier().empty()) {
            std::vector<InterfaceUsageTrack::Earlier> year(DEMO_EARLIER_CYCLES);
            long long endDay = first;
            // Goes backwards in time, so year[0] ends up the oldest cycle. The test comes before
            // the decrement, so the unsigned k stops at 0 without wrapping.
            for (size_t k = year.size(); k-- > 0;) {
                long long f, e;
                cycleDays(endDay - 1, s.startDay, f, e);
                InterfaceUsageTrack::Earlier& c = year[k];
                c.firstDay = int(f);
                c.endDay = int(endDay);
                const long double from = (long double)s.zone.dayStart(f), to = (long double)s.zone.dayStart(endDay);
                c.rx = l.in.bytes(to) - l.in.bytes(from);
                c.tx = l.out.bytes(to) - l.out.bytes(from);
                c.recorded = true;
                // The start of this cycle is the end of the one before it, so the cycles join
                // without a gap.
                endDay = f;
            }
            t.setEarlier(std::move(year));
        }
        long long b = s.zone.dayStart(first);
        // newestNs is in nanoseconds while b counts seconds; at 0 the track has no span yet and b
        // stays at the start of the previous cycle.
        if (t.newestNs() > 0) b = std::max(b, t.newestNs() / NS);
        // Each boundary's counters once: the demo's integrals are costly.
        unsigned long long in = l.in.bytes((long double)b), out = l.out.bytes((long double)b);
        while (b < now) {
            // Steps onto the span grid: with 300-second spans, b = 1000 goes to 1200, then 1500.
            // The last span is cut short at now.
            const long long e = std::min(boundaryAtOrBefore(b, SPAN) + SPAN, now);
            const unsigned long long in2 = l.in.bytes((long double)e), out2 = l.out.bytes((long double)e);
            t.add(s, b * NS, e * NS, in2 - in, out2 - out);
            in = in2;
            out = out2;
            b = e;
        }
    }
}

UsageConfig demoUsageConfig() {
    UsageConfig c;
    std::string error;
    UsageSettings ether1;
    ether1.quotaBytes = 20'000'000'000'000ull;
    ether1.committedBps = 60e6;
    c.interfaces["ether1"] = ether1;
    UsageSettings ether2;
    ether2.startDay = 15;
    // A failed load does not fail the demo: the message is dropped and the default Zone is used.
    if (!loadZone("Europe/Berlin", ether2.zone, error)) ether2.zone = Zone();
    ether2.quotaBytes = 12'000'000'000'000ull;
    c.interfaces["ether2"] = ether2;
    UsageSettings wlan1;
    wlan1.startDay = 31;
    if (!loadZone("Asia/Kathmandu", wlan1.zone, error)) wlan1.zone = Zone();
    wlan1.committedBps = 10e6;
    c.interfaces["wlan1"] = wlan1;
    return c;
}

std::unique_ptr<ReadingSource> makeDemoReadings(unsigned int interfaces) {
    return std::make_unique<DemoReadings>(interfaces);
}

void generateDemoHistory(History& h, const Moment& at, unsigned int interfaces) {
    // Boundaries go to the rings as plain unsigned numbers, so the time is capped before they are
    // derived from it.
    const long long now = std::min(wallSeconds(at.wallNs), LAST_RING_SECOND);
    const long long columns = WINDOW_COLUMNS;
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
        const long long interval = periodInterval(p);
        const long long last = boundaryAtOrBefore(now, interval);
        // Gauges: the value in the middle of each interval.
        GaugeSeries* gauges[5] = {&h.cpu(), &h.ram(), &h.hdd(), &h.volt(), &h.temp()};
        for (GaugeSeries* g : gauges) {
            for (long long b = firstBoundary(*g, p, last, interval, columns); b <= last; b += interval) {
                // The entry at b stands for the interval ending there: for b = 3000 and interval
                // 300 the gauge is taken at 2850.
                const long double mid = (long double)b - interval / 2;
                // Cleared for each entry, as all kinds but the voltages fill fewer than four
                // slots.
                unsigned int v[4] = {0, 0, 0, 0};
                switch (g->kind()) {
                case SOURCE_CPU: v[0] = cpuAt(mid); break;
                case SOURCE_RAM: v[0] = ramAt(mid); break;
                case SOURCE_HDD: v[0] = hddAt(mid); break;
                case SOURCE_VOLT: voltsAt(mid, v); break;
                default: tempsAt(mid, v); break;
                }
                g->storeEntry(p, unsigned(b), v);
            }
        }
        // Traffic: the exact counters at each boundary; a ring without
        // counters to go on from primes on the boundary before.
        auto feed = [&](TrafficSeries* s, const Flow& in, const Flow& out) {
            if (!s) return;
            long long first = firstBoundary(*s, p, last, interval, columns);
            // A rate needs two counter readings, so an unprimed ring whose first entry is 1800 at
            // interval 300 is fed 1500 first.
            if (!s->primed(p)) first -= interval;
            for (long long b = first; b <= last; b += interval)
                s->feedBoundary(p, unsigned(b), at, in.bytes((long double)b), out.bytes((long double)b));
        };
        for (unsigned int i = 0; i < clampInterfaces(interfaces); ++i) {
            Link l = linkAt(i);
            feed(h.addIface(l.name), l.in, l.out);
        }
        for (unsigned int i = 0; i < QUEUE_COUNT; ++i) {
            const DemoQueue& q = queueAt(i);
            feed(h.addQueue(q.name), q.upload, q.download);
        }
    }
}

}  // namespace statd
