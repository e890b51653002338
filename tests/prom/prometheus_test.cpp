// The Prometheus-backed service against a real Prometheus: two demo web
// hosts and a node_exporter scraped every second, the demo's year of
// history backfilled before it starts (promtool), and each instance
// graphed through `statgraph serve --service prometheus:URL --instance I`
// beside what the same instance shows directly.
//
// What must agree, and how closely (the test prints the table):
// - daily gauges (CPU, memory, disk, voltages, temperatures): the same
//   samples, so the same tables and the same pixels. Prometheus holds one
//   value per 300 s step there, the one the demo's history keeps, and
//   avg_over_time of one value is that value.
// - traffic in every period: the counters are there five times a step,
//   at its ends among them. Prometheus 2 takes both ends of a range, so
//   rate() measures exactly what the demo measures (within 1 bit/s);
//   an engine that leaves out the range's start extrapolates from the
//   step's first sample inside it, over 4/5 of the step: the bound is
//   1 %, which these smooth rates keep either way.
// - gauges of the weekly, monthly and yearly windows: the demo's history
//   keeps the value at the middle of each interval, while Prometheus
//   averages what it holds in the step. Where it holds one value per step
//   (each period's own part of the year) that is the same value; in the
//   newest part of the window, where it holds the finer history of a
//   shorter period (weekly 64 of 384 steps, monthly 96, yearly 32), the
//   mean of a step lies anywhere within the curve's range, against the
//   one value the demo took at the middle (at noon UTC every day, for the
//   yearly graph). So maxima and current values agree within the range
//   of the curve (in the window or in the daily one, whichever is
//   larger), averages within that range times the share of those steps
//   (plus 1 for rounding).
//
// With live data alone a test of a few seconds would see no whole step;
// with the backfill it sees 384 of each period. A comparison is made
// only while no 300 s boundary passes between the start of the demo
// hosts and the end of the test (the test waits up to 30 s for
// that), since both sides then hold the same windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "../integration/http_client.h"
#include "../integration/serve_process.h"
#include "prom/client.h"
#include "prom/prom_service.h"
#include "prom_harness.h"
#include "scraped_demos.h"
#include "service/fields.h"
#include "service/requests.h"
#include "support/gif_decode.h"

namespace {

long long wallNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The spans of the periods, newest first.
const long long SPANS[4] = {115200, 691200, 2764800, 33177600};

struct Stats {
    unsigned long long max = 0, average = 0, current = 0;
};

// The samples of an export, per curve; and their times.
struct Export {
    bool ok = false;
    std::vector<long long> times;
    std::vector<std::vector<unsigned long long>> curves;
    Stats stats(size_t c) const {
        Stats s;
        if (c >= curves.size() || curves[c].empty()) return s;
        unsigned long long sum = 0;
        for (unsigned long long v : curves[c]) {
            s.max = std::max(s.max, v);
            sum += v;
        }
        s.average = (sum + curves[c].size() / 2) / curves[c].size();
        s.current = curves[c].back();
        return s;
    }
    unsigned long long range(size_t c) const {
        if (c >= curves.size() || curves[c].empty()) return 0;
        const auto [lo, hi] = std::minmax_element(curves[c].begin(), curves[c].end());
        return *hi - *lo;
    }
    // The share of the samples newer than `from`.
    double shareAfter(long long from) const {
        size_t n = 0;
        for (long long t : times) n += t > from;
        return times.empty() ? 0 : double(n) / double(times.size());
    }
};

Export exportOf(unsigned int port, const std::string& path) {
    Export e;
    HttpResponse r = httpRequest(port, "GET", "/export/" + path + ".json");
    if (!r.ok || r.status != 200) return e;
    nlohmann::json doc = nlohmann::json::parse(r.body, nullptr, false);
    if (doc.is_discarded()) return e;
    e.curves.resize(doc["curves"].size());
    for (const auto& s : doc["samples"]) {
        e.times.push_back(s["time"].get<long long>());
        for (size_t c = 0; c < e.curves.size(); ++c) e.curves[c].push_back(s["values"][c].get<unsigned long long>());
    }
    e.ok = true;
    return e;
}

const char* const PERIOD_NAMES[4] = {"daily", "weekly", "monthly", "yearly"};

bool within(unsigned long long a, unsigned long long b, double relative, double absolute) {
    const double d = std::fabs(double(a) - double(b));
    return d <= absolute || d <= relative * std::max(double(a), double(b));
}

class PrometheusFleet : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!findPrometheusBinaries(prometheus_, promtool_, nodeExporter_, why)) GTEST_SKIP() << why;
        // Both sides must hold the same windows: start early in a 300 s step.
        if (wallNow() % 300 > 270) std::this_thread::sleep_for(std::chrono::seconds(301 - wallNow() % 300));
        start_ = wallNow();
        end_ = start_ - start_ % 300;
        std::string error;
        for (ServeProcess* d : {&demoA_, &demoB_}) ASSERT_TRUE(startDemo(*d, error)) << error;
        ASSERT_TRUE(startNodeExporter(node_, nodeExporter_, prom_.dir() + "/node.log", nodePort_));
        a_ = targetOf(demoA_);
        b_ = targetOf(demoB_);
        node_name_ = "127.0.0.1:" + std::to_string(nodePort_);
        ASSERT_TRUE(prom_.start(prometheus_, {{"statgraph", {a_, b_}}, {"node", {node_name_}}},
                                demoHistory({a_, b_}, end_), "400d", error))
            << error;
        ASSERT_TRUE(prom_.waitUp(3, 20000, error)) << error;
    }

    // A web host that graphs `instance` through Prometheus.
    void serveThrough(ServeProcess& p, const std::string& instance) {
        std::string error;
        ASSERT_TRUE(
            p.start({"--service", "prometheus:" + prom_.url(), "--instance", instance, "--no-access-log"}, error))
            << error;
    }

    bool sameWindows() const { return wallNow() - wallNow() % 300 == end_; }

    std::string prometheus_, promtool_, nodeExporter_;
    long long start_ = 0, end_ = 0;
    ServeProcess demoA_, demoB_;
    Child node_;
    unsigned int nodePort_ = 0;
    std::string a_, b_, node_name_;
    PromServer prom_;
};

