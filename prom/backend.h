// The Prometheus-backed service's own parts (prom/prom_service.h is what
// others use): what one PrometheusService keeps between questions, the
// inventory of an instance (prom/inventory.cpp), its queries and windows
// (prom/queries.cpp), and the answers (prom/prom_service.cpp). Private to
// prom/.
#ifndef STATGRAPH_PROM_BACKEND_H
#define STATGRAPH_PROM_BACKEND_H

#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "prom/client.h"
#include "prom/prom_service.h"
#include "service/result.h"
#include "service/usage.h"

namespace prom {

using Clock = std::chrono::steady_clock;

// Values a sample word pair can carry (bits 62 and 63 are lost).
constexpr double MAX_VALUE = 4611686018427387903.0;
const char NO_TIME_LEFT[] = "no time left within the question's budget";

// A label value inside a PromQL string literal.
std::string quoted(const std::string& v);

struct Deadline {
    Clock::time_point at;
    unsigned int left() const {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        return ms > 0 ? unsigned(ms) : 0;
    }
};

// What the series of the instance say it has, looked up in the index.
struct Inventory {
    Mapping mapping = Mapping::Automatic;
    std::string identity;
    std::vector<std::string> interfaces, queues;  // in natural order
    bool cpu = false, ram = false, hdd = false, volt = false, temp = false;
    // node_exporter's temperature sensors placed on the curves, as
    // (chip, sensor) in curve order.
    std::vector<std::pair<std::string, std::string>> temps;
    Clock::time_point taken;
};

// One period's points of a source, per step: the values of the curves.
struct Window {
    unsigned int curves = 0;
    std::map<long long, std::array<double, 4>> steps;  // NaN where a curve has no value
    std::vector<bool> curveSeen;                       // curve had any series at all
    double reference = NAN;                            // newest total of memory or disk, bytes
    std::vector<std::string> names;                    // the curves' own labels found in the series
};

// A step of a window where every curve that has a series holds a value.
using Sample = std::pair<long long, std::array<unsigned long long, 4>>;

inline bool usable(double v) { return std::isfinite(v) && v >= 0 && v <= MAX_VALUE; }
inline unsigned long long toWord(double v) { return (unsigned long long)std::llround(v); }

// The samples of a window: steps where every curve that has a series
// holds a value; curves without any series read 0, as the service
// answers for a sensor it never had.
std::vector<Sample> samples(const Window& w);

// The cycle gauges of /metrics (server/metrics.cpp) that the Usage
// question reads, and the newest of them of each interface.
extern const char USAGE_GAUGES[];
struct UsageGauges {
    double rx = NAN, tx = NAN, projected = NAN, quota = NAN, intervals = NAN;
    double p95[4] = {NAN, NAN, NAN, NAN};  // rx, tx, max, sum; bytes per second
};
// By interface; `newest`: the time of the newest value.
std::map<std::string, UsageGauges> usageGauges(const QueryResult& r, long long& newest);
// The report of one interface from its gauges.
InterfaceUsage usageOf(const std::string& name, const UsageGauges& g);

// Whether the questions are answered, for the log's news and problem().
enum class Health { Unknown, Answering, Failing };

// What one PrometheusService keeps between its questions.
struct ServiceState {
    std::shared_ptr<PromClient> client;
    std::string instance;
    std::string job;
    ServiceOptions options;

    mutable std::mutex lock;  // guards what follows
    Inventory inventory;
    bool haveInventory = false;
    Mapping found = Mapping::Automatic;
    Health health = Health::Unknown;
    std::string lastError;

    // The label matchers of every query: the instance, and the job.
    std::string sel() const {
        return "instance=" + quoted(instance) + (job.empty() ? std::string() : ",job=" + quoted(job));
    }

    long long now() const {
        if (options.now) return options.now();
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // How a question went: a change between answering and failing is news.
    void settle(const Failure* failure);
    // The inventory, from the memo when it is young enough.
    Result<Inventory> inventoryOf(const Deadline& d);
    // One period's window of a source (no samples where the mapping has no
    // series for it).
    Result<Window> window(const Inventory& inv, unsigned int kind, const std::string& name, unsigned int period,
                          const Deadline& d) const;
};

}  // namespace prom

#endif
