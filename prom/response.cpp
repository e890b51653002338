/*
 * Checks a Prometheus reply step by step and copies it into plain values, or gives a text saying
 * where the check failed. The three reply readers first go through readBody, which decides whether
 * the reply counts as a success, and then test the shape of "data" themselves. A JSON value's type
 * is tested before it is read, so a malformed reply ends as an error text and not as an exception.
 * parseDuration stands apart and scans its text by hand.
 */
#include "prom/response.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace prom {

namespace {

using json = nlohmann::json;

// The body as a JSON object, or false with the reason.
bool readBody(long httpStatus, const std::string& body, json& out, std::string& error) {
    // With exceptions turned off a syntax error yields a discarded value, which the test below
    // catches.
    out = json::parse(body, nullptr, false);
    const bool is2xx = httpStatus >= 200 && httpStatus < 300;
    if (out.is_discarded() || !out.is_object()) {
        error = is2xx ? "the reply is no JSON object" : "HTTP status " + std::to_string(httpStatus);
        return false;
    }
    // The body's own status is read before the HTTP status, so that a 400 with errorType
    // "bad_data" and error "parse error" is reported as "Prometheus: bad_data: parse error" and
    // not as a bare number.
    const auto status = out.find("status");
    if (status == out.end() || !status->is_string() || *status != "success") {
        const auto type = out.find("errorType");
        const auto text = out.find("error");
        if (text != out.end() && text->is_string()) {
            error = "Prometheus: ";
            if (type != out.end() && type->is_string()) error += type->get<std::string>() + ": ";
            error += text->get<std::string>();
        } else {
            error = is2xx ? "the reply's status is not success" : "HTTP status " + std::to_string(httpStatus);
        }
        return false;
    }
    // A body that claims success under a failing HTTP status is refused all the same.
    if (!is2xx) {
        error = "HTTP status " + std::to_string(httpStatus);
        return false;
    }
    return true;
}

bool readNumber(const std::string& text, double& out) {
    if (text == "NaN") {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == "+Inf" || text == "Inf") {
        out = std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == "-Inf") {
        out = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (text.empty()) return false;
    // strtod would also take "nan", "inf", hexadecimal and leading blanks.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    // The character test lets "1-2" and "1e" through; the end pointer refuses them, and isfinite
    // refuses "1e999", which overflows to infinity.
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
}

// [time, "value"]
bool readPoint(const json& pair, Point& out) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_string()) return false;
    out.time = pair[0].get<double>();
    return std::isfinite(out.time) && readNumber(pair[1].get<std::string>(), out.value);
}

// An item without "metric" is accepted as a series without labels. On false some labels may
// already be copied, so the caller has to drop the series.
bool readLabels(const json& item, Series& out) {
    const auto metric = item.find("metric");
    if (metric == item.end()) return true;
    if (!metric->is_object()) return false;
    for (auto it = metric->begin(); it != metric->end(); ++it) {
        if (!it.value().is_string()) return false;
        out.labels[it.key()] = it.value().get<std::string>();
    }
    return true;
}

}  // namespace

QueryResult parseQueryResponse(long httpStatus, const std::string& body) {
    QueryResult r;
    json doc;
    if (!readBody(httpStatus, body, doc, r.error)) return r;
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) {
        r.error = "the reply has no data";
        return r;
    }
    const auto type = data->find("resultType");
    const auto result = data->find("result");
    if (type == data->end() || !type->is_string() || result == data->end()) {
        r.error = "the reply has no result";
        return r;
    }
    const std::string kind = *type;
    // Drops the series gathered so far, so that a bad point late in the reply leaves no half
    // result behind.
    auto bad = [&r](const char* what) {
        r.series.clear();
        r.error = std::string("malformed ") + what + " in the reply";
        return r;
    };
    // Here "result" is itself the time and value pair, not a list of items.
    if (kind == "scalar") {
        Series s;
        s.points.emplace_back();
        if (!readPoint(*result, s.points.back())) return bad("scalar");
        r.series.push_back(std::move(s));
    } else if (kind == "vector" || kind == "matrix") {
        if (!result->is_array()) return bad("result");
        const bool matrix = kind == "matrix";
        // An empty list runs through to ok with no series: a query that matched nothing is no
        // failure.
        for (const json& item : *result) {
            if (!item.is_object()) return bad("series");
            Series s;
            if (!readLabels(item, s)) return bad("labels");
            if (matrix) {
                const auto values = item.find("values");
                if (values == item.end() || !values->is_array()) return bad("values");
                s.points.reserve(values->size());
                for (const json& v : *values) {
                    Point p;
                    if (!readPoint(v, p)) return bad("value");
                    s.points.push_back(p);
                }
            } else {
                const auto value = item.find("value");
                Point p;
                if (value == item.end() || !readPoint(*value, p)) return bad("value");
                s.points.push_back(p);
            }
            r.series.push_back(std::move(s));
        }
    } else {
        r.error = "the reply's result type " + kind + " is no series";
        return r;
    }
    r.ok = true;
    return r;
}

