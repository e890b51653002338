#include "prom/prom_service.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "daemon/log.h"
#include "service/fields.h"
#include "service/periods.h"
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

namespace {

using Clock = std::chrono::steady_clock;

// The step of each period: its averaging interval; 384 steps make its span.
constexpr unsigned int STEPS[5] = {0, 300, 1800, 7200, 86400};
constexpr long long WINDOW_STEPS = 384;
constexpr long long YEAR_SPAN = 33177600;
// Values a sample word pair can carry (bits 62 and 63 are lost).
constexpr double MAX_VALUE = 4611686018427387903.0;

const unsigned int UNITS[8] = {0, 0, 0, 2, 1, 1, 4, 3};  // by source kind: bit/s, KiB, percent, mV, m°C
const unsigned int CURVES[8] = {0, 2, 2, 1, 1, 1, 4, 3};
const char* const DEFAULT_NAMES[8][4] = {{},
                                         {"Upload", "Download"},
                                         {"Received", "Sent"},
                                         {"CPU load"},
                                         {"Used memory"},
                                         {"Used space"},
                                         {"Core", "3.3 V", "5 V", "12 V"},
                                         {"Sensor", "CPU", "Board"}};
// The curve label of statgraph's sensor families, by curve.
const char* const VOLT_CURVES[4] = {"core", "3.3v", "5v", "12v"};
const char* const TEMP_CURVES[3] = {"system", "cpu", "board"};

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

std::string label(const std::string& expr, const char* curve) {
    return "label_replace(" + expr + ", \"sg_curve\", \"" + curve + "\", \"\", \"\")";
}

// Names the statgraph web host gives its curves on /metrics, kept to
// what a legend shows (as the service's own names are).
std::string legendName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string(" .,:;-+_/()%#").find(c) != std::string::npos;
        if (ok && out.size() < 64) out.push_back(c);
    }
    return out;
}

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
    std::vector<std::string> interfaces, queues;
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
    std::vector<std::string> names;                    // legend names found in the labels
};

bool usable(double v) { return std::isfinite(v) && v >= 0 && v <= MAX_VALUE; }
unsigned long long toWord(double v) { return (unsigned long long)std::llround(v); }

// Natural order, as the service lists names: ether2 before ether10.
bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isdigit((unsigned char)a[ie])) ++ie;
            while (je < b.size() && isdigit((unsigned char)b[je])) ++je;
            std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// The cycle gauges of /metrics (server/metrics.cpp) that the Usage
// question reads.
const char USAGE_GAUGES[] =
    "statgraph_interface_(cycle_bytes|p95_bytes_per_second|p95_intervals|cycle_projected_bytes|quota_bytes)";

// The newest cycle gauges of one interface; NaN where a series is absent.
struct UsageGauges {
    double rx = NAN, tx = NAN, projected = NAN, quota = NAN, intervals = NAN;
    double p95[4] = {NAN, NAN, NAN, NAN};  // rx, tx, max, sum; bytes per second
};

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

}  // namespace

struct PrometheusService::Impl {
    std::shared_ptr<PromClient> client;
    std::string instance;
    std::string job;
    ServiceOptions options;

    mutable std::mutex lock;
    Inventory inventory;
    bool haveInventory = false;
    Mapping found = Mapping::Automatic;
    int state = 0;  // 0 unknown, 1 answering, -1 failing
    std::string lastError;

    std::string sel() const {
        return "instance=" + quoted(instance) + (job.empty() ? std::string() : ",job=" + quoted(job));
    }

