/*
 * Turns an export path into questions to the statistics service and writes the replies as JSON or
 * CSV. exportAnswer parses the path first; the usage and interval forms of an interface go to
 * usageExport with a single question, while a period export asks for the parameters and, only once
 * access is granted, for the data. Each question carries the requester's id, and the service
 * decides what it may see. Bad paths give 404, a missing reply 503, refusals 403 or 404, and
 * replies that cannot be used 502.
 */
#include "server/export.h"

#include <charconv>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "service/fields.h"
#include "service/periods.h"
#include "service/requests.h"
#include "service/sources.h"
#include "service/two_slot.h"
#include "service/usage.h"
#include "text/percent.h"
#include "text/utf8.h"

namespace webhost {

namespace {

using Json = nlohmann::ordered_json;  // keys in the order written

// What the values of a unit kind are, as the service holds them.
const char* const UNIT_NAMES[] = {"bit/s", "KiB", "percent", "millidegree Celsius", "millivolt"};
// Bounds the lookup by unit kind, which is the index into UNIT_NAMES: the order of the names must
// follow the service's numbering.
constexpr unsigned int UNIT_NAME_COUNT = sizeof UNIT_NAMES / sizeof UNIT_NAMES[0];

// What parsePath read from the path. period stays null for the usage forms, so usage must be
// tested before period is followed; intervals and previous are set only together with usage.
struct ExportPath {
    const SourceKind* source = nullptr;
    std::string name;
    const Period* period = nullptr;
    bool json = false;
    bool usage = false;      // iface/NAME/usage.EXT
    bool intervals = false;  // iface/NAME/intervals.EXT
    bool previous = false;   // iface/NAME/intervals-previous.EXT: the previous cycle's
};

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// "" when the path is one of the export forms, else why not.
std::string parsePath(const std::string& path, ExportPath& out) {
    // A first guess from the raw path, so that an early refusal already comes in the format asked
    // for. The decoded file name settles it below.
    out.json = endsWith(path, ".json");
    const size_t prefix = strlen(EXPORT_PREFIX);
    const char* const FORMS = "no such export: use /export/SOURCE[/NAME]/PERIOD.json or .csv";
    // Only the slash after the prefix is checked here; that the path begins with EXPORT_PREFIX is
    // a precondition.
    if (path.size() <= prefix + 1 || path[prefix] != '/') return FORMS;
    const std::string rest = path.substr(prefix + 1);
    // Split before percent-decoding, so an encoded slash stays part of a name. In
    // iface/eth0/daily.json the slashes are at 5 and 10, and the name is the 4 bytes from 6.
    const size_t first = rest.find('/'), last = rest.rfind('/');
    if (first == std::string::npos) return FORMS;
    out.source = findSource(text::percentDecode(rest.substr(0, first)));
    if (!out.source) return "unknown source: use cpu, ram, hdd, volt, temp, iface or queue";
    // Two different slashes mean that something stands between source and file, which a named
    // source requires and an unnamed one refuses.
    if (out.source->named != (first != last))
        return out.source->named ? "this source needs a name: /export/SOURCE/NAME/PERIOD.json or .csv"
                                 : "this source takes no name: /export/SOURCE/PERIOD.json or .csv";
    if (out.source->named) out.name = text::percentDecode(rest.substr(first + 1, last - first - 1));
    std::string file = text::percentDecode(rest.substr(last + 1));
    std::string base;
    if (endsWith(file, ".json")) {
        out.json = true;
        base = file.substr(0, file.size() - 5);
    } else if (endsWith(file, ".csv")) {
        out.json = false;
        base = file.substr(0, file.size() - 4);
    } else {
        return "unknown format: use PERIOD.json or PERIOD.csv";
    }
    // For other sources these words fall through to findPeriod and are treated as a period name.
    if ((base == "usage" || base == "intervals" || base == "intervals-previous") && out.source->kind == SOURCE_IFACE) {
        out.usage = true;
        out.intervals = base != "usage";
        out.previous = base == "intervals-previous";
        return "";
    }
    out.period = findPeriod(base);
    if (!out.period) return "unknown period: use daily, weekly, monthly or yearly";
    return "";
}

HttpAnswer errorAnswer(int status, bool json, const std::string& text) {
    HttpAnswer a;
    a.status = status;
    if (json) {
        a.headers.emplace_back("Content-Type", "application/json");
        // The text may hold bytes that are not UTF-8; with the replace handler dump substitutes
        // them instead of throwing.
        a.body = Json{{"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    } else {
        a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        a.body = text + "\n";
    }
    return a;
}

// The HTTP status of a refusal in a Params status or a Data sample count; 0
// when the value is no refusal.
int refusalStatus(unsigned int value, std::string& text) {
    switch (value) {
    case STATUS_NO_ACCESS: text = "no access"; return 403;
    case STATUS_INVALID_ID: text = "unknown name"; return 404;
    case STATUS_INVALID_TIME: text = "invalid period"; return 404;
    // Leaves text untouched. Callers read 0 as they need: an unexpected status becomes a 502, a
    // sample count is taken as a count.
    default: return 0;
    }
}

const char* const NO_ANSWER = "the statistics service did not answer";

}  // namespace

// Each record is a time word followed by m values. readRecordValues returns the index at which the
// next record starts, so the step is not assumed here. With m at 0 or above MAX_VALUES_PER_SAMPLE
// the result is empty.
std::vector<Sample> decodeSamples(const std::vector<unsigned int>& words, unsigned int n, unsigned int m) {
    std::vector<Sample> out;
    if (m == 0 || m > MAX_VALUES_PER_SAMPLE) return out;
    const size_t record = size_t(m) + 1;
    size_t k = 0;
    // n comes from the reply and is not relied on: the loop also stops when fewer than m + 1 words
    // remain, which drops a cut-off last record.
    for (unsigned int r = 0; r < n && k + record <= words.size(); ++r) {
        Sample s;
        s.time = words[k];
        s.values.resize(m);
        k = readRecordValues(words.data(), words.size(), k, m, s.values.data());
        out.push_back(std::move(s));
    }
    return out;
}

// Gives an empty string when the time cannot be broken down; 0 gives 1970-01-01T00:00:00Z.
// gmtime_r fills the caller's own struct, so threads do not share a buffer.
std::string isoUtc(long long seconds) {
    time_t t = time_t(seconds);
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return "";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string csvText(const std::string& text) {
    std::string t = text;
    // Spreadsheets take a cell that begins with one of these as a formula; the apostrophe makes it
    // text. It goes in before the quoting, so =a,b becomes "'=a,b" with the quotes outermost.
    if (!t.empty() && strchr("=+-@\t\r", t[0])) t.insert(t.begin(), '\'');
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string out = "\"";
    for (char c : t) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

namespace {

// A number of bits per second as the export writes it: whole bits.
std::string bpsText(double v) { return std::to_string((unsigned long long)std::llround(std::max(v, 0.0))); }

// One row of the usage CSV; the bytes empty where nothing was read.
std::string usageRow(const InterfaceUsage& u, const char* row, const std::string& date, const UsageCycle* cycle,
                     unsigned long long rx, unsigned long long tx, bool recorded, const char* complete,
                     const char* estimated) {
    // Every branch below writes the same number of commas, so each row has the 17 columns of the
    // header in usageExport. Without a cycle the lone comma leaves start and end empty. A new
    // column needs a change in both places.
    std::string b = csvText(u.name) + "," + row + "," + date + ",";
    b += cycle ? csvText(cycle->start) + "," + csvText(cycle->end) : ",";
    if (recorded)
        b += "," + std::to_string(rx) + "," + std::to_string(tx) + "," + std::to_string(rx + tx);
    else
        b += ",,,";
    b += std::string(",") + complete;
    if (cycle) {
        // Percentiles of no interval measured whole are none.
        auto rate = [cycle](double v) { return cycle->intervals ? bpsText(v) : std::string(); };
        b += "," + rate(cycle->p95RxBps) + "," + rate(cycle->p95TxBps) + "," + rate(cycle->p95MaxBps) + "," +
             rate(cycle->p95SumBps) + "," + std::to_string(cycle->intervals) + "," +
             std::to_string(cycle->intervalsAboveCommitted) + "," + std::to_string(cycle->intervalsElapsed);
    } else {
        // Seven empty fields, one for each cycle figure written in the other branch.
        b += ",,,,,,,";
    }
    return b + "," + estimated + "\r\n";
}

// The audit trail: the current (or previous) cycle's closed intervals, one row each.
HttpAnswer intervalsExport(const InterfaceUsage& u, const vorn::message& reply, bool json, bool previous) {
    std::vector<UsageInterval> intervals;
    std::string why;
    if (!decodeIntervals(reply, intervals, why)) return errorAnswer(502, json, why);
    HttpAnswer a;
    if (json) {
        a.headers.emplace_back("Content-Type", "application/json");
        a.body = intervalsJson(u, intervals, previous);
        return a;
    }
    std::string& b = a.body;
    b = "interface,start_unix,start_utc,rx_bytes,tx_bytes,covered_seconds,rx_bps,tx_bps,max_bps,sum_bps,estimated,"
        "in_95th\r\n";
    const std::string name = csvText(u.name);
    char rate[32];
    for (const UsageInterval& i : intervals) {
        b += name + "," + std::to_string(i.start) + "," + utcText(i.start) + "," + std::to_string(i.rxBytes) + "," +
             std::to_string(i.txBytes) + "," + coveredText(i.coveredNs);
        for (int series = 0; series < 4; ++series) {
            // Without a precision to_chars writes the shortest text that reads back as the same
            // double, whatever the locale; 32 bytes hold it. No terminator is written, hence the
            // append up to r.ptr. Series 0 to 3 fill the columns rx_bps, tx_bps, max_bps and
            // sum_bps in that order.
            auto r = std::to_chars(rate, rate + sizeof rate, double(usageIntervalRate(i, series)));
            b += ',';
            b.append(rate, r.ptr);
        }
        b += i.estimated ? ",yes" : ",no";
        b += i.entered ? ",yes\r\n" : ",no\r\n";
    }
    a.headers.emplace_back("Content-Type", "text/csv; charset=utf-8; header=present");
    return a;
}

// The reply to an intervals question is decoded twice: here as a usage report, which names the
// interface, and in intervalsExport for the intervals themselves.
HttpAnswer usageExport(Context& ctx, const ExportPath& p, unsigned int requesterId) {
    const vorn::message reply = ctx.request(
        p.intervals ? intervalsQuestion(requesterId, p.name, p.previous) : usageQuestion(requesterId, p.name),
        SERVICE_TIMEOUT_MS);
    if (reply.empty()) return errorAnswer(503, p.json, NO_ANSWER);
    std::string why;
    const unsigned int status = usageStatus(reply);
    if (status != STATUS_GRANTED) {
        int code = refusalStatus(status, why);
        return code ? errorAnswer(code, p.json, why)
                    : errorAnswer(502, p.json, "the statistics service refused with status " + std::to_string(status));
    }
    UsageReport report;
    if (!decodeUsage(reply, report, why)) return errorAnswer(502, p.json, why);
    // Makes interfaces[0] valid for the code below and keeps figures of another interface from
    // going out under the name asked for.
    if (report.interfaces.size() != 1 || report.interfaces[0].name != p.name)
        return errorAnswer(502, p.json, "the statistics service answered for another interface");
    if (p.intervals) return intervalsExport(report.interfaces[0], reply, p.json, p.previous);
    HttpAnswer a;
    if (p.json) {
        a.headers.emplace_back("Content-Type", "application/json");
        a.body = usageJson(report);
        return a;
    }
    const InterfaceUsage& u = report.interfaces[0];
    std::string& b = a.body;
    b = "interface,row,date,start,end,rx_bytes,tx_bytes,total_bytes,complete,p95_rx_bps,p95_tx_bps,p95_max_bps,"
        "p95_sum_bps,intervals,intervals_above_committed,intervals_elapsed,estimated\r\n";
    // The row column tells the kinds of row apart: cycles first, then days, then hours. Cycle rows
    // leave estimated empty and use complete only to say "not recorded".
    b += usageRow(u, "previous", "", &u.previous, u.previous.rxBytes, u.previous.txBytes, u.previous.recorded,
                  u.previous.recorded ? "" : "not recorded", "");
    b += usageRow(u, "current", "", &u.current, u.current.rxBytes, u.current.txBytes, u.current.recorded,
                  u.current.recorded ? "" : "not recorded", "");
    for (const UsageCycle& c : u.earlier)
        b += usageRow(u, "earlier", "", &c, c.rxBytes, c.txBytes, c.recorded, c.recorded ? "" : "not recorded", "");
    // "not recorded" wins over the other flag, so a day without readings is never reported as "no"
    // or "yes".
    auto complete = [](bool recorded, bool whole) { return !recorded ? "not recorded" : whole ? "yes" : "no"; };
    for (const UsageDay& d : u.current.days)
        b += usageRow(u, "day", d.date, nullptr, d.rxBytes, d.txBytes, d.recorded, complete(d.recorded, d.complete),
                      d.estimated ? "yes" : "no");
    for (const UsageDay& d : u.previous.days)
        b += usageRow(u, "previous_day", d.date, nullptr, d.rxBytes, d.txBytes, d.recorded,
                      complete(d.recorded, d.complete), d.estimated ? "yes" : "no");
    // The hour's start goes into the date column, as start and end are filled for cycles only.
    for (const UsageHour& h : u.hours)
        b += usageRow(u, "hour", h.start, nullptr, h.rxBytes, h.txBytes, h.recorded, complete(h.recorded, h.complete),
                      h.estimated ? "yes" : "no");
    a.headers.emplace_back("Content-Type", "text/csv; charset=utf-8; header=present");
    return a;
}

}  // namespace

HttpAnswer exportAnswer(Context& ctx, const std::string& path, unsigned int requesterId) {
    ExportPath p;
    std::string why = parsePath(path, p);
    if (!why.empty()) return errorAnswer(404, p.json, why);
    // Must come before anything that follows p.period, which is null for these forms.
    if (p.usage) return usageExport(ctx, p, requesterId);
    const SourceKind& source = *p.source;

    const vorn::message params = ctx.request(paramsQuestion(source, requesterId, p.name), SERVICE_TIMEOUT_MS);
    if (params.empty()) return errorAnswer(503, p.json, NO_ANSWER);
    // An absent status is no access, as the pages read it.
    const unsigned int status = params.get(fld::STATUS, STATUS_NO_ACCESS);
    if (status != STATUS_GRANTED) {
        int code = refusalStatus(status, why);
        return code ? errorAnswer(code, p.json, why)
                    : errorAnswer(502, p.json, "the statistics service refused with status " + std::to_string(status));
    }

    const vorn::message data = ctx.request(dataQuestion(source, requesterId, p.name, p.period->id), SERVICE_TIMEOUT_MS);
    if (data.empty()) return errorAnswer(503, p.json, NO_ANSWER);
    const unsigned int count = data.get(fld::SAMPLE_COUNT, 0);
    // Tested before count is used as a number, since a refusal arrives in the same field.
    if (int code = refusalStatus(count, why)) return errorAnswer(code, p.json, why);

    const unsigned int perSample = data.get(fld::VALUES_PER_SAMPLE, 0);
    const std::vector<Sample> samples = decodeSamples(data[fld::SAMPLES], count, perSample);
    const unsigned int end = data.get(fld::END_TIME, 0);
    // The unit in the data reply goes before the one in the parameters; with neither it is
    // NO_UNIT.
    const unsigned int unit = data.get(fld::DATA_UNIT, params.get(fld::UNIT, NO_UNIT));
    std::vector<std::string> curves = params[fld::CURVE_NAMES];
    // Fits the names to the values, so that CSV header and rows have equally many columns: three
    // values with the one name "in" give "in", "curve 1" and "curve 2". Above the limit
    // decodeSamples returns nothing, and no names are kept either.
    curves.resize(perSample > MAX_VALUES_PER_SAMPLE ? 0 : perSample);
    for (size_t i = 0; i < curves.size(); ++i)
        if (curves[i].empty()) curves[i] = "curve " + std::to_string(i);

    HttpAnswer a;
    if (p.json) {
        Json j;
        j["source"] = source.keyword;
        if (source.named) j["name"] = text::utf8Scrub(p.name);
        j["period"] = p.period->name;
        j["span_seconds"] = p.period->span;
        // Signed and wide, because end is unsigned: an end of 1000 with a span of 3600 gives -2600
        // instead of wrapping round.
        const long long start = (long long)end - p.period->span;
        j["start"] = start;
        j["start_utc"] = isoUtc(start);
        j["end"] = end;
        j["end_utc"] = isoUtc(end);
        // A unit kind outside the table is written as null in both keys, so the keys are there in
        // either case.
        if (unit < UNIT_NAME_COUNT) {
            j["unit"] = UNIT_NAMES[unit];
            j["unit_kind"] = unit;
        } else {
            j["unit"] = nullptr;
            j["unit_kind"] = nullptr;
        }
        Json names = Json::array();
        for (const std::string& c : curves) names.push_back(text::utf8Scrub(c));
        j["curves"] = std::move(names);
        Json list = Json::array();
        for (const Sample& s : samples)
            list.push_back(Json{{"time", s.time}, {"time_utc", isoUtc(s.time)}, {"values", s.values}});
        j["samples"] = std::move(list);
        a.headers.emplace_back("Content-Type", "application/json");
        // Names are raw bytes, scrubbed above as the usage export writes
        // them: each byte that begins no UTF-8 character as U+FFFD.
        a.body = j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
    } else {
        std::string& b = a.body;
        b = "time,time_utc";
        for (const std::string& c : curves) b += "," + csvText(c);
        b += "\r\n";
        for (const Sample& s : samples) {
            b += std::to_string(s.time) + "," + isoUtc(s.time);
            // Values go out as the service holds them, in the same order as the curve columns. The
            // unit is given only in the JSON form.
            for (unsigned long long v : s.values) b += "," + std::to_string(v);
            b += "\r\n";
        }
        a.headers.emplace_back("Content-Type", "text/csv; charset=utf-8; header=present");
    }
    return a;
}

}  // namespace webhost
