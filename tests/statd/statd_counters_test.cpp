// Counters that wrap, reset or read what no link carries, and readings no
// real machine gives: on captured /proc/net/dev and /sys files and on
// synthetic 32-bit sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "statd/collectors.h"
#include "statd/history.h"
#include "statd/snapshot.h"
#include "statd_support.h"
#include "tests/support/harness.h"

using namespace statd;

namespace {

constexpr int T0 = 19792 * 86400;
constexpr unsigned long long WRAP = 1ull << 32;

std::vector<unsigned int> daily(Series& s) {
    std::vector<unsigned int> data;
    s.ring(1).getData(data, RING_DATA_SHIFT, 1);
    return data;
}

TEST(Counters, WrapOrReset) {
    struct Case {
        const char* what;
        unsigned long long previous, current;
        double seconds;
        unsigned long long linkBits;
        double previousRate;  // bytes/s, -1 unknown
        bool wide;
        CounterStep::Kind kind;
        unsigned long long increase;
    };
    const unsigned long long G = 1000000000ull;
    const Case CASES[] = {
        {"plain increase", 1000, 6000, 5, 0, -1, false, CounterStep::INCREASE, 5000},
        {"one wrap, 1 Gbit/s link", 4294000000ull, 1000000, 5, G, 2e5, false, CounterStep::INCREASE,
         WRAP - 4294000000ull + 1000000},
        {"one wrap, speed unknown, in line with the rate before", 4294900000ull, 100000, 5, 0, 33000, false,
         CounterStep::INCREASE, WRAP - 4294900000ull + 100000},
        {"two wraps on a 10 Gbit/s link at 9 Gbit/s", 3000000000ull, 1000000000ull, 5, 10 * G, 1.125e9, false,
         CounterStep::INCREASE, 1000000000ull + 2 * WRAP - 3000000000ull},
        {"a wrap that did not go back, 10 Gbit/s at 8.5 Gbit/s", 1000000000ull, 2000000000ull, 5, 10 * G, 1.06e9, false,
         CounterStep::INCREASE, 1000000000ull + WRAP},
        {"no wrap without the rate before", 1000000000ull, 2000000000ull, 5, 10 * G, -1, false, CounterStep::INCREASE,
         1000000000ull},
        {"reset to 0 on a 100 Mbit/s link", 3000000000ull, 500, 5, 100000000, 1e7, false, CounterStep::RESET, 0},
        {"reset to 0, speed unknown", 3000000000ull, 500, 5, 0, 1e6, false, CounterStep::RESET, 0},
        {"reset to a large value, speed unknown", 4000000000ull, 3000000000ull, 5, 0, 1e6, false, CounterStep::RESET,
         0},
        {"went back, speed and rate before unknown", 4294900000ull, 100000, 5, 0, -1, false, CounterStep::RESET, 0},
        {"a 64-bit counter that went back", 5000000000000ull, 100, 5, G, 1e8, false, CounterStep::RESET, 0},
        {"a counter once read at 2^32 or more", 4000000000ull, 100, 5, G, 1e8, true, CounterStep::RESET, 0},
        {"more than the link carries", 0, 1000000000000ull, 5, G, 1e8, false, CounterStep::IMPOSSIBLE, 0},
        {"a new interface already beyond the old count, speed unknown", 1000, 5000000, 5, 0, 10, false,
         CounterStep::INCREASE, 4999000},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        const CounterStep step =
            counterStep(c.previous, c.current, (long long)(c.seconds * 1e9), c.linkBits, c.previousRate, c.wide);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.increase, c.increase);
    }
    // What a 1 Gbit/s link carries in 5 s: 8.25 s at its speed.
    EXPECT_EQ(linkAllowance(G, 5 * NS_PER_SECOND), 1031250000ull);
}

// An interface whose counter follows `bytes` of the steady seconds, read
// every 5 s for an hour on a link of `linkBits`.
History sampled(const std::function<unsigned long long(double)>& bytes, unsigned long long linkBits,
                const std::function<unsigned int(double)>& ifindex = nullptr) {
    History h;
    Readings r;
    for (double t = 0.001; t < 3600; t += 5) {
        InterfaceCounters c;
        c.name = "ether1";
        c.inBytes = bytes(t);
        c.linkBits = linkBits;
        c.ifindex = ifindex ? ifindex(t) : 0;
        r.interfaces = {c};
        const long long ns = (long long)T0 * NS_PER_SECOND + (long long)(t * 1e9);
        h.record(Moment{ns, ns}, r);
    }
    return h;
}

