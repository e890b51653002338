// Usage per interface: billing cycles (the 31st in short months, leap
// years), local days across daylight saving in Berlin, New York and
// Kathmandu (+05:45) with the cycle's totals equal to the sum of its day
// rows, the 95th percentile against the exact value, the projection and
// the intervals above the committed rate, what the history feeds it, and
// the configuration's errors.
#include <signal.h>
#include <algorithm>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "statd/demo.h"
#include "statd/history.h"
#include "statd/snapshot.h"
#include "statd/usage.h"
#include "statd/usage_trail.h"
#include "statd_support.h"
#include "text/calendar.h"

using namespace statd;
using text::civilFromDays;
using text::daysFromCivil;
using text::isoDate;

namespace {

const std::string ZONES = std::string(STATGRAPH_TESTDATA) + "/zoneinfo";

UsageSettings settings(const std::string& zone, unsigned int startDay) {
    UsageSettings s;
    std::string error;
    EXPECT_TRUE(loadZone(zone, s.zone, error, ZONES)) << error;
    s.startDay = startDay;
    return s;
}

long long day(long long y, unsigned int m, unsigned int d) { return daysFromCivil(y, m, d); }

TEST(Usage, CycleBoundaries) {
    const struct {
        long long on;
        unsigned int startDay;
        long long first, end;
    } cases[] = {
        {day(2026, 12, 24), 1, day(2026, 12, 1), day(2027, 1, 1)},
        {day(2026, 12, 1), 1, day(2026, 12, 1), day(2027, 1, 1)},
        {day(2026, 11, 30), 1, day(2026, 11, 1), day(2026, 12, 1)},
        {day(2027, 1, 10), 15, day(2026, 12, 15), day(2027, 1, 15)},  // across the year
        // The 31st: a shorter month starts the cycle on its last day.
        {day(2026, 2, 28), 31, day(2026, 2, 28), day(2026, 3, 31)},
        {day(2026, 2, 27), 31, day(2026, 1, 31), day(2026, 2, 28)},
        {day(2026, 3, 30), 31, day(2026, 2, 28), day(2026, 3, 31)},
        {day(2026, 4, 30), 31, day(2026, 4, 30), day(2026, 5, 31)},
        {day(2026, 4, 29), 31, day(2026, 3, 31), day(2026, 4, 30)},
        // Leap years: February has its 29th.
        {day(2028, 2, 29), 31, day(2028, 2, 29), day(2028, 3, 31)},
        {day(2028, 2, 28), 31, day(2028, 1, 31), day(2028, 2, 29)},
        {day(2028, 2, 29), 29, day(2028, 2, 29), day(2028, 3, 29)},
        {day(2027, 3, 1), 29, day(2027, 2, 28), day(2027, 3, 29)},
        {day(2027, 2, 28), 30, day(2027, 2, 28), day(2027, 3, 30)},
        {day(2100, 2, 28), 29, day(2100, 2, 28), day(2100, 3, 29)},  // no leap year
    };
    for (const auto& c : cases) {
        long long first, end;
        cycleDays(c.on, c.startDay, first, end);
        EXPECT_EQ(isoDate(first), isoDate(c.first)) << isoDate(c.on) << " day " << c.startDay;
        EXPECT_EQ(isoDate(end), isoDate(c.end)) << isoDate(c.on) << " day " << c.startDay;
    }
}

// Feeds a steady `rx`/`tx` bytes per second from `from` to `to` (UTC
// seconds) in spans of `step` seconds.
void feed(InterfaceUsageTrack& t, const UsageSettings& s, long long from, long long to, unsigned long long rx,
          unsigned long long tx, long long step = 60) {
    for (long long a = from; a < to; a += step) {
        const long long b = std::min(a + step, to);
        t.add(s, a * NS_PER_SECOND, b * NS_PER_SECOND, rx * (b - a), tx * (b - a));
    }
}

// A whole cycle across a change of the clocks: one row per local day,
// the 23- or 25-hour day with its true bytes, totals the sum of the rows.
TEST(Usage, CyclesAcrossDaylightSavingSumTheirDays) {
    const struct {
        const char* zone;
        unsigned int startDay;
        long long first;
        unsigned int days;
        long long shortOrLong;
        long long hours;
    } cases[] = {
        {"Europe/Berlin", 1, day(2026, 10, 1), 31, day(2026, 10, 25), 25},
        {"Europe/Berlin", 15, day(2026, 3, 15), 31, day(2026, 3, 29), 23},
        {"America/New_York", 1, day(2026, 11, 1), 30, day(2026, 11, 1), 25},
        {"America/New_York", 31, day(2026, 2, 28), 31, day(2026, 3, 8), 23},
        {"Asia/Kathmandu", 1, day(2026, 12, 1), 31, day(2026, 12, 24), 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const UsageSettings s = settings(c.zone, c.startDay);
        InterfaceUsageTrack t;
        const long long start = s.zone.dayStart(c.first), end = s.zone.dayStart(c.first + c.days);
        feed(t, s, start, end, 1000, 10);
        InterfaceUsage u;
        t.fill(s, end - 1, u);
        EXPECT_EQ(u.current.startUnix, start);
        EXPECT_EQ(u.current.endUnix, end);
        EXPECT_EQ(u.current.start, s.zone.isoLocal(start));
        EXPECT_EQ(u.current.start.substr(10, 9), "T00:00:00");
        ASSERT_EQ(u.current.days.size(), c.days);
        unsigned long long rx = 0, tx = 0;
        for (const UsageDay& d : u.current.days) {
            rx += d.rxBytes;
            tx += d.txBytes;
            EXPECT_TRUE(d.complete) << d.date;
            const long long n = &d - &u.current.days[0];
            EXPECT_EQ(d.date, isoDate(c.first + n));
            const long long hours = c.first + n == c.shortOrLong ? c.hours : 24;
            EXPECT_EQ(d.rxBytes, 1000ull * 3600 * hours) << d.date;
        }
        EXPECT_EQ(u.current.rxBytes, rx);
        EXPECT_EQ(u.current.txBytes, tx);
        EXPECT_EQ(u.current.rxBytes, 1000ull * (end - start));
        // 5-minute intervals: the cycle's true length, 23 or 25 hours included.
        EXPECT_EQ(u.current.intervals, (end - start) / 300 - 1) << "all but the one still open";
        EXPECT_EQ(u.current.p95RxBps, 8000);
        EXPECT_EQ(u.current.p95SumBps, 8080);
        printf("%-17s cycle %s .. %s: %u day rows, rx %llu = sum of rows %llu, the %s row %lld h\n", c.zone,
               u.current.start.c_str(), u.current.end.c_str(), unsigned(u.current.days.size()), u.current.rxBytes, rx,
               isoDate(c.shortOrLong).c_str(), c.hours);
    }
}

TEST(Usage, TheQuarterHourOfKathmanduDecidesTheDay) {
    const UsageSettings s = settings("Asia/Kathmandu", 1);
    InterfaceUsageTrack t;
    // 18:00 to 18:30 UTC on 2026-12-09: 23:45 to 00:15 local.
    const long long at = day(2026, 12, 9) * 86400 + 18 * 3600;
    feed(t, s, at, at + 1800, 100, 0, 5);
    InterfaceUsage u;
    t.fill(s, at + 1800, u);
    ASSERT_EQ(u.current.days.size(), 10u);
    EXPECT_EQ(u.current.days[8].date, "2026-12-09");
    EXPECT_EQ(u.current.days[8].rxBytes, 90000u);
    EXPECT_EQ(u.current.days[9].rxBytes, 90000u);
    EXPECT_FALSE(u.current.days[8].complete) << "the service ran 15 minutes of it";
    EXPECT_FALSE(u.current.days[0].complete);
    EXPECT_EQ(u.current.days[0].rxBytes, 0u);
}

// A crafted zone file (found by fuzzing) whose days do not start in
// order: a span across them still ends and keeps all its bytes.
TEST(Usage, DaysOutOfOrderInACraftedZoneKeepEveryByte) {
    std::ifstream in(std::string(STATGRAPH_TESTDATA) + "/zones/day-starts-out-of-order.tzif", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    UsageSettings s;
    std::string error;
    ASSERT_TRUE(s.zone.parse(bytes, error)) << error;
    InterfaceUsageTrack t;
    feed(t, s, -86400, 3 * 86400, 7, 1, 300);
    unsigned long long rx = 0;
    for (const auto& d : t.days()) rx += d.rx;
    EXPECT_EQ(rx, 7ull * 4 * 86400);
}

// The exact 95th percentile: the value of rank ceil(0.95 n).
double exactP95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t((95 * v.size() + 99) / 100) - 1];
}

struct P95Row {
    std::string what;
    double exact, ours;
};

void printTable(const char* title, const std::vector<P95Row>& rows) {
    printf("%s\n%-28s %16s %16s %10s\n", title, "series", "exact bit/s", "ours bit/s", "error");
    for (const P95Row& r : rows)
        printf("%-28s %16.1f %16.1f %9.2e\n", r.what.c_str(), r.exact, r.ours,
               r.exact ? std::fabs(r.ours - r.exact) / r.exact : 0);
}

// A synthetic 30-day month with a known answer, and months of shapes a
// log-bucketed sketch finds hard (a link idle but for short bursts).
TEST(Usage, P95AgainstTheExactValueOnSyntheticMonths) {
    const UsageSettings s = settings("UTC", 1);
    const long long first = day(2026, 11, 1), n = 30 * 288;
    struct Month {
        const char* what;
        std::function<double(long long, std::mt19937&)> rx, tx;
    } months[] = {
        // rx: a permutation of 1..8640 kbit/s: rank 8208 is 8208 kbit/s.
        {"permutation", nullptr, [](long long i, std::mt19937&) { return double((i * 7919) % 8640 + 1) * 500; }},
        {"idle with bursts", [](long long i, std::mt19937&) { return i % 100 < 4 ? 1e8 : 1e4 + double(i % 7); },
         [](long long i, std::mt19937&) { return i % 100 < 6 ? 5e7 : 2e3; }},
        {"log-normal", [](long long, std::mt19937& g) { return std::exp(std::normal_distribution<>(15, 2)(g)); },
         [](long long, std::mt19937& g) { return std::exp(std::normal_distribution<>(13, 1)(g)); }},
    };
    std::vector<long long> perm(n);
    for (long long i = 0; i < n; ++i) perm[size_t(i)] = i;
    std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
    std::vector<P95Row> table;
    for (const Month& m : months) {
        std::mt19937 g(42);
        InterfaceUsageTrack t;
        std::vector<double> rx, tx, mx, sum;
        for (long long i = 0; i < n; ++i) {
            const double r = m.rx ? m.rx(i, g) : double(perm[size_t(i)] + 1) * 1000, x = m.tx(i, g);
            t.takeInterval(s, first * 288 + i, r, x);
            rx.push_back(r);
            tx.push_back(x);
            mx.push_back(std::max(r, x));
            sum.push_back(r + x);
        }
        InterfaceUsage u;
        t.fill(s, (first + 30) * 86400 - 1, u);
        EXPECT_EQ(u.current.intervals, unsigned(n));
        const std::string w = m.what;
        const P95Row rows[] = {{"rx", exactP95(rx), u.current.p95RxBps},
                               {"tx", exactP95(tx), u.current.p95TxBps},
                               {"max", exactP95(mx), u.current.p95MaxBps},
                               {"sum", exactP95(sum), u.current.p95SumBps}};
        for (const P95Row& r : rows) {
            EXPECT_NEAR(r.ours, r.exact, r.exact * 1e-6) << m.what << " " << r.what;
            table.push_back({w + " " + r.what, r.exact, r.ours});
        }
        if (w == "permutation") {
            EXPECT_DOUBLE_EQ(u.current.p95RxBps, 8208000);
        }
        if (w == "idle with bursts") {
            EXPECT_LT(u.current.p95RxBps, 1.1e4) << "the bursts are the top 4 %";
        }
    }
    printTable("p95 of synthetic 30-day months (8640 intervals)", table);
}

TEST(Usage, P95OfFewIntervals) {
    const struct {
        std::vector<double> rates;
        double p95;
    } cases[] = {
        {{}, 0},
        {{5}, 5},
        {{1, 2}, 2},
        {std::vector<double>(19, 1.0), 1},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 19},
    };
    for (const auto& c : cases) {
        Tail tail;
        for (double r : c.rates) tail.add(r);
        EXPECT_EQ(tail.p95(unsigned(c.rates.size())), c.p95) << c.rates.size();
    }
}

