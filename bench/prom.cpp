// The Prometheus-backed service's cost: the questions of one interface
// page (its Params question and its four graphs' Data questions, each
// request after the identity, as the plug-in asks them) for a fleet of 1,
// 10 and 100 demo instances that a real Prometheus on loopback holds (the
// interface's counters, CPU and identity of each, written through the
// remote-write receiver: a year at the demo's history resolution), and
// the same ten questions answered by the embedded statistics service of
// one demo router in this process.
//
//   BM_PageFleetCold/N   a page of each instance in turn, every one with
//                        an empty memo (a new client): what a first view
//                        costs; queries_per_page is what reached
//                        Prometheus
//   BM_PageFleetWarm/N   the same pages again within the memo's 5 s
//   BM_PageEmbedded      the same ten questions to the embedded service
//
// And the list of a fleet of 100, 1000 and 5000 synthetic routers (14
// series each, every twentieth down, written through the remote-write
// receiver), through the web host's Fleet and the same client:
//
//   BM_FleetListCold/N   /fleet/ with the list asked afresh each time
//                        (two instant queries) and a new client; `bytes`
//                        is the page
//   BM_FleetListWarm/N   /fleet/ from the kept list (the next 5 s)
//   BM_FleetUsage/N      /fleet/usage/, the list kept, the usage query
//                        asked afresh each time (it is never kept): one
//                        row per router (its cycle_bytes and quota), to
//                        set beside BM_FleetListWarm's page of the same
//                        routers
//   BM_FleetListRefresh/N 1000 refreshes of the list with one client:
//                        this process's RSS after 10 and after 1000
//                        (rss_10_mib, rss_1000_mib); the row fails when
//                        the second is over 10 % above the first
//
// Needs scripts/prometheus; without its binaries the Prometheus rows are
// skipped, saying so.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "prom/client.h"
#include "prom/prom_service.h"
#include "server/fleet.h"
#include "server/fleet_engine.h"
#include "service/fields.h"
#include "service/periods.h"
#include "service/requests.h"
#include "statd/embedded.h"
#include "tests/prom/prom_harness.h"

