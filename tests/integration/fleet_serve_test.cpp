// `statgraph serve --service prometheus:URL` before a stand-in of
// Prometheus's HTTP API (fake_prometheus.h): the fleet's list and
// retention notice as the real client reads them, instance names that
// reach PromQL only as quoted label values, and a Prometheus that is gone
// or hangs. (A real Prometheus: tests/prom.)
#include <signal.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_prometheus.h"
#include "http_client.h"
#include "serve_process.h"

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const double SCRAPED = 1766573471.25;  // 2025-12-24 10:51:11 UTC

class FleetServe : public ::testing::Test {
protected:
    void SetUp() override {
        prometheus = std::make_unique<FakePrometheus>();
        ASSERT_NE(prometheus->port(), 0u);
        prometheus->set({{"10.0.0.1:9100", "node", 1, SCRAPED}, {"x\"}or{", "statgraph", 0, SCRAPED - 60}}, "15d");
    }
    void start(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--service", "prometheus:" + prometheus->url(), "--no-access-log"};
        args.insert(args.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(serve.start(args, error)) << error;
    }
    HttpResponse get(const std::string& target) {
        HttpResponse r = httpRequest(serve.port(), "GET", target);
        EXPECT_TRUE(r.ok) << target << ": " << r.error;
        return r;
    }
    std::unique_ptr<FakePrometheus> prometheus;
    ServeProcess serve;
};

TEST_F(FleetServe, ListsWhatUpShowsWithTheRetentionNotice) {
    start();
    HttpResponse r = get("/fleet/");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<p class=\"notice\"><strong>Prometheus keeps only 15 days of data (retention 15d): "
                          "monthly and yearly graphs show only the last 15 days."),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<tr><td><a href=\"/fleet/10.0.0.1%3A9100/graphs/\">10.0.0.1:9100</a></td><td>node</td>"
                          "<td>up</td><td>2025-12-24 10:51:11 UTC</td><td>"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<tr><td><a href=\"/fleet/x%22%7Dor%7B/graphs/\">x&quot;}or{</a></td><td>statgraph</td>"
                          "<td><span class=\"down\">down since before "),
              std::string::npos)
        << r.body;
    // Two instances: /graphs/ points to the fleet.
    EXPECT_NE(get("/graphs/").body.find("<a href=\"/fleet/\">"), std::string::npos);
}