// What a track holds grows to what it keeps with little slack (64
// interfaces hold a track each): a tail to its cap and no further, also
// after a restore; the day rows a few at a time.
TEST(Usage, ATrackHoldsLittleSlack) {
    const struct { size_t restored, added; } cases[] = {{0, 3 * TAIL_CAP}, {300, 300}, {TAIL_CAP, 10}};
    for (const auto& c : cases) {
        Tail tail;
        ASSERT_TRUE(tail.restore(std::vector<float>(c.restored, 1.0f)));
        for (size_t i = 0; i < c.added; ++i) tail.add(double(i));
        EXPECT_EQ(tail.values().size(), TAIL_CAP) << c.restored;
        EXPECT_EQ(tail.values().capacity(), TAIL_CAP) << c.restored;
    }
    const UsageSettings s = settings("UTC", 1);
    InterfaceUsageTrack t;
    const long long first = day(2026, 11, 1);
    for (long long d = first; d < first + 40; ++d)
        t.add(s, d * 86400 * NS_PER_SECOND, (d * 86400 + 300) * NS_PER_SECOND, 1, 1);
    EXPECT_EQ(t.days().size(), 40u);
    EXPECT_LT(t.days().capacity(), 48u);
}

TEST(Usage, ProjectionQuotaAndIntervalsAboveTheCommittedRate) {
    UsageSettings s = settings("UTC", 1);
    s.committedBps = 50000;
    s.quotaBytes = 1000000000;
    InterfaceUsageTrack t;
    const long long start = day(2026, 11, 1) * 86400;
    // Ten days at 5000 bytes/s in (40 kbit/s), with a 10-minute burst of
    // 10000 bytes/s out (80 kbit/s) each day.
    for (int d = 0; d < 10; ++d) {
        const long long a = start + d * 86400LL;
        feed(t, s, a, a + 3600, 5000, 0);
        feed(t, s, a + 3600, a + 4200, 5000, 10000);
        feed(t, s, a + 4200, a + 86400, 5000, 0);
    }
    InterfaceUsage u;
    t.fill(s, start + 10 * 86400, u);
    EXPECT_EQ(u.quotaBytes, 1000000000u);
    EXPECT_EQ(u.current.intervalsAboveCommitted, 20u) << "two intervals a day";
    const unsigned long long total = u.current.rxBytes + u.current.txBytes;
    EXPECT_EQ(total, 10ull * (86400 * 5000 + 600 * 10000));
    EXPECT_EQ(u.projectedBytes, total * 3) << "a third of the month, at the same rate";
    // Less than an hour counted: the total so far.
    InterfaceUsageTrack early;
    feed(early, s, start, start + 600, 5000, 0);
    early.fill(s, start + 600, u);
    EXPECT_EQ(u.projectedBytes, 3000000u);
}

TEST(Usage, TheNextCycleKeepsThePreviousOnesFigures) {
    const UsageSettings s = settings("Europe/Berlin", 31);
    InterfaceUsageTrack t;
    // 2026-02-28 to 2026-03-31 is a cycle; the one before began 2026-01-31.
    const long long feb28 = s.zone.dayStart(day(2026, 2, 28)), mar31 = s.zone.dayStart(day(2026, 3, 31));
    feed(t, s, feb28 - 86400, mar31 + 86400, 100, 50, 300);
    InterfaceUsage u;
    t.fill(s, mar31 + 86400, u);
    EXPECT_EQ(u.previous.start, "2026-02-28T00:00:00+01:00");
    EXPECT_EQ(u.previous.end, "2026-03-31T00:00:00+02:00");
    EXPECT_EQ(u.previous.rxBytes, 100ull * (mar31 - feb28));
    EXPECT_EQ(u.previous.intervals, unsigned((mar31 - feb28) / 300));
    EXPECT_EQ(u.previous.p95RxBps, 800);
    EXPECT_TRUE(u.previous.days.empty());
    EXPECT_EQ(u.current.start, "2026-03-31T00:00:00+02:00");
    EXPECT_EQ(u.current.days.size(), 2u);
    EXPECT_EQ(u.current.rxBytes, 100ull * 86400);
}

// The history hands on the bytes its rings measured: a counter wrap is
// counted through, a reset is not counted as traffic.
TEST(Usage, TheHistoryFeedsTheBytesItMeasured) {
    History h;
    h.usage.config.fallback = settings("UTC", 1);
    const long long t0 = day(2026, 12, 1) * 86400;
    Readings r;
    r.interfaces = {{"ether1", 0, 0}};
    unsigned long long in = 4294967296ull - 500000, out = 0;
    for (long long t = t0; t <= t0 + 3600; t += 5) {
        r.interfaces[0].inBytes = in % 4294967296ull;  // a 32-bit counter that wraps
        r.interfaces[0].outBytes = out;
        h.record(t, r);
        in += 1000 * 5;
        out += 100 * 5;
        if (t == t0 + 1800) out = 0;  // a reset: the span holds no bytes
    }
    InterfaceUsage u;
    ASSERT_TRUE(h.usage.fill("ether1", t0 + 3600, u));
    EXPECT_EQ(u.current.rxBytes, 1000ull * 3600);
    EXPECT_EQ(u.current.txBytes, 100ull * 3600 - 100 * 5) << "one span lost to the reset";
}

// Steps of the wall clock: every byte the counters measured is counted
// once, on the day the clock said when it was read, and the days still
// add up to the cycle.
TEST(Usage, StepsOfTheClockCountEachByteOnce) {
    const long long t0 = day(2026, 12, 10) * 86400 + 23 * 3600;  // an hour before midnight
    for (long long step : {-3600LL, 3 * 86400LL}) {
        SCOPED_TRACE(step);
        History h;
        Readings r;
        r.interfaces = {{"ether1", 0, 0}};
        long long wall = t0;
        for (long long steady = 0; steady <= 7200; steady += 5, wall += 5) {
            if (steady == 1800) wall += step;
            r.interfaces[0].inBytes = 1000ull * steady;
            h.record(Moment{wall * NS_PER_SECOND, steady * NS_PER_SECOND}, r);
        }
        InterfaceUsage u;
        ASSERT_TRUE(h.usage.fill("ether1", wall, u));
        unsigned long long rows = 0;
        for (const UsageDay& d : u.current.days) rows += d.rxBytes;
        EXPECT_EQ(rows, u.current.rxBytes);
        EXPECT_EQ(u.current.rxBytes, 1000ull * 7200);
    }
}