    long long now() const {
        if (options.now) return options.now();
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    void report(bool ok, const std::string& error) {
        std::lock_guard<std::mutex> g(lock);
        const int s = ok ? 1 : -1;
        if (!ok) lastError = error;
        if (s == state) return;
        const bool first = state == 0;
        state = s;
        // The first answer is no news; a first failure is.
        if (ok && first) return;
        if (ok)
            ops::notice("statgraph: Prometheus answers again for " + instance);
        else
            ops::warning("statgraph: Prometheus fails for " + instance + ": " + error);
    }

    // The inventory, from the memo when it is young enough.
    bool inventoryOf(const Deadline& d, Inventory& out, std::string& error) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (haveInventory && Clock::now() - inventory.taken < std::chrono::milliseconds(options.listMs)) {
                out = inventory;
                return true;
            }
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
        QueryResult r = client->series({"{" + sel() + ",__name__=~\"" + NAMES + "\"}"}, end - YEAR_SPAN, end, d.left());
        if (!r.ok) {
            error = r.error;
            return false;
        }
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
        out = inv;
        return true;
    }

    // The PromQL of one source over one step. Series carry sg_curve (the
    // curve index or "ref", the total of memory or disk) except the
    // sensors, which are placed by their own labels.
    std::string promql(const Inventory& inv, unsigned int kind, const std::string& name, unsigned int step) const {
        const std::string S = "[" + std::to_string(step) + "s]";
        const std::string I = sel();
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
    static int curveOf(const Inventory& inv, unsigned int kind, const Series& s, std::string& legend) {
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

    bool window(const Inventory& inv, unsigned int kind, const std::string& name, unsigned int period,
                const Deadline& d, Window& w, std::string& error) {
        w = Window();
        w.curves = CURVES[kind];
        w.curveSeen.assign(w.curves, false);
        w.names.assign(w.curves, "");
        const unsigned int step = STEPS[period];
        const long long t = now();
        const long long end = t - ((t % step) + step) % step;
        const long long start = end - (WINDOW_STEPS - 1) * step;
        const std::string q = promql(inv, kind, name, step);
        if (q.empty()) return true;  // nothing this mapping offers: no samples
        if (d.left() == 0) {
            error = "no time left within the question's budget";
            return false;
        }
        QueryResult r = client->queryRange(q, start, end, step, d.left());
        if (!r.ok) {
            error = r.error;
            return false;
        }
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
            if (!legend.empty()) w.names[c] = legendName(legend);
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
        return true;
    }

    // The samples of a window: steps where every curve that has a series
    // holds a value; curves without any series read 0, as the service
    // answers for a sensor it never had.
    static std::vector<std::pair<long long, std::array<unsigned long long, 4>>> samples(const Window& w) {
        std::vector<std::pair<long long, std::array<unsigned long long, 4>>> out;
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

    vorn::message identityReply(const Deadline& d, std::string& error, bool& ok) {
        Inventory inv;
        ok = inventoryOf(d, inv, error);
        vorn::message reply;
        if (ok) reply.insert(fld::IDENTITY, inv.identity);
        return reply;
    }

    vorn::message infoReply(const SourceKind& source, bool known, const Deadline& d, std::string& error, bool& ok) {
        Inventory inv;
        ok = inventoryOf(d, inv, error);
        vorn::message reply;
        if (!ok) return reply;
        if (!source.named) {
            const bool any =
                source.infoCommand == CMD_CPUMEM_INFO ? inv.cpu || inv.ram || inv.hdd : inv.volt || inv.temp;
            reply.insert(fld::INFO_COUNT, known && any ? 1u : 0u);
            return reply;
        }
        std::vector<std::string> names;
        if (known) names = source.kind == SOURCE_QUEUE ? inv.queues : inv.interfaces;
        reply.insert(fld::INFO_COUNT, unsigned(names.size()));
        reply.insert(fld::INFO_NAMES, std::move(names));
        return reply;
    }

    // The status of a Params or Data question about one source.
    static unsigned int statusOf(const Inventory& inv, const SourceKind& source, bool known, const std::string& name) {
        if (!known) return STATUS_NO_ACCESS;
        if (!source.named) return STATUS_GRANTED;
        const std::vector<std::string>& names = source.kind == SOURCE_QUEUE ? inv.queues : inv.interfaces;
        return std::find(names.begin(), names.end(), name) != names.end() ? STATUS_GRANTED : STATUS_INVALID_ID;
    }

    std::vector<std::string> curveNames(unsigned int kind, const Window& w) const {
        std::vector<std::string> names;
        for (unsigned int c = 0; c < CURVES[kind]; ++c)
            names.push_back(c < w.names.size() && !w.names[c].empty() ? w.names[c] : DEFAULT_NAMES[kind][c]);
        return names;
    }

    static unsigned int referenceKiB(const Window& w) {
        if (!usable(w.reference)) return 0;
        return unsigned(std::min<double>(std::floor(w.reference / 1024), 4294967295.0));
    }

    vorn::message paramsReply(const SourceKind& source, bool known, const vorn::message& request, const Deadline& d,
                              std::string& error, bool& ok) {
        const std::string name = source.named ? request.get(fld::PARAMS_NAME, std::string()) : std::string();
        Inventory inv;
        ok = inventoryOf(d, inv, error);
        if (!ok) return {};
        const unsigned int status = statusOf(inv, source, known, name);
        vorn::message reply;
        if (source.named) reply.insert(fld::NAME, name);
        reply.insert(fld::STATUS, status);
        if (status != STATUS_GRANTED) return reply;
        Window w[5];
        for (unsigned int p = 1; p <= 4; ++p)
            if (!(ok = window(inv, source.kind, name, p, d, w[p], error))) return {};
        // The newest step with a value, in the finest period that has one.
        long long update = 0;
        for (unsigned int p = 1; p <= 4 && update == 0; ++p) {
            const auto s = samples(w[p]);
            if (!s.empty()) update = s.back().first;
        }
        const unsigned int kind = source.kind;
        reply.insert(fld::UPDATE_TIME, unsigned(update));
        reply.insert(fld::CURVE_COUNT, CURVES[kind]);
        reply.insert(fld::UNIT, UNITS[kind]);
        reply.insert(fld::CURVE_NAMES, curveNames(kind, w[1]));
        if (kind == SOURCE_RAM || kind == SOURCE_HDD) reply.insert(fld::REFERENCE, referenceKiB(w[1]));
        if (kind == SOURCE_QUEUE) {
            // The metrics carry no limits or networks: unlimited, any.
            for (vorn::u64_id f : {fld::MAX_LIMIT_TOTAL, fld::MAX_LIMIT_0, fld::MAX_LIMIT_1, fld::LIMIT_AT_TOTAL,
                                   fld::LIMIT_AT_0, fld::LIMIT_AT_1})
                reply.insert(f, 0ull);
            reply.insert(fld::DST_ADDRESS, 0u);
            reply.insert(fld::DST_NETMASK, 0u);
        }
        for (unsigned int p = 1; p <= 4; ++p) {
            const auto s = samples(w[p]);
            std::vector<unsigned long long> max(CURVES[kind], 0), average(CURVES[kind], 0), current(CURVES[kind], 0);
            for (unsigned int c = 0; c < CURVES[kind]; ++c) {
                u128 sum = 0;
                for (const auto& [time, v] : s) {
                    max[c] = std::max(max[c], v[c]);
                    sum += v[c];
                }
                if (!s.empty()) {
                    average[c] = (unsigned long long)((sum + s.size() / 2) / s.size());
                    current[c] = s.back().second[c];
                }
            }
            reply.insert(fld::statsMax(p), std::move(max));
            reply.insert(fld::statsAverage(p), std::move(average));
            reply.insert(fld::statsCurrent(p), std::move(current));
        }
        return reply;
    }

    vorn::message dataReply(const SourceKind& source, bool known, const vorn::message& request, const Deadline& d,
                            std::string& error, bool& ok) {
        const std::string name = source.named ? request.get(fld::DATA_NAME, std::string()) : std::string();
        const unsigned int period = request.get(fld::PERIOD, 0);
        Inventory inv;
        ok = inventoryOf(d, inv, error);
        if (!ok) return {};
        unsigned int status = statusOf(inv, source, known, name);
        if (status == STATUS_GRANTED && (period < 1 || period > 4)) status = STATUS_INVALID_TIME;
        vorn::message reply;
        if (status != STATUS_GRANTED) {
            reply.insert(fld::SAMPLE_COUNT, status);
            return reply;
        }
        Window w;
        if (!(ok = window(inv, source.kind, name, period, d, w, error))) return {};
        const auto s = samples(w);
        const unsigned int m = CURVES[source.kind];
        std::vector<unsigned int> words;
        words.reserve(s.size() * (m + 1));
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
            words.push_back(unsigned(time));
            for (unsigned int c = 0; c < m; ++c) words.push_back(first[c]);
            if (!two) continue;
            words.push_back(unsigned(time));
            for (unsigned int c = 0; c < m; ++c) words.push_back(second[c]);
        }
        const long long t = now();
        reply.insert(fld::SAMPLE_COUNT, unsigned(s.size()));
        reply.insert(fld::VALUES_PER_SAMPLE, m);
        reply.insert(fld::END_TIME, unsigned(std::clamp(t, 0LL, 0xFFFFFFFFLL)));
        reply.insert(fld::DATA_UNIT, UNITS[source.kind]);
        reply.insert(fld::SAMPLES, std::move(words));
        if (source.kind == SOURCE_RAM || source.kind == SOURCE_HDD) reply.insert(fld::DATA_REFERENCE, referenceKiB(w));
        return reply;
    }

    // The Usage question from the newest values of the cycle gauges that a
    // statgraph web host exports (one instant query at the engine's now).
    // What they do not carry (the cycle's dates and zone, the committed
    // rate, the days, the cycles before) is left out of the report: no
    // dates, no days, the previous cycle not recorded.
    vorn::message usageReply(bool known, const vorn::message& request, const Deadline& d, std::string& error,
                             bool& ok) {
        vorn::message reply;
        if (!known) {
            reply.insert(fld::STATUS, STATUS_NO_ACCESS);
            return reply;
        }
        const std::string name = request.get(fld::USAGE_NAME, std::string());
        if (d.left() == 0) {
            ok = false;
            error = "no time left within the question's budget";
            return {};
        }
        QueryResult r = client->query("{" + sel() + ",__name__=~\"" + USAGE_GAUGES + "\"}", 0, d.left());
        if (!r.ok) {
            ok = false;
            error = r.error;
            return {};
        }
        UsageReport report;
        const std::map<std::string, UsageGauges> found = usageGauges(r, report.now);
        for (const auto& [iface, g] : found) {
            if (!name.empty() && iface != name) continue;
            InterfaceUsage u = usageOf(iface, g);
            report.interfaces.push_back(std::move(u));
        }
        if (!name.empty() && report.interfaces.empty()) {
            reply.insert(fld::STATUS, STATUS_INVALID_ID);
            return reply;
        }
        std::sort(report.interfaces.begin(), report.interfaces.end(),
                  [](const InterfaceUsage& a, const InterfaceUsage& b) { return naturalLess(a.name, b.name); });
        return encodeUsage(report);
    }

    // The newest values: the last whole step of the daily window.
    vorn::message currentReply(bool known, const vorn::message& request, const Deadline& d, std::string& error,
                               bool& ok) {
        vorn::message reply;
        const SourceKind* source = findSourceKind(request.get(fld::CURRENT_SOURCE, 0));
        if (!source) {
            ok = true;
            reply.insert(fld::STATUS, STATUS_INVALID_ID);
            return reply;
        }
        const std::string name = source->named ? request.get(fld::DATA_NAME, std::string()) : std::string();
        Inventory inv;
        ok = inventoryOf(d, inv, error);
        if (!ok) return {};
        const unsigned int status = statusOf(inv, *source, known, name);
        reply.insert(fld::STATUS, status);
        if (status != STATUS_GRANTED) return reply;
        Window w;
        if (!(ok = window(inv, source->kind, name, PERIOD_DAILY, d, w, error))) return {};
        reply.insert(fld::UNIT, UNITS[source->kind]);
        reply.insert(fld::CURVE_NAMES, curveNames(source->kind, w));
        if ((source->kind == SOURCE_RAM || source->kind == SOURCE_HDD) && usable(w.reference))
            reply.insert(fld::CURRENT_TOTAL, (unsigned long long)(w.reference / 1024));
        if (w.steps.empty()) return reply;
        const auto& [time, values] = *w.steps.rbegin();
        std::vector<unsigned long long> v;
        std::vector<unsigned int> present;
        for (unsigned int c = 0; c < CURVES[source->kind]; ++c) {
            const bool has = usable(values[c]);
            v.push_back(has ? toWord(values[c]) : 0);
            present.push_back(has ? 1 : 0);
        }
        reply.insert(fld::CURRENT_TIME, unsigned(std::clamp(time, 0LL, 0xFFFFFFFFLL)));
        reply.insert(fld::CURRENT_VALUES, std::move(v));
        reply.insert(fld::CURRENT_PRESENT, std::move(present));
        return reply;
    }
};

PrometheusService::PrometheusService(std::shared_ptr<PromClient> client, std::string instance, ServiceOptions options,
                                     std::string job)
    : instance_(std::move(instance)), impl_(new Impl) {
    impl_->client = std::move(client);
    impl_->instance = instance_;
    impl_->job = std::move(job);
    impl_->options = std::move(options);
}

PrometheusService::~PrometheusService() = default;

std::string PrometheusService::problem() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->state < 0 ? impl_->lastError : std::string();
}

Mapping PrometheusService::mapping() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->options.mapping != Mapping::Automatic ? impl_->options.mapping : impl_->found;
}