// A name with a quote and braces reaches Prometheus only inside quoted,
// escaped label values; the path's encoded form never does.
TEST_F(FleetServe, InstanceNamesReachPromQLOnlyAsQuotedValues) {
    start();
    HttpResponse r = get("/fleet/x%22%7Dor%7B/graphs/cpu/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    bool named = false;
    for (const std::string& q : prometheus->asked()) {
        if (q == "up" || q == "timestamp(up)" || q[0] == '/') continue;
        EXPECT_EQ(q.find("%22"), std::string::npos) << q;
        const size_t at = q.find("instance=");
        if (at == std::string::npos) continue;
        named = true;
        // Narrowed to the target's job as well: one instance label may be
        // scraped by several jobs, each with series of its own.
        const std::string quoted = "instance=\"x\\\"}or{\",job=\"statgraph\"";
        EXPECT_EQ(q.compare(at, quoted.size(), quoted), 0) << q;
    }
    EXPECT_TRUE(named) << "no query named the instance";
    EXPECT_EQ(get("/fleet/x%22/graphs/cpu/").status, 404);
}

// The usage page and usage.json of a target, from the cycle gauges it
// exports as Prometheus holds them: the figures as the router's own (p95
// bytes per second to the thousandth back to whole bits per second), what
// the gauges leave out left out, a target without them "no interfaces",
// and the fleet policy as for its graphs.
TEST_F(FleetServe, UsageOfATargetFromItsCycleGauges) {
    const std::string router = "10.0.0.2:8080";
    prometheus->set({{"10.0.0.1:9100", "node", 1, SCRAPED}, {router, "statgraph", 1, SCRAPED}}, "15d");
    auto gauge = [&](const char* name, const char* iface, const char* direction, double v) {
        FakePrometheus::Gauge g{
            {{"__name__", name}, {"instance", router}, {"job", "statgraph"}, {"interface", iface}}, v, SCRAPED};
        if (direction) g.labels.emplace_back("direction", direction);
        return g;
    };
    prometheus->setGauges({
        gauge("statgraph_interface_cycle_bytes", "ether10", "rx", 7),
        gauge("statgraph_interface_cycle_bytes", "ether10", "tx", 8),
        gauge("statgraph_interface_p95_intervals", "ether10", nullptr, 0),
        gauge("statgraph_interface_cycle_projected_bytes", "ether10", nullptr, 20),
        gauge("statgraph_interface_cycle_bytes", "ether2", "rx", 5000000000),
        gauge("statgraph_interface_cycle_bytes", "ether2", "tx", 123456789),
        gauge("statgraph_interface_p95_intervals", "ether2", nullptr, 288),
        gauge("statgraph_interface_p95_bytes_per_second", "ether2", "rx", 1000.125),
        gauge("statgraph_interface_p95_bytes_per_second", "ether2", "tx", 125),
        gauge("statgraph_interface_p95_bytes_per_second", "ether2", "max", 1000.125),
        gauge("statgraph_interface_p95_bytes_per_second", "ether2", "sum", 1125.125),
        gauge("statgraph_interface_cycle_projected_bytes", "ether2", nullptr, 12000000000),
        gauge("statgraph_interface_quota_bytes", "ether2", nullptr, 10000000000),
    });
    const std::string file = serve.dir() + "/fleet.json";
    writeFile(file, R"({"requesters": {"0": {"instances": ["10.0.0.2:8080", "10.0.0.1:9100"]}}})");
    start({"--fleet-policy", file});
    const std::string mount = "/fleet/10.0.0.2%3A8080";
    HttpResponse redirect = get(mount + "/usage");
    EXPECT_EQ(redirect.status, 303);
    EXPECT_EQ(redirect.header("Location"), mount + "/usage/");

    HttpResponse page = get(mount + "/usage/");
    ASSERT_EQ(page.status, 200) << page.body;
    const std::string& b = page.body;
    // In the service's order, ether2 before ether10.
    EXPECT_LT(b.find("data-interface=\"ether2\""), b.find("data-interface=\"ether10\""));
    for (const char* part :
         {"<data data-k=\"current.rxBytes\" value=\"5000000000\">", "<data data-k=\"current.p95RxBps\" value=\"8001\">",
          "<data data-k=\"current.p95SumBps\" value=\"9001\">", "<data data-k=\"quotaBytes\" value=\"10000000000\">",
          "<strong class=\"warn\">At this rate the quota runs out</strong>",
          "<a href=\"/fleet/10.0.0.2%3A8080/graphs/iface/ether2/\">",
          "<a href=\"/fleet/10.0.0.2%3A8080/graphs/\">All graphs</a>", "no whole interval",
          "Its dates, zone, committed rate and days are not among its metrics", "2025-12-24 10:51 UTC"})
        EXPECT_NE(b.find(part), std::string::npos) << part;
    // Nothing the gauges do not carry is said as if known.
    for (const char* part : {"No committed rate", "No days counted", "A cycle starts on day", "Previous"})
        EXPECT_EQ(b.find(part), std::string::npos) << part;

    HttpResponse json = get(mount + "/usage/usage.json");
    ASSERT_EQ(json.status, 200);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    const nlohmann::json j = nlohmann::json::parse(json.body);
    ASSERT_EQ(j["interfaces"].size(), 2u);
    const nlohmann::json& e2 = j["interfaces"][0];
    EXPECT_EQ(e2["name"], "ether2");
    EXPECT_EQ(e2["quotaBytes"], 10000000000ull);
    EXPECT_EQ(e2["projectedBytes"], 12000000000ull);
    EXPECT_EQ(e2["current"]["txBytes"], 123456789);
    EXPECT_EQ(e2["current"]["p95MaxBps"], 8001);
    EXPECT_EQ(e2["current"]["intervals"], 288);
    EXPECT_EQ(e2["previous"]["rxBytes"], nullptr);
    EXPECT_EQ(j["interfaces"][1]["current"]["p95RxBps"], nullptr);
    EXPECT_EQ(j["now"], 1766573471);

    // node_exporter exports no cycle: no interfaces, as a service without usage.
    HttpResponse node = get("/fleet/10.0.0.1%3A9100/usage/");
    EXPECT_EQ(node.status, 200);
    EXPECT_NE(node.body.find("No interfaces to show"), std::string::npos);
    EXPECT_EQ(get("/fleet/10.0.0.1%3A9100/usage/usage.json").body, "{\"now\":0,\"interfaces\":[]}\n");
    EXPECT_EQ(get("/fleet/10.0.0.3%3A8080/usage/").status, 404);
    EXPECT_EQ(get(mount + "/usage/other").status, 404);

    // A requester that may not see the router: the same 404 as an unknown one.
    writeFile(file, R"({"requesters": {"0": {"instances": ["10.0.0.1:9100"]}}})");
    ASSERT_EQ(kill(serve.pid(), SIGHUP), 0);
    EXPECT_TRUE(serve.waitForErr("statgraph: reloaded")) << serve.err();
    HttpResponse hidden = get(mount + "/usage/");
    EXPECT_EQ(hidden.status, 404);
    EXPECT_EQ(hidden.body, get("/fleet/10.0.0.3%3A8080/usage/").body);
    EXPECT_EQ(get(mount + "/usage/usage.json").status, 404);
}

// /usage/ of the pinned instance is its usage from the gauges, with the
// plug-in's /graphs/ as its links.
TEST_F(FleetServe, UsageOfThePinnedInstance) {
    prometheus->setGauges({{{{"__name__", "statgraph_interface_cycle_bytes"},
                             {"instance", "10.0.0.1:9100"},
                             {"job", "node"},
                             {"interface", "eth0"},
                             {"direction", "rx"}},
                            42,
                            SCRAPED},
                           {{{"__name__", "statgraph_interface_cycle_bytes"},
                             {"instance", "10.0.0.1:9100"},
                             {"job", "node"},
                             {"interface", "eth0"},
                             {"direction", "tx"}},
                            58,
                            SCRAPED}});
    start({"--instance", "10.0.0.1:9100"});
    HttpResponse page = get("/usage/");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("<data data-k=\"current.totalBytes\" value=\"100\">"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<a href=\"/graphs/iface/eth0/\">"), std::string::npos);
    EXPECT_NE(page.body.find("not among its metrics"), std::string::npos);
    EXPECT_NE(get("/usage/usage.json").body.find("\"name\":\"eth0\""), std::string::npos);
}