// A clock set back covers wall time again: by 8 hours late in a day (a
// clock kept in local time, then set right), by 200 s inside a 5-minute
// interval. What the snapshot and the journal record keep still loads.
TEST(Usage, AClockSetBackLeavesASnapshotThatLoads) {
    const long long t0 = day(2026, 12, 10) * 86400 + 3600;
    const struct {
        long long stepAt, step, end;  // steady seconds
    } cases[] = {{20 * 3600, 8 * 3600, 28 * 3600}, {240, 200, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        History h;
        Readings r;
        r.interfaces = {{"ether1", 0, 0}};
        long long wall = t0;
        for (long long steady = 0; steady <= c.end; steady += 5, wall += 5) {
            if (steady == c.stepAt) wall -= c.step;
            r.interfaces[0].inBytes = 1000ull * steady;
            h.record(Moment{wall * NS_PER_SECOND, steady * NS_PER_SECOND}, r);
        }
        const std::string payload = encodedHistory(h, int(wall));
        ByteWriter record;
        h.encodeChanges(momentAt(wall), record);
        History back;
        std::string error;
        ASSERT_TRUE(back.decode(payload, wall, error)) << error;
        EXPECT_TRUE(back.applyChanges(std::string(record.bytes().view()), momentAt(wall), error)) << error;
        InterfaceUsage a, b;
        ASSERT_TRUE(h.usage.fill("ether1", wall, a));
        ASSERT_TRUE(back.usage.fill("ether1", wall, b));
        EXPECT_EQ(usageJson({0, {a}}), usageJson({0, {b}}));
    }
}

// What a restart keeps: a snapshot, then a journal record on top.
TEST(Usage, ASnapshotAndAJournalRecordKeepTheUsage) {
    History h;
    h.usage.config.fallback = settings("Asia/Kathmandu", 31);
    const long long t0 = day(2026, 11, 20) * 86400;
    Readings r;
    r.interfaces = {{"ether1", 0, 0}, {"ether2", 0, 0}};
    auto run = [&](long long from, long long to) {
        for (long long t = from; t <= to; t += 5) {
            r.interfaces[0].inBytes = 2000ull * (t - t0) + (t - t0) % 7;
            r.interfaces[0].outBytes = 300ull * (t - t0);
            r.interfaces[1].inBytes = 10ull * (t - t0) * ((t - t0) % 3);
            r.interfaces[1].outBytes = 0;
            h.record(t, r);
        }
    };
    run(t0, t0 + 12 * 86400);  // across the cycle's start on 30 November
    const std::string payload = encodedHistory(h, int(t0 + 12 * 86400));
    h.markWritten(momentAt(t0 + 12 * 86400));  // as a save of the snapshot does
    run(t0 + 12 * 86400 + 5, t0 + 12 * 86400 + 7200);
    ByteWriter record;
    h.encodeChanges(momentAt(t0 + 12 * 86400 + 7200), record);
    const std::string recordBytes(record.bytes().view());

    History back;
    back.usage.config = h.usage.config;
    std::string error;
    ASSERT_TRUE(back.decode(payload, t0 + 12 * 86400 + 7200, error)) << error;
    ASSERT_TRUE(back.applyChanges(recordBytes, momentAt(t0 + 12 * 86400 + 7200), error)) << error;
    back.finishReplay(momentAt(t0 + 12 * 86400 + 7200));
    for (const std::string name : {"ether1", "ether2"}) {
        InterfaceUsage a, b;
        ASSERT_TRUE(h.usage.fill(name, t0 + 12 * 86400 + 7200, a, true));
        ASSERT_TRUE(back.usage.fill(name, t0 + 12 * 86400 + 7200, b, true));
        EXPECT_EQ(usageJson({0, {a}}), usageJson({0, {b}})) << name;
        // The hours and the previous cycle's days: from the snapshot and the record.
        EXPECT_EQ(a.hours.size(), 7 * 24 + 8u) << "7 days and today's hours to 07:45 local";
        EXPECT_EQ(a.previous.days.size(), 30u) << "31 October to 29 November";
        EXPECT_TRUE(a.hours.back().recorded);
        EXPECT_GT(a.current.intervals, 0u);
        EXPECT_GT(a.previous.intervals, 0u);
        // The audit trail of the cycle: from the snapshot and the record.
        std::vector<UsageInterval> ta, tb;
        h.usage.tracks.at(name).intervals(a.current.startUnix, ta);
        back.usage.tracks.at(name).intervals(b.current.startUnix, tb);
        EXPECT_EQ(intervalsJson(a, ta), intervalsJson(b, tb)) << name;
        EXPECT_GE(ta.size(), a.current.intervals);
    }
    // A record of a journal of version 1 has no usage: the same bytes with
    // a usage section are refused as trailing.
    EXPECT_FALSE(back.applyChanges(recordBytes, momentAt(t0 + 12 * 86400 + 7200), error, 1));
    EXPECT_NE(error.find("trailing"), std::string::npos) << error;
}

// Usage is kept only for interfaces the history keeps: a snapshot never
// holds more tracks than its reader takes (one per interface kept).
TEST(Usage, ARestoreDropsUsageOfInterfacesItDoesNotKeep) {
    History h;
    Readings r;
    r.interfaces = {{"ether1", 0, 0}};
    const long long t0 = day(2026, 12, 1) * 86400;
    for (long long t = t0; t <= t0 + 600; t += 5) {
        r.interfaces[0].inBytes = 100ull * (t - t0);
        h.record(t, r);
    }
    h.usage.add("ghost", t0 * NS_PER_SECOND, (t0 + 5) * NS_PER_SECOND, 10, 10);
    History back;
    std::string error;
    ASSERT_TRUE(back.decode(encodedHistory(h, int(t0 + 600)), t0 + 600, error)) << error;
    EXPECT_EQ(back.usage.tracks.size(), 1u);
    EXPECT_EQ(back.usage.tracks.count("ether1"), 1u);
}

// More intervals closed between two saves than a record lists (the demo's
// generated cycles, a service that could not save): the record holds the
// whole track, so its replay misses none of them.
TEST(Usage, ARecordAfterManyIntervalsHoldsTheWholeTrack) {
    History h;
    h.usage.config.fallback = settings("UTC", 1);
    const long long t0 = day(2026, 12, 1) * 86400;
    Readings r;
    r.interfaces = {{"ether1", 0, 0}};
    auto run = [&](long long from, long long to) {
        for (long long t = from; t <= to; t += 5) {
            r.interfaces[0].inBytes = 1000ull * (t - t0) + 7 * ((t - t0) / 300 % 13);
            h.record(t, r);
        }
    };
    run(t0, t0 + 3600);
    const std::string payload = encodedHistory(h, int(t0 + 3600));
    h.markWritten(momentAt(t0 + 3600));
    const long long now = t0 + 3600 + 5 * 86400;  // 1440 intervals
    run(t0 + 3605, now);
    ByteWriter record;
    h.encodeChanges(momentAt(now), record);
    History back;
    back.usage.config = h.usage.config;
    std::string error;
    ASSERT_TRUE(back.decode(payload, now, error)) << error;
    ASSERT_TRUE(back.applyChanges(std::string(record.bytes().view()), momentAt(now), error)) << error;
    InterfaceUsage a, b;
    ASSERT_TRUE(h.usage.fill("ether1", now, a));
    ASSERT_TRUE(back.usage.fill("ether1", now, b));
    EXPECT_EQ(b.current.intervals, a.current.intervals);
    EXPECT_EQ(usageJson({0, {a}}), usageJson({0, {b}}));
    std::vector<UsageInterval> ta, tb;
    h.usage.tracks.at("ether1").intervals(a.current.startUnix, ta);
    back.usage.tracks.at("ether1").intervals(b.current.startUnix, tb);
    EXPECT_EQ(ta.size(), 1451u);  // the 1452nd is open
    EXPECT_EQ(intervalsJson(a, ta), intervalsJson(b, tb));
}

TEST(Usage, BadUsageInASnapshotIsRefused) {
    History h;
    h.usage.config.fallback = settings("UTC", 1);
    Readings r;
    r.interfaces = {{"ether1", 0, 0}};
    const long long t0 = day(2026, 12, 1) * 86400;
    for (long long t = t0; t <= t0 + 900; t += 5) {
        r.interfaces[0].inBytes = 100ull * (t - t0);
        h.record(t, r);
    }
    const std::string payload = encodedHistory(h, int(t0 + 900));
    // The track's last field is the previous cycle's fourth percentile (an
    // f64): NaN is no rate; the day count is the first word after the name.
    std::string nan = payload, days = payload;
    nan.replace(nan.size() - 8, 8, std::string("\x00\x00\x00\x00\x00\x00\xf8\x7f", 8));
    const size_t name = payload.rfind("ether1");
    days[name + 6] = char(0xFF);
    for (const std::string& bad : {nan, days, payload.substr(0, payload.size() - 3)}) {
        History back;
        std::string error;
        EXPECT_FALSE(back.decode(bad, t0 + 900, error));
        EXPECT_FALSE(error.empty());
    }
}

// Found by fuzzing: a journal record's interval beyond the times the
// history records overflowed on its way to a cycle. Such a record, and
// the other out-of-range times of a track, are refused.
TEST(Usage, AJournalRecordWithTimesBeyondTheClocksRangeIsRefused) {
    const UsageSettings s = settings("UTC", 1);
    auto record = [](long long openIndex, long long newestNs, long long closedIndex) {
        ByteWriter w;
        w.u8(0);   // what changed, not the whole track
        w.u16(0);  // no day rows
        w.u64(uint64_t(openIndex));
        w.u64(0);
        w.u64(0);
        w.u64(0);
        w.u64(uint64_t(newestNs));
        w.u16(1);
        w.u64(uint64_t(closedIndex));
        const double rate = 1000;
        uint64_t bits;
        memcpy(&bits, &rate, sizeof bits);
        w.u64(bits);
        w.u64(bits);
        return std::string(w.bytes().view());
    };
    const long long good = day(2026, 12, 1) * 288;
    const struct {
        std::string bytes;
        bool ok;
    } cases[] = {
        {record(LLONG_MIN, 0, good), true},   {record(LLONG_MIN, 0, 1LL << 62), false},
        {record(LLONG_MIN, 0, -1), false},    {record(1LL << 62, 0, good), false},
        {record(LLONG_MIN, -5, good), false},
    };
    for (const auto& c : cases) {
        InterfaceUsageTrack t;
        ByteReader r(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(t.applyChanges(r, s), c.ok);
    }
}

// Found by fuzzing: what a replay accepts, a save must write so that it
// loads again: an interval in the last month the history records (its
// cycle ends after it), and a rate beyond a float's range.
TEST(Usage, WhatAReplayTakesSavesAsATrackThatLoads) {
    const UsageSettings s = settings("UTC", 1);
    const struct {
        long long index;
        double rate;
    } cases[] = {{0xFFFFFFFFLL / 300, 1000}, {day(2026, 12, 1) * 288, 1e300}};
    for (const auto& c : cases) {
        InterfaceUsageTrack t;
        t.takeInterval(s, c.index, c.rate, c.rate);
        ByteWriter w;
        t.encode(w);
        const std::string bytes(w.bytes().view());
        InterfaceUsageTrack back;
        ByteReader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_TRUE(back.decode(r)) << c.index << " " << c.rate;
    }
}

TEST(Usage, ConfigurationErrorsNameFileKeyAndLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"{\"default\": {\"startDay\": 0}}", "usage.json, key \"default.startDay\" (line 1): is no day"},
        {"{\n \"interfaces\": {\n  \"ether1\": {\"startDay\": 32}}}",
         "key \"interfaces.ether1.startDay\" (line 3): is no day"},
        {"{\n \"interfaces\": {\n  \"ether1\": {\n   \"zone\": \"Mars/Olympus\"}}}",
         "key \"interfaces.ether1.zone\" (line 4): unknown time zone \"Mars/Olympus\""},
        {"{\"default\": {\"zone\": \"../../etc/passwd\"}}",
         "key \"default.zone\" (line 1): \"../../etc/passwd\" is no"},
        {"{\"default\": {\"startday\": 1}}", "key \"default.startday\" (line 1): is no setting"},
        {"{\"defaults\": {}}", "key \"defaults\" (line 1): is unknown"},
        {"{\"default\": {\"quotaBytes\": -1}}", "key \"default.quotaBytes\" (line 1): is no number of bytes"},
        {"{\"default\": {\"committedBps\": \"fast\"}}", "key \"default.committedBps\" (line 1): is no rate"},
        {"{\"default\": {\"committedBps\": 1e300}}", "key \"default.committedBps\" (line 1): is no rate"},
        {"{\"default\": {\"committedBps\": 1e15}, \"interfaces\": {\"e\": {\"committedBps\": 1000000000000001}}}",
         "key \"interfaces.e.committedBps\" (line 1): is no rate"},
        {"{\"default\": {\"committedBps\": 1.5}}", "key \"default.committedBps\" (line 1): is no rate"},
        {"{\"default\": {\"committedBps\": 0}}", "(line 1): 0 is no committed rate"},
        {"{\"default\": {\"quotaBytes\": 0}}", "key \"default.quotaBytes\" (line 1): 0 is no quota"},
        {"{\"default\": {\"zone\": \"right/Europe/Berlin\"}}",
         "key \"default.zone\" (line 1): time zone \"right/Europe/Berlin\": has leap-second records"},
        {"{\"interfaces\": {\"\": {}}}", "key \"interfaces.\" (line 1): the interface"},
        {"{\n\"default\": {\"startDay\": 1,\n \"startDay\": 2}}", "usage.json: line 3"},
        {"{\"interfaces\": {\"a\": {}, \"a\": {}}}", "usage.json: line 1"},
        {"[1]", "is not a JSON object"},
        {"{\"default\": {\"quotaBytes\": 5,\n \"alerts\": {\"quotaPercent\": [80, 80]}}}",
         "key \"default.alerts.quotaPercent\" (line 2): is no list of whole per cent"},
        {"{\"default\": {\"quotaBytes\": 5, \"alerts\": {\"quotaPercent\": [0]}}}", "alerts.quotaPercent\" (line 1)"},
        {"{\"default\": {\"quotaBytes\": 5, \"alerts\": {\"quotaPercent\": [1001]}}}",
         "alerts.quotaPercent\" (line 1)"},
        {"{\"default\": {\"quotaBytes\": 5, \"alerts\": {\"quotaPercent\": [50.5]}}}",
         "alerts.quotaPercent\" (line 1)"},
        {"{\"default\": {\"quotaBytes\": 5, \"alerts\": {\"quotaPercent\": []}}}", "alerts.quotaPercent\" (line 1)"},
        {"{\"default\": {\"quotaBytes\": 5, \"alerts\": {\"projectedOverQuota\": 1}}}",
         "key \"default.alerts.projectedOverQuota\" (line 1): is not true or false"},
        {"{\"default\": {\"committedBps\": 5, \"alerts\": {\"intervalsAboveCommitted\": 0}}}",
         "key \"default.alerts.intervalsAboveCommitted\" (line 1): is no count"},
        {"{\"default\": {\"quotaBytes\": 5, \"alerts\": {\"percent\": [1]}}}",
         "key \"default.alerts.percent\" (line 1): is no alert"},
        {"{\"default\": {\"alerts\": []}}", "key \"default.alerts\" (line 1): is not an object"},
        {"{\"interfaces\": {\"e\": {\n\"alerts\": {\"projectedOverQuota\": true}}}}",
         "key \"interfaces.e.alerts\" (line 2): alerts of the quota need quotaBytes"},
        {"{\"default\": {\"alerts\": {\"intervalsAboveCommitted\": 3}}}",
         "key \"default.alerts\" (line 1): intervalsAboveCommitted needs committedBps"},
    };
    for (const auto& c : cases) {
        UsageConfig config;
        std::string error;
        EXPECT_FALSE(parseUsageConfig(c.text, "usage.json", config, error, ZONES)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n" << error;
        EXPECT_NE(error.find("usage.json"), std::string::npos) << error;
    }
    UsageConfig config;
    std::string error;
    ASSERT_TRUE(parseUsageConfig(R"({"default": {"zone": "Europe/Berlin", "quotaBytes": 5},
        "interfaces": {"ether1": {"startDay": 31, "committedBps": 1e8}}})",
                                 "usage.json", config, error, ZONES))
        << error;
    EXPECT_EQ(config.of("ether1").zone.name(), "Europe/Berlin") << "taken from the default";
    EXPECT_EQ(config.of("ether1").startDay, 31u);
    EXPECT_EQ(config.of("ether1").quotaBytes, 5u);
    EXPECT_EQ(config.of("ether1").committedBps, 1e8);
    EXPECT_EQ(config.of("ether9").startDay, 1u);
    // null drops what the default set.
    ASSERT_TRUE(parseUsageConfig(R"({"default": {"quotaBytes": 5, "committedBps": 1e15},
        "interfaces": {"ether1": {"quotaBytes": null, "committedBps": null}}})",
                                 "usage.json", config, error, ZONES))
        << error;
    EXPECT_EQ(config.of("ether1").quotaBytes, 0u);
    EXPECT_EQ(config.of("ether1").committedBps, 0);
    EXPECT_EQ(config.of("ether2").committedBps, 1e15);
}

