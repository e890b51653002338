// PrometheusService: the statistics service of ONE machine whose metrics
// Prometheus holds, answering the plug-in's questions as statd would for
// that machine: the identity, the interface and queue lists, the Params
// and Data replies of every source kind and period (the 18 commands), and
// the web host's Current and Usage questions, all from PromQL over the
// HTTP API.
//
// Mapping: which metric names the machine's series carry.
// - Statgraph: a statgraph web host's /metrics (statgraph_cpu_load_ratio,
//   statgraph_interface_receive_bytes_total{interface=...}, ...); queues,
//   voltages and temperatures as it exports them.
// - NodeExporter: node_exporter's standard names (node_uname_info,
//   node_network_receive_bytes_total{device=...}, node_cpu_seconds_total,
//   node_memory_MemAvailable_bytes, node_filesystem_*{mountpoint="/"},
//   node_hwmon_temp_celsius); no queues, no voltages.
// - Automatic: Statgraph when the instance has statgraph_router_info,
//   else NodeExporter; decided at the first question that finds either and
//   kept (asked again while neither is found).
//
// Usage: one instant query of the newest cycle gauges that a statgraph web
// host exports (statgraph_interface_cycle_bytes, _p95_bytes_per_second,
// _p95_intervals, _cycle_projected_bytes, _quota_bytes): the current
// cycle's bytes, 95th percentiles (whole bit/s again), their interval
// count, projection and quota. The cycle's dates and zone, the committed
// rate, the days and the earlier cycles are not exported: left out (no
// dates, start day 0, the previous cycle not recorded). An instance
// without these series has no interfaces to report.
//
// Periods and their queries: each Data and Params reply asks query_range
// over the period's window (384 steps ending at the newest whole step) at
// its step: daily 300 s, weekly 1800 s, monthly 7200 s, yearly 86400 s.
// Gauges are avg_over_time over the step, counters rate() over the step
// (bit/s), so wraps and resets are Prometheus's own. A step without a
// value is left out of the samples (a gap, drawn as missing samples),
// never sent as zero; NaN and infinite values are gaps too. The tables
// (maximum, average, current) are taken from the same points as the
// graph. Values are converted to the units statd answers in: percent for
// CPU, KiB for memory and disk, bit/s for traffic, mV and m°C for
// voltages and temperatures.
//
// Cost: one page asks at most one range query per period and curve set
// (the Params reply asks the four periods, the graphs then find them in
// the client's memo), plus one instant query for the identity and one per
// Info list; the lists and the mapping are kept for `listMs` (default
// 10 s).
//
// Failures: a question has `budgetMs` at most (default 5000 ms, never more
// than the time-out it is given) for all its queries together; when
// Prometheus is down, slow or refuses, the reply is a message without
// fields, as a dead socket service gives (the page shows NO ACCESS, the
// image "- Data type error"). A change between answering and failing is
// reported on stderr once, with the error text. A series missing for a
// granted source answers its Params with empty statistics and its Data
// with no samples; an interface or queue the instance does not have is
// "invalid id" (-2).
//
// Threads: ask() is safe from any number of threads at once.
#ifndef STATGRAPH_PROM_PROM_SERVICE_H
#define STATGRAPH_PROM_PROM_SERVICE_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/service.h"
#include "prom/client.h"

namespace prom {

struct ServiceState;

enum class Mapping { Automatic, Statgraph, NodeExporter };

// "auto", "statgraph", "node" (node_exporter); false for anything else.
bool parseMapping(const std::string& text, Mapping& out);
const char* mappingName(Mapping m);

struct ServiceOptions {
    Mapping mapping = Mapping::Automatic;
    unsigned int budgetMs = 5000;
    unsigned int listMs = 10000;
    // Seconds since 1970 now; the real clock when empty (tests fix it).
    std::function<long long()> now;
};

class PrometheusService : public StatsService {
public:
    // `job`, when not empty, narrows every query to that job's series of
    // the instance: one instance label may be scraped by several jobs.
    PrometheusService(std::shared_ptr<PromClient> client, std::string instance, ServiceOptions options = {},
                      std::string job = "");
    ~PrometheusService() override;

    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override;

    const std::string& instance() const { return instance_; }
    // The mapping in use: the forced one, or what Automatic found so far
    // (Automatic while it found neither).
    Mapping mapping() const;
    // Why its last question failed, while the questions fail; "" while
    // they are answered (or none was asked yet).
    std::string problem() const;

private:
    const std::string instance_;
    std::unique_ptr<ServiceState> impl_;
};

}  // namespace prom

#endif
