// The service under a wall clock that is stepped: back (an NTP correction,
// a manual set), forward, forward for a while and back (a router that boots
// with a wrong date and then gets NTP); and past 2038-01-19 03:14:08 UTC,
// where signed 32-bit seconds end, up to 2106, where unsigned ones do.
// Traffic is steady in steady time.
#include <gtest/gtest.h>

#include <cmath>

#include "graphs/vocabulary.h"
#include "statd_support.h"

using namespace statd;

namespace {

constexpr int T0 = 19792 * 86400;
constexpr double RATE = 16250;  // bytes/s: 130 kbit/s
const std::string ETHER1 = "ether1";

struct Entry {
    unsigned int time;
    unsigned int in, out;
};

// A service whose interface counts RATE bytes/s of steady time.
struct SteppedRouter {
    explicit SteppedRouter(long long wall = T0, StatdConfig config = StatdConfig()) : s(wall, std::move(config)) {}
    TestService s;
    long long start = s.clock->moment().steadyNs;

    // Base samples every 5 s of steady time for `seconds`.
    void run(int seconds) {
        for (int i = 0; i < seconds / 5; ++i) {
            const double steady = double(s.clock->moment().steadyNs - start) / 1e9;
            s.readings->set([steady](Readings& r) {
                typicalReadings(r);
                r.interfaces = {
                    {"ether1", (unsigned long long)(RATE * steady), (unsigned long long)(RATE * steady / 4)}};
            });
            s.statd->collectOnce();
            s.clock->advance(5);
        }
    }
    vorn::message data(unsigned int command, unsigned int handler, const std::string* name = nullptr) {
        return s.ask(dataRequest(command, handler, 0, 1, name));
    }
    std::vector<Entry> entries(const vorn::message& reply, unsigned int values) {
        const std::vector<unsigned int> w = reply[fld::SAMPLES];
        std::vector<Entry> out;
        for (size_t i = 0; i + values < w.size(); i += values + 1)
            out.push_back({w[i], w[i + 1], values > 1 ? w[i + 2] : 0});
        return out;
    }
    // Every daily entry of the interface and the CPU: strictly increasing
    // times, none after the reply's end; traffic at its true rate.
    void expectTrue(const char* when) {
        SCOPED_TRACE(when);
        for (bool traffic : {true, false}) {
            const vorn::message reply =
                traffic ? data(CMD_IFACE_DATA, HANDLER_IFACE, &ETHER1) : data(CMD_CPU_DATA, HANDLER_CPUMEM);
            const unsigned int end = reply.get(fld::END_TIME, 0);
            const std::vector<Entry> e = entries(reply, traffic ? 2 : 1);
            ASSERT_FALSE(e.empty());
            for (size_t i = 0; i < e.size(); ++i) {
                EXPECT_LE(e[i].time, end) << i;
                if (i > 0) {
                    EXPECT_GT(e[i].time, e[i - 1].time) << i;
                }
                if (traffic) {
                    EXPECT_NEAR(e[i].in, RATE * 8, RATE * 8 * 0.01) << e[i].time - T0;
                    EXPECT_NEAR(e[i].out, RATE * 2, RATE * 2 * 0.01) << e[i].time - T0;
                }
            }
            // New samples show at once.
            EXPECT_GE(e.back().time + 300, end);
        }
    }
    // Entries of the interface after `from` (wall seconds).
    size_t ifaceEntriesAfter(unsigned int from) {
        size_t n = 0;
        for (const Entry& e : entries(data(CMD_IFACE_DATA, HANDLER_IFACE, &ETHER1), 2)) n += e.time > from;
        return n;
    }
};

TEST(ClockSteps, TimeOnlyMovesForwardAndTrafficKeepsItsTrueRate) {
    struct Case {
        long long step;
        const char* report;
    } const CASES[] = {
        {-3600, "went back by 1 h 0 min 0 s"},
        {-86400, "went back by 1 d 0 h 0 min 0 s"},
        {86400, "went forward by 1 d 0 h 0 min 0 s"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.step);
        SteppedRouter r;
        r.run(4 * 3600);
        r.s.clock->step(c.step);
        r.run(1800);
        r.expectTrue("half an hour after the step");
        r.run(3 * 3600);
        r.expectTrue("three and a half hours after the step");
        // The repeated hours are recorded again, at the corrected times.
        const unsigned int now = unsigned(r.s.clock->now());
        EXPECT_GE(r.ifaceEntriesAfter(now - 3 * 3600), 35u);
        ASSERT_EQ(r.s.reports.size(), 1u);
        EXPECT_NE(r.s.reports[0].find(c.report), std::string::npos) << r.s.reports[0];
        if (c.step < 0) {
            EXPECT_NE(r.s.reports[0].find("entries more than 60 s ahead of it were dropped"), std::string::npos)
                << r.s.reports[0];
        }
    }
}

TEST(ClockSteps, EntriesFromAYearAheadGoAtOnceWhenTheClockComesBack) {
    SteppedRouter r;
    r.run(3600);
    r.s.clock->step(365 * 86400LL);
    r.run(600);
    r.s.clock->step(-365 * 86400LL);
    const unsigned int back = unsigned(r.s.clock->now());
    r.run(3600);
    r.expectTrue("an hour after the return");
    EXPECT_GE(r.ifaceEntriesAfter(back), 11u) << "collected since the return";
    ASSERT_EQ(r.s.reports.size(), 2u);
    EXPECT_NE(r.s.reports[0].find("went forward by 365 d"), std::string::npos) << r.s.reports[0];
    EXPECT_NE(r.s.reports[1].find("went back by 365 d"), std::string::npos) << r.s.reports[1];
    EXPECT_NE(r.s.reports[1].find("dropped"), std::string::npos) << r.s.reports[1];
}

TEST(ClockSteps, SlewingAndSmallCorrectionsAreNoSteps) {
    SteppedRouter r;
    r.run(600);
    // NTP slews by at most 0.5 ms a second; a correction within a second is
    // not reported either.
    for (int i = 0; i < 10; ++i) {
        r.s.clock->stepNs(2500000);
        r.run(5);
    }
    r.s.clock->stepNs(-900000000);
    r.run(600);
    EXPECT_TRUE(r.s.reports.empty()) << r.s.reports[0];
    r.expectTrue("after slewing");
}

// 2038-01-19 03:14:08 UTC: the first second signed 32-bit times cannot hold.
constexpr long long Y2038 = 0x80000000LL;

TEST(Past2038, RecordingAndHistoryGoOnAcrossTheSignedEnd) {
    TempDir dir;
    StatdConfig config;
    config.stateDir = dir.path();
    SteppedRouter r(Y2038 - 27 * 3600, config);  // 2038-01-18 00:14:08
    r.run(33 * 3600);
    r.expectTrue("six hours past it");
    // The time words are the true unsigned seconds, every 300 s.
    std::vector<Entry> e = r.entries(r.data(CMD_IFACE_DATA, HANDLER_IFACE, &ETHER1), 2);
    ASSERT_EQ(e.size(), WINDOW_COLUMNS);
    for (size_t i = 1; i < e.size(); ++i) ASSERT_EQ(e[i].time - e[i - 1].time, 300u) << i;
    EXPECT_GE(e.back().time, Y2038 + 6 * 3600 - 300);
    EXPECT_LT(e.front().time, Y2038);
    const unsigned int now = unsigned(r.s.clock->now());
    EXPECT_EQ(r.s.ask(paramsRequest(CMD_CPU_PARAMS, HANDLER_CPUMEM, 0)).get(fld::UPDATE_TIME, 0), now - 5);
    EXPECT_TRUE(r.s.reports.empty()) << r.s.reports[0];

    // The snapshot keeps them.
    const std::vector<unsigned int> before = r.data(CMD_CPU_DATA, HANDLER_CPUMEM)[fld::SAMPLES];
    r.s.statd.reset();  // writes the final snapshot
    SteppedRouter again(now + 5, config);
    ASSERT_TRUE(again.s.statd) << again.s.reportsError;
    EXPECT_TRUE(again.s.reports.empty()) << again.s.reports[0];
    EXPECT_EQ(again.data(CMD_CPU_DATA, HANDLER_CPUMEM)[fld::SAMPLES], before);
}

TEST(Past2038, BeyondTheUnsignedEndNothingIsRecordedAndItIsSaidOnce) {
    const long long LAST = 0xFFFFFFFFLL;  // 2106-02-07 06:28:15 UTC
    SteppedRouter r(LAST - 3600 + 1);
    r.run(3600);
    const unsigned int count = r.data(CMD_CPU_DATA, HANDLER_CPUMEM).get(fld::SAMPLE_COUNT, 0);
    EXPECT_EQ(count, 12u);
    EXPECT_TRUE(r.s.reports.empty());
    r.run(1800);
    ASSERT_EQ(r.s.reports.size(), 1u);
    EXPECT_NE(r.s.reports[0].find("2106-02-07 06:28:15"), std::string::npos) << r.s.reports[0];
    // Nothing wrapped to 1970, nothing pushed out.
    const vorn::message cpu = r.data(CMD_CPU_DATA, HANDLER_CPUMEM);
    EXPECT_EQ(cpu.get(fld::SAMPLE_COUNT, 0), count);
    EXPECT_EQ(cpu.get(fld::END_TIME, 0), unsigned(LAST));
    std::vector<Entry> e = r.entries(cpu, 1);
    EXPECT_EQ(e.back().time, unsigned(LAST - LAST % 300));
}

}  // namespace
