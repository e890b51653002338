#include "server/usage_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/calendar.h"

namespace webhost::usage_parts {

std::string fixed(double v, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string percentOf(double part, double whole) { return fixed(whole > 0 ? part * 100 / whole : 0, 1) + " %"; }

// "12.5%" for SVG lengths: what part of the width `part` is.
std::string widthPercent(double part) { return fixed(std::clamp(part, 0.0, 1.0) * 100, 3) + "%"; }

std::string scaled(double v, const char* const* units, size_t count) {
    size_t k = 0;
    while (v >= 999.5 && k + 1 < count) {
        v /= 1000;
        ++k;
    }
    const int decimals = k == 0 ? 0 : v < 9.995 ? 2 : v < 99.95 ? 1 : 0;
    return fixed(v, decimals) + " " + units[k];
}

// A rate as the page reads it: one that is not a number, infinite or
// negative is none (usage.json prints those as 0 too).
double rateValue(double bps) { return std::isfinite(bps) && bps > 0 ? bps : 0; }

// humanBytes of an amount that was computed (a sum, a day at a rate).
std::string bytesText(double v) { return scaled(v > 0 ? v : 0, BYTE_UNITS, BYTE_UNIT_COUNT); }

// A rate the chart can draw: one beyond reason reads as its bound.
double chartRate(double bps) { return std::min(rateValue(bps), MAX_CHART_RATE); }

// Text for HTML whose spaces must not break a line ("45.6 GB").
std::string unbroken(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("&#160;") : std::string(1, c);
    return out;
}

// The value in its human form, with its exact value for machines.
std::string dataBytes(const char* key, unsigned long long bytes) {
    return std::string("<data data-k=\"") + key + "\" value=\"" + std::to_string(bytes) + "\">" +
           unbroken(humanBytes(bytes)) + "</data>";
}

// Rates in whole bits per second: the service's estimate is not finer, and
// the export prints them so.
unsigned long long wholeBits(double bps) {
    bps = rateValue(bps);
    return bps < 18446744073709551615.0 ? (unsigned long long)std::round(bps) : ~0ull;
}

std::string dataRate(const char* key, double bps) {
    return std::string("<data data-k=\"") + key + "\" value=\"" + std::to_string(wholeBits(bps)) + "\">" +
           unbroken(humanRate(bps)) + "</data>";
}

std::string dataCount(const char* key, unsigned long long n) {
    return std::string("<data data-k=\"") + key + "\" value=\"" + std::to_string(n) + "\">" + groupedDigits(n) +
           "</data>";
}

// Grouped digits that break only after a group's comma, never inside a
// group: "18,<wbr />446,<wbr />744".
std::string breakableDigits(unsigned long long value) {
    std::string out;
    for (char c : groupedDigits(value)) {
        out += c;
        if (c == ',') out += "<wbr />";
    }
    return out;
}

std::string exactBytes(unsigned long long bytes) {
    // The unit is for screen readers: on a phone's width the digits alone
    // just fit, and the human form above says what they count.
    return "<span class=\"exact\">" + breakableDigits(bytes) + "<span class=\"sr\">" +
           (bytes == 1 ? " byte" : " bytes") + "</span></span>";
}

std::string exactRate(double bps) {
    return "<span class=\"exact\">" + breakableDigits(wholeBits(bps)) + "&#160;bit/s</span>";
}

bool digitsAt(const std::string& s, size_t at, size_t n) {
    if (s.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "YYYY-MM-DD" at the start of `s` as days since 1970-01-01.
bool dayNumber(const std::string& s, long long& out) {
    if (!digitsAt(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2) || s[7] != '-' || !digitsAt(s, 8, 2))
        return false;
    const unsigned m = unsigned(std::stoi(s.substr(5, 2))), d = unsigned(std::stoi(s.substr(8, 2)));
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    out = text::daysFromCivil(std::stoll(s.substr(0, 4)), m, d);
    return true;
}

bool isIsoMinute(const std::string& s) {
    long long day;
    return dayNumber(s, day) && s.size() >= 16 && s[10] == 'T' && digitsAt(s, 11, 2) && s[13] == ':' &&
           digitsAt(s, 14, 2);
}

// How many local calendar days the cycle touches: its start date to its
// end date, and the end date as well when the cycle ends after its
// midnight; 0 when its times are no dates.
long long cycleDays(const UsageCycle& c) {
    long long first, last;
    if (!dayNumber(c.start, first) || !dayNumber(c.end, last) || last < first) return 0;
    const bool endsAtMidnight = !isIsoMinute(c.end) || c.end.compare(11, 5, "00:00") == 0;
    return last - first + (endsAtMidnight ? 0 : 1);
}

// "+05:45" or "Z" of an ISO 8601 time with seconds; "" otherwise.
std::string offsetOf(const std::string& iso) {
    if (!isIsoMinute(iso) || iso.size() <= 19 || iso[16] != ':') return "";
    return iso.substr(19);
}

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "8 Dec" for day `z`.
std::string shortDate(long long z) {
    long long y;
    unsigned m, d;
    text::civilFromDays(z, y, m, d);
    return std::to_string(d) + " " + MONTHS[m - 1];
}

// A tick step of 1, 2, 2.5 or 5 times a power of ten, at least `rough`.
double niceStep(double rough) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * magnitude >= rough * (1 - 1e-12)) return m * magnitude;
    return 10 * magnitude;
}

bool hasPrevious(const InterfaceUsage& u) { return u.previous.endUnix > u.previous.startUnix; }

std::string swatch(Swatch kind) {
    std::string s = "<svg class=\"swatch\" width=\"22\" height=\"12\" aria-hidden=\"true\" focusable=\"false\">";
    switch (kind) {
    case Swatch::Received: s += "<rect class=\"rx\" x=\"1\" y=\"1\" width=\"20\" height=\"10\"/>"; break;
    case Swatch::Sent:
        s += "<rect class=\"tx\" x=\"1\" y=\"1\" width=\"20\" height=\"10\" fill=\"url(#sg-hatch-tx)\"/>";
        break;
    case Swatch::Used: s += "<rect class=\"used\" x=\"1\" y=\"1\" width=\"20\" height=\"10\"/>"; break;
    case Swatch::Projected:
        s += "<rect class=\"proj\" x=\"1\" y=\"1\" width=\"20\" height=\"10\" fill=\"url(#sg-hatch-proj)\"/>";
        break;
    case Swatch::QuotaMark: s += "<rect class=\"quota-mark\" x=\"9.5\" y=\"0\" width=\"3\" height=\"12\"/>"; break;
    case Swatch::P95: s += "<line class=\"p95\" x1=\"0\" y1=\"6\" x2=\"22\" y2=\"6\"/>"; break;
    case Swatch::Committed: s += "<line class=\"committed\" x1=\"0\" y1=\"6\" x2=\"22\" y2=\"6\"/>"; break;
    }
    return s + "</svg>";
}

std::string legendItem(Swatch kind, const std::string& text) {
    return "<span class=\"key\">" + swatch(kind) + " " + text + "</span>";
}
}  // namespace webhost::usage_parts