TEST_F(PrometheusFleet, DemoThroughPrometheusAgreesWithTheDemoItself) {
    ServeProcess viaA, viaB;
    serveThrough(viaA, a_);
    serveThrough(viaB, b_);
    struct Source {
        const char* path;
        bool traffic;
    } const sources[] = {
        {"cpu", false},  {"ram", false},         {"hdd", false},       {"volt", false},
        {"temp", false}, {"iface/ether1", true}, {"iface/sfp1", true}, {"queue/office", true},
    };
    std::printf("%-14s %-8s %5s %16s %16s %16s %16s %16s %16s\n", "source", "period", "curve", "direct max", "prom max",
                "direct avg", "prom avg", "direct cur", "prom cur");
    for (auto [direct, via] : {std::pair<ServeProcess*, ServeProcess*>{&demoA_, &viaA}, {&demoB_, &viaB}}) {
        for (const Source& s : sources) {
            Export daily;
            for (int p = 0; p < 4; ++p) {
                const std::string path = std::string(s.path) + "/" + PERIOD_NAMES[p];
                const Export d = exportOf(direct->port(), path), v = exportOf(via->port(), path);
                ASSERT_TRUE(d.ok && v.ok) << path;
                if (p == 0) daily = d;
                ASSERT_EQ(d.curves.size(), v.curves.size()) << path;
                // The same steps; the demo's window and the query's end alike.
                EXPECT_EQ(d.times, v.times) << path;
                for (size_t c = 0; c < d.curves.size(); ++c) {
                    const Stats x = d.stats(c), y = v.stats(c);
                    if (direct == &demoA_)
                        std::printf("%-14s %-8s %5zu %16llu %16llu %16llu %16llu %16llu %16llu\n", s.path,
                                    PERIOD_NAMES[p], c, x.max, y.max, x.average, y.average, x.current, y.current);
                    if (!s.traffic && p == 0) {
                        EXPECT_EQ(d.curves[c], v.curves[c]) << path << " curve " << c;
                        continue;
                    }
                    if (s.traffic) {
                        EXPECT_TRUE(within(x.average, y.average, 0.01, 1)) << path << " " << c;
                        EXPECT_TRUE(within(x.max, y.max, 0.01, 1)) << path << " " << c;
                        EXPECT_TRUE(within(x.current, y.current, 0.01, 1)) << path << " " << c;
                        continue;
                    }
                    const double range = double(std::max(d.range(c), daily.range(c)));
                    const double finer = d.shareAfter(end_ - SPANS[p - 1]);
                    EXPECT_TRUE(within(x.average, y.average, 0, finer * range + 1)) << path << " " << c;
                    EXPECT_TRUE(within(x.max, y.max, 0, range)) << path << " " << c;
                    EXPECT_TRUE(within(x.current, y.current, 0, range)) << path << " " << c;
                }
            }
        }
        // Pixels, where the values are the same: the daily gauges. The two
        // answers must be drawn for the same end time, so the direct image
        // is asked before and after.
        for (const char* g : {"cpu", "ram", "hdd", "volt", "temp"}) {
            const std::string path = std::string("/graphs/") + g + "/daily.gif";
            bool same = false;
            for (int attempt = 0; attempt < 3 && !same; ++attempt) {
                const DecodedGif before = decodeGif(httpRequest(direct->port(), "GET", path).body);
                const DecodedGif through = decodeGif(httpRequest(via->port(), "GET", path).body);
                const DecodedGif after = decodeGif(httpRequest(direct->port(), "GET", path).body);
                ASSERT_TRUE(before.ok && through.ok && after.ok) << path;
                if (before.pixels != after.pixels) continue;  // a column moved on between them
                EXPECT_EQ(through.width, 500);
                EXPECT_EQ(through.palette, before.palette) << path;
                EXPECT_TRUE(through.pixels == before.pixels) << path;
                same = true;
            }
            EXPECT_TRUE(same) << path;
        }
    }
    ASSERT_TRUE(sameWindows()) << "a 300 s boundary passed during the comparison";
}

}  // namespace