TEST(Counters, AWrapGivesTheTrueRateAndAResetNoRateNeverASpike) {
    const double F = 12.5e6;  // bytes/s: 100 Mbit/s
    struct Case {
        const char* what;
        std::function<unsigned long long(double)> bytes;
        unsigned long long linkBits;
        std::function<unsigned int(double)> ifindex;
        size_t missing;  // entries without a rate
    };
    // A reset gives no rate for its base interval; each ring measures again
    // from the reading after it, so the entry holding it has the rate of its
    // rest, unless that is less than a tenth of it.
    const Case CASES[] = {
        // Wraps every 344 s; the previous value as the increase read -87 %.
        {"32-bit counter, link of 1 Gbit/s", [F](double t) { return (unsigned long long)(F * t) % WRAP; }, 1000000000,
         nullptr, 0},
        {"32-bit counter, speed unknown", [F](double t) { return (unsigned long long)(F * t) % WRAP; }, 0, nullptr, 0},
        // The counter's value as the increase read -33 % and +79967 %.
        {"reset to 0, then counting on",
         [F](double t) { return t < 1000 ? (unsigned long long)(5e9 + F * t) : (unsigned long long)(F * (t - 1000)); },
         1000000000, nullptr, 0},
        {"reset to 0 a second before a boundary",
         [F](double t) { return t < 1199 ? (unsigned long long)(5e9 + F * t) : (unsigned long long)(F * (t - 1199)); },
         1000000000, nullptr, 1},
        {"reset to a smaller value of a 64-bit counter",
         [F](double t) {
             return t < 1000 ? (unsigned long long)(9e12 + F * t) : (unsigned long long)(3e12 + F * (t - 1000));
         },
         0, nullptr, 0},
        {"interface made again, its counter beyond the old one",
         [F](double t) { return t < 1000 ? (unsigned long long)(F * t) : (unsigned long long)(5e10 + F * (t - 1000)); },
         0, [](double t) { return t < 1000 ? 3u : 7u; }, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        History h = sampled(c.bytes, c.linkBits, c.ifindex);
        const std::vector<unsigned int> d = daily(*h.iface("ether1"));
        EXPECT_EQ(d.size() / 3, 11 - c.missing);
        for (size_t i = 0; i < d.size(); i += 3) EXPECT_NEAR(d[i + 1], F * 8, F * 8 * 1e-4) << d[i] - T0;
        EXPECT_EQ(h.impossibleReadings(), 0u);
    }
}

TEST(Counters, ACounterThatWentBackAcrossARestoreRestarted) {
    // A wrap would fit, but the service was away (perhaps the machine
    // rebooted): no rate across the gap, and none made up.
    for (bool restored : {false, true}) {
        SCOPED_TRACE(restored);
        History h;
        Readings r;
        InterfaceCounters c{"ether1", WRAP - 40000, 0};
        c.linkBits = 1000000000;
        r.interfaces = {c};
        h.record(T0, r);
        r.interfaces[0].inBytes = WRAP - 20000;
        h.record(T0 + 5, r);
        if (restored) {
            std::string error;
            History later;
            ASSERT_TRUE(later.decode(encodedHistory(h, T0 + 5), T0 + 10, error)) << error;
            h = std::move(later);
        }
        r.interfaces[0].inBytes = 20000;
        h.record(T0 + 10, r);
        EXPECT_EQ(h.iface("ether1")->lastPresent(0), !restored);
        if (!restored) {
            EXPECT_EQ(h.iface("ether1")->lastValue(0), 40000u * 8 / 5);
        }
    }
}

TEST(Counters, CapturedSequenceWithAWrapAResetAndInterfacesComingAndGoing) {
    // tests/data/proc/net-seq-*: eth0's received counter wraps at 2^32, lo's
    // sent counter goes back from near 2^64 (a 64-bit counter: a reset),
    // ifb0 is made again (back to 0), veth7 comes and goes, ifb1 goes and
    // comes back; read 300 s apart, the links as /sys of this machine says.
    History h;
    for (int i = 1; i <= 3; ++i) {
        Readings r;
        ASSERT_TRUE(readInterfaces(testdata("proc/net-seq-" + std::to_string(i)), r.interfaces));
        readLinks(testdata("sys"), r.interfaces);
        h.record(T0 + 300 * (i - 1), r);
    }
    struct Want {
        const char* name;
        bool present[2];
        unsigned long long bits[2];
    } const WANT[] = {
        {"eth0", {true, true}, {4000 * 8 / 300, 2000 * 8 / 300}},  // 2704 + 2^32 - 4294966000 received
        {"lo", {true, false}, {4000 * 8 / 300, 0}},
        {"ifb0", {false, false}, {0, 0}},
        {"ifb1", {false, false}, {0, 0}},  // gone from the second: its newest span is 600 s
    };
    for (const Want& w : WANT) {
        SCOPED_TRACE(w.name);
        TrafficSeries* s = h.iface(w.name);
        ASSERT_NE(s, nullptr);
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(s->lastPresent(d), w.present[d]) << d;
            if (w.present[d]) {
                EXPECT_EQ(s->lastValue(d), w.bits[d]) << d;
            }
        }
    }
    // The entry of the second interval: eth0 at its true rate, none for ifb0.
    const std::vector<unsigned int> eth0 = daily(*h.iface("eth0"));
    ASSERT_GE(eth0.size(), 3u);
    EXPECT_EQ(std::vector<unsigned int>(eth0.end() - 3, eth0.end()),
              (std::vector<unsigned int>{T0 + 600, 4000 * 8 / 300, 2000 * 8 / 300}));
    const std::vector<unsigned int> ifb0 = daily(*h.iface("ifb0"));
    ASSERT_GE(ifb0.size(), 3u);
    EXPECT_EQ(ifb0[ifb0.size() - 3], unsigned(T0 + 300)) << "no entry across the reset";
}

