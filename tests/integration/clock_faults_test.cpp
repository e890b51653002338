// The service under a misbehaving clock, read as a user reads it: the web
// host's /export in front of the service, in-process, on a fake clock. A
// router with steady traffic runs while its wall clock is stepped back an
// hour, forward a day and back, and runs on past 2038-01-19 03:14:08 UTC.
// Every exported entry of every period must keep the true rate, and the
// times of every export must increase and stay within its end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "../server/stats_host.h"

using namespace statd;
using namespace webhost;

namespace {

// 2038-01-19 03:14:08 UTC, and the router's start 40 hours before it.
constexpr long long Y2038 = 0x80000000LL;
constexpr long long START = Y2038 - 40 * 3600;

// Bytes per second of steady time: interface ether1 in and out, queue
// guests up and down; the CPU load and used memory are constant.
constexpr double IN = 16250, OUT = 4000, UP = 2000, DOWN = 8000;

class SteadyRouter : public ReadingSource {
public:
    explicit SteadyRouter(long long startNs) : start_(startNs) {}
    void read(const Moment&, const Clock& clock, Readings& r) override {
        const long long now = clock.steadyNs();
        const double s = double(now - start_) / 1e9;
        typicalReadings(r);
        r.interfaces = {{"ether1", (unsigned long long)(IN * s), (unsigned long long)(OUT * s)}};
        r.interfaces[0].readNs = now;
        r.interfaces[0].linkBits = 1000000000;
        r.queues[0].uploadBytes = (unsigned long long)(UP * s);
        r.queues[0].downloadBytes = (unsigned long long)(DOWN * s);
        r.queues[0].uploadReadNs = r.queues[0].downloadReadNs = now;
    }

private:
    long long start_;
};

struct Export {
    const char* path;
    std::vector<double> truth;  // per curve
};

const Export EXPORTS[] = {
    {"/export/iface/ether1/daily.json", {IN * 8, OUT * 8}},
    {"/export/iface/ether1/weekly.json", {IN * 8, OUT * 8}},
    {"/export/iface/ether1/monthly.json", {IN * 8, OUT * 8}},
    {"/export/iface/ether1/yearly.json", {IN * 8, OUT * 8}},
    {"/export/queue/guests/daily.json", {UP * 8, DOWN * 8}},
    {"/export/queue/guests/weekly.json", {UP * 8, DOWN * 8}},
    {"/export/queue/guests/monthly.json", {UP * 8, DOWN * 8}},
    {"/export/queue/guests/yearly.json", {UP * 8, DOWN * 8}},
    {"/export/cpu/daily.json", {40}},
    {"/export/cpu/yearly.json", {40}},
    {"/export/ram/weekly.json", {65536}},
};

class ClockFaults : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        StatdConfig config;
        config.report = [this](const std::string& line) { reports.push_back(line); };
        statd = Statd::create(config, std::make_unique<SteadyRouter>(clock->steadyNs()), clock, error);
        ASSERT_TRUE(statd) << error;
    }
    // Base samples every 5 s of steady time for `seconds`.
    void run(long long seconds) {
        for (long long i = 0; i < seconds / 5; ++i) {
            statd->collectOnce();
            clock->advance(5);
        }
    }
    // Every export: the true rate in every entry (within 2 %), times
    // strictly increasing and none after the export's end.
    void expectTrue(const std::string& when, bool everyPeriod = false) {
        SCOPED_TRACE(when);
        UnusedServlet servlet;
        WebHost host(servlet, *statd, nullptr, nullptr);
        for (const Export& e : EXPORTS) {
            SCOPED_TRACE(e.path);
            const HttpAnswer a = host.handle(httpGet(e.path));
            ASSERT_EQ(a.status, 200) << a.body;
            const nlohmann::json j = nlohmann::json::parse(a.body);
            const unsigned long long end = j["end"];
            const auto& samples = j["samples"];
            const bool daily = std::string(e.path).find("daily") != std::string::npos;
            // A monthly or yearly entry needs its first boundary passed.
            if (daily || everyPeriod) {
                ASSERT_FALSE(samples.empty());
            }
            unsigned long long before = 0;
            for (const auto& s : samples) {
                const unsigned long long time = s["time"];
                EXPECT_GT(time, before);
                EXPECT_LE(time, end);
                before = time;
                for (size_t c = 0; c < e.truth.size(); ++c) {
                    const double v = s["values"][c];
                    EXPECT_NEAR(v, e.truth[c], e.truth[c] * 0.02) << "curve " << c << " at " << time;
                }
            }
            // What was collected since the last step shows.
            if (daily) {
                EXPECT_GE(before + 300, end);
            }
        }
    }
    unsigned long long wall() { return (unsigned long long)clock->now(); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(START);
    std::vector<std::string> reports;
    std::unique_ptr<Statd> statd;
};

TEST_F(ClockFaults, EveryExportKeepsTheTrueRateAndItsTimesInOrder) {
    run(6 * 3600);
    expectTrue("steady");
    clock->step(-3600);
    run(600);
    expectTrue("10 min after a step back of an hour");
    run(6 * 3600);
    expectTrue("6 h after a step back of an hour");
    clock->step(86400);
    run(3600);
    expectTrue("an hour after a step forward of a day");
    clock->step(-86400);
    run(600);
    expectTrue("10 min after the step back of that day");
    ASSERT_LT(wall(), Y2038);
    run(Y2038 - (long long)wall() + 6 * 3600);
    expectTrue("6 h past 2038-01-19 03:14:08", true);
    // The newest entries are after the end of signed 32-bit seconds.
    UnusedServlet servlet;
    WebHost host(servlet, *statd, nullptr, nullptr);
    const nlohmann::json j = nlohmann::json::parse(host.handle(httpGet("/export/iface/ether1/daily.json")).body);
    EXPECT_GT((unsigned long long)j["samples"].back()["time"], (unsigned long long)Y2038 + 5 * 3600);
    EXPECT_EQ(std::string(j["end_utc"]).substr(0, 13), "2038-01-19T09");
    // One line for each step, none for 2038.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[0].find("went back by 1 h"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("went forward by 1 d"), std::string::npos) << reports[1];
    EXPECT_NE(reports[2].find("went back by 1 d"), std::string::npos) << reports[2];
}

}  // namespace