// The question is answered within the grants of the interface's graphs.
TEST(Usage, TheServiceAnswersWithinTheGrants) {
    StatdConfig config;
    std::string error;
    ASSERT_TRUE(Policy::parse(R"({"requesters": {"1": {"interfaces": ["ether1"]}, "2": {"interfaces": ["*"]}}})",
                              config.policy, error))
        << error;
    const long long t0 = day(2026, 12, 1) * 86400;
    TestService s(t0, std::move(config));
    ASSERT_TRUE(s.statd) << s.reportsError;
    for (long long t = t0; t <= t0 + 900; t += 5) {
        s.readings->set([t, t0](Readings& r) {
            typicalReadings(r);
            r.interfaces[0].inBytes = 1000ull * (t - t0);
            r.interfaces[1].inBytes = 10ull * (t - t0);
        });
        s.clock->set(t);
        s.statd->collectOnce();
    }
    const struct {
        vorn::message question;
        unsigned int status;
        std::vector<std::string> names;
    } cases[] = {
        {usageQuestion(1, "ether1"), STATUS_GRANTED, {"ether1"}},
        {usageQuestion(1, "ether2"), STATUS_NO_ACCESS, {}},
        {usageQuestion(1, "ether9"), STATUS_NO_ACCESS, {}},  // outside the grant, whether or not it exists
        {usageQuestion(2, "ether9"), STATUS_INVALID_ID, {}},
        {usageQuestion(3, "ether1"), STATUS_NO_ACCESS, {}},
        {usageQuestion("ether1"), STATUS_NO_ACCESS, {}},  // nobody's
        {usageQuestion(1, ""), STATUS_GRANTED, {"ether1"}},
        {usageQuestion(2, ""), STATUS_GRANTED, {"ether1", "ether2"}},
        {usageQuestion(3, ""), STATUS_GRANTED, {}},
    };
    for (const auto& c : cases) {
        const vorn::message reply = s.ask(c.question);
        EXPECT_EQ(usageStatus(reply), c.status);
        UsageReport report;
        EXPECT_EQ(decodeUsage(reply, report, error), c.status == STATUS_GRANTED) << error;
        std::vector<std::string> names;
        for (const InterfaceUsage& u : report.interfaces) names.push_back(u.name);
        EXPECT_EQ(names, c.names);
        if (!names.empty() && names[0] == "ether1") {
            EXPECT_EQ(report.now, t0 + 900);
            EXPECT_EQ(report.interfaces[0].current.rxBytes, 1000u * 900);
            EXPECT_EQ(report.interfaces[0].zone, "UTC");
        }
    }
    // A wrong route is no question.
    vorn::message wrong = usageQuestion(2, "");
    wrong.insert_vector(fld::ROUTE, STATS_RECEIVER, HANDLER_CURRENT);
    EXPECT_TRUE(s.ask(wrong).empty());
}

}  // namespace