vorn::message PrometheusService::ask(const vorn::message& request, unsigned int timeoutMs) {
    const Deadline d{Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, impl_->options.budgetMs))};
    const unsigned int command = request.get(fld::COMMAND, 0);
    const std::vector<unsigned int>& route = request[fld::ROUTE];
    std::string error;
    bool ok = true;
    vorn::message reply;
    try {
        if (command == CMD_USAGE) {
            if (route.size() != 2 || route[0] != STATS_RECEIVER || route[1] != HANDLER_USAGE) return {};
            reply = impl_->usageReply(request.has(fld::REQUESTER), request, d, error, ok);
        } else if (command == IDENTITY_COMMAND) {
            if (route.size() != 2 || route[0] != IDENTITY_RECEIVER || route[1] != IDENTITY_HANDLER) return {};
            reply = impl_->identityReply(d, error, ok);
        } else {
            const bool current = command == CMD_CURRENT;
            CommandOf asked{};
            if (!current && !findCommand(command, asked)) return {};
            const unsigned int handler = current ? HANDLER_CURRENT : asked.handler;
            if (route.size() != 2 || route[0] != STATS_RECEIVER || route[1] != handler) return {};
            const bool known = request.has(fld::REQUESTER);
            if (current)
                reply = impl_->currentReply(known, request, d, error, ok);
            else if (asked.question == Question::Info)
                reply = impl_->infoReply(*asked.source, known, d, error, ok);
            else if (asked.question == Question::Params)
                reply = impl_->paramsReply(*asked.source, known, request, d, error, ok);
            else
                reply = impl_->dataReply(*asked.source, known, request, d, error, ok);
        }
    } catch (...) {
        // Nothing may escape into the web host's request thread.
        ok = false;
        error = "internal error";
    }
    impl_->report(ok, error);
    return ok ? reply : vorn::message();
}

}  // namespace prom
