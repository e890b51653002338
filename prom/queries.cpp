/*
 * Writes the PromQL for one source over one period, runs it and folds the returned series into a
 * Window of steps. Within ServiceState::window, promql() tags series with the curve they feed, the
 * client runs the query, and curveOf() reads the tag or the sensor labels back to place each
 * series; samples() later reduces the window to rows of whole numbers. The cycle gauges take a
 * separate path: usageGauges() groups them by interface and usageOf() converts one group for the
 * report.
 */
#include <algorithm>

#include "prom/backend.h"
#include "service/periods.h"
#include "service/sources.h"

namespace prom {

// A label value inside a PromQL string literal.
std::string quoted(const std::string& v) {
    // Backslash and double quote get a backslash in front and a newline becomes the two characters
    // \n, so a name such as a"b cannot end the literal early and change the query.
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
// The position is the curve index that curveOf() returns, so the order here fixes which curve a
// sensor feeds.
const char* const TEMP_CURVES[3] = {"system", "cpu", "board"};

// The tag tells curveOf() which curve a series feeds, and it also keeps both sides of an `or`:
// that operator drops right-hand series whose labels equal a left-hand one's, and rate() removes
// the metric name, so receive and transmit would otherwise look the same.
std::string label(const std::string& expr, const char* curve) {
    return "label_replace(" + expr + ", \"sg_curve\", \"" + curve + "\", \"\", \"\")";
}

// The PromQL of one source over one step, for the series of `I` (the
// label matchers). Series carry sg_curve (the curve index or "ref", the
// total of memory or disk) except the sensors, which are placed by their
// own labels.
std::string promql(const std::string& I, const Inventory& inv, unsigned int kind, const std::string& name,
                   unsigned int step) {
    // The range equals the query's step, so consecutive points cover adjoining spans without
    // overlap.
    const std::string S = "[" + std::to_string(step) + "s]";
    if (inv.mapping == Mapping::NodeExporter) {
        const std::string dev = I + ",device=" + quoted(name);
        const std::string root = I + ",mountpoint=\"/\"";
        switch (kind) {
        case SOURCE_IFACE:
            return label("rate(node_network_receive_bytes_total{" + dev + "}" + S + ") * 8", "0") + " or " +
                   label("rate(node_network_transmit_bytes_total{" + dev + "}" + S + ") * 8", "1");
        case SOURCE_CPU:
            // Sums over all CPUs before dividing, so the share does not depend on their number:
            // with 4 CPUs, idle and iowait together at 3 of 4 seconds per second give 100 * (1 - 3
            // / 4) = 25 percent.
            return label("100 * (1 - sum(rate(node_cpu_seconds_total{" + I + ",mode=~\"idle|iowait\"}" + S +
                             ")) / sum(rate(node_cpu_seconds_total{" + I + "}" + S + ")))",
                         "0");
        case SOURCE_RAM:
            // max() strips the labels and leaves one series per side for the subtraction. Used
            // memory is in KiB, but the reference stays in bytes until the reply is built.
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
    // Must come before the digit case, where 'r' - '0' would give 66 and window() would drop the
    // reference as a curve out of range.
    if (c == "ref") return -2;
    if (!c.empty()) return c[0] - '0';
    if (inv.mapping == Mapping::NodeExporter) {
        // The inventory's order of sensors sets the curves; window() discards an index past the
        // source's curve count.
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
    // Both table lookups are used unchecked, so kind and period must be known ones; data() tests
    // its period before it calls.
    w.curves = findSourceKind(kind)->curves;
    w.curveSeen.assign(w.curves, false);
    w.names.assign(w.curves, "");
    const unsigned int step = findPeriodId(period)->step;
    const long long t = now();
    // Rounds down to a whole step, for negative times too: with step 300, 1000 gives 900 and -100
    // gives -300, where a plain % would give 0.
    const long long end = t - ((t % step) + step) % step;
    // Both ends belong to the range, hence one step less than the count.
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
            // Prometheus times can carry a fraction; whole seconds as the key bring the curves of
            // one step into the same row.
            const long long at = std::llround(p.time);
            auto it = w.steps.find(at);
            if (it == w.steps.end()) {
                std::array<double, 4> blank;
                // NaN marks a curve without a value at this step, which samples() must tell from a
                // real zero.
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
        // Times go out as 32-bit words, and 0 is kept free because params() reads it as no value.
        bool whole = time > 0 && time <= 0xFFFFFFFFLL;
        for (unsigned int c = 0; c < w.curves && whole; ++c) {
            // A curve that had no series stays 0 and does not spoil the row, while a seen curve
            // with a gap drops the step: {7, NaN} is kept if curve 1 had no series and dropped if
            // it had one.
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

// PromQL anchors regular expressions at both ends, so these match whole metric names.
// usageGauges() compares the same names in full: change both together.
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
        // Skipped before the map entry is made, so an interface whose gauges are all unusable does
        // not appear at all.
        if (!usable(p.value)) continue;
        UsageGauges& g = out[get("interface")];
        newest = std::max(newest, (long long)std::floor(p.time));
        if (metric == "statgraph_interface_cycle_bytes") {
            if (direction == "rx") g.rx = p.value;
            if (direction == "tx") g.tx = p.value;
        } else if (metric == "statgraph_interface_p95_bytes_per_second") {
            // Same order as the pointers in usageOf(), which pairs them by index.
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
    // One direction alone does not count as a recorded cycle; both byte counts are then 0.
    u.current.recorded = usable(g.rx) && usable(g.tx);
    u.current.rxBytes = u.current.recorded ? bytes(g.rx) : 0;
    u.current.txBytes = u.current.recorded ? bytes(g.tx) : 0;
    u.current.intervals = usable(g.intervals) ? unsigned(std::min(g.intervals, 4294967295.0) + 0.5) : 0;
    // Exported as bytes per second to the thousandth of whole bits per
    // second: eight times it, rounded, is the service's figure again.
    double* const p95[4] = {&u.current.p95RxBps, &u.current.p95TxBps, &u.current.p95MaxBps, &u.current.p95SumBps};
    // 1001 bit/s is exported as 125.125 bytes per second and comes back as 1001. Without intervals
    // the percentiles are 0, whatever their gauges say.
    for (int k = 0; k < 4; ++k) *p95[k] = u.current.intervals && usable(g.p95[k]) ? std::round(g.p95[k] * 8) : 0;
    u.previous.recorded = false;
    return u;
}

}  // namespace prom