namespace {

long long wallNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One Prometheus per fleet size, started at the first use.
struct Fleet {
    std::unique_ptr<PromServer> server;
    std::vector<std::string> instances;
    long long end = 0;
    std::string error;
};

Fleet& fleet(int size) {
    static std::map<int, Fleet> fleets;
    Fleet& f = fleets[size];
    if (f.server || !f.error.empty()) return f;
    std::string prometheus, promtool, node;
    if (!findPrometheusBinaries(prometheus, promtool, node, f.error)) return f;
    f.end = wallNow() - wallNow() % 300;
    for (int i = 0; i < size; ++i) f.instances.push_back("router" + std::to_string(i) + ":8080");
    // The page's series of each instance only: its identity, CPU (for the
    // look-up) and the interface's two counters.
    std::vector<TimeSeries> history;
    for (TimeSeries& ts : demoHistory(f.instances, f.end)) {
        std::string name, iface;
        for (const auto& [k, v] : ts.labels) {
            if (k == "__name__") name = v;
            if (k == "interface") iface = v;
        }
        if (name == "statgraph_router_info" || name == "statgraph_cpu_load_ratio" || iface == "ether1")
            history.push_back(std::move(ts));
    }
    f.server = std::make_unique<PromServer>();
    if (!f.server->start(prometheus, {}, history, "400d", f.error)) f.server.reset();
    return f;
}

// The ten questions of an interface page and its graphs.
void askPage(StatsService& s) {
    const SourceKind& iface = *findSource("iface");
    s.ask(identityQuestion(), 6000);
    benchmark::DoNotOptimize(s.ask(paramsQuestion(iface, 0, "ether1"), 6000));
    for (unsigned int p = 1; p <= 4; ++p) {
        s.ask(identityQuestion(), 6000);
        vorn::message data = s.ask(dataQuestion(iface, 0, "ether1", p), 6000);
        if (data.get(fld::SAMPLE_COUNT, 0) == 0) std::fprintf(stderr, "bench_prom: a graph without samples\n");
        benchmark::DoNotOptimize(data);
    }
}

void pages(benchmark::State& state, bool cold) {
    Fleet& f = fleet(int(state.range(0)));
    if (!f.server) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::string error;
    prom::ServiceOptions o;
    const long long now = f.end + 1;
    o.now = [now] { return now; };
    std::shared_ptr<prom::PromClient> warm = prom::PromClient::create(f.server->url(), error);
    std::map<std::string, std::unique_ptr<prom::PrometheusService>> warmServices;
    if (!cold)
        for (const std::string& i : f.instances) {
            warmServices[i] = std::make_unique<prom::PrometheusService>(warm, i, o);
            askPage(*warmServices[i]);
        }
    unsigned long long queries = 0, pagesAsked = 0;
    size_t next = 0;
    for (auto _ : state) {
        const std::string& instance = f.instances[next++ % f.instances.size()];
        if (cold) {
            std::shared_ptr<prom::PromClient> client = prom::PromClient::create(f.server->url(), error);
            prom::PrometheusService service(client, instance, o);
            askPage(service);
            queries += client->queriesSent();
        } else {
            const unsigned long long before = warm->queriesSent();
            askPage(*warmServices[instance]);
            queries += warm->queriesSent() - before;
        }
        ++pagesAsked;
    }
    state.counters["queries_per_page"] = double(queries) / double(pagesAsked);
    state.counters["instances"] = double(f.instances.size());
}

void BM_PageFleetCold(benchmark::State& state) { pages(state, true); }
void BM_PageFleetWarm(benchmark::State& state) { pages(state, false); }

void BM_PageEmbedded(benchmark::State& state) {
    char dir[] = "/tmp/sgbenchprom-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no scratch directory");
        return;
    }
    statd::StatdOptions o;
    o.demo = true;
    o.stateDir = dir;
    std::string error;
    std::unique_ptr<StatsService> s = statd::startEmbeddedService(o, error);
    if (!s) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) askPage(*s);
    state.counters["queries_per_page"] = 0;
    s.reset();
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (system(rm.c_str()) != 0) {
    }
}

// A fleet of `size` synthetic routers: up and 13 other series each, a few
// minutes of samples, every twentieth router down.
Fleet& routers(int size) {
    static std::map<int, Fleet> fleets;
    Fleet& f = fleets[size];
    if (f.server || !f.error.empty()) return f;
    std::string prometheus, promtool, node;
    if (!findPrometheusBinaries(prometheus, promtool, node, f.error)) return f;
    const long long now = wallNow();
    std::vector<TimeSeries> history;
    static const char* const GAUGES[] = {
        "statgraph_cpu_load_ratio",  "statgraph_memory_used_bytes",     "statgraph_memory_size_bytes",
        "statgraph_disk_used_bytes", "statgraph_disk_size_bytes",       "statgraph_temperature_celsius",
        "statgraph_voltage_volts",   "statgraph_interface_cycle_bytes", "statgraph_interface_quota_bytes"};
    static const char* const RATES[] = {"statgraph_interface_receive_bytes_per_second",
                                        "statgraph_interface_transmit_bytes_per_second"};
    static const char* const COUNTERS[] = {"statgraph_interface_receive_bytes_total",
                                           "statgraph_interface_transmit_bytes_total"};
    for (int i = 0; i < size; ++i) {
        const std::string instance = "router" + std::to_string(i) + ".example:8080";
        f.instances.push_back(instance);
        auto series = [&](const char* name, std::vector<std::pair<std::string, std::string>> extra, double base) {
            TimeSeries ts;
            ts.labels = {{"__name__", name}, {"instance", instance}, {"job", "statgraph"}};
            for (auto& e : extra) ts.labels.push_back(e);
            for (long long t = now - 270; t <= now - 30; t += 30) ts.samples.push_back({t, base + double(t % 97)});
            history.push_back(std::move(ts));
        };
        TimeSeries up;
        up.labels = {{"__name__", "up"}, {"instance", instance}, {"job", "statgraph"}};
        for (long long t = now - 270; t <= now - 30; t += 30) up.samples.push_back({t, i % 20 == 7 ? 0.0 : 1.0});
        history.push_back(std::move(up));
        for (const char* g : GAUGES) series(g, {}, 1000 + i);
        for (const char* r : RATES) series(r, {{"interface", "ether1"}}, 125000 + i);
        for (const char* c : COUNTERS) series(c, {{"interface", "ether1"}}, 1e9 + i);
    }
    f.server = std::make_unique<PromServer>();
    if (!f.server->start(prometheus, {}, history, "400d", f.error)) f.server.reset();
    return f;
}

