/*
 * Asks the statistics service a fixed series of questions and turns the replies into Prometheus
 * text. metricsAnswer makes one Scrape per request; its methods send their questions through
 * ask(), which holds them all to one deadline, and add samples to an Exposition that groups them
 * by family. The interface pass must come before the usage pass, which reports just the interfaces
 * the former found. The text goes out if something was answered and the time did not run out;
 * otherwise the samples are dropped for a 503.
 */
#include "server/metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "service/fields.h"
#include "service/requests.h"
#include "service/sources.h"
#include "service/usage.h"
#include "text/utf8.h"

namespace webhost {

namespace {

struct Family {
    const char* name;
    const char* type;
    // Copied into the HELP line unescaped, so it must hold no line feed or backslash.
    const char* help;
};

// In the order of the output.
enum FamilyId {
    ROUTER_INFO,
    CPU_LOAD,
    MEMORY_USED,
    MEMORY_SIZE,
    DISK_USED,
    DISK_SIZE,
    VOLTAGE,
    TEMPERATURE,
    IFACE_RECEIVE_RATE,
    IFACE_TRANSMIT_RATE,
    IFACE_RECEIVE_TOTAL,
    IFACE_TRANSMIT_TOTAL,
    IFACE_CYCLE_BYTES,
    IFACE_P95,
    IFACE_P95_INTERVALS,
    IFACE_PROJECTED,
    IFACE_QUOTA,
    IFACE_ALERT,
    QUEUE_UPLOAD_RATE,
    QUEUE_DOWNLOAD_RATE,
    QUEUE_UPLOAD_TOTAL,
    QUEUE_DOWNLOAD_TOTAL,
    // Not a family but the number of them: it sizes FAMILIES and the arrays of Exposition, so it
    // stays last.
    FAMILY_COUNT
};

// Indexed by FamilyId, so the rows must keep the enum's order. A swapped row would put samples
// under another family's name without a compile error, and a missing one would leave null pointers
// at the end for add() and text() to read.
const Family FAMILIES[FAMILY_COUNT] = {
    {"statgraph_router_info", "gauge", "The router's identity, as the graph pages show it."},
    {"statgraph_cpu_load_ratio", "gauge", "CPU load, 0 to 1."},
    {"statgraph_memory_used_bytes", "gauge", "Memory in use."},
    {"statgraph_memory_size_bytes", "gauge", "Memory in all."},
    {"statgraph_disk_used_bytes", "gauge", "Disk space in use."},
    {"statgraph_disk_size_bytes", "gauge", "Disk space in all."},
    {"statgraph_voltage_volts", "gauge", "Supply voltages: core, 3.3 V, 5 V and 12 V rails."},
    {"statgraph_temperature_celsius", "gauge", "Temperatures of the system sensor, the CPU and the board."},
    {"statgraph_interface_receive_bytes_per_second", "gauge", "Received traffic over the newest base interval."},
    {"statgraph_interface_transmit_bytes_per_second", "gauge", "Sent traffic over the newest base interval."},
    {"statgraph_interface_receive_bytes_total", "counter", "Bytes received, as the interface counts them."},
    {"statgraph_interface_transmit_bytes_total", "counter", "Bytes sent, as the interface counts them."},
    {"statgraph_interface_cycle_bytes", "gauge", "Bytes received (rx) and sent (tx) in the current billing cycle."},
    {"statgraph_interface_p95_bytes_per_second", "gauge",
     "95th percentile of the current billing cycle's 5-minute rates: rx, tx, the larger (max) and their sum."},
    {"statgraph_interface_p95_intervals", "gauge",
     "5-minute intervals of the current billing cycle the 95th percentile is of: those measured whole."},
    {"statgraph_interface_cycle_projected_bytes", "gauge",
     "Bytes received and sent by the end of the billing cycle at its rate so far."},
    {"statgraph_interface_quota_bytes", "gauge", "The billing cycle's quota of bytes received and sent."},
    {"statgraph_interface_alert", "gauge",
     "1 while an alert of the usage file is on for the current billing cycle, else 0 (one per threshold set)."},
    {"statgraph_queue_upload_bytes_per_second", "gauge", "Upload traffic of the queue over the newest base interval."},
    {"statgraph_queue_download_bytes_per_second", "gauge",
     "Download traffic of the queue over the newest base interval."},
    {"statgraph_queue_upload_bytes_total", "counter",
     "Bytes of the queue's upload class, as traffic control counts them."},
    {"statgraph_queue_download_bytes_total", "counter",
     "Bytes of the queue's download class, as traffic control counts them."},
};

// Fixed names of the sensor curves, for the curve label.
const char* const VOLT_CURVES[4] = {"core", "3.3v", "5v", "12v"};
// Indexed by a value's place in the reply. sensors() states the lengths 4 and 3 by hand, so change
// them together with these tables.
const char* const TEMP_CURVES[3] = {"system", "cpu", "board"};

// Samples may be added in any order, as traffic() does when it alternates between families for
// each interface. They are kept per family because the format wants a family's lines in one group
// under its HELP and TYPE.
class Exposition {
public:
    // A sample; labels are name/value pairs (values raw). A second sample
    // with the same labels in a family is dropped: the format forbids it.
    void add(FamilyId family, const std::vector<std::pair<const char*, std::string>>& labels,
             const std::string& value) {
        // The label part of the line, which is also the key for finding duplicates. It is built
        // after escaping, so two names that differ just in their invalid bytes become the same
        // series, and the second is dropped. Without labels the key is empty, which allows one
        // sample per family.
        std::string series;
        if (!labels.empty()) {
            series = "{";
            for (size_t i = 0; i < labels.size(); ++i) {
                if (i) series += ",";
                series += std::string(labels[i].first) + "=\"" + labelValue(labels[i].second) + "\"";
            }
            series += "}";
        }
        if (!seen_[family].insert(series).second) return;
        lines_[family] += FAMILIES[family].name + series + " " + value + "\n";
    }

