// Consolidation of base samples into the period rings, on a clock the test
// moves by hand.
#include <gtest/gtest.h>

#include "service/two_slot.h"
#include "statd/history.h"
#include "statd_support.h"

namespace {

// Midnight UTC, a multiple of every averaging interval.
constexpr int T0 = 19792 * 86400;

std::vector<unsigned int> window(ACircle& ring, unsigned int period) {
    std::vector<unsigned int> data;
    ring.getData(data, 0, period);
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
        ACircle& ring = h.cpu().ring(p);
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
        {(1ull << 28) - 1, false},   // 2^31 - 8 bit/s
        {1ull << 28, true},          // exactly 2^31 bit/s
        {1250000000ull, true},       // 10 Gbit/s
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.bytesPerSecond);
        History h;
        for (int t = T0; t <= T0 + 600; t += 5) ifaceSample(h, t, c.bytesPerSecond * unsigned(t - T0), 7ull * (t - T0));
        ACircle& ring = h.iface("ether1")->ring(1);
        std::vector<unsigned int> data;
        EXPECT_EQ(ring.getData(data, 0, 1), 2);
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
            for (size_t k = 0; k < entry.size(); k += 2) expected.insert(expected.end(), {unsigned(b), entry[k], entry[k + 1]});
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

TEST(Consolidation, ACounterThatRestartsCountsFromZero) {
    History h;
    for (int t = T0; t < T0 + 300; t += 5) ifaceSample(h, t, 5000000 + 1000ull * (t - T0), 0);
    // Restarted (a reboot): 300 bytes since.
    ifaceSample(h, T0 + 300, 300, 0);
    std::vector<unsigned int> data = window(h.iface("ether1")->ring(1), 1);
    EXPECT_EQ(data, (std::vector<unsigned int>{T0 + 300, 8, 0}));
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

}  // namespace
