#include "prom/prom_service.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "daemon/log.h"
#include "service/fields.h"
#include "service/front.h"
#include "service/names.h"
#include "service/periods.h"
#include "service/result.h"
#include "service/sources.h"
#include "service/two_slot.h"
#include "service/u128.h"
#include "service/usage.h"

namespace prom {

bool parseMapping(const std::string& text, Mapping& out) {
    if (text == "auto")
        out = Mapping::Automatic;
    else if (text == "statgraph")
        out = Mapping::Statgraph;
    else if (text == "node")
        out = Mapping::NodeExporter;
    else
        return false;
    return true;
}

const char* mappingName(Mapping m) {
    switch (m) {
    case Mapping::Statgraph: return "statgraph";
    case Mapping::NodeExporter: return "node";
    case Mapping::Automatic: break;
    }
    return "auto";
}

// ---- What the back-end keeps and shares ----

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

// ---- Inventory ----

void ServiceState::settle(const Failure* failure) {
    std::lock_guard<std::mutex> g(lock);
    const Health h = failure ? Health::Failing : Health::Answering;
    if (failure) lastError = failure->why;
    if (h == health) return;
    const bool first = health == Health::Unknown;
    health = h;
    // The first answer is no news; a first failure is.
    if (!failure && first) return;
    if (!failure)
        ops::notice("statgraph: Prometheus answers again for " + instance);
    else
        ops::warning("statgraph: Prometheus fails for " + instance + ": " + failure->why);
}

Result<Inventory> ServiceState::inventoryOf(const Deadline& d) {
    {
        std::lock_guard<std::mutex> g(lock);
        if (haveInventory && Clock::now() - inventory.taken < std::chrono::milliseconds(options.listMs))
            return inventory;
    }
    static const char* const NAMES =
        "statgraph_router_info|statgraph_cpu_load_ratio|statgraph_memory_used_bytes|statgraph_disk_used_bytes|"
        "statgraph_voltage_volts|statgraph_temperature_celsius|statgraph_interface_receive_bytes_total|"
        "statgraph_queue_upload_bytes_total|node_uname_info|node_memory_MemAvailable_bytes|"
        "node_filesystem_size_bytes|node_network_receive_bytes_total|node_hwmon_temp_celsius|"
        "node_cpu_seconds_total";
    const long long t = now();
    // Whole minutes, so questions close together share the look-up.
    const long long end = t - t % 60 + 60;
    const long long yearSpan = PERIODS[PERIOD_YEARLY - 1].span;
    QueryResult r = client->series({"{" + sel() + ",__name__=~\"" + NAMES + "\"}"}, end - yearSpan, end, d.left());
    if (!r.ok) return Failure{r.error};
    Inventory inv;
    bool statgraph = false, node = false;
    std::set<std::string> ifaces, queues, nodeIfaces;
    std::set<std::pair<std::string, std::string>> temps;
    std::set<std::string> identities, nodenames;
    for (const Series& s : r.series) {
        auto get = [&s](const char* k) {
            auto it = s.labels.find(k);
            return it == s.labels.end() ? std::string() : it->second;
        };
        const std::string name = get("__name__");
        if (name == "statgraph_router_info")
            statgraph = true, identities.insert(get("router"));
        else if (name == "statgraph_interface_receive_bytes_total")
            ifaces.insert(get("interface"));
        else if (name == "statgraph_queue_upload_bytes_total")
            queues.insert(get("queue"));
        else if (name == "node_uname_info")
            node = true, nodenames.insert(get("nodename"));
        else if (name == "node_network_receive_bytes_total")
            nodeIfaces.insert(get("device"));
        else if (name == "node_hwmon_temp_celsius")
            temps.insert({get("chip"), get("sensor")});
        if (name.rfind("node_", 0) == 0) node = true;
        if (name.rfind("statgraph_", 0) == 0) statgraph = true;
    }
    Mapping m = options.mapping;
    if (m == Mapping::Automatic) m = statgraph ? Mapping::Statgraph : node ? Mapping::NodeExporter : m;
    inv.mapping = m;
    auto has = [&r](const char* metric) {
        for (const Series& s : r.series) {
            auto it = s.labels.find("__name__");
            if (it != s.labels.end() && it->second == metric) return true;
        }
        return false;
    };
    if (m == Mapping::Statgraph) {
        inv.identity = identities.empty() ? instance : *identities.rbegin();
        inv.interfaces.assign(ifaces.begin(), ifaces.end());
        inv.queues.assign(queues.begin(), queues.end());
        inv.cpu = has("statgraph_cpu_load_ratio");
        inv.ram = has("statgraph_memory_used_bytes");
        inv.hdd = has("statgraph_disk_used_bytes");
        inv.volt = has("statgraph_voltage_volts");
        inv.temp = has("statgraph_temperature_celsius");
    } else if (m == Mapping::NodeExporter) {
        inv.identity = nodenames.empty() ? instance : *nodenames.rbegin();
        inv.interfaces.assign(nodeIfaces.begin(), nodeIfaces.end());
        inv.cpu = has("node_cpu_seconds_total");
        inv.ram = has("node_memory_MemAvailable_bytes");
        inv.hdd = has("node_filesystem_size_bytes");
        inv.temp = !temps.empty();
        for (const auto& t : temps)
            if (inv.temps.size() < 3) inv.temps.push_back(t);
    } else {
        inv.identity = instance;
    }
    std::sort(inv.interfaces.begin(), inv.interfaces.end(), naturalLess);
    std::sort(inv.queues.begin(), inv.queues.end(), naturalLess);
    // Identity text is shown raw by the service; only the first of
    // several (a renamed router) is taken, by the newest series.
    if (identities.size() > 1 && m == Mapping::Statgraph) {
        QueryResult newest = client->query("statgraph_router_info{" + sel() + "}", end, d.left());
        if (newest.ok && !newest.series.empty()) {
            auto it = newest.series.front().labels.find("router");
            if (it != newest.series.front().labels.end()) inv.identity = it->second;
        }
    }
    inv.taken = Clock::now();
    std::lock_guard<std::mutex> g(lock);
    inventory = inv;
    haveInventory = true;
    if (m != Mapping::Automatic) found = m;
    return inv;
}

// ---- Queries ----

// A label value inside a PromQL string literal.
std::string quoted(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

namespace {

// The curve label of statgraph's sensor families, by curve.
const char* const VOLT_CURVES[4] = {"core", "3.3v", "5v", "12v"};
const char* const TEMP_CURVES[3] = {"system", "cpu", "board"};

std::string label(const std::string& expr, const char* curve) {
    return "label_replace(" + expr + ", \"sg_curve\", \"" + curve + "\", \"\", \"\")";
}

// The PromQL of one source over one step, for the series of `I` (the
// label matchers). Series carry sg_curve (the curve index or "ref", the
// total of memory or disk) except the sensors, which are placed by their
// own labels.
std::string promql(const std::string& I, const Inventory& inv, unsigned int kind, const std::string& name,
                   unsigned int step) {
    const std::string S = "[" + std::to_string(step) + "s]";
    if (inv.mapping == Mapping::NodeExporter) {
        const std::string dev = I + ",device=" + quoted(name);
        const std::string root = I + ",mountpoint=\"/\"";
        switch (kind) {
        case SOURCE_IFACE:
            return label("rate(node_network_receive_bytes_total{" + dev + "}" + S + ") * 8", "0") + " or " +
                   label("rate(node_network_transmit_bytes_total{" + dev + "}" + S + ") * 8", "1");
        case SOURCE_CPU:
            return label("100 * (1 - sum(rate(node_cpu_seconds_total{" + I + ",mode=~\"idle|iowait\"}" + S +
                             ")) / sum(rate(node_cpu_seconds_total{" + I + "}" + S + ")))",
                         "0");
        case SOURCE_RAM:
            return label("(max(avg_over_time(node_memory_MemTotal_bytes{" + I + "}" + S +
                             ")) - max(avg_over_time(node_memory_MemAvailable_bytes{" + I + "}" + S + "))) / 1024",
                         "0") +
                   " or " + label("max(avg_over_time(node_memory_MemTotal_bytes{" + I + "}" + S + "))", "ref");
        case SOURCE_HDD:
            return label("(max(avg_over_time(node_filesystem_size_bytes{" + root + "}" + S +
                             ")) - max(avg_over_time(node_filesystem_free_bytes{" + root + "}" + S + "))) / 1024",
                         "0") +
                   " or " + label("max(avg_over_time(node_filesystem_size_bytes{" + root + "}" + S + "))", "ref");
        case SOURCE_TEMP: return "avg_over_time(node_hwmon_temp_celsius{" + I + "}" + S + ") * 1000";
        default: return "";
        }
    }
    const std::string iface = I + ",interface=" + quoted(name);
    const std::string queue = I + ",queue=" + quoted(name);
    switch (kind) {
    case SOURCE_QUEUE:
        return label("rate(statgraph_queue_upload_bytes_total{" + queue + "}" + S + ") * 8", "0") + " or " +
               label("rate(statgraph_queue_download_bytes_total{" + queue + "}" + S + ") * 8", "1");
    case SOURCE_IFACE:
        return label("rate(statgraph_interface_receive_bytes_total{" + iface + "}" + S + ") * 8", "0") + " or " +
               label("rate(statgraph_interface_transmit_bytes_total{" + iface + "}" + S + ") * 8", "1");
    case SOURCE_CPU: return label("avg_over_time(statgraph_cpu_load_ratio{" + I + "}" + S + ") * 100", "0");
    case SOURCE_RAM:
        return label("avg_over_time(statgraph_memory_used_bytes{" + I + "}" + S + ") / 1024", "0") + " or " +
               label("avg_over_time(statgraph_memory_size_bytes{" + I + "}" + S + ")", "ref");
    case SOURCE_HDD:
        return label("avg_over_time(statgraph_disk_used_bytes{" + I + "}" + S + ") / 1024", "0") + " or " +
               label("avg_over_time(statgraph_disk_size_bytes{" + I + "}" + S + ")", "ref");
    case SOURCE_VOLT: return "avg_over_time(statgraph_voltage_volts{" + I + "}" + S + ") * 1000";
    case SOURCE_TEMP: return "avg_over_time(statgraph_temperature_celsius{" + I + "}" + S + ") * 1000";
    default: return "";
    }
}

// The curve a series stands for, -2 for the reference, -1 for none.
int curveOf(const Inventory& inv, unsigned int kind, const Series& s, std::string& legend) {
    auto get = [&s](const char* k) {
        auto it = s.labels.find(k);
        return it == s.labels.end() ? std::string() : it->second;
    };
    const std::string c = get("sg_curve");
    if (c == "ref") return -2;
    if (!c.empty()) return c[0] - '0';
    if (inv.mapping == Mapping::NodeExporter) {
        for (size_t i = 0; i < inv.temps.size(); ++i)
            if (inv.temps[i] == std::make_pair(get("chip"), get("sensor"))) {
                legend = get("chip") + " " + get("sensor");
                return int(i);
            }
        return -1;
    }
    const char* const* names = kind == SOURCE_VOLT ? VOLT_CURVES : TEMP_CURVES;
    const int count = kind == SOURCE_VOLT ? 4 : 3;
    for (int i = 0; i < count; ++i)
        if (get("curve") == names[i]) {
            legend = get("sensor");
            return i;
        }
    return -1;
}

}  // namespace

Result<Window> ServiceState::window(const Inventory& inv, unsigned int kind, const std::string& name,
                                    unsigned int period, const Deadline& d) const {
    Window w;
    w.curves = findSourceKind(kind)->curves;
    w.curveSeen.assign(w.curves, false);
    w.names.assign(w.curves, "");
    const unsigned int step = findPeriodId(period)->step;
    const long long t = now();
    const long long end = t - ((t % step) + step) % step;
    const long long start = end - (PERIOD_STEPS - 1) * step;
    const std::string q = promql(sel(), inv, kind, name, step);
    if (q.empty()) return w;  // nothing this mapping offers: no samples
    if (d.left() == 0) return Failure{NO_TIME_LEFT};
    QueryResult r = client->queryRange(q, start, end, step, d.left());
    if (!r.ok) return Failure{r.error};
    double refTime = -1;
    for (const Series& s : r.series) {
        std::string legend;
        const int c = curveOf(inv, kind, s, legend);
        if (c == -2) {
            for (const Point& p : s.points)
                if (p.time > refTime && usable(p.value)) refTime = p.time, w.reference = p.value;
            continue;
        }
        if (c < 0 || c >= int(w.curves) || w.curveSeen[c]) continue;  // a second series for a curve: the first
        w.curveSeen[c] = true;
        if (!legend.empty()) w.names[c] = legend;
        for (const Point& p : s.points) {
            const long long at = std::llround(p.time);
            auto it = w.steps.find(at);
            if (it == w.steps.end()) {
                std::array<double, 4> blank;
                blank.fill(NAN);
                it = w.steps.emplace(at, blank).first;
            }
            it->second[c] = p.value;
        }
    }
    return w;
}

std::vector<Sample> samples(const Window& w) {
    std::vector<Sample> out;
    for (const auto& [time, values] : w.steps) {
        std::array<unsigned long long, 4> v{0, 0, 0, 0};
        bool whole = time > 0 && time <= 0xFFFFFFFFLL;
        for (unsigned int c = 0; c < w.curves && whole; ++c) {
            if (!w.curveSeen[c]) continue;
            if (!usable(values[c]))
                whole = false;
            else
                v[c] = toWord(values[c]);
        }
        if (whole) out.push_back({time, v});
    }
    return out;
}

const char USAGE_GAUGES[] =
    "statgraph_interface_(cycle_bytes|p95_bytes_per_second|p95_intervals|cycle_projected_bytes|quota_bytes)";

std::map<std::string, UsageGauges> usageGauges(const QueryResult& r, long long& newest) {
    std::map<std::string, UsageGauges> out;
    newest = 0;
    for (const Series& s : r.series) {
        if (s.points.empty()) continue;
        auto get = [&s](const char* k) {
            auto it = s.labels.find(k);
            return it == s.labels.end() ? std::string() : it->second;
        };
        const std::string metric = get("__name__"), direction = get("direction");
        const Point& p = s.points.back();
        if (!usable(p.value)) continue;
        UsageGauges& g = out[get("interface")];
        newest = std::max(newest, (long long)std::floor(p.time));
        if (metric == "statgraph_interface_cycle_bytes") {
            if (direction == "rx") g.rx = p.value;
            if (direction == "tx") g.tx = p.value;
        } else if (metric == "statgraph_interface_p95_bytes_per_second") {
            const char* const DIRECTIONS[4] = {"rx", "tx", "max", "sum"};
            for (int k = 0; k < 4; ++k)
                if (direction == DIRECTIONS[k]) g.p95[k] = p.value;
        } else if (metric == "statgraph_interface_p95_intervals") {
            g.intervals = p.value;
        } else if (metric == "statgraph_interface_cycle_projected_bytes") {
            g.projected = p.value;
        } else if (metric == "statgraph_interface_quota_bytes") {
            g.quota = p.value;
        }
    }
    return out;
}

InterfaceUsage usageOf(const std::string& name, const UsageGauges& g) {
    InterfaceUsage u;
    u.name = name;
    u.zone.clear();  // not exported
    u.startDay = 0;  // not exported: 0 is no day
    auto bytes = [](double v) { return usable(v) ? toWord(v) : 0ull; };
    u.quotaBytes = bytes(g.quota);
    u.projectedBytes = bytes(g.projected);
    u.current.recorded = usable(g.rx) && usable(g.tx);
    u.current.rxBytes = u.current.recorded ? bytes(g.rx) : 0;
    u.current.txBytes = u.current.recorded ? bytes(g.tx) : 0;
    u.current.intervals = usable(g.intervals) ? unsigned(std::min(g.intervals, 4294967295.0) + 0.5) : 0;
    // Exported as bytes per second to the thousandth of whole bits per
    // second: eight times it, rounded, is the service's figure again.
    double* const p95[4] = {&u.current.p95RxBps, &u.current.p95TxBps, &u.current.p95MaxBps, &u.current.p95SumBps};
    for (int k = 0; k < 4; ++k) *p95[k] = u.current.intervals && usable(g.p95[k]) ? std::round(g.p95[k] * 8) : 0;
    u.previous.recorded = false;
    return u;
}

// ---- Answers ----

namespace {

// The back-end of one question: the service's state and the question's
// deadline (all its queries together).
class Answers : public front::Backend {
public:
    Answers(ServiceState& state, Deadline d) : s_(state), d_(d) {}

    Result<std::string> identity(const front::Question&) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        return inv->identity;
    }

    Result<front::Listing> info(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        front::Listing listing;
        if (!q.source->named) {
            const bool any =
                q.source->infoCommand == CMD_CPUMEM_INFO ? inv->cpu || inv->ram || inv->hdd : inv->volt || inv->temp;
            listing.offered = q.known && any;
        } else if (q.known) {
            listing.names = q.source->kind == SOURCE_QUEUE ? inv->queues : inv->interfaces;
        }
        return listing;
    }

    Result<front::ParamsFacts> params(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        const unsigned int kind = q.source->kind, curves = q.source->curves;
        front::ParamsFacts f;
        f.status = statusOf(*inv, q);
        if (f.status != STATUS_GRANTED) return f;
        Window w[5];
        for (unsigned int p = 1; p <= 4; ++p) {
            Result<Window> got = s_.window(*inv, kind, q.name, p, d_);
            if (!got) return got.failure();
            w[p] = std::move(*got);
        }
        // The newest step with a value, in the finest period that has one.
        long long update = 0;
        for (unsigned int p = 1; p <= 4 && update == 0; ++p) {
            const auto s = samples(w[p]);
            if (!s.empty()) update = s.back().first;
        }
        f.updateTime = unsigned(update);
        f.curveNames = front::curveNames(*q.source, w[1].names.data(), w[1].names.size());
        f.reference = referenceKiB(w[1]);
        // The metrics carry no limits or networks: unlimited, any (the
        // facts' defaults).
        for (unsigned int p = 1; p <= 4; ++p) {
            const auto s = samples(w[p]);
            front::PeriodStats& t = f.stats[p - 1];
            t.max.assign(curves, 0);
            t.average.assign(curves, 0);
            t.current.assign(curves, 0);
            for (unsigned int c = 0; c < curves; ++c) {
                u128 sum = 0;
                for (const auto& [time, v] : s) {
                    t.max[c] = std::max(t.max[c], v[c]);
                    sum += v[c];
                }
                if (!s.empty()) {
                    t.average[c] = (unsigned long long)((sum + s.size() / 2) / s.size());
                    t.current[c] = s.back().second[c];
                }
            }
        }
        return f;
    }

    Result<front::DataFacts> data(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        front::DataFacts f;
        f.status = statusOf(*inv, q);
        if (f.status == STATUS_GRANTED && !findPeriodId(q.period)) f.status = STATUS_INVALID_TIME;
        if (f.status != STATUS_GRANTED) return f;
        Result<Window> w = s_.window(*inv, q.source->kind, q.name, q.period, d_);
        if (!w) return w.failure();
        const auto s = samples(*w);
        const unsigned int m = q.source->curves;
        f.samples.reserve(s.size() * (m + 1));
        for (const auto& [time, v] : s) {
            bool two = false;
            for (unsigned int c = 0; c < m; ++c) two = two || v[c] >= 0x80000000ull;
            unsigned int first[4], second[4];
            for (unsigned int c = 0; c < m; ++c) {
                if (v[c] >= 0x80000000ull)
                    splitDoubleValue(v[c], first[c], second[c]);
                else
                    first[c] = unsigned(v[c]), second[c] = 0;
            }
            f.samples.push_back(unsigned(time));
            for (unsigned int c = 0; c < m; ++c) f.samples.push_back(first[c]);
            if (!two) continue;
            f.samples.push_back(unsigned(time));
            for (unsigned int c = 0; c < m; ++c) f.samples.push_back(second[c]);
        }
        f.count = unsigned(s.size());
        f.endTime = s_.now();
        f.reference = referenceKiB(*w);
        return f;
    }

    // The newest values: the last whole step of the daily window.
    Result<front::CurrentFacts> current(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        front::CurrentFacts f;
        f.status = statusOf(*inv, q);
        if (f.status != STATUS_GRANTED) return f;
        Result<Window> w = s_.window(*inv, q.source->kind, q.name, PERIOD_DAILY, d_);
        if (!w) return w.failure();
        f.curveNames = front::curveNames(*q.source, w->names.data(), w->names.size());
        if (usable(w->reference)) f.total = (unsigned long long)(w->reference / 1024);
        if (w->steps.empty()) return f;
        const auto& [time, values] = *w->steps.rbegin();
        f.fresh = true;
        f.time = unsigned(std::clamp(time, 0LL, 0xFFFFFFFFLL));
        for (unsigned int c = 0; c < q.source->curves; ++c) {
            const bool has = usable(values[c]);
            f.values.push_back(has ? toWord(values[c]) : 0);
            f.present.push_back(has ? 1 : 0);
        }
        return f;
    }

    // The Usage question from the newest values of the cycle gauges that a
    // statgraph web host exports (one instant query at the engine's now).
    // What they do not carry (the cycle's dates and zone, the committed
    // rate, the days, the cycles before) is left out of the report: no
    // dates, no days, the previous cycle not recorded.
    Result<front::UsageFacts> usage(const front::Question& q) override {
        front::UsageFacts f;
        if (!q.known) {
            f.status = STATUS_NO_ACCESS;
            return f;
        }
        const std::string& name = q.name;
        if (d_.left() == 0) return Failure{NO_TIME_LEFT};
        QueryResult r = s_.client->query("{" + s_.sel() + ",__name__=~\"" + USAGE_GAUGES + "\"}", 0, d_.left());
        if (!r.ok) return Failure{r.error};
        const std::map<std::string, UsageGauges> found = usageGauges(r, f.report.now);
        for (const auto& [iface, g] : found) {
            if (!name.empty() && iface != name) continue;
            f.report.interfaces.push_back(usageOf(iface, g));
        }
        if (!name.empty() && f.report.interfaces.empty()) {
            f.status = STATUS_INVALID_ID;
            return f;
        }
        std::sort(f.report.interfaces.begin(), f.report.interfaces.end(),
                  [](const InterfaceUsage& a, const InterfaceUsage& b) { return naturalLess(a.name, b.name); });
        return f;
    }

    void settled(const Failure* failure) override { s_.settle(failure); }

private:
    // The status of a Params, Data or Current question about one source:
    // every requester sees all of the instance.
    static unsigned int statusOf(const Inventory& inv, const front::Question& q) {
        if (!q.known) return STATUS_NO_ACCESS;
        if (!q.source->named) return STATUS_GRANTED;
        const std::vector<std::string>& names = q.source->kind == SOURCE_QUEUE ? inv.queues : inv.interfaces;
        return std::find(names.begin(), names.end(), q.name) != names.end() ? STATUS_GRANTED : STATUS_INVALID_ID;
    }

    static unsigned int referenceKiB(const Window& w) {
        if (!usable(w.reference)) return 0;
        return unsigned(std::min<double>(std::floor(w.reference / 1024), 4294967295.0));
    }

    ServiceState& s_;
    const Deadline d_;
};

}  // namespace

PrometheusService::PrometheusService(std::shared_ptr<PromClient> client, std::string instance, ServiceOptions options,
                                     std::string job)
    : instance_(std::move(instance)), impl_(new ServiceState) {
    impl_->client = std::move(client);
    impl_->instance = instance_;
    impl_->job = std::move(job);
    impl_->options = std::move(options);
}

PrometheusService::~PrometheusService() = default;

std::string PrometheusService::problem() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->health == Health::Failing ? impl_->lastError : std::string();
}

Mapping PrometheusService::mapping() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->options.mapping != Mapping::Automatic ? impl_->options.mapping : impl_->found;
}

vorn::message PrometheusService::ask(const vorn::message& request, unsigned int timeoutMs) {
    Answers answers(*impl_, {Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, impl_->options.budgetMs))});
    return front::ask(answers, request);
}

}  // namespace prom