TEST(Counters, ImpossibleReadingsAreDroppedCountedAndReportedOnceAnHour) {
    using Pick = std::function<Series&(History&)>;
    struct Case {
        const char* what;
        std::function<void(Readings&)> spoil;
        Pick series;
        unsigned int column;
        unsigned long long most;  // the largest good value of the column
    };
    const Case CASES[] = {
        {"a temperature of 4,000,000 degrees", [](Readings& r) { r.sensors.temp[1] = 4000000000u; },
         [](History& h) -> Series& { return h.temp(); }, 1, 41000},
        {"a voltage of 2000 V", [](Readings& r) { r.sensors.volt[3] = 2000000; },
         [](History& h) -> Series& { return h.volt(); }, 3, 4000},
        {"a CPU load of 150 %", [](Readings& r) { r.cpuPercent = 150; }, [](History& h) -> Series& { return h.cpu(); },
         0, 40},
        {"more memory used than there is", [](Readings& r) { r.memory.usedKiB = r.memory.totalKiB + 1; },
         [](History& h) -> Series& { return h.ram(); }, 0, 65536},
        {"more disk used than there is", [](Readings& r) { r.disk.usedKiB = r.disk.totalKiB + 1; },
         [](History& h) -> Series& { return h.hdd(); }, 0, 1000},
        {"ten times what the link carries", [](Readings& r) { r.interfaces[0].inBytes += 10000000000ull; },
         [](History& h) -> Series& { return *h.iface("ether1"); }, 0, 8000000},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        History h;
        std::vector<std::string> lines;
        h.report = [&lines](const std::string& line) { lines.push_back(line); };
        Readings good;
        typicalReadings(good);
        good.interfaces = {{"ether1", 0, 0}};
        good.interfaces[0].linkBits = 1000000000;
        for (int t = T0; t <= T0 + 7200; t += 5) {
            Readings r = good;
            r.interfaces[0].inBytes = 1000000ull * unsigned(t - T0);  // 8 Mbit/s
            // Spoilt twice in the first hour (the second a minute later) and
            // once in the second.
            if (t == T0 + 1000 || t == T0 + 1060 || t == T0 + 5000) c.spoil(r);
            h.record(t, r);
        }
        EXPECT_EQ(h.impossibleReadings(), 3u);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("no real machine gives"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("2 readings"), std::string::npos) << lines[1];
        // Nothing of it in the rings.
        std::vector<Stats> stats;
        c.series(h).ring(1).getStats(stats, 1);
        ASSERT_GT(stats.size(), c.column);
        EXPECT_LE(stats[c.column].max, c.most);
        EXPECT_GT(stats[c.column].max, 0u);
    }
}

}  // namespace