namespace {

// The demo's year: each monthly cycle of ether1 and sfp1 (a 10G uplink)
// as the track keeps it once the next cycle began, against the exact
// percentile of the same 5-minute rates.
TEST(Usage, P95AgainstTheExactValueOnTheDemosYear) {
    const UsageSettings s = settings("UTC", 1);
    const long long first = day(2026, 1, 1);
    std::vector<P95Row> table;
    for (unsigned int link : {0u, 3u}) {
        InterfaceUsageTrack t;
        std::vector<double> rates[4];
        long long cycleStart = first;
        unsigned long long in0, out0;
        demoInterfaceBytes(link, first * 86400, in0, out0);
        for (long long b = first * 86400; b < day(2027, 1, 2) * 86400; b += 300) {
            unsigned long long in1, out1;
            demoInterfaceBytes(link, b + 300, in1, out1);
            t.add(s, b * NS_PER_SECOND, (b + 300) * NS_PER_SECOND, in1 - in0, out1 - out0);
            long long cf, ce;
            cycleDays(b / 86400, 1, cf, ce);
            if (cf != cycleStart) {
                // The first span of a cycle closed the last interval of the
                // one before.
                InterfaceUsage u;
                t.fill(s, b + 300, u);
                const double ours[4] = {u.previous.p95RxBps, u.previous.p95TxBps, u.previous.p95MaxBps,
                                        u.previous.p95SumBps};
                const char* names[4] = {"rx", "tx", "max", "sum"};
                EXPECT_EQ(u.previous.intervals, rates[0].size());
                for (int k = 0; k < 4; ++k) {
                    const double exact = exactP95(rates[k]);
                    EXPECT_NEAR(ours[k], exact, exact * 1e-6) << isoDate(cycleStart) << " " << names[k];
                    if (link == 0 || k == 0)
                        table.push_back({std::string(link ? "sfp1 " : "ether1 ") + isoDate(cycleStart).substr(0, 7) +
                                             " " + names[k],
                                         exact, ours[k]});
                }
                for (auto& r : rates) r.clear();
                cycleStart = cf;
            }
            // The rates the track takes: the interval's bytes over its 300 s.
            const double rx = double(in1 - in0) * 8 / 300, tx = double(out1 - out0) * 8 / 300;
            rates[0].push_back(rx);
            rates[1].push_back(tx);
            rates[2].push_back(std::max(rx, tx));
            rates[3].push_back(rx + tx);
            in0 = in1;
            out0 = out1;
        }
    }
    printTable("p95 of the demo's year, monthly cycles from the 1st (UTC)", table);
    size_t memory = 0;
    for (int k = 0; k < 4; ++k) memory += TAIL_CAP * sizeof(float);
    printf("tails of one interface: at most %zu bytes\n", memory);
}

// The demo starts with usage: both cycles filled, the day rows of the
// current one whole, and a restart goes on without counting twice.
TEST(Usage, TheDemoStartsWithBothCyclesOfUsage) {
    History h;
    h.usage.config = demoUsageConfig();
    const long long now = day(2026, 12, 24) * 86400 + 12 * 3600 + 7;
    generateDemoHistory(h, now, 4);
    generateDemoUsage(h, now, 4);
    InterfaceUsage u;
    ASSERT_TRUE(h.usage.fill("ether1", now, u));
    EXPECT_EQ(u.current.start, "2026-12-01T00:00:00+00:00");
    EXPECT_EQ(u.current.days.size(), 24u);
    for (const UsageDay& d : u.current.days) EXPECT_TRUE(d.complete) << d.date;
    unsigned long long in0, out0, in1, out1;
    demoInterfaceBytes(0, u.current.startUnix, in0, out0);
    demoInterfaceBytes(0, now, in1, out1);
    EXPECT_EQ(u.current.rxBytes, in1 - in0);
    EXPECT_GT(u.previous.intervals, 8000u);
    EXPECT_GT(u.current.intervalsAboveCommitted, 0u);
    EXPECT_GT(u.projectedBytes, u.current.rxBytes + u.current.txBytes);
    // The audit trail: every interval of the cycle closed so far, in a few
    // bytes and the varints of its byte counts (those of a 1 Gbit/s link
    // take 5 each).
    std::vector<UsageInterval> trail;
    h.usage.tracks.at("ether1").intervals(u.current.startUnix, trail);
    EXPECT_EQ(trail.size(), 23u * 288 + 144);
    EXPECT_LE(h.usage.tracks.at("ether1").trailBytes(), 14 * trail.size());
    const std::string payload = encodedHistory(h, int(now));
    History back;
    back.usage.config = demoUsageConfig();
    std::string error;
    ASSERT_TRUE(back.decode(payload, now + 600, error)) << error;
    generateDemoUsage(back, now + 600, 4);
    InterfaceUsage v;
    ASSERT_TRUE(back.usage.fill("ether1", now + 600, v));
    demoInterfaceBytes(0, now + 600, in1, out1);
    EXPECT_EQ(v.current.rxBytes, in1 - in0) << "after the restart, from where it stopped";
}

}  // namespace

namespace {

// tests/data/snapshots/README.md: a day of the typical router written by
// the service of format version 3, before usage was kept. It loads, its
// interfaces count usage from then on, and the next snapshot keeps it.
TEST(Usage, ASnapshotOfVersionThreeLoadsAndCountsUsageFromThen) {
    const long long DAY = 1796083200;  // 2026-12-01 00:00:00 UTC
    std::ifstream in(std::string(STATGRAPH_TESTDATA) + "/snapshots/version3-2026-12-01.snapshot", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.substr(8, 4), std::string("\x03\0\0\0", 4));
    TempDir dir;
    {
        std::ofstream out(dir.path() + "/" + SNAPSHOT_FILE, std::ios::binary);
        out << file;
    }
    StatdConfig config;
    config.stateDir = dir.path();
    const std::string ETHER1 = "ether1";
    {
        TestService s(DAY + 86405, config);
        ASSERT_TRUE(s.statd) << s.reportsError;
        EXPECT_TRUE(s.reports.empty()) << s.reports[0];
        EXPECT_EQ(s.ask(dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, 1, &ETHER1)).get(fld::SAMPLE_COUNT, 0), 288u);
        UsageReport report;
        std::string error;
        ASSERT_TRUE(decodeUsage(s.ask(usageQuestion(0, ETHER1)), report, error)) << error;
        EXPECT_EQ(report.interfaces[0].current.rxBytes, 0u) << "nothing counted before";
        for (long long t = DAY + 86405; t <= DAY + 86400 + 3600; t += 5) {
            s.readings->set([t, DAY](Readings& r) {
                typicalReadings(r);
                const unsigned long long x = (unsigned long long)(t - DAY);
                r.interfaces[0].inBytes = 1000 * x;
                r.interfaces[0].outBytes = 250 * x;
            });
            s.clock->set(t);
            s.statd->collectOnce();
        }
        ASSERT_TRUE(decodeUsage(s.ask(usageQuestion(0, ETHER1)), report, error)) << error;
        EXPECT_EQ(report.interfaces[0].current.rxBytes, 1000u * 3600) << "from the snapshot's last reading on";
        EXPECT_EQ(report.interfaces[0].current.days.size(), 2u);
    }
    // The service's last snapshot was written in the present version.
    TestService s(DAY + 86400 + 3605, config);
    ASSERT_TRUE(s.statd) << s.reportsError;
    PageBuffer read;
    std::string error;
    unsigned int version = 0;
    ASSERT_EQ(readSnapshot(systemFiles(), dir.path() + "/" + SNAPSHOT_FILE, 0, read, error, &version),
              SnapshotLoad::Loaded);
    EXPECT_EQ(version, SNAPSHOT_VERSION);
    UsageReport report;
    ASSERT_TRUE(decodeUsage(s.ask(usageQuestion(0, ETHER1)), report, error)) << error;
    EXPECT_EQ(report.interfaces[0].current.rxBytes, 1000u * 3600);
    EXPECT_EQ(report.interfaces[0].current.txBytes, 250u * 3600);
}

}  // namespace

