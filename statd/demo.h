// The demo router: a synthetic machine with every kind of source (CPU,
// memory, disk, four voltages, three temperatures, several interfaces, one
// of them above 2^31 bit/s, and two queues), so a new user sees full
// graphs at once.
//
// Every value is a smooth function of time (daily and weekly cycles and a
// little deterministic noise); the traffic counters are the exact integrals
// of their rates, so the generated history and the live readings agree.
// generateDemoHistory fills each ring's window up to `now`, continuing
// after whatever a restored demo snapshot already holds.
//
// Threads: DemoReadings belongs to the collecting loop; generateDemoHistory
// runs under the service's lock.
#ifndef STATGRAPH_STATD_DEMO_H
#define STATGRAPH_STATD_DEMO_H

#include <memory>

#include "statd/history.h"
#include "statd/readings.h"

namespace statd {

constexpr unsigned int DEMO_DEFAULT_INTERFACES = 4;
constexpr unsigned int DEMO_MAX_INTERFACES = 256;
constexpr char DEMO_IDENTITY[] = "demo-router";

// The readings of the demo router at `now`; `interfaces` is clamped to
// 1..DEMO_MAX_INTERFACES.
void demoReadings(long long now, unsigned int interfaces, Readings& out);
std::unique_ptr<ReadingSource> makeDemoReadings(unsigned int interfaces);
// `now` maps the boundaries' wall seconds to steady time.
void generateDemoHistory(History& history, const Moment& now, unsigned int interfaces);
inline void generateDemoHistory(History& history, long long now, unsigned int interfaces) {
    generateDemoHistory(history, momentAt(now), interfaces);
}

// Usage of the demo's interfaces: 5-minute spans of their exact bytes from
// the start of the previous billing cycle (all the service keeps; after
// what a restored snapshot holds) up to `now`, so both cycles have their
// day rows and percentiles at once; and, unless a restored track has
// them, the ten cycles before as earlier cycles (a year in all) with their
// totals from two readings of the counters each, and no percentiles.
void generateDemoUsage(History& history, long long now, unsigned int interfaces);
// The demo's usage settings: a quota and a committed rate on ether1, a
// cycle from the 15th in Europe/Berlin on ether2, from the 31st in
// Asia/Kathmandu on wlan1 (UTC where the system has no zone files).
UsageConfig demoUsageConfig();
// The bytes demo interface `i` counted in and out up to second t.
void demoInterfaceBytes(unsigned int i, long long t, unsigned long long& in, unsigned long long& out);

}  // namespace statd

#endif
