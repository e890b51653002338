// The fleet's usage before a real Prometheus scraping two demo web hosts:
// each target's usage.json at its mount and its rows in /fleet/usage/
// hold the demo's own figures (its /usage/usage.json), read back from
// the cycle gauges of its /metrics.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../integration/http_client.h"
#include "../integration/serve_process.h"
#include "prom_harness.h"
#include "scraped_demos.h"

namespace {

nlohmann::json jsonOf(const HttpResponse& r) {
    if (r.status != 200) return nullptr;
    return nlohmann::json::parse(r.body, nullptr, false);
}

// The cells of the table row of `instance`'s `iface`, each "<td>" to "</td>".
std::vector<std::string> cellsOf(const std::string& page, const std::string& instance, const std::string& iface) {
    std::vector<std::string> cells;
    const size_t at = page.find("<tr data-instance=\"" + instance + "\" data-interface=\"" + iface + "\">");
    if (at == std::string::npos) return cells;
    const size_t end = page.find("</tr>", at);
    for (size_t td = page.find("<td>", at); td < end; td = page.find("<td>", td + 1))
        cells.push_back(page.substr(td, page.find("</td>", td) - td));
    return cells;
}

// The exact value of the first <data> of a cell, or -1.
long long dataValue(const std::string& cell) {
    const size_t at = cell.find("<data value=\"");
    return at == std::string::npos ? -1 : std::stoll(cell.substr(at + 13));
}

// Why the fleet's view of `instance` differs from the demo's own, or "".
std::string differs(const nlohmann::json& own, const nlohmann::json& through, const std::string& table,
                    const std::string& instance) {
    if (own.is_null() || through.is_null()) return "no usage.json";
    if (own["interfaces"].size() != through["interfaces"].size() || own["interfaces"].empty())
        return "interfaces: " + std::to_string(own["interfaces"].size()) + " vs " +
               std::to_string(through["interfaces"].size());
    for (size_t i = 0; i < own["interfaces"].size(); ++i) {
        const nlohmann::json& o = own["interfaces"][i];
        const nlohmann::json& t = through["interfaces"][i];
        const std::string name = o["name"];
        if (t["name"] != o["name"]) return "order: " + name + " vs " + std::string(t["name"]);
        if (t["quotaBytes"] != o["quotaBytes"])
            return name + " quotaBytes: " + o["quotaBytes"].dump() + " vs " + t["quotaBytes"].dump();
        // The projection is of the time it is asked at: the scrape's a few
        // seconds (VictoriaMetrics: its newest second hidden, its parts
        // searchable after a flush) before the demo's own answer.
        const double projected = o["projectedBytes"].get<double>();
        if (std::abs(t["projectedBytes"].get<double>() - projected) > projected * 1e-5)
            return name + " projectedBytes: " + o["projectedBytes"].dump() + " vs " + t["projectedBytes"].dump();
        for (const char* key : {"rxBytes", "txBytes", "p95RxBps", "p95TxBps", "p95MaxBps", "p95SumBps", "intervals"})
            if (t["current"][key] != o["current"][key])
                return name + " " + key + ": " + o["current"][key].dump() + " vs " + t["current"][key].dump();
        const std::vector<std::string> cells = cellsOf(table, instance, name);
        if (cells.size() != 7) return name + ": no row in /fleet/usage/";
        const long long bytes = o["current"]["rxBytes"].get<long long>() + o["current"]["txBytes"].get<long long>();
        if (dataValue(cells[3]) != bytes) return name + " row bytes: " + cells[3] + " vs " + std::to_string(bytes);
        if (std::abs(double(dataValue(cells[5])) - projected) > projected * 1e-5)
            return name + " row projection: " + cells[5];
        const long long p95 = o["current"]["p95MaxBps"].is_null() ? -1 : o["current"]["p95MaxBps"].get<long long>();
        if (dataValue(cells[6]) != p95) return name + " row 95th: " + cells[6];
        if (o["quotaBytes"] != 0 && dataValue(cells[4].substr(cells[4].find(" of "))) != o["quotaBytes"])
            return name + " row quota: " + cells[4];
    }
    return "";
}

// Before Prometheus and before VictoriaMetrics with its defaults.
class FleetUsageOfPrometheus : public ScrapedDemos {};

TEST_P(FleetUsageOfPrometheus, EachTargetsCycleIsTheRoutersOwn) {
    std::string error;
    ServeProcess fleet;
    ASSERT_TRUE(fleet.start({"--service", "prometheus:" + prom.url(), "--no-access-log"}, error)) << error;

    for (const std::string& name : {a, b}) {
        const ServeProcess& own = name == a ? demoA : demoB;
        std::string encoded = name;
        encoded.replace(encoded.find(':'), 1, "%3A");
        // The demo samples every 5 s and Prometheus scrapes every second:
        // compared when the demo's figures were the same before and after
        // the fleet's, and Prometheus has scraped them.
        std::string last = "never compared";
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
             !last.empty() && std::chrono::steady_clock::now() < until;) {
            const nlohmann::json before = jsonOf(httpRequest(own.port(), "GET", "/usage/usage.json"));
            const nlohmann::json through =
                jsonOf(httpRequest(fleet.port(), "GET", "/fleet/" + encoded + "/usage/usage.json"));
            const std::string table = httpRequest(fleet.port(), "GET", "/fleet/usage/").body;
            const nlohmann::json after = jsonOf(httpRequest(own.port(), "GET", "/usage/usage.json"));
            if (before != after) continue;
            last = differs(before, through, table, name);
            if (!last.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        EXPECT_EQ(last, "") << name;
        HttpResponse page = httpRequest(fleet.port(), "GET", "/fleet/" + encoded + "/usage/");
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<a href=\"/fleet/" + encoded + "/graphs/iface/"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, FleetUsageOfPrometheus, testing::Values("Prometheus", "VictoriaMetrics"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
