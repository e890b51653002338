// Consolidation of base samples into the period rings, on a clock the test
// moves by hand.
#include <gtest/gtest.h>

#include "service/two_slot.h"
#include "statd/history.h"
#include "statd_support.h"

using namespace statd;

namespace {

// Midnight UTC, a multiple of every averaging interval.
constexpr int T0 = 19792 * 86400;

std::vector<unsigned int> window(CompactRing& ring, unsigned int period) {
    std::vector<unsigned int> data;
    ring.getData(data, RING_DATA_SHIFT, period);
    return data;
}

void cpuSample(History& h, int t, unsigned int percent) {
    Readings r;
    r.hasCpu = true;
    r.cpuPercent = percent;
    h.record(t, r);
}

void ifaceSample(History& h, int t, unsigned long long in, unsigned long long out) {
    Readings r;
    r.interfaces = {{"ether1", in, out}};
    h.record(t, r);
}

TEST(Consolidation, GaugeEntriesAreMeansStoredAtTheEndOfTheirInterval) {
    History h;
    // Samples every 5 s, off the boundaries, alternating 10 and 31: the
    // mean 20.5 rounds up to 21.
    int n = 0;
    for (int t = T0 + 2; t <= T0 + 602; t += 5) cpuSample(h, t, (n++ % 2) ? 31 : 10);
    EXPECT_EQ(window(h.cpu().ring(1), 1), (std::vector<unsigned int>{T0 + 300, 21, T0 + 600, 21}));
    // The weekly bucket ends at T0 + 1800 and is still open.
    EXPECT_EQ(h.cpu().ring(2).getSize(), 0u);
    EXPECT_EQ(h.cpu().updateTime(), T0 + 602);
}

TEST(Consolidation, EveryRingHoldsItsWholeWindowAtItsInterval) {
    History h;
    const int days = 100;
    for (int t = T0; t <= T0 + days * 86400; t += 300) cpuSample(h, t, 50);
    const unsigned int expected[4] = {WINDOW_COLUMNS, WINDOW_COLUMNS, WINDOW_COLUMNS, unsigned(days)};
    for (unsigned int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        CompactRing& ring = h.cpu().ring(p);
        EXPECT_EQ(ring.getSize(), expected[p - 1]);
        std::vector<unsigned int> data = window(ring, p);
        ASSERT_EQ(data.size(), 2 * expected[p - 1]);
        const int interval = periodInterval(p);
        for (size_t i = 0; i < data.size(); i += 2) {
            EXPECT_EQ(int(data[i]) % interval, 0) << "entry " << i / 2 << " off its boundary";
            if (i > 0) {
                EXPECT_EQ(int(data[i] - data[i - 2]), interval);
            }
        }
        EXPECT_EQ(int(data[data.size() - 2]), T0 + days * 86400);
    }
}

TEST(Consolidation, SensorCurvesWithoutReadingsStayZero) {
    History h;
    Readings r;
    r.sensors.hasTemp[1] = true;
    r.sensors.temp[1] = 45500;
    for (int t = T0; t <= T0 + 300; t += 5) h.record(t, r);
    EXPECT_EQ(window(h.temp().ring(1), 1), (std::vector<unsigned int>{T0 + 300, 0, 45500, 0}));
    EXPECT_TRUE(h.volt().empty());
    EXPECT_EQ(h.volt().updateTime(), 0);
}

TEST(Consolidation, AClockThatGoesBackDropsTheOpenIntervalInsteadOfStoringAFutureEntry) {
    History h;
    for (int t = T0 + 1000; t < T0 + 1200; t += 5) cpuSample(h, t, 80);
    for (int t = T0; t <= T0 + 300; t += 5) cpuSample(h, t, 10);
    EXPECT_EQ(window(h.cpu().ring(1), 1), (std::vector<unsigned int>{T0 + 300, 10}));
}

TEST(Consolidation, TrafficRatesAreBitsPerSecondAtTheBoundaries) {
    History h;
    // 1000 bytes/s in, 250 out; samples 5 s apart starting off a boundary,
    // so every boundary is interpolated between two samples.
    for (int t = T0 + 1; t <= T0 + 3601; t += 5) ifaceSample(h, t, 1000ull * (t - T0), 250ull * (t - T0));
    TrafficSeries* s = h.iface("ether1");
    ASSERT_NE(s, nullptr);
    std::vector<unsigned int> daily = window(s->ring(1), 1);
    ASSERT_EQ(daily.size(), 12u * 3);
    for (size_t i = 0; i < daily.size(); i += 3) {
        EXPECT_EQ(int(daily[i]), T0 + 300 * int(i / 3 + 1));
        EXPECT_EQ(daily[i + 1], 8000u);
        EXPECT_EQ(daily[i + 2], 2000u);
    }
    EXPECT_EQ(window(s->ring(2), 2), (std::vector<unsigned int>{T0 + 1800, 8000, 2000, T0 + 3600, 8000, 2000}));
    EXPECT_EQ(s->ring(3).getSize(), 0u);
}

TEST(Consolidation, RatesOfTwoToTheThirtyOneAndMoreTakeTwoSlotEntries) {
    struct Case {
        unsigned long long bytesPerSecond;
        bool twoSlot;
    };
    const Case CASES[] = {
        {(1ull << 28) - 1, false},  // 2^31 - 8 bit/s
        {1ull << 28, true},         // exactly 2^31 bit/s
        {1250000000ull, true},      // 10 Gbit/s
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.bytesPerSecond);
        History h;
        for (int t = T0; t <= T0 + 600; t += 5) ifaceSample(h, t, c.bytesPerSecond * unsigned(t - T0), 7ull * (t - T0));
        CompactRing& ring = h.iface("ether1")->ring(1);
        std::vector<unsigned int> data;
        EXPECT_EQ(ring.getData(data, RING_DATA_SHIFT, 1), 2);
        const unsigned long long rate = 8 * c.bytesPerSecond;
        std::vector<unsigned int> entry;
        if (c.twoSlot) {
            unsigned int hi, lo;
            splitDoubleValue(rate, hi, lo);
            entry = {hi, 56, lo, 0};
            EXPECT_EQ(ring.getDoubleValueCount(), 2u);
        } else {
            entry = {unsigned(rate), 56};
        }
        std::vector<unsigned int> expected;
        for (int b : {T0 + 300, T0 + 600}) {
            for (size_t k = 0; k < entry.size(); k += 2)
                expected.insert(expected.end(), {unsigned(b), entry[k], entry[k + 1]});
        }
        EXPECT_EQ(data, expected);
        std::vector<Stats> stats;
        ring.getStats(stats, 1);
        ASSERT_EQ(stats.size(), 2u);
        EXPECT_EQ(stats[0].max, rate);
        EXPECT_EQ(stats[0].current, rate);
        EXPECT_EQ(stats[1].average, 56u);
    }
}