namespace {

// What the usage of one interface says at `now`.
InterfaceUsage usageOf(const History& h, long long now, const std::string& name = "ether1") {
    InterfaceUsage u;
    EXPECT_TRUE(h.usage.fill(name, now, u));
    return u;
}

unsigned long long daySum(const UsageCycle& c) {
    unsigned long long sum = 0;
    for (const UsageDay& d : c.days) sum += d.rxBytes + d.txBytes;
    return sum;
}

// Every byte between two readings of the same counter is counted: across
// a gap in the readings, a stop of the service (a snapshot restored), a
// recreated interface counting from zero; a reboot, a changed index with
// more than the link carries and a counter that went back are resets.
// The day rows sum to the cycle, and no interval with estimated bytes
// enters the 95th.
TEST(Usage, EveryByteBetweenTwoReadingsOfACounterIsCounted) {
    const long long t0 = day(2026, 12, 10) * 86400 + 23 * 3600 + 50 * 60;  // ten minutes before midnight
    const long long stop = t0 + 600, back = stop + 320, end = back + 600;
    enum Kind { GAP, RESTART, EARLIER_BOOT, RECREATED, RECREATED_TOO_MUCH, WENT_BACK };
    const struct {
        Kind kind;
        const char* what;
        bool counted;  // the 320 s between `stop` and `back`
    } cases[] = {
        {GAP, "no readings for 320 s", true},
        {RESTART, "the service stopped 320 s", true},
        {EARLIER_BOOT, "a restored reading from before this boot", false},
        {RECREATED, "recreated, counting from zero", true},
        {RECREATED_TOO_MUCH, "recreated, more than its link carries", false},
        {WENT_BACK, "the counter went back", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = std::make_unique<History>();
        Readings r;
        r.interfaces = {{"ether1", 0, 0}};
        r.interfaces[0].ifindex = 4;
        r.interfaces[0].linkBits = c.kind == RECREATED_TOO_MUCH ? 10'000'000'000ull : 0;
        const unsigned long long RATE = 1'000'000;  // bytes/s in, a tenth out
        auto reading = [&](long long t, unsigned long long base) {
            r.interfaces[0].inBytes = base + RATE * (unsigned long long)(t - t0);
            r.interfaces[0].outBytes = (base + RATE * (unsigned long long)(t - t0)) / 10;
        };
        for (long long t = t0; t <= stop; t += 5) {
            reading(t, 5'000'000'000ull);
            h->record(t, r);
        }
        unsigned long long base = 5'000'000'000ull;
        if (c.kind == RESTART || c.kind == EARLIER_BOOT) {
            const std::string payload = encodedHistory(*h, int(stop));
            auto restored = std::make_unique<History>();
            std::string error;
            // Before this boot: the steady clock started after the reading.
            const Moment at = c.kind == RESTART ? momentAt(back) : Moment{back * NS_PER_SECOND, 100 * NS_PER_SECOND};
            ASSERT_TRUE(restored->decode(payload, SNAPSHOT_VERSION, at, error)) << error;
            h = std::move(restored);
            if (c.kind == EARLIER_BOOT) {
                // Readings on on this boot's steady clock from then on.
                for (long long t = back; t <= end; t += 5) {
                    reading(t, base);
                    h->record(Moment{t * NS_PER_SECOND, (t - back + 100) * NS_PER_SECOND}, r);
                }
            }
        }
        if (c.kind == RECREATED || c.kind == RECREATED_TOO_MUCH) {
            r.interfaces[0].ifindex = 9;  // made again: from zero, as the kernel counts
        }
        if (c.kind == WENT_BACK) base = 1'000'000'000ull;
        if (c.kind != EARLIER_BOOT) {
            for (long long t = back; t <= end; t += 5) {
                // A recreated interface counted from zero since `stop`.
                if (c.kind == RECREATED || c.kind == RECREATED_TOO_MUCH) {
                    // More than 10 Gbit/s carry in 320 s is no count from zero.
                    const unsigned long long from = c.kind == RECREATED ? 0 : 1'000'000'000'000ull;
                    r.interfaces[0].inBytes = from + RATE * (unsigned long long)(t - stop);
                    r.interfaces[0].outBytes = from + RATE * (unsigned long long)(t - stop) / 10;
                } else {
                    reading(t, base);
                }
                h->record(t, r);
            }
        }
        const InterfaceUsage u = usageOf(*h, end);
        const unsigned long long all = RATE * (unsigned long long)(end - t0);
        const unsigned long long expected = c.counted ? all : all - RATE * 320;
        EXPECT_EQ(u.current.rxBytes, expected);
        EXPECT_NEAR(double(u.current.txBytes), double(expected) / 10, 2.0);
        EXPECT_EQ(daySum(u.current), u.current.rxBytes + u.current.txBytes);
        ASSERT_EQ(u.current.days.size(), 11u);
        EXPECT_EQ(u.current.days[10].estimated, c.counted) << "the day of the gap";
        // Intervals: t0 is 23:50; the whole ones measured are those
        // before the stop (2) and after the gap's (from 00:15 on, 0:15 to
        // 0:20 closed by the reading at `end`).
        EXPECT_EQ(u.current.intervals, 3u);
    }
}

// An interval the readings cover only in part (the first after a start)
// stays out of the 95th, which is of the intervals measured whole; the
// report says how many intervals of the cycle have ended.
TEST(Usage, APartlyMeasuredIntervalStaysOutOfThe95th) {
    History h;
    const long long t0 = day(2026, 12, 1) * 86400 + 3600;
    Readings r;
    r.interfaces = {{"ether1", 0, 0}};
    unsigned long long in = 0;
    for (long long t = t0 + 140; t <= t0 + 3605; t += 5) {
        r.interfaces[0].inBytes = in;
        h.record(t, r);
        // 10 MB/s in the first (partly covered) interval, 1 MB/s after.
        in += (t < t0 + 300 ? 10'000'000ull : 1'000'000ull) * 5;
    }
    const InterfaceUsage u = usageOf(h, t0 + 3605);
    EXPECT_EQ(u.current.intervals, 11u) << "01:05 to 02:00, whole";
    EXPECT_EQ(u.current.intervalsElapsed, 24u) << "00:00 to 02:00";
    EXPECT_EQ(u.current.p95RxBps, 8e6) << "the partly covered interval's 80 Mbit/s is left out";
}

// Days and cycles before the first reading, and days nothing was read of,
// are not recorded: no bytes rather than 0 bytes.
TEST(Usage, DaysBeforeTheFirstReadingAreNotRecorded) {
    History h;
    const long long d3 = day(2026, 12, 3) * 86400;
    Readings r;
    r.interfaces = {{"ether1", 0, 0}};
    auto run = [&](long long from, long long to, unsigned long long base) {
        for (long long t = from; t <= to; t += 5) {
            r.interfaces[0].inBytes = base + 100ull * (unsigned long long)(t - from);
            h.record(t, r);
        }
    };
    run(d3 + 3600, d3 + 7200, 10'000'000'000ull);
    // The counter went back (no bytes to spread): 4 December is not read at all.
    run(d3 + 2 * 86400, d3 + 2 * 86400 + 600, 0);
    const InterfaceUsage u = usageOf(h, d3 + 2 * 86400 + 600);
    ASSERT_EQ(u.current.days.size(), 5u);
    const bool recorded[] = {false, false, true, false, true};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(u.current.days[i].recorded, recorded[i]) << u.current.days[i].date;
        if (!recorded[i]) {
            EXPECT_FALSE(u.current.days[i].complete);
        }
    }
    EXPECT_TRUE(u.current.recorded);
    EXPECT_FALSE(u.previous.recorded) << "the cycle before the first reading";
    EXPECT_EQ(u.current.rxBytes, 100ull * 3600 + 100ull * 600);
}

// Hours are the zone's: a 25-hour and a 23-hour day in Berlin, a zone
// 5:45 off UTC, each hour's bytes true, the hours of a day summing to its
// row; kept across a snapshot; hours nothing read are not recorded, with
// no bytes, as days are.
TEST(Usage, HoursFollowTheZoneAndSumToTheirDays) {
    const struct {
        const char* zone;
        long long day;  // the day of the change (or any)
        unsigned int hours;
        const char* fourth;  // the local start of its fourth hour
    } cases[] = {
        {"Europe/Berlin", day(2026, 10, 25), 25, "2026-10-25T02:00:00+01:00"},
        {"Europe/Berlin", day(2026, 3, 29), 23, "2026-03-29T04:00:00+02:00"},
        {"Asia/Kathmandu", day(2026, 12, 24), 24, "2026-12-24T03:00:00+05:45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const UsageSettings s = settings(c.zone, 1);
        InterfaceUsageTrack t;
        // Ten days up to 6:00 two days after the change, a gap of two hours on its eve.
        const long long from = s.zone.dayStart(c.day - 8), to = s.zone.dayStart(c.day + 2) + 6 * 3600;
        const long long gap = s.zone.dayStart(c.day) - 2 * 3600;
        feed(t, s, from, gap, 1000, 10);
        feed(t, s, gap + 2 * 3600, to, 1000, 10);
        InterfaceUsage u;
        t.fill(s, to, u, true);
        ASSERT_FALSE(u.hours.empty());
        EXPECT_EQ(u.hours.front().startUnix, s.zone.dayStart(c.day - 5)) << "today and the 7 days before";
        EXPECT_EQ(u.hours.back().startUnix, to) << "up to the hour now open";
        std::map<std::string, std::pair<unsigned, unsigned long long>> byDate;
        for (const UsageHour& h : u.hours) {
            auto& d = byDate[h.start.substr(0, 10)];
            ++d.first;
            d.second += h.rxBytes;
            const bool inGap = h.startUnix >= gap && h.startUnix < gap + 2 * 3600;
            EXPECT_EQ(h.recorded, !inGap && h.startUnix < to) << h.start;
            if (h.recorded) {
                EXPECT_EQ(h.rxBytes, 1000ull * 3600) << h.start;
                EXPECT_TRUE(h.complete) << h.start;
            } else {
                EXPECT_EQ(h.rxBytes, 0u);
                EXPECT_FALSE(h.complete);
            }
        }
        EXPECT_EQ(byDate[isoDate(c.day)].first, c.hours);
        const auto* fourth = &u.hours[0];
        for (const UsageHour& h : u.hours)
            if (h.start.substr(0, 10) == isoDate(c.day)) {
                fourth = &h + 3;
                break;
            }
        EXPECT_EQ(fourth->start, c.fourth);
        // Day rows, hour rows and totals agree.
        for (const auto* days : {&u.current.days, &u.previous.days})
            for (const UsageDay& d : *days)
                if (byDate.count(d.date)) {
                    EXPECT_EQ(byDate[d.date].second, d.rxBytes) << d.date;
                }
        // Kept across a snapshot of the track.
        ByteWriter w;
        t.encode(w);
        const std::string bytes(w.bytes().view());
        ByteReader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        InterfaceUsageTrack back;
        ASSERT_TRUE(back.decode(r));
        InterfaceUsage v;
        back.fill(s, to, v, true);
        EXPECT_EQ(usageJson({0, {u}}), usageJson({0, {v}}));
        printf("%-15s %s: %u hours, the fourth %s; the gap's 2 hours not recorded\n", c.zone, isoDate(c.day).c_str(),
               byDate[isoDate(c.day)].first, fourth->start.c_str());
    }
}

// 62 days of day rows at least: the previous cycle's days stay whole up
// to the current cycle's last day.
TEST(Usage, ThePreviousCyclesDaysAreKept) {
    const UsageSettings s = settings("UTC", 1);
    InterfaceUsageTrack t;
    const long long from = day(2026, 12, 1) * 86400, to = day(2027, 1, 31) * 86400 + 3600;
    feed(t, s, from, to, 10, 1, 300);
    EXPECT_EQ(t.days().size(), 62u);
    InterfaceUsage u;
    t.fill(s, to, u, true);
    ASSERT_EQ(u.previous.days.size(), 31u);
    unsigned long long rx = 0;
    for (const UsageDay& d : u.previous.days) {
        EXPECT_TRUE(d.recorded && d.complete) << d.date;
        rx += d.rxBytes;
    }
    EXPECT_EQ(rx, u.previous.rxBytes);
    EXPECT_EQ(rx, 10ull * 31 * 86400);
    // 64 days are kept: to 3 February, from 2 December.
    feed(t, s, to, to + 3 * 86400, 10, 1, 300);
    EXPECT_EQ(t.days().size(), 64u);
    EXPECT_EQ(t.days().front().day, day(2026, 12, 2));
}

}  // namespace

namespace {

// 27 months of an interface: the current and the previous cycle and the
// 24 before them, each with the bytes of its days and its percentiles,
// kept through a snapshot and through a journal record of the month that
// ended; a track without earlier cycles is encoded as before them.
TEST(Usage, TwentySixMonthsOfCyclesSurviveASnapshotAndAJournal) {
    History h;
    h.usage.config.fallback = settings("Europe/Berlin", 15);
    const long long t0 = day(2025, 1, 20) * 86400;
    const long long end = day(2027, 4, 20) * 86400;
    Readings r;
    r.interfaces = {{"ether1", 0, 0}};
    unsigned long long in = 0;
    std::string payload;
    long long saved = 0;
    std::vector<std::pair<long long, std::string>> records;  // an hour apart, as the service saves
    for (long long t = t0; t <= end; t += 300) {
        // A rate that changes by the month: each cycle its own 95th.
        long long y;
        unsigned int m, d;
        civilFromDays(t / 86400, y, m, d);
        in += 1000ull * m * 300;
        r.interfaces[0].inBytes = in;
        h.record(t, r);
        if (!saved && t >= end - 40 * 86400) {
            payload = encodedHistory(h, int(t));
            h.markWritten(momentAt(t));
            saved = t;
        } else if (saved && (t - saved) % 3600 == 0) {
            ByteWriter record;
            h.encodeChanges(momentAt(t), record);
            records.emplace_back(t, std::string(record.bytes().view()));
        }
    }
    const InterfaceUsage u = usageOf(h, end);
    ASSERT_EQ(u.earlier.size(), MAX_EARLIER_CYCLES);
    EXPECT_EQ(u.earlier.front().start, "2027-02-15T00:00:00+01:00") << "newest first";
    EXPECT_EQ(u.earlier.back().start, "2025-03-15T00:00:00+01:00") << "the oldest of 24";
    for (size_t i = 0; i < u.earlier.size(); ++i) {
        const UsageCycle& c = u.earlier[i];
        EXPECT_EQ(c.end, i ? u.earlier[i - 1].start : u.previous.start) << "one after the other";
        EXPECT_TRUE(c.recorded);
        // The bytes of its spans, each at the rate of its month.
        unsigned long long bytes = 0;
        for (long long t = c.startUnix + 300; t <= c.endUnix; t += 300) {
            long long y;
            unsigned int m, d;
            civilFromDays(t / 86400, y, m, d);
            bytes += 1000ull * m * 300;
        }
        EXPECT_EQ(c.rxBytes, bytes) << c.start;
        EXPECT_EQ(c.intervals, c.intervalsElapsed) << c.start << ": every interval measured whole";
        EXPECT_GT(c.p95RxBps, 0) << c.start;
    }
    // Restored from the snapshot and the record: the same report.
    History back;
    back.usage.config = h.usage.config;
    std::string error;
    ASSERT_TRUE(back.decode(payload, saved, error)) << error;
    for (const auto& [t, bytes] : records) ASSERT_TRUE(back.applyChanges(bytes, momentAt(t), error)) << error;
    back.finishReplay(momentAt(end));
    EXPECT_EQ(usageJson({end, {usageOf(back, end)}}), usageJson({end, {u}}));
    // A track with no earlier cycle writes no trace of them.
    InterfaceUsageTrack fresh;
    ByteWriter w;
    fresh.encode(w);
    EXPECT_EQ(w.bytes().view().substr(0, 2), std::string("\0\0", 2));
}

}  // namespace

namespace {

// The 95th percentile of the rates of a series of the trail's intervals
// that entered it, recomputed: rank ceil(0.95 n) of n.
double p95OfTrail(const std::vector<UsageInterval>& trail, int series, unsigned int& n) {
    std::vector<float> rates;
    for (const UsageInterval& i : trail)
        if (i.entered) rates.push_back(usageIntervalRate(i, series));
    n = unsigned(rates.size());
    if (rates.empty()) return 0;
    std::sort(rates.begin(), rates.end());
    return rates[(95 * rates.size() + 99) / 100 - 1];
}

// The audit trail: every closed interval of the cycle with its bytes,
// covered time and whether it entered the 95th, through the intervals
// question of a service that stops and starts again (its snapshot); the
// percentiles and the count recomputed from it are the report's exactly.
// The trail of the cycle that ended: kept once, at the next cycle's
// first interval, in a file of the state directory (a service without one
// keeps none), and answered for the previous cycle across a restart;
// every byte of that cycle is in its intervals. A file that fails its
// check gives no intervals rather than wrong ones.
TEST(Usage, ThePreviousCyclesTrailIsKeptAtItsEndAndAnswered) {
    const long long DEC_1 = 1796083200;  // 2026-12-01 00:00:00 UTC
    const long long from = DEC_1 - 2 * 3600, to = DEC_1 + 3600;
    const std::string ETHER1 = "ether1";
    auto run = [&](TestService& s) {
        for (long long t = from; t <= to; t += 5) {
            s.readings->set([t, from](Readings& r) {
                typicalReadings(r);
                const unsigned long long x = (unsigned long long)(t - from);
                r.interfaces[0].inBytes = 1000 * x + 37 * (x / 300) * (x % 300);
                r.interfaces[0].outBytes = 250 * x;
            });
            s.clock->set(t);
            s.statd->collectOnce();
        }
    };
    auto previous = [&](TestService& s, UsageReport& report) {
        std::vector<UsageInterval> out;
        std::string error;
        const vorn::message reply = s.ask(intervalsQuestion(0, ETHER1, true));
        EXPECT_TRUE(decodeUsage(reply, report, error)) << error;
        EXPECT_TRUE(decodeIntervals(reply, out, error)) << error;
        return out;
    };
    for (const bool withDir : {true, false}) {
        SCOPED_TRACE(withDir ? "a state directory" : "none");
        TempDir dir;
        StatdConfig config;
        if (withDir) config.stateDir = dir.path();
        std::vector<UsageInterval> kept;
        {
            TestService s(from, config);
            ASSERT_TRUE(s.statd) << s.reportsError;
            run(s);
            UsageReport report;
            kept = previous(s, report);
            if (!withDir) {
                EXPECT_TRUE(kept.empty()) << "no state directory, no trail kept";
                continue;
            }
            ASSERT_EQ(kept.size(), 24u) << "22:00 to midnight";
            unsigned long long rx = 0;
            for (const UsageInterval& i : kept) {
                EXPECT_GE(i.start, from);
                EXPECT_LT(i.start, DEC_1);
                rx += i.rxBytes;
            }
            EXPECT_EQ(rx, report.interfaces[0].previous.rxBytes) << "every byte of the cycle";
            std::vector<UsageInterval> current;
            std::string error;
            ASSERT_TRUE(decodeIntervals(s.ask(intervalsQuestion(0, ETHER1)), current, error));
            EXPECT_EQ(current.size(), 11u) << "the current cycle's own";
        }
        // Written at a save: here the final one.
        EXPECT_EQ(access(previousTrailPath(dir.path(), ETHER1).c_str(), F_OK), 0);
        TestService again(to + 5, config);
        ASSERT_TRUE(again.statd) << again.reportsError;
        UsageReport report;
        const std::vector<UsageInterval> back = previous(again, report);
        ASSERT_EQ(back.size(), kept.size()) << "from the file, after a restart";
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].start, kept[i].start);
            EXPECT_EQ(back[i].rxBytes, kept[i].rxBytes);
            EXPECT_EQ(back[i].entered, kept[i].entered);
        }
        // One byte changed: no intervals, not wrong ones.
        std::fstream f(previousTrailPath(dir.path(), ETHER1), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(30);
        f.put('\x7f');
        f.close();
        EXPECT_TRUE(previous(again, report).empty());
    }
}

TEST(Usage, TheAuditTrailSurvivesARestartAndGivesTheBilledFigures) {
    const long long DAY = 1796083200;  // 2026-12-01 00:00:00 UTC
    TempDir dir;
    StatdConfig config;
    config.stateDir = dir.path();
    const std::string ETHER1 = "ether1";
    auto run = [&](TestService& s, long long from, long long to) {
        for (long long t = from; t <= to; t += 5) {
            s.readings->set([t, DAY](Readings& r) {
                typicalReadings(r);
                const unsigned long long x = (unsigned long long)(t - DAY);
                // Bursts that vary from one interval to the next.
                r.interfaces[0].inBytes = 1000 * x + 37 * (x / 300) * (x / 300) * (x % 300);
                r.interfaces[0].outBytes = 250 * x + 11 * x * (x / 600 % 5);
            });
            s.clock->set(t);
            s.statd->collectOnce();
        }
    };
    std::vector<UsageInterval> before;
    {
        TestService s(DAY + 37, config);
        ASSERT_TRUE(s.statd) << s.reportsError;
        run(s, DAY + 37, DAY + 3 * 3600 + 100);
        std::string error;
        ASSERT_TRUE(decodeIntervals(s.ask(intervalsQuestion(0, ETHER1)), before, error)) << error;
        ASSERT_EQ(before.size(), 36u);
        EXPECT_FALSE(before.front().entered) << "the first interval was read from 37 s on";
        EXPECT_EQ(before.front().coveredNs, 263'000'000'000LL);
        EXPECT_TRUE(before[1].entered);
        EXPECT_EQ(before[1].start, DAY + 300);
        EXPECT_EQ(before[1].coveredNs, 300'000'000'000LL);
    }
    // Stopped 20 minutes.
    TestService s(DAY + 3 * 3600 + 1300, config);
    ASSERT_TRUE(s.statd) << s.reportsError;
    run(s, DAY + 3 * 3600 + 1300, DAY + 6 * 3600);
    const vorn::message reply = s.ask(intervalsQuestion(0, ETHER1));
    UsageReport report;
    std::vector<UsageInterval> trail;
    std::string error;
    ASSERT_TRUE(decodeUsage(reply, report, error)) << error;
    ASSERT_TRUE(decodeIntervals(reply, trail, error)) << error;
    ASSERT_GT(trail.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(trail[i].start, before[i].start) << i;
        EXPECT_EQ(trail[i].rxBytes, before[i].rxBytes) << i;
        EXPECT_EQ(trail[i].entered, before[i].entered) << i;
    }
    unsigned long long rx = 0;
    for (const UsageInterval& i : trail) rx += i.rxBytes;
    const UsageCycle& c = report.interfaces[0].current;
    EXPECT_LT(rx, c.rxBytes) << "the cycle's bytes but those of the interval still open";
    const double expected[4] = {c.p95RxBps, c.p95TxBps, c.p95MaxBps, c.p95SumBps};
    for (int series = 0; series < 4; ++series) {
        unsigned int n = 0;
        EXPECT_EQ(p95OfTrail(trail, series, n), expected[series]) << series;
        EXPECT_EQ(n, c.intervals);
    }
    EXPECT_GT(c.intervals, 50u);
    EXPECT_LT(c.intervals, trail.size()) << "the first after each start is left out";
    // A requester that may not see the interface gets no trail.
    EXPECT_EQ(usageStatus(s.ask(intervalsQuestion(0, "nosuch"))), STATUS_INVALID_ID);
}

}  // namespace

namespace {

// Alerts: each threshold of the usage file crossed is logged once, as a
// warning; the usage reply carries the thresholds, so that /metrics and
// `statgraph usage --check` read the same states from it (usageAlerts).
TEST(Usage, EachAlertCrossingIsLoggedOnceAndTheReplyTellsItsState) {
    const long long DAY = 1796083200;  // 2026-12-01 00:00:00 UTC
    StatdConfig config;
    std::string error;
    // ether1 moves 1000 B/s in: 3.6 MB an hour, 100 s at 8 kbit/s.
    ASSERT_TRUE(parseUsageConfig(R"({"interfaces": {"ether1": {"quotaBytes": 3600000, "committedBps": 4000,
        "alerts": {"quotaPercent": [50, 100], "projectedOverQuota": true, "intervalsAboveCommitted": 3}}}})",
                                 "usage.json", config.usage, error, ZONES))
        << error;
    TestService s(DAY, config);
    ASSERT_TRUE(s.statd) << s.reportsError;
    const std::string ETHER1 = "ether1";
    auto alerts = [&](std::string& facts, UsageState& state) {
        UsageReport report;
        std::string why;
        EXPECT_TRUE(decodeUsage(s.ask(usageQuestion(0, ETHER1)), report, why)) << why;
        std::map<std::string, bool> on;
        for (const UsageAlert& a : usageAlerts(report.interfaces.at(0))) on[a.name] = a.on;
        state = usageState(report.interfaces.at(0), 80, facts);
        return on;
    };
    std::string facts;
    UsageState state;
    const std::map<std::string, bool> none = {{"quota_50", false},
                                              {"quota_100", false},
                                              {"projected_over_quota", false},
                                              {"intervals_above_committed", false}};
    for (long long t = DAY; t <= DAY + 2 * 3600; t += 5) {
        s.readings->set([t, DAY](Readings& r) {
            typicalReadings(r);
            r.interfaces[0].inBytes = 1000ull * (unsigned long long)(t - DAY);
            r.interfaces[0].outBytes = 0;
        });
        s.clock->set(t);
        s.statd->collectOnce();
        if (t == DAY + 600) {
            EXPECT_EQ(alerts(facts, state), none);
            EXPECT_EQ(state, UsageState::OK) << facts;
        }
        if (t == DAY + 1805) {
            // 1.8 MB: half the quota; projected far over it (after an hour counted).
            auto on = alerts(facts, state);
            EXPECT_TRUE(on["quota_50"]);
            EXPECT_FALSE(on["quota_100"]);
            EXPECT_EQ(state, UsageState::WARNING) << facts;
        }
    }
    auto on = alerts(facts, state);
    EXPECT_TRUE(on["quota_50"]);
    EXPECT_TRUE(on["quota_100"]);
    EXPECT_TRUE(on["projected_over_quota"]);
    EXPECT_TRUE(on["intervals_above_committed"]);
    EXPECT_EQ(state, UsageState::CRITICAL) << facts;
    EXPECT_NE(facts.find("quota_100"), std::string::npos) << facts;
    std::map<std::string, int> logged;
    for (const std::string& line : s.reports)
        if (line.find("usage alert on: interface ether1: ") != std::string::npos)
            ++logged[line.substr(line.find(": ", line.find("ether1")) + 2,
                                 line.find(" (") - line.find(": ", line.find("ether1")) - 2)];
    EXPECT_EQ(logged,
              (std::map<std::string, int>{
                  {"quota_50", 1}, {"quota_100", 1}, {"projected_over_quota", 1}, {"intervals_above_committed", 1}}));
    // An interface without thresholds has no alerts, and its state the
    // check's own rule.
    UsageReport report;
    ASSERT_TRUE(decodeUsage(s.ask(usageQuestion(0, "ether2")), report, error)) << error;
    EXPECT_TRUE(usageAlerts(report.interfaces.at(0)).empty());
}

}  // namespace

