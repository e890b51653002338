// `statgraph serve --service prometheus:URL` before a stand-in of
// Prometheus's HTTP API (fake_prometheus.h): the fleet's list and
// retention notice as the real client reads them, instance names that
// reach PromQL only as quoted label values, and a Prometheus that is gone
// or hangs. (A real Prometheus: tests/prom.)
#include <signal.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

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
                          "<td>up</td><td>2025-12-24 10:51:11 UTC</td></tr>"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<tr><td><a href=\"/fleet/x%22%7Dor%7B/graphs/\">x&quot;}or{</a></td><td>statgraph</td>"
                          "<td>down</td><td>2025-12-24 10:50:11 UTC</td></tr>"),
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
        const std::string quoted = "instance=\"x\\\"}or{\"";
        EXPECT_EQ(q.compare(at, quoted.size(), quoted), 0) << q;
    }
    EXPECT_TRUE(named) << "no query named the instance";
    EXPECT_EQ(get("/fleet/x%22/graphs/cpu/").status, 404);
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
