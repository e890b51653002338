// The fleet before a real Prometheus: two demo web hosts scraped every
// second, `statgraph serve --service prometheus:URL` in front of it. The
// list shows what Prometheus's own `up` says (state and the time of the
// last scrape), its retention notice comes from Prometheus's runtime
// information, and each mount is the plug-in answering for its instance.
// (A target that is down: tests/integration/fleet_http_test.cpp.)
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../integration/http_client.h"
#include "../integration/serve_process.h"
#include "prom_harness.h"
#include "scraped_demos.h"

namespace {

// The row of `instance` in the fleet page, from its link to the end of
// the row.
std::string rowOf(const std::string& page, const std::string& encoded) {
    const size_t at = page.find("<a href=\"/fleet/" + encoded + "/graphs/\">");
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("</tr>", at) - at);
}

// "<title>..." of a page, as the plug-in writes it.
std::string titleOf(const std::string& page) {
    const size_t at = page.find("<title>");
    return at == std::string::npos ? "" : page.substr(at, page.find("</title>", at) - at);
}

// The same test before each engine that speaks the HTTP API: Prometheus,
// and VictoriaMetrics with its defaults (its newest 30 s hidden from
// queries, answers cached, no status paths: the retention from its own
// metrics).
class FleetOfPrometheus : public ScrapedDemos {};

TEST_P(FleetOfPrometheus, ListsEachTargetAndGraphsItAtItsMount) {
    std::string error;
    // `up` at the whole second before now (the client's question) holds
    // a target first scraped within that second only a second later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ServeProcess fleet;
    ASSERT_TRUE(fleet.start({"--service", "prometheus:" + prom.url(), "--no-access-log"}, error)) << error;

    auto encode = [](std::string name) { return name.replace(name.find(':'), 1, "%3A"); };
    HttpResponse page = httpRequest(fleet.port(), "GET", "/fleet/");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("Prometheus keeps only 30 days of data (retention 30d): monthly and yearly graphs show "
                             "only the last 30 days."),
              std::string::npos)
        << page.body;
    const auto now = std::chrono::system_clock::now();
    for (const std::string& name : {a, b}) {
        const std::string encoded = encode(name);
        const std::string row = rowOf(page.body, encoded);
        EXPECT_NE(row.find("<td>statgraph</td><td>up</td><td>"), std::string::npos) << row;
        // Scraped every second: the last scrape is this minute or the one before.
        char minute[32];
        for (int back : {0, 60}) {
            const time_t t = std::chrono::system_clock::to_time_t(now) - back;
            struct tm tm;
            gmtime_r(&t, &tm);
            strftime(minute, sizeof minute, "%Y-%m-%d %H:%M", &tm);
            if (row.find(minute) != std::string::npos) break;
        }
        EXPECT_NE(row.find(minute), std::string::npos) << row;
        // The key figures from the same Prometheus, for every row at once:
        // the demo's CPU and memory in per cent and its busiest interface
        // (whose rate the demo exports from its second sample on; the list
        // is kept a few seconds).
        std::string figures = row;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
             figures.find("<td>-</td>") != std::string::npos && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            figures = rowOf(httpRequest(fleet.port(), "GET", "/fleet/").body, encoded);
        }
        EXPECT_EQ(figures.find("<td>-</td>"), std::string::npos) << figures;
        EXPECT_NE(figures.find(" %</td><td>"), std::string::npos) << figures;
        EXPECT_NE(figures.find("bit/s</td>"), std::string::npos) << figures;
        // Named as the router names itself.
        EXPECT_NE(figures.find("</a> <small class=\"name\">"), std::string::npos) << figures;

        // The mount: the plug-in for that instance, named as it names itself.
        const std::string mount = "/fleet/" + encoded + "/graphs";
        const ServeProcess& direct = name == a ? demoA : demoB;
        HttpResponse own = httpRequest(direct.port(), "GET", "/graphs/cpu/");
        HttpResponse through = httpRequest(fleet.port(), "GET", mount + "/cpu/");
        ASSERT_EQ(through.status, 200);
        EXPECT_EQ(titleOf(through.body), titleOf(own.body));
        EXPECT_NE(through.body.find("<a href=\"" + mount + "/\">Main page</a>"), std::string::npos) << through.body;
        HttpResponse image = httpRequest(fleet.port(), "GET", mount + "/cpu/daily.gif");
        EXPECT_EQ(image.header("Content-Type"), "image/gif");
    }
    // Two instances: /graphs/ points to the list.
    EXPECT_NE(httpRequest(fleet.port(), "GET", "/graphs/").body.find("<a href=\"/fleet/\">"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, FleetOfPrometheus, testing::Values("Prometheus", "VictoriaMetrics"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
