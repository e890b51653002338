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
// Needs scripts/prometheus; without its binaries the Prometheus rows are
// skipped, saying so.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "prom/client.h"
#include "prom/prom_service.h"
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

}  // namespace

BENCHMARK(BM_PageFleetCold)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageFleetWarm)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageEmbedded)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