TEST_F(FleetServe, PrometheusGone) {
    // Nothing listens at its port any more: the web host starts all the
    // same and says so on every page of the fleet.
    const std::string url = prometheus->url();
    prometheus.reset();
    std::string error;
    ASSERT_TRUE(serve.start({"--service", "prometheus:" + url, "--no-access-log"}, error)) << error;
    for (const char* target : {"/fleet/", "/fleet/10.0.0.1%3A9100/graphs/", "/graphs/"}) {
        HttpResponse r = get(target);
        EXPECT_EQ(r.status, 503) << target;
        EXPECT_NE(r.body.find("Prometheus does not answer at the moment"), std::string::npos) << r.body;
    }
}

TEST_F(FleetServe, HangingPrometheusGetsTheDownPageNotAHang) {
    prometheus->answer(false);
    start();
    HttpResponse r = get("/fleet/");
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("Prometheus does not answer at the moment"), std::string::npos) << r.body;
}

TEST_F(FleetServe, PolicyFileIsCheckedAtStart) {
    const std::string file = serve.dir() + "/fleet.json";
    writeFile(file, "{\"requesters\": {\n \"0\": {\"instances\": [\"10.0.0.1:9100\"], \"jobs\": []}}}");
    std::string out, err;
    EXPECT_EQ(runStatgraph({"serve", "--listen", "127.0.0.1:0", "--service", "prometheus:" + prometheus->url(),
                            "--fleet-policy", file},
                           &out, &err),
              1);
    EXPECT_NE(err.find("fleet policy " + file + ": line 2, column 40: unknown key \"jobs\" in requesters.0"),
              std::string::npos)
        << err;
    EXPECT_EQ(runStatgraph({"serve", "--fleet-policy", file}, &out, &err), 2);
    EXPECT_NE(err.find("apply only with --service prometheus:URL"), std::string::npos) << err;
    // A good one: requester 0 (no login) sees only what it names.
    writeFile(file, R"({"requesters": {"0": {"instances": ["10.0.0.1:9100"]}}})");
    start({"--fleet-policy", file});
    HttpResponse r = get("/fleet/");
    EXPECT_NE(r.body.find("10.0.0.1%3A9100"), std::string::npos);
    EXPECT_EQ(r.body.find("x%22"), std::string::npos) << r.body;
    EXPECT_EQ(get("/fleet/x%22%7Dor%7B/graphs/").status, 404);
    // It may see exactly one of the instances, but /graphs/ shows the one
    // instance only when Prometheus knows one: here it points to the fleet.
    EXPECT_NE(get("/graphs/").body.find("<a href=\"/fleet/\">"), std::string::npos);
}

// SIGHUP reads the fleet policy again: the next request is held to the
// narrowed one; a policy with an error is refused and the last one stays.
TEST_F(FleetServe, AReloadReadsTheFleetPolicyAgain) {
    const std::string file = serve.dir() + "/fleet.json";
    writeFile(file, R"({"requesters": {"0": {"instances": ["*"]}}})");
    start({"--fleet-policy", file});
    EXPECT_EQ(get("/fleet/x%22%7Dor%7B/graphs/").status, 200);
    auto reload = [&](const std::string& line) {
        const std::string before = serve.err();
        ASSERT_EQ(kill(serve.pid(), SIGHUP), 0);
        EXPECT_TRUE(serve.waitForErr(line)) << serve.err();
        EXPECT_EQ(count(serve.err(), "statgraph: reloaded"), count(before, "statgraph: reloaded") + 1);
    };
    writeFile(file, R"({"requesters": {"0": {"instances": ["10.0.0.1:9100"]}}})");
    reload("statgraph: reloaded: the fleet policy " + file);
    EXPECT_EQ(get("/fleet/x%22%7Dor%7B/graphs/").status, 404);
    EXPECT_EQ(get("/fleet/10.0.0.1%3A9100/graphs/").status, 200);
    writeFile(file, R"({"requesters": {"0": {"instances": "*"}}})");
    reload("reload: refused, the running settings stay: fleet policy " + file);
    EXPECT_EQ(get("/fleet/x%22%7Dor%7B/graphs/").status, 404) << "the narrowed policy stays";
    EXPECT_EQ(serve.stop(), 0);
}

}  // namespace