// Each item is the label set itself, without a "metric" around it. After an error the series read
// before it remain in the result, so ok has to be tested first.
QueryResult parseSeriesResponse(long httpStatus, const std::string& body) {
    QueryResult r;
    json doc;
    if (!readBody(httpStatus, body, doc, r.error)) return r;
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_array()) {
        r.error = "the reply has no list of series";
        return r;
    }
    for (const json& item : *data) {
        Series s;
        if (!item.is_object()) {
            r.error = "malformed series in the reply";
            return r;
        }
        for (auto it = item.begin(); it != item.end(); ++it) {
            if (!it.value().is_string()) {
                r.error = "malformed labels in the reply";
                return r;
            }
            s.labels[it.key()] = it.value().get<std::string>();
        }
        r.series.push_back(std::move(s));
    }
    r.ok = true;
    return r;
}

// value is written only on success, error only on failure.
bool parseStatusField(long httpStatus, const std::string& body, const std::string& key, std::string& value,
                      std::string& error) {
    json doc;
    if (!readBody(httpStatus, body, doc, error)) return false;
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) {
        error = "the reply has no data";
        return false;
    }
    const auto field = data->find(key);
    if (field == data->end() || !field->is_string()) {
        error = "the reply has no " + key;
        return false;
    }
    value = field->get<std::string>();
    return true;
}

// Adds up milliseconds and divides at the end: "1h30m" is 3600000 + 1800000, thus 5400 s, and
// "500ms" gives 0.
long long parseDuration(const std::string& text) {
    // The time part of "30d or 512MiB".
    const std::string t = text.substr(0, text.find(' '));
    if (t == "0") return 0;
    if (t.empty()) return -1;
    // Largest first; Prometheus writes each unit at most once, largest first.
    static const char UNITS[] = "ywdhmsM";  // M: milliseconds ("ms")
    // Parallel to UNITS; a year counts 365 days.
    static const long long MS[] = {31536000000LL, 604800000LL, 86400000LL, 3600000LL, 60000LL, 1000LL, 1LL};
    long long totalMs = 0;
    size_t i = 0;
    int last = -1;
    while (i < t.size()) {
        if (t[i] < '0' || t[i] > '9') return -1;
        long long n = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // Stops a long run of digits before n * 10 could overflow.
            if (n > 1000000000000LL) return -1;
            n = n * 10 + (t[i++] - '0');
        }
        if (i >= t.size()) return -1;
        char unit = t[i++];
        // A capital M in the text is refused here, because from the next step on that letter
        // stands for "ms".
        if (unit == 'M') return -1;
        if (unit == 'm' && i < t.size() && t[i] == 's') {
            unit = 'M';
            ++i;
        }
        const char* at = std::strchr(UNITS, unit);
        // strchr also finds the closing zero byte, whose index would lie past the end of MS.
        if (!at || unit == 0) return -1;
        const int u = int(at - UNITS);
        // The index has to grow from unit to unit, which refuses repeats and wrong order: in
        // "30m1h" the h (3) follows the m (4).
        if (u <= last) return -1;
        last = u;
        // Dividing tests whether the sum fits without overflowing in the test itself.
        if (n > (LLONG_MAX - totalMs) / MS[u]) return -1;
        totalMs += n * MS[u];
    }
    return totalMs / 1000;
}

}  // namespace prom