    std::string text() const {
        std::string out;
        for (int f = 0; f < FAMILY_COUNT; ++f) {
            // A family without samples gets no HELP or TYPE either, as with the quota when no
            // interface has one.
            if (lines_[f].empty()) continue;
            out += std::string("# HELP ") + FAMILIES[f].name + " " + FAMILIES[f].help + "\n";
            out += std::string("# TYPE ") + FAMILIES[f].name + " " + FAMILIES[f].type + "\n";
            out += lines_[f];
        }
        return out;
    }

private:
    std::string lines_[FAMILY_COUNT];
    std::set<std::string> seen_[FAMILY_COUNT];
};

// KiB as bytes; false when that does not fit 64 bits.
bool kibBytes(unsigned long long kib, std::string& out) {
    // The limit is 2^54 - 1 KiB; one more would wrap to 0 bytes. On false, out is left as it was
    // and the callers skip the sample.
    if (kib > ~0ull / 1024) return false;
    out = std::to_string(kib * 1024);
    return true;
}

// One source's reply, unpacked by current(). When ok is false the vectors are empty, so has() is
// false for each index.
struct Current {
    bool ok = false;
    std::vector<unsigned long long> values;
    std::vector<bool> present;
    std::vector<std::string> curves;

    // The two lists come from separate fields and may differ in length; an index past the end of
    // either counts as absent. Test this before reading values[i].
    bool has(size_t i) const { return i < values.size() && i < present.size() && present[i]; }
    std::string curve(size_t i) const { return i < curves.size() ? curves[i] : ""; }
};

class Scrape {
public:
    using Clock = std::chrono::steady_clock;
    // The budget starts running here, so make the Scrape right before the first question.
    Scrape(Context& ctx, unsigned int requesterId, unsigned int budgetMs)
        : ctx_(ctx), requester_(requesterId), deadline_(Clock::now() + std::chrono::milliseconds(budgetMs)) {}

    vorn::message ask(const vorn::message& question) {
        // Whole milliseconds, rounded down: with less than one left, the question is no longer
        // sent. With 200 left, it waits at most 200 even if SERVICE_TIMEOUT_MS is longer.
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) {
            // Stays set for the rest of the scrape and makes metricsAnswer give up the samples
            // gathered. The empty message reads as no access or a count of 0, so the remaining
            // steps fall through quickly without asking the service.
            late_ = true;
            return vorn::message();
        }
        vorn::message reply = ctx_.request(question, unsigned(std::min<long long>(SERVICE_TIMEOUT_MS, left)));
        // A refusal counts as an answer too: the service is up, even if this requester sees
        // nothing.
        if (!reply.empty()) answered_ = true;
        return reply;
    }

    // The present values of one source, when the service has them for us.
    Current current(const char* keyword, const std::string& name, vorn::message& holder) {
        Current c;
        // The caller keeps the whole reply in holder, for fields that Current does not carry, such
        // as the total and the counters. The keyword must be one findSource knows, since its
        // result is dereferenced.
        holder = ask(currentQuestion(*findSource(keyword), requester_, name));
        // A reply without a status reads as no access. A granted one without a time has no present
        // values to show, so ok stays false there as well.
        if (holder.get(fld::STATUS, STATUS_NO_ACCESS) != STATUS_GRANTED || !holder.has(fld::CURRENT_TIME)) return c;
        c.ok = true;
        c.values = holder[fld::CURRENT_VALUES];
        for (unsigned int p : holder[fld::CURRENT_PRESENT]) c.present.push_back(p == 1);
        c.curves = holder[fld::CURVE_NAMES];
        return c;
    }