TEST(Consolidation, ACounterThatRestartsGivesNoRateForItsInterval) {
    History h;
    for (int t = T0; t < T0 + 300; t += 5) ifaceSample(h, t, 5000000 + 1000ull * (t - T0), 0);
    // Restarted (a reboot): 300 bytes since, then 1000 bytes/s again. The
    // interval of the restart has no entry, never the counter's value as
    // its increase; the next one is measured from the reading after it.
    for (int t = T0 + 300; t <= T0 + 600; t += 5) ifaceSample(h, t, 300 + 1000ull * (t - T0 - 300), 0);
    std::vector<unsigned int> data = window(h.iface("ether1")->ring(1), 1);
    EXPECT_EQ(data, (std::vector<unsigned int>{T0 + 600, 8000, 0}));
}

// ---- rates on the steady clock ----

// A moment `seconds` after T0 on both clocks.
Moment at(double seconds) {
    const long long ns = (long long)T0 * NS_PER_SECOND + (long long)(seconds * 1e9 + 0.5);
    return Moment{ns, ns};
}

TEST(Rates, MeasuredOnTheSteadyTimeBetweenTheReadsNotOnWholeSeconds) {
    // 16250 bytes/s (130 kbit/s), read 0.9 s after every fifth second; one
    // read is 0.15 s later than the rest, which puts it past a whole second.
    // Whole-second stamps read that as -14 % and then +21 %.
    const double R = 16250;
    History h;
    Readings r;
    auto read = [&](double t) {
        r.interfaces = {{"ether1", (unsigned long long)(R * t), (unsigned long long)(R * t / 4)}};
        h.record(at(t), r);
    };
    double t = 0.9;
    for (; t < 600; t += 5) read(t);
    TrafficSeries* s = h.iface("ether1");
    for (double late : {0.15, 0.0}) {
        SCOPED_TRACE(late);
        read(t + late);
        t += 5;
        EXPECT_NEAR(double(s->lastValue(0)), R * 8, 2);
        EXPECT_NEAR(double(s->lastValue(1)), R * 2, 2);
    }
    for (; t < 1205; t += 5) read(t);
    std::vector<unsigned int> daily = window(s->ring(1), 1);
    ASSERT_EQ(daily.size(), 4u * 3);
    for (size_t i = 0; i < daily.size(); i += 3) EXPECT_NEAR(double(daily[i + 1]), R * 8, 2) << daily[i] - T0;

    // Traffic five times as high from T0 + 1500 on, read 1 ms after every
    // fifth second as the collecting loop reads: each entry holds the
    // traffic of its own interval (whole-second stamps moved up to a second
    // of traffic across a boundary, +1.2 %).
    auto bytes = [R](double t) { return t < 1500 ? R * t : R * 1500 + 5 * R * (t - 1500); };
    History g;
    for (double u = 0.001; u < 2100; u += 5) {
        r.interfaces = {{"ether1", (unsigned long long)bytes(u), 0}};
        g.record(at(u), r);
    }
    daily = window(g.iface("ether1")->ring(1), 1);
    ASSERT_EQ(daily.size(), 6u * 3);
    for (size_t i = 0; i < daily.size(); i += 3) {
        const double truth = daily[i] - T0 <= 1500 ? R * 8 : 5 * R * 8;
        EXPECT_NEAR(daily[i + 1], truth, truth * 1e-4) << daily[i] - T0;
    }
}