namespace {

// The alert's command: run without a shell (the argv of the file), the
// facts in its environment, at each crossing; a command past its
// time-out is killed before the service is gone.
TEST(Usage, AnAlertRunsItsCommandWithTheFactsAndKillsItAfterItsTimeOut) {
    const long long DAY = 1796083200;  // 2026-12-01 00:00:00 UTC
    TempDir dir;
    const std::string facts = dir.path() + "/facts", pid = dir.path() + "/pid";
    StatdConfig config;
    std::string error;
    const std::string usage = R"({"interfaces": {
        "ether1": {"quotaBytes": 1000000, "alerts": {"quotaPercent": [50],
            "command": ["/usr/bin/env"]}},
        "ether2": {"quotaBytes": 1000000, "alerts": {"quotaPercent": [50], "commandTimeoutSeconds": 1,
            "command": ["/bin/sh", "-c", "echo $$ > )" +
                              pid + R"(; exec sleep 60"]}}}})";
    ASSERT_TRUE(parseUsageConfig(usage, "usage.json", config.usage, error, ZONES)) << error;
    // env's output goes to /dev/null: write it through a wrapper instead.
    config.usage.interfaces["ether1"].alertCommand = {"/bin/sh", "-c", "env > " + facts};
    {
        TestService s(DAY, config);
        ASSERT_TRUE(s.statd) << s.reportsError;
        for (long long t = DAY; t <= DAY + 900; t += 5) {
            s.readings->set([t, DAY](Readings& r) {
                typicalReadings(r);
                r.interfaces[0].inBytes = 1000ull * (unsigned long long)(t - DAY);
                r.interfaces[1].inBytes = 1000ull * (unsigned long long)(t - DAY);
            });
            s.clock->set(t);
            s.statd->collectOnce();
        }
    }  // joins the commands' watchers
    std::ifstream in(facts);
    std::string line;
    std::map<std::string, std::string> env;
    while (std::getline(in, line))
        if (line.rfind("STATGRAPH_", 0) == 0) env[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    EXPECT_EQ(env["STATGRAPH_INTERFACE"], "ether1");
    EXPECT_EQ(env["STATGRAPH_ALERT"], "quota_50");
    EXPECT_EQ(env["STATGRAPH_ALERT_STATE"], "on");
    EXPECT_EQ(env["STATGRAPH_ALERT_LEVEL"], "WARNING");
    EXPECT_EQ(env["STATGRAPH_QUOTA_BYTES"], "1000000");
    EXPECT_GE(std::stoull(env["STATGRAPH_RX_BYTES"]), 500000u);
    EXPECT_EQ(env["STATGRAPH_CYCLE_START"], "2026-12-01T00:00:00+00:00");
    std::ifstream p(pid);
    long long sleeper = 0;
    ASSERT_TRUE(p >> sleeper) << "the slow command ran";
    EXPECT_NE(kill(pid_t(sleeper), 0), 0) << "killed after its time-out";
    // A bad command is refused with its key and line.
    UsageConfig bad;
    EXPECT_FALSE(parseUsageConfig(R"({"default": {"quotaBytes": 5,
        "alerts": {"command": ["sh", "-c", "x"]}}})",
                                  "usage.json", bad, error, ZONES));
    EXPECT_NE(error.find("key \"default.alerts.command\" (line 2): is no command"), std::string::npos) << error;
    EXPECT_FALSE(
        parseUsageConfig(R"({"default": {"alerts": {"commandTimeoutSeconds": 0}}})", "usage.json", bad, error, ZONES));
    EXPECT_NE(error.find("default.alerts.commandTimeoutSeconds\" (line 1): is no time-out"), std::string::npos)
        << error;
}

}  // namespace