    void resources() {
        // The cpu question decides for memory and disk as well: with any count but 1, including
        // the 0 of an empty reply, all three are left out.
        if (ask(infoQuestion(*findSource("cpu"), requester_)).get(fld::INFO_COUNT, 0) != 1) return;
        vorn::message r;
        Current c = current("cpu", "", r);
        // The service gives percent, so 45 becomes 0.45.
        if (c.ok && c.has(0)) out.add(CPU_LOAD, {}, decimalText(c.values[0], 100));
        struct {
            const char* keyword;
            FamilyId used, size;
        } sizes[] = {{"ram", MEMORY_USED, MEMORY_SIZE}, {"hdd", DISK_USED, DISK_SIZE}};
        for (const auto& s : sizes) {
            c = current(s.keyword, "", r);
            if (!c.ok) continue;
            std::string text;
            if (c.has(0) && kibBytes(c.values[0], text)) out.add(s.used, {}, text);
            // The total is read from r, which the next current() call overwrites. Used and size
            // are added independently, and a total of 0 counts as unknown and gives no sample.
            const unsigned long long total = r.get(fld::CURRENT_TOTAL, 0);
            if (total != 0 && kibBytes(total, text)) out.add(s.size, {}, text);
        }
    }

    void sensors() {
        // The volt question decides for the temperatures too.
        if (ask(infoQuestion(*findSource("volt"), requester_)).get(fld::INFO_COUNT, 0) != 1) return;
        struct {
            const char* keyword;
            FamilyId family;
            const char* const* curves;
            size_t count;
        } const kinds[] = {{"volt", VOLTAGE, VOLT_CURVES, 4}, {"temp", TEMPERATURE, TEMP_CURVES, 3}};
        for (const auto& k : kinds) {
            vorn::message r;
            Current c = current(k.keyword, "", r);
            // The curve label is a fixed name by position, while the sensor label is the name from
            // the reply and may be empty. Values are in thousandths: 3312 becomes 3.312.
            for (size_t i = 0; c.ok && i < k.count; ++i)
                if (c.has(i))
                    out.add(k.family, {{"curve", k.curves[i]}, {"sensor", c.curve(i)}}, decimalText(c.values[i], 1000));
        }
    }

    // Interfaces or queues: rates of curves 0 and 1, and their counters.
    void traffic(const char* keyword, const char* label, const FamilyId (&families)[4]) {
        const vorn::message info = ask(infoQuestion(*findSource(keyword), requester_));
        const std::vector<std::string>& names = info[fld::INFO_NAMES];
        // The smaller of the stated count and the names received, so names[n] stays in range if
        // the two disagree.
        const size_t count = std::min<size_t>(info.get(fld::INFO_COUNT, 0), names.size());
        for (size_t n = 0; n < count; ++n) {
            vorn::message r;
            Current c = current(keyword, names[n], r);
            if (!c.ok) continue;
            // The queue pass shares this code, so the first family tells which pass is running.
            // usage() relies on this set; an interface enters it even when it has no rate to show.
            if (families[0] == IFACE_RECEIVE_RATE) present_.insert(names[n]);
            // families holds the two rates first and then the two counters, both in the order of
            // the curves. Rates come in bits per second: 1001 becomes 125.125 bytes.
            for (size_t i = 0; i < 2; ++i)
                if (c.has(i)) out.add(families[i], {{label, names[n]}}, decimalText(c.values[i], 8));
            // Counters are already bytes and go out undivided. They do not depend on has(), so a
            // source whose rate is absent can still show them.
            const std::vector<unsigned long long>& counters = r[fld::COUNTERS];
            for (size_t i = 0; i < 2 && i < counters.size(); ++i)
                out.add(families[2 + i], {{label, names[n]}}, std::to_string(counters[i]));
        }
    }

