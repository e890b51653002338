// The usage report as JSON (usage.json, intervals.json) and the text forms
// of its instants and covered times.
#include "service/usage.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "text/calendar.h"
#include "text/json.h"

namespace {

// A JSON string: quotes, backslashes and control bytes escaped; a byte
// sequence that is not UTF-8 becomes U+FFFD.
void putString(std::string& out, const std::string& s) { text::appendJsonString(out, s); }

// The key goes out unescaped, so it must be a literal without quotes, backslashes or control
// characters. The separating comma is the caller's job, which lets the first member of an object
// go without one.
void putKey(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

// One overload for each field type the report uses. Integers keep every digit in the text, even
// byte counts above 2^53 that a double could not hold. An argument of another integer type, such
// as unsigned long, would be ambiguous between the overloads and not compile.
void putNumber(std::string& out, unsigned long long v) { out += std::to_string(v); }
void putNumber(std::string& out, long long v) { out += std::to_string(v); }
void putNumber(std::string& out, unsigned int v) { out += std::to_string(v); }
void putNumber(std::string& out, double v) {
    // JSON has no form for NaN or infinity, so both are written as 0.
    if (!std::isfinite(v)) v = 0;
    // Whole bits per second: the sketch's estimate is not finer than that.
    char buf[32];
    // Halves round away from zero, so 1234.5 gives 1235. Without the fixed format the shortest
    // form could be chosen, and 1000000000 would come out as 1e+09.
    auto r = std::to_chars(buf, buf + sizeof buf, std::round(v), std::chars_format::fixed);
    out.append(buf, r.ptr);
}

// The comma comes before the key, so the first member of an object must pass false or the JSON
// starts with a stray comma.
template <typename T>
void putField(std::string& out, const char* key, const T& v, bool comma = true) {
    if (comma) out += ',';
    putKey(out, key);
    putNumber(out, v);
}

// A figure, or null where nothing was read (never a measured-looking 0).
template <typename T>
void putFigure(std::string& out, const char* key, const T& v, bool known) {
    // There is no comma switch here: both branches write one first, so a figure can't open an
    // object.
    if (known) return putField(out, key, v);
    out += ',';
    putKey(out, key);
    out += "null";
}

// ,"key":true or false.
void putFlag(std::string& out, const char* key, bool v) {
    out += ',';
    putKey(out, key);
    out += v ? "true" : "false";
}

// What a day or an hour row says of its figures.
void putRowFlags(std::string& out, bool complete, bool estimated, bool recorded) {
    putFlag(out, "complete", complete);
    putFlag(out, "estimated", estimated);
    putFlag(out, "recorded", recorded);
}

// Writes one whole cycle object without a comma before it; the caller has already written the key
// or the array separator. With `days` true the "days" key appears even for an empty list, as [],
// and with false it is absent.
void putCycle(std::string& out, const UsageCycle& c, bool days) {
    out += '{';
    putKey(out, "start");
    putString(out, c.start);
    out += ',';
    putKey(out, "end");
    putString(out, c.end);
    putField(out, "startUnix", c.startUnix);
    putField(out, "endUnix", c.endUnix);
    putFlag(out, "recorded", c.recorded);
    putFigure(out, "rxBytes", c.rxBytes, c.recorded);
    putFigure(out, "txBytes", c.txBytes, c.recorded);
    // Percentiles of no interval are none.
    putFigure(out, "p95RxBps", c.p95RxBps, c.intervals > 0);
    putFigure(out, "p95TxBps", c.p95TxBps, c.intervals > 0);
    putFigure(out, "p95MaxBps", c.p95MaxBps, c.intervals > 0);
    putFigure(out, "p95SumBps", c.p95SumBps, c.intervals > 0);
    putField(out, "intervals", c.intervals);
    putField(out, "intervalsElapsed", c.intervalsElapsed);
    putField(out, "intervalsAboveCommitted", c.intervalsAboveCommitted);
    if (days) {
        out += ",\"days\":[";
        for (size_t i = 0; i < c.days.size(); ++i) {
            const UsageDay& d = c.days[i];
            if (i) out += ',';
            out += "\n  {";
            putKey(out, "date");
            putString(out, d.date);
            // Each day decides for itself, so a recorded cycle can still hold days whose bytes are
            // null.
            putFigure(out, "rxBytes", d.rxBytes, d.recorded);
            putFigure(out, "txBytes", d.txBytes, d.recorded);
            putRowFlags(out, d.complete, d.estimated, d.recorded);
            out += '}';
        }
        out += ']';
    }
    out += '}';
}

// The hours of a question of one interface: "hours":[{...}, ...].
void putHours(std::string& out, const std::vector<UsageHour>& hours) {
    out += ",\n \"hours\":[";
    for (size_t i = 0; i < hours.size(); ++i) {
        const UsageHour& h = hours[i];
        if (i) out += ',';
        out += "\n  {";
        putKey(out, "start");
        putString(out, h.start);
        putField(out, "startUnix", h.startUnix);
        putFigure(out, "rxBytes", h.rxBytes, h.recorded);
        putFigure(out, "txBytes", h.txBytes, h.recorded);
        putRowFlags(out, h.complete, h.estimated, h.recorded);
        out += '}';
    }
    out += ']';
}

}  // namespace

// Appends everything to one string in a fixed order of calls, and that order is the key order
// readers see.
std::string usageJson(const UsageReport& report) {
    std::string out = "{";
    putField(out, "now", report.now, false);
    out += ",\"interfaces\":[";
    for (size_t i = 0; i < report.interfaces.size(); ++i) {
        const InterfaceUsage& u = report.interfaces[i];
        if (i) out += ',';
        out += "\n {";
        putKey(out, "name");
        putString(out, u.name);
        out += ',';
        putKey(out, "zone");
        putString(out, u.zone);
        putField(out, "startDay", u.startDay);
        putField(out, "startMinute", u.startMinute);
        putField(out, "quotaBytes", u.quotaBytes);
        putField(out, "committedBps", u.committedBps);
        putField(out, "projectedBytes", u.projectedBytes);
        out += ",\n \"current\":";
        putCycle(out, u.current, true);
        out += ",\n \"previous\":";
        // The previous cycle gets a "days" key only when it has day rows, unlike the current one,
        // which has the key even when it is empty.
        putCycle(out, u.previous, !u.previous.days.empty());
        out += ",\n \"earlier\":[";
        for (size_t k = 0; k < u.earlier.size(); ++k) {
            if (k) out += ',';
            out += "\n  ";
            putCycle(out, u.earlier[k], false);
        }
        out += ']';
        // Without hour rows the key is left out altogether, not written as an empty array.
        if (!u.hours.empty()) putHours(out, u.hours);
        out += '}';
    }
    out += "]}\n";
    return out;
}

namespace {

// A rate as the percentile holds it: the float's value exactly, as the
// shortest text a double reads back as it.
void putRate(std::string& out, float v) {
    char buf[32];
    // Widening a float to double is exact, and the shortest text for that double shows it: a float
    // 0.1 is written 0.10000000149011612. At most 24 characters are needed, so the buffer
    // suffices.
    auto r = std::to_chars(buf, buf + sizeof buf, double(v));
    out.append(buf, r.ptr);
}

}  // namespace

std::string intervalsJson(const InterfaceUsage& u, const std::vector<UsageInterval>& intervals, bool previous) {
    std::string out = "{";
    putKey(out, "name");
    putString(out, u.name);
    out += ',';
    putKey(out, "zone");
    putString(out, u.zone);
    putField(out, "committedBps", u.committedBps);
    out += previous ? ",\n\"previous\":" : ",\n\"current\":";
    // A copy, so that clearing its days leaves the caller's `u` untouched.
    UsageCycle head = previous ? u.previous : u.current;
    head.days.clear();
    putCycle(out, head, false);
    out += ",\n\"intervals\":[";
    for (size_t k = 0; k < intervals.size(); ++k) {
        const UsageInterval& i = intervals[k];
        if (k) out += ',';
        out += "\n {";
        putField(out, "startUnix", i.start, false);
        out += ',';
        putKey(out, "start");
        putString(out, utcText(i.start));
        putField(out, "rxBytes", i.rxBytes);
        putField(out, "txBytes", i.txBytes);
        out += ",\"coveredSeconds\":";
        out += coveredText(i.coveredNs);
        // The position of a key is the series number passed to usageIntervalRate, so the order
        // here must stay in, out, larger, sum.
        const char* keys[4] = {"rxBps", "txBps", "maxBps", "sumBps"};
        for (int series = 0; series < 4; ++series) {
            out += ',';
            putKey(out, keys[series]);
            putRate(out, usageIntervalRate(i, series));
        }
        putFlag(out, "estimated", i.estimated);
        putFlag(out, "in95th", i.entered);
        out += '}';
    }
    out += "]}\n";
    return out;
}

std::string utcText(long long t) {
    // Division in C++ truncates toward zero, so times before 1970 need rounding down by hand. For
    // t = -1 this gives -((1 + 86399) / 86400) = -1, the day before the epoch; plain division
    // would give day 0 and a negative time of day.
    long long days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    // With the day rounded down this lies in 0 to 86399; for t = -1 it is 86399, which prints as
    // 23:59:59.
    long long rest = t - days * 86400;
    long long y;
    unsigned int m, d;
    text::civilFromDays(days, y, m, d);
    char buf[96];
    snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", y, m, d, int(rest / 3600), int(rest / 60 % 60),
             int(rest % 60));
    return buf;
}

std::string coveredText(long long ns) {
    // Seconds, exact to the nanosecond, without trailing zeros.
    std::string s = std::to_string(ns / 1'000'000'000);
    // The nanoseconds left after the whole seconds: 160812500000 splits into 160 and 812500000,
    // which becomes ".812500000" and, trimmed, ".8125".
    long long frac = ns % 1'000'000'000;
    // A whole number of seconds gets no decimal point. The check also means the text holds a digit
    // other than 0, where the trimming below stops.
    if (frac) {
        char buf[16];
        // The padding to nine digits keeps leading zeros: 5000000 ns is ".005000000" and ends as
        // ".005", not ".5".
        snprintf(buf, sizeof buf, ".%09lld", frac);
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        s += f;
    }
    return s;
}