long rssKiB() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    fclose(f);
    return kib;
}

void fleetList(benchmark::State& state, int mode) {
    Fleet& f = routers(int(state.range(0)));
    if (!f.server) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::string error;
    size_t bytes = 0;
    if (mode == 0) {  // cold
        for (auto _ : state) {
            std::shared_ptr<prom::PromClient> client = prom::PromClient::create(f.server->url(), error);
            webhost::PromEngine engine(client, prom::ServiceOptions());
            webhost::Fleet fleet(engine, webhost::FleetPolicy(), webhost::Fleet::Keep{0, 0});
            bytes = fleet.route("/fleet/", 0).page.body.size();
        }
    } else if (mode == 1) {  // warm
        std::shared_ptr<prom::PromClient> client = prom::PromClient::create(f.server->url(), error);
        webhost::PromEngine engine(client, prom::ServiceOptions());
        webhost::Fleet fleet(engine, webhost::FleetPolicy());
        fleet.route("/fleet/", 0);
        for (auto _ : state) bytes = fleet.route("/fleet/", 0).page.body.size();
    } else if (mode == 3) {  // the fleet's usage
        std::shared_ptr<prom::PromClient> client = prom::PromClient::create(f.server->url(), error);
        webhost::PromEngine engine(client, prom::ServiceOptions());
        webhost::Fleet fleet(engine, webhost::FleetPolicy());
        fleet.route("/fleet/", 0);
        for (auto _ : state) {
            const webhost::HttpAnswer a = fleet.route("/fleet/usage/", 0).page;
            if (a.status != 200) state.SkipWithError("the usage page did not answer 200");
            bytes = a.body.size();
        }
    } else {  // 1000 refreshes
        std::shared_ptr<prom::PromClient> client = prom::PromClient::create(f.server->url(), error);
        webhost::PromEngine engine(client, prom::ServiceOptions());
        webhost::Fleet fleet(engine, webhost::FleetPolicy(), webhost::Fleet::Keep{0, 0});
        long after10 = 0, after1000 = 0;
        for (auto _ : state) {
            for (int i = 1; i <= 1000; ++i) {
                bytes = fleet.route("/fleet/", 0).page.body.size();
                if (i == 10) after10 = rssKiB();
            }
            after1000 = rssKiB();
        }
        state.counters["rss_10_mib"] = double(after10) / 1024;
        state.counters["rss_1000_mib"] = double(after1000) / 1024;
        state.counters["memo_mib"] = double(client->memoBytes()) / (1 << 20);
        if (after1000 > after10 * 11 / 10) state.SkipWithError("RSS grew more than 10 % over 1000 refreshes");
    }
    state.counters["bytes"] = double(bytes);
    state.counters["instances"] = double(f.instances.size());
}

void BM_FleetListCold(benchmark::State& state) { fleetList(state, 0); }
void BM_FleetListWarm(benchmark::State& state) { fleetList(state, 1); }
void BM_FleetListRefresh(benchmark::State& state) { fleetList(state, 2); }
void BM_FleetUsage(benchmark::State& state) { fleetList(state, 3); }

}  // namespace

BENCHMARK(BM_FleetListCold)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FleetListWarm)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FleetUsage)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FleetListRefresh)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_PageFleetCold)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageFleetWarm)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageEmbedded)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