    // The current billing cycle of every interface shown above (one
    // question for all of them); the percentiles once an interval was seen.
    void usage() {
        // With no interface to report, the question is not sent and no budget is spent on it.
        if (present_.empty()) return;
        UsageReport report;
        std::string error;
        // A report that does not decode costs just the usage families; the error text is dropped
        // and the other samples stand.
        if (!decodeUsage(ask(usageQuestion(requester_, "")), report, error)) return;
        for (const InterfaceUsage& u : report.interfaces) {
            // The report may also cover interfaces that gave no present values; these are skipped
            // to keep to the ones shown above.
            if (!present_.count(u.name)) continue;
            const UsageCycle& c = u.current;
            out.add(IFACE_CYCLE_BYTES, {{"interface", u.name}, {"direction", "rx"}}, std::to_string(c.rxBytes));
            out.add(IFACE_CYCLE_BYTES, {{"interface", u.name}, {"direction", "tx"}}, std::to_string(c.txBytes));
            const std::pair<const char*, double> p95[] = {
                {"rx", c.p95RxBps}, {"tx", c.p95TxBps}, {"max", c.p95MaxBps}, {"sum", c.p95SumBps}};
            out.add(IFACE_P95_INTERVALS, {{"interface", u.name}}, std::to_string(c.intervals));
            for (const auto& p : p95) {
                // A percentile of no intervals means nothing, so it is left out, while the
                // interval count above still goes out as 0.
                if (c.intervals == 0) break;
                // Bits per second as bytes per second, to the thousandth.
                const double bits = std::max(0.0, std::min(p.second, 1.8e19));
                out.add(IFACE_P95, {{"interface", u.name}, {"direction", p.first}},
                        decimalText((unsigned long long)std::llround(bits), 8));
            }
            out.add(IFACE_PROJECTED, {{"interface", u.name}}, std::to_string(u.projectedBytes));
            if (u.quotaBytes) out.add(IFACE_QUOTA, {{"interface", u.name}}, std::to_string(u.quotaBytes));
            // An alert that is off is written as 0 rather than left out, so its series goes on
            // between alerts.
            for (const UsageAlert& a : usageAlerts(u))
                out.add(IFACE_ALERT, {{"interface", u.name}, {"alert", a.name}}, a.on ? "1" : "0");
        }
    }

    bool answered() const { return answered_; }
    bool late() const { return late_; }
    Exposition out;

private:
    Context& ctx_;
    unsigned int requester_;
    Clock::time_point deadline_;
    bool answered_ = false;
    bool late_ = false;
    std::set<std::string> present_;  // interfaces of the newest base sample
};

}  // namespace

std::string labelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        // The byte length of the character at i, or 0 where the bytes are not valid UTF-8.
        const size_t n = text::utf8Length(value, i);
        const char c = value[i];
        if (n == 0) {
            out += text::REPLACEMENT;
            // Steps over one byte, so a good character right after a bad byte is kept. Two bad
            // bytes give two replacement characters.
            ++i;
            continue;
        }
        // Testing the first byte is enough, because the bytes of a longer UTF-8 character are all
        // 0x80 or above and cannot equal one of these.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out.append(value, i, n);
        i += n;
    }
    return out;
}

std::string decimalText(unsigned long long v, unsigned int divisor) {
    // Also keeps a divisor of 0 away from the divisions below.
    if (divisor <= 1) return std::to_string(v);
    std::string text = std::to_string(v / divisor);
    // Cuts off rather than rounds, which loses nothing for the divisors in use: 5 / 8 gives 5000 /
    // 8 = 625.
    unsigned long long thousandths = (v % divisor) * 1000 / divisor;
    // Past this test some digit is not zero, so stripping zeros below stops before it reaches the
    // point.
    if (thousandths == 0) return text;
    char frac[24];
    // Padded to three digits: 5 / 1000 gives .005, where an unpadded 5 would read as a half. 45 /
    // 100 gives .450, which is then cut to .45.
    snprintf(frac, sizeof frac, ".%03llu", thousandths);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    return text + f;
}

HttpAnswer metricsAnswer(Context& ctx, unsigned int requesterId, unsigned int budgetMs) {
    Scrape s(ctx, requesterId, budgetMs);
    const vorn::message identity = s.ask(identityQuestion());
    // The identity is text, so it travels as a label on a sample with the constant value 1.
    if (identity.has(fld::IDENTITY)) s.out.add(ROUTER_INFO, {{"router", identity.get(fld::IDENTITY, "")}}, "1");
    s.resources();
    s.sensors();
    s.traffic("iface", "interface",
              {IFACE_RECEIVE_RATE, IFACE_TRANSMIT_RATE, IFACE_RECEIVE_TOTAL, IFACE_TRANSMIT_TOTAL});
    s.usage();
    s.traffic("queue", "queue", {QUEUE_UPLOAD_RATE, QUEUE_DOWNLOAD_RATE, QUEUE_UPLOAD_TOTAL, QUEUE_DOWNLOAD_TOTAL});
    HttpAnswer a;
    // Lateness counts even when samples were gathered, since a partial exposition would look as if
    // the missing sources were gone. If nothing was answered and the time ran out too, the body
    // names the time.
    if (!s.answered() || s.late()) {
        a.status = 503;
        a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        a.body =
            s.late() ? "the statistics service did not answer in time\n" : "the statistics service did not answer\n";
        return a;
    }
    a.headers.emplace_back("Content-Type", METRICS_CONTENT_TYPE);
    a.body = s.out.text();
    return a;
}

}  // namespace webhost
