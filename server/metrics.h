// /metrics: the present values of every source the requester may see, in
// the Prometheus text exposition format (version 0.0.4, which OpenMetrics
// parsers read too), one target per router.
//
// Questions, all with the requester's requesterId: the identity, the four
// Info questions that the main page asks (which resources, sensors,
// interfaces and queues the requester may see), and the Current question
// (CMD_CURRENT) of each source they offer, and one usage question
// (CMD_USAGE) for the current billing cycle of every interface. A source refused meanwhile, or
// not part of the service's newest base sample (gone, or not read yet), is
// left out rather than shown with old values.
//
// Families (base units; each with HELP and TYPE):
//   statgraph_router_info{router}                       gauge 1
//   statgraph_cpu_load_ratio                            gauge 0..1
//   statgraph_memory_used_bytes, _size_bytes            gauge
//   statgraph_disk_used_bytes, _size_bytes              gauge
//   statgraph_voltage_volts{curve,sensor}               gauge
//   statgraph_temperature_celsius{curve,sensor}         gauge
//   statgraph_interface_{receive,transmit}_bytes_per_second{interface}  gauge
//   statgraph_interface_{receive,transmit}_bytes_total{interface}       counter
//   statgraph_interface_cycle_bytes{interface,direction="rx"|"tx"}      gauge
//   statgraph_interface_p95_bytes_per_second{interface,direction="rx"|"tx"|"max"|"sum"}  gauge
//   statgraph_interface_cycle_projected_bytes{interface}                gauge
//   statgraph_interface_quota_bytes{interface}        gauge, only with a quota
//   statgraph_queue_{upload,download}_bytes_per_second{queue}           gauge
//   statgraph_queue_{upload,download}_bytes_total{queue}                counter
//   statgraph_login_hashes_total   counter, with a users file: the password
//                                  hashes its logins cost (added by the web host)
// The usage families are those of the current billing cycle (the 95th
// percentile in bytes per second, as the rates: promtool refuses bits).
// The rates are those of the newest base interval; the counters are the
// raw ones of the kernel, never rebased here, so Prometheus sees their
// resets as they happen. A service that answers none of the questions gives
// 503, so the scrape shows the target down.
//
// Threads: a pure function of its arguments and the service's answers.
#ifndef STATGRAPH_SERVER_METRICS_H
#define STATGRAPH_SERVER_METRICS_H

#include <string>

#include "host/servlet.h"
#include "server/vocabulary.h"

namespace webhost {

constexpr const char METRICS_PATH[] = "/metrics";
constexpr const char METRICS_CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";

// A scrape asks one question per source; all of them together get at most
// `budgetMs` (each question its own time-out within that). A service too
// slow for it gives 503 rather than an exposition with sources missing.
constexpr unsigned int METRICS_BUDGET_MS = 10000;  // Prometheus's default scrape time-out

HttpAnswer metricsAnswer(Context& ctx, unsigned int requesterId, unsigned int budgetMs = METRICS_BUDGET_MS);

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped; bytes that are not UTF-8 become
// U+FFFD (the format is UTF-8, and one bad name must not fail the scrape).
std::string labelValue(const std::string& text);

// v / divisor in decimal, exact to three places, without trailing zeros
// ("0.45", "12", "1.125"); divisor one of 1, 8, 100, 1000.
std::string decimalText(unsigned long long v, unsigned int divisor);

}  // namespace webhost

#endif