TEST(Rates, EachCounterIsMeasuredAtTheMomentItWasRead) {
    // The queue's counters come from a netlink dump that is held 2 s in one
    // sample: stamped at the sample's moment they read +40 % and -40 %.
    const double R = 16250;
    History h;
    Readings r;
    QueueReading q;
    q.name = "guests";
    for (double t = 0.5; t < 1200; t += 5) {
        const double held = t > 600 && t < 605 ? 2 : 0;
        r.interfaces = {{"ether1", (unsigned long long)(R * t), 0}};
        q.uploadBytes = (unsigned long long)(R * (t + held));
        q.downloadBytes = (unsigned long long)(R * 2 * (t + held));
        q.uploadReadNs = q.downloadReadNs = at(t + held).steadyNs;
        r.queues = {q};
        h.record(at(t), r);
        if (held > 0 || (t > 605 && t < 610)) {
            SCOPED_TRACE(t);
            EXPECT_NEAR(double(h.queue("guests")->lastValue(0)), R * 8, 2);
            EXPECT_NEAR(double(h.queue("guests")->lastValue(1)), R * 16, 2);
            EXPECT_NEAR(double(h.iface("ether1")->lastValue(0)), R * 8, 2);
        }
    }
    std::vector<unsigned int> daily = window(h.queue("guests")->ring(1), 1);
    ASSERT_EQ(daily.size(), 3u * 3);
    for (size_t i = 0; i < daily.size(); i += 3) {
        EXPECT_NEAR(double(daily[i + 1]), R * 8, 2) << daily[i] - T0;
        EXPECT_NEAR(double(daily[i + 2]), R * 16, 2) << daily[i] - T0;
    }
}

TEST(Sources, InterfacesListInNaturalOrderAndStayAfterTheyVanish) {
    History h;
    Readings r;
    r.interfaces = {{"ether10", 0, 0}, {"ether2", 0, 0}, {"br-lan", 0, 0}, {"ether1", 0, 0}};
    h.record(T0, r);
    r.interfaces = {{"ether2", 0, 0}};
    h.record(T0 + 5, r);
    EXPECT_EQ(h.ifaceNames(), (std::vector<std::string>{"br-lan", "ether1", "ether2", "ether10"}));
    EXPECT_EQ(h.iface("ether3"), nullptr);
}

TEST(Sources, BeyondTheCapTheSourceGoneLongestMakesRoom) {
    History h;
    Readings r;
    for (size_t i = 0; i < MAX_TRAFFIC_SOURCES; ++i) r.interfaces.push_back({"if" + std::to_string(i), 0, 0});
    h.record(T0, r);
    // if0 vanishes; the rest stay present and newer.
    r.interfaces.erase(r.interfaces.begin());
    h.record(T0 + 5, r);
    r.interfaces.push_back({"new0", 0, 0});
    h.record(T0 + 10, r);
    EXPECT_EQ(h.iface("if0"), nullptr);
    EXPECT_NE(h.iface("new0"), nullptr);
    // With every source present, a newcomer is not recorded.
    r.interfaces.push_back({"new1", 0, 0});
    h.record(T0 + 15, r);
    EXPECT_EQ(h.iface("new1"), nullptr);
    EXPECT_EQ(h.ifaceNames().size(), MAX_TRAFFIC_SOURCES);
}

// A source the history cannot take is said once, with its name and why; a
// name at the limit is kept and answered.
TEST(Sources, WhatTheHistoryCannotTakeIsReportedOnceAndTheLimitItselfIsKept) {
    TestService s(T0);
    const std::string longest(MAX_SOURCE_NAME, 'q'), tooLong(MAX_SOURCE_NAME + 1, 'q');
    s.readings->set([&](Readings& r) {
        for (size_t i = 0; i <= MAX_TRAFFIC_SOURCES; ++i) r.interfaces.push_back({"if" + std::to_string(i), 0, 0});
        QueueReading q;
        for (const std::string& name : {longest, tooLong, std::string("a\0b", 3)}) {
            q.name = name;
            r.queues.push_back(q);
        }
    });
    s.run(T0 + 60);
    ASSERT_EQ(s.reports.size(), 3u) << "one line per source, not one per sample";
    const std::string expected[] = {
        // if256 comes last in the readings; the first 256 fill the history.
        "the interface \"if256\" is not recorded: the service keeps at most 256 interfaces and all of them are present",
        "the queue \"" + std::string(64, 'q') +
            "...\" is not recorded: its name is 256 bytes long, more than the 255 a name may have",
        "the queue \"a?b\" is not recorded: its name contains a NUL byte, which no request can carry",
    };
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s.reports[i], expected[i]);
    vorn::message info = s.ask(statsRequest(CMD_QUEUE_INFO, HANDLER_QUEUE_LIST, 0));
    EXPECT_EQ(info[fld::INFO_NAMES], std::vector<std::string>{longest});
    EXPECT_EQ(s.ask(paramsRequest(CMD_QUEUE_PARAMS, HANDLER_QUEUE, 0, &longest)).get(fld::STATUS, 99), STATUS_GRANTED);
}

}  // namespace
