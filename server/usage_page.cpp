#include "server/usage_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/export.h"
#include "service/fields.h"
#include "service/percent.h"

namespace webhost {

namespace {

// How many day slots a chart draws at most beyond the days reported (a
// cycle is at most 31 days and a part of one more).
constexpr int MAX_CHART_DAYS = 62;

// Geometry of the daily chart, in CSS pixels: its height is fixed, its
// width is the column's, so x positions are percentages.
constexpr double PLOT_TOP = 20, PLOT_BOTTOM = 190, CHART_HEIGHT = 230, DATE_Y = 208;
// The part of the width left of the bars, where the grid's labels sit
// clear of them: "1.25 TB" at 12 px on a phone's 345 px chart and more.
constexpr double GUTTER = 0.14;
// A line's label moves below it when the other's is this close.
constexpr double LABEL_GAP = 14;
constexpr double SECONDS_PER_DAY = 86400;
// A rate line beyond this many times the highest bar is named, not drawn.
constexpr double REACH = 10;
constexpr double MAX_CHART_RATE = 1e18;  // bit/s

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

const char* const BYTE_UNITS[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
constexpr size_t BYTE_UNIT_COUNT = sizeof BYTE_UNITS / sizeof BYTE_UNITS[0];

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

// Calendar arithmetic on proleptic Gregorian dates (days since 1970-01-01).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = (long long)yoe + era * 400 + (m <= 2);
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
    out = daysFromCivil(std::stoll(s.substr(0, 4)), m, d);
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
    civilFromDays(z, y, m, d);
    return std::to_string(d) + " " + MONTHS[m - 1];
}

// A tick step of 1, 2, 2.5 or 5 times a power of ten, at least `rough`.
double niceStep(double rough) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * magnitude >= rough * (1 - 1e-12)) return m * magnitude;
    return 10 * magnitude;
}

// A cell of the previous cycle's column that has nothing to say.
constexpr const char NOT_APPLICABLE[] =
    "<td><span class=\"sr\">not applicable</span><span aria-hidden=\"true\">&#8212;</span></td>";

// A figure nothing was read of: a dash and the words, never a 0.
constexpr const char NOT_RECORDED[] = "<span aria-hidden=\"true\">&#8212;</span> <small>not recorded</small>";
// A percentile of no interval measured whole.
constexpr const char NO_INTERVAL[] = "<span aria-hidden=\"true\">&#8212;</span> <small>no whole interval</small>";

bool hasPrevious(const InterfaceUsage& u) { return u.previous.endUnix > u.previous.startUnix; }

// The small pictures of a legend: what a bar, hatch or line looks like.
enum class Swatch { Received, Sent, Used, Projected, QuotaMark, P95, Committed };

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

class PageWriter {
public:
    PageWriter(std::string& out, const UsageView& view) : o(out), view_(view) {}

    void interfaceSection(const InterfaceUsage& u, size_t index);
    // The history view of one interface: its alerts, the previous cycle's
    // days and the hours.
    void historySection(const InterfaceUsage& u);

private:
    void cycleLine(const InterfaceUsage& u);
    void totalsTable(const InterfaceUsage& u);
    void quotaFigure(const InterfaceUsage& u);
    void percentileTable(const InterfaceUsage& u);
    void committedLine(const InterfaceUsage& u);
    void dailyChart(const InterfaceUsage& u);
    void dayTable(const UsageCycle& c, const char* caption);
    void earlierTable(const InterfaceUsage& u);
    void alertList(const InterfaceUsage& u);
    void hourTables(const InterfaceUsage& u);

    std::string& o;
    const UsageView& view_;
    std::string id_;  // "u3": the prefix of the section's element ids
};

void PageWriter::interfaceSection(const InterfaceUsage& u, size_t index) {
    id_ = "u" + std::to_string(index);
    const std::string name = htmlText(u.name);
    o += "<section class=\"iface\" id=\"" + id_ + "\" aria-labelledby=\"" + id_ + "-h\" data-interface=\"" + name +
         "\">\n";
    o += "<div class=\"head\"><h2 id=\"" + id_ + "-h\">" + name + "</h2> <a href=\"" + htmlText(view_.mount) +
         "/graphs/iface/" + pathComponent(u.name) + "/\">Traffic graphs<span class=\"sr\"> of " + name + "</span></a>";
    // The intervals behind the 95th: the web host's own export (a fleet's
    // router keeps its own).
    if (!view_.fromGauges)
        o += " <a href=\"/export/iface/" + pathComponent(u.name) +
             "/intervals.csv\">5-minute intervals<span class=\"sr\"> of " + name + "</span></a> <a href=\"" +
             htmlText(view_.mount) + USAGE_HISTORY_PATH + pathComponent(u.name) +
             "/\">Hours and the previous cycle<span class=\"sr\"> of " + name + "</span></a>";
    o += "</div>\n";
    cycleLine(u);
    o += "<div class=\"cols\">\n<div>\n";
    totalsTable(u);
    quotaFigure(u);
    percentileTable(u);
    if (!view_.fromGauges) committedLine(u);
    alertList(u);
    o += "</div>\n<div>\n";
    if (!view_.fromGauges) {
        dailyChart(u);
        dayTable(u.current, "Daily totals");
        earlierTable(u);
    }
    o += "</div>\n</div>\n</section>\n";
}

void PageWriter::cycleLine(const InterfaceUsage& u) {
    const UsageCycle& c = u.current;
    if (view_.fromGauges) {
        o += "<p class=\"cycle\">The current cycle as the router last exported it to Prometheus. Its dates, "
             "zone, committed rate and days are not among its metrics: the router's own usage page has them.</p>\n";
        return;
    }
    o += "<p class=\"cycle\">Cycle from <time datetime=\"" + htmlText(c.start) + "\">" +
         htmlText(localMinute(c.start)) + "</time> to <time datetime=\"" + htmlText(c.end) + "\">" +
         htmlText(localMinute(c.end)) + "</time>";
    const std::string offset = offsetOf(c.start);
    o += " (" + (offset.empty() ? std::string() : htmlText(offset == "Z" ? "UTC" : offset) + ", ") +
         htmlText(u.zone.empty() ? "UTC" : u.zone) + ")";
    if (const long long days = cycleDays(c); days > 0 && !c.days.empty())
        o += ", day " + std::to_string(c.days.size()) + " of " + std::to_string(days);
    char startTime[16];
    snprintf(startTime, sizeof startTime, "%02u:%02u", u.startMinute / 60 % 24, u.startMinute % 60);
    o += ". A cycle starts on day " + std::to_string(u.startDay) + " of each month" +
         (u.startDay > 28 ? " (a shorter month's last day)" : "") + " at " + startTime + ".</p>\n";
}

void PageWriter::totalsTable(const InterfaceUsage& u) {
    const bool previous = hasPrevious(u);
    o += "<table class=\"totals\">\n<caption>Traffic of the cycle</caption>\n<thead><tr><th scope=\"col\">"
         "<span class=\"sr\">Direction</span></th><th scope=\"col\">This cycle</th>";
    if (previous) o += "<th scope=\"col\">Previous</th>";
    o += "</tr></thead>\n<tbody>\n";
    struct Row {
        const char* label;
        const char* key;
        const char* previousKey;
        unsigned long long now, before;
    };
    const Row rows[] = {
        {"In (received)", "current.rxBytes", "previous.rxBytes", u.current.rxBytes, u.previous.rxBytes},
        {"Out (sent)", "current.txBytes", "previous.txBytes", u.current.txBytes, u.previous.txBytes},
        {"Total", "current.totalBytes", "previous.totalBytes", u.current.rxBytes + u.current.txBytes,
         u.previous.rxBytes + u.previous.txBytes},
    };
    for (const Row& r : rows) {
        o += std::string("<tr><th scope=\"row\">") + r.label + "</th><td>" +
             (u.current.recorded ? dataBytes(r.key, r.now) + exactBytes(r.now) : NOT_RECORDED) + "</td>";
        if (previous)
            o += "<td>" +
                 (u.previous.recorded ? dataBytes(r.previousKey, r.before) + exactBytes(r.before) : NOT_RECORDED) +
                 "</td>";
        o += "</tr>\n";
    }
    o += "<tr><th scope=\"row\">Projected at the cycle's end</th><td>" + dataBytes("projectedBytes", u.projectedBytes) +
         exactBytes(u.projectedBytes) + "</td>";
    if (previous) o += NOT_APPLICABLE;
    o += "</tr>\n";
    if (u.quotaBytes) {
        o += "<tr><th scope=\"row\">Quota</th><td>" + dataBytes("quotaBytes", u.quotaBytes) + exactBytes(u.quotaBytes) +
             "</td>";
        if (previous) o += NOT_APPLICABLE;
        o += "</tr>\n";
    }
    o += "</tbody>\n</table>\n";
}

void PageWriter::quotaFigure(const InterfaceUsage& u) {
    if (!u.quotaBytes) {
        o += "<p class=\"quota-none\">No quota is set for this interface.</p>\n";
        return;
    }
    const double used = double(u.current.rxBytes) + double(u.current.txBytes);
    const double quota = double(u.quotaBytes), projected = double(u.projectedBytes);
    const double scale = std::max({quota, projected, used});
    const bool over = used > quota;
    std::string said = "Used " + bytesText(used) + " of " + humanBytes(u.quotaBytes) + " (" + percentOf(used, quota) +
                       "); projected at the cycle's end: " + humanBytes(u.projectedBytes) + " (" +
                       percentOf(projected, quota) + ")";
    said += over                ? ". Over the quota."
            : projected > quota ? ". At this rate the quota runs out before the cycle ends."
                                : ".";
    o += "<figure class=\"quota\">\n<svg class=\"bar\" width=\"100%\" height=\"28\" role=\"img\" aria-labelledby=\"" +
         id_ + "-qt\" aria-describedby=\"" + id_ + "-qd\"><title id=\"" + id_ + "-qt\">Quota</title><desc id=\"" + id_ +
         "-qd\">" + said + "</desc>";
    o += "<rect class=\"track\" x=\"0\" y=\"4\" width=\"100%\" height=\"20\"/>";
    o += "<rect class=\"used\" x=\"0\" y=\"4\" width=\"" + widthPercent(used / scale) + "\" height=\"20\"/>";
    if (projected > used)
        o += "<rect class=\"proj\" x=\"" + widthPercent(used / scale) + "\" y=\"4\" width=\"" +
             widthPercent((projected - used) / scale) + "\" height=\"20\" fill=\"url(#sg-hatch-proj)\"/>";
    // The quota's mark, 3 px wide, centred on the quota (at the right end,
    // the end of the track).
    o += "<rect class=\"quota-mark\" x=\"" + widthPercent(quota / scale) + "\" y=\"0\" width=\"3\" height=\"28\" " +
         "transform=\"translate(" + (quota < scale ? "-1.5" : "-3") + ",0)\"/>";
    o += "</svg>\n<figcaption>";
    o += "<strong>Used " + bytesText(used) + " of " + humanBytes(u.quotaBytes) + "</strong> (" +
         percentOf(used, quota) + "). Projected at the cycle's end: " + humanBytes(u.projectedBytes) + " (" +
         percentOf(projected, quota) + ").";
    if (over)
        o += " <strong class=\"over\">Over the quota</strong> by " + bytesText((used - quota)) + ".";
    else if (projected > quota)
        o += " <strong class=\"warn\">At this rate the quota runs out</strong> before the cycle ends.";
    o += "<br />" + legendItem(Swatch::Used, "used") + " " + legendItem(Swatch::Projected, "projected") + " " +
         legendItem(Swatch::QuotaMark, "quota");
    o += "</figcaption>\n</figure>\n";
}

void PageWriter::percentileTable(const InterfaceUsage& u) {
    const bool previous = hasPrevious(u);
    o += "<table class=\"p95\">\n<caption>95th percentile of the 5-minute rates</caption>\n<thead><tr><th "
         "scope=\"col\"><span class=\"sr\">Rate</span></th><th scope=\"col\">This cycle</th>";
    if (previous) o += "<th scope=\"col\">Previous</th>";
    o += "</tr></thead>\n<tbody>\n";
    struct Row {
        const char* label;
        const char *key, *previousKey;
        double now, before;
    };
    const Row rows[] = {
        {"In (received)", "current.p95RxBps", "previous.p95RxBps", u.current.p95RxBps, u.previous.p95RxBps},
        {"Out (sent)", "current.p95TxBps", "previous.p95TxBps", u.current.p95TxBps, u.previous.p95TxBps},
        {"Larger of in and out", "current.p95MaxBps", "previous.p95MaxBps", u.current.p95MaxBps, u.previous.p95MaxBps},
        {"Sum of in and out", "current.p95SumBps", "previous.p95SumBps", u.current.p95SumBps, u.previous.p95SumBps},
    };
    auto cell = [](const UsageCycle& c, const char* key, double v) {
        if (!c.recorded) return std::string(NOT_RECORDED);
        return c.intervals ? dataRate(key, v) + exactRate(v) : std::string(NO_INTERVAL);
    };
    for (const Row& r : rows) {
        o += std::string("<tr><th scope=\"row\">") + r.label + "</th><td>" + cell(u.current, r.key, r.now) + "</td>";
        if (previous) o += "<td>" + cell(u.previous, r.previousKey, r.before) + "</td>";
        o += "</tr>\n";
    }
    o += "</tbody>\n</table>\n";
    // Which intervals the percentiles are of.
    const UsageCycle& c = u.current;
    if (view_.fromGauges) {
        o += "<p class=\"note intervals\">" + dataCount("current.intervals", c.intervals) +
             " five-minute intervals measured whole make the percentiles.</p>\n";
        return;
    }
    o += "<p class=\"note intervals\">Of the " + groupedDigits(c.intervalsElapsed) +
         " five-minute intervals of the cycle so far, " + dataCount("current.intervals", c.intervals) +
         " were measured whole and make the percentiles; an interval read only in part (when the service "
         "started or stopped) or holding estimated bytes of a gap in the readings is left out.";
    if (previous && u.previous.recorded)
        o += " Previous cycle: " + dataCount("previous.intervals", u.previous.intervals) + " of " +
             groupedDigits(u.previous.intervalsElapsed) + ".";
    o += "</p>\n";
}

void PageWriter::committedLine(const InterfaceUsage& u) {
    if (!(rateValue(u.committedBps) > 0)) {
        o += "<p class=\"committed-none\">No committed rate is set for this interface.</p>\n";
        return;
    }
    const UsageCycle& c = u.current;
    o += "<p class=\"committed-line\">" + dataCount("current.intervalsAboveCommitted", c.intervalsAboveCommitted) +
         " of " + groupedDigits(c.intervals) + " five-minute intervals measured whole (" +
         percentOf(c.intervalsAboveCommitted, c.intervals) + ") were above the committed rate of " +
         dataRate("committedBps", u.committedBps) + " (the larger of in and out).";
    if (hasPrevious(u) && u.previous.recorded)
        o += " Previous cycle: " + dataCount("previous.intervalsAboveCommitted", u.previous.intervalsAboveCommitted) +
             " of " + groupedDigits(u.previous.intervals) + ".";
    o += "</p>\n";
}

void PageWriter::dailyChart(const InterfaceUsage& u) {
    const UsageCycle& c = u.current;
    long long first = 0;
    const bool dated = dayNumber(c.start, first);
    long long slots = std::min(cycleDays(c), (long long)MAX_CHART_DAYS);
    slots = std::max(slots, (long long)c.days.size());
    slots = std::max<long long>(slots, 1);

    // A day at the rate throughout, in bytes.
    const double p95Day = chartRate(u.current.p95MaxBps) * SECONDS_PER_DAY / 8;
    const double committedDay = chartRate(u.committedBps) * SECONDS_PER_DAY / 8;
    // A line far above the bars would flatten them: beyond REACH times the
    // highest bar it is not drawn to scale but named above the chart.
    double highest = 0;
    for (const UsageDay& d : c.days) highest = std::max({highest, double(d.rxBytes), double(d.txBytes)});
    const double reach = highest > 0 ? REACH * highest : INFINITY;
    const bool p95Drawn = p95Day <= reach, committedDrawn = committedDay > 0 && committedDay <= reach;
    if (p95Drawn) highest = std::max(highest, p95Day);
    if (committedDrawn) highest = std::max(highest, committedDay);
    const double step = niceStep(std::max(highest, 1000.0) / 4);
    const double top = std::max(1.0, std::ceil(highest / step - 1e-9)) * step;
    auto y = [&](double v) { return PLOT_BOTTOM - v / top * (PLOT_BOTTOM - PLOT_TOP); };

    std::string desc = "Bars per day";
    if (!c.days.empty()) desc += " from " + htmlText(c.days.front().date) + " to " + htmlText(c.days.back().date);
    desc += ": received solid, sent hatched. Dashed line: the 95th percentile of the larger of in and out, " +
            humanRate(u.current.p95MaxBps) + ", as a day's volume (" + bytesText(p95Day) + ").";
    if (!p95Drawn) desc += " That is far above the bars and not drawn.";
    if (committedDay > 0)
        desc += " Dotted line: the committed rate, " + humanRate(u.committedBps) + ", as a day's volume (" +
                bytesText(committedDay) + ")" + (committedDrawn ? "." : "; that is far above the bars and not drawn.");
    desc += " The table below holds the same numbers.";

    o += "<figure class=\"chart\">\n<svg class=\"daily\" width=\"100%\" height=\"" + fixed(CHART_HEIGHT, 0) +
         "\" role=\"img\" aria-labelledby=\"" + id_ + "-ct\" aria-describedby=\"" + id_ + "-cd\"><title id=\"" + id_ +
         "-ct\">Daily totals of the cycle</title><desc id=\"" + id_ + "-cd\">" + desc + "</desc>\n";
    for (double v = 0; v <= top * (1 + 1e-9); v += step) {
        const std::string gy = fixed(y(v), 1);
        o += "<line class=\"grid\" x1=\"0\" x2=\"100%\" y1=\"" + gy + "\" y2=\"" + gy + "\"/>";
        // The baseline needs no label; the others sit on their lines.
        if (v > 0) o += "<text class=\"halo\" x=\"2\" y=\"" + fixed(y(v) - 3, 1) + "\">" + bytesText(v) + "</text>";
        o += "\n";
    }
    const double slot = (1 - GUTTER) / double(slots);
    for (size_t i = 0; i < c.days.size(); ++i) {
        const UsageDay& d = c.days[i];
        if (!d.recorded) continue;  // no bars: nothing was read that day
        const std::string tip = htmlText(d.date) + ": in " + humanBytes(d.rxBytes) + ", out " + humanBytes(d.txBytes) +
                                (d.complete ? "" : " (the service did not run all day)") +
                                (d.estimated ? " (with estimated bytes of a gap)" : "");
        o += "<g class=\"day" + std::string(d.complete ? "" : " partial") + "\"><title>" + tip + "</title>";
        const struct {
            unsigned long long bytes;
            double at;
            const char* attrs;
        } bars[] = {{d.rxBytes, 0.12, "class=\"rx\""}, {d.txBytes, 0.5, "class=\"tx\" fill=\"url(#sg-hatch-tx)\""}};
        for (const auto& b : bars) {
            const double top = y(double(b.bytes));
            o += std::string("<rect ") + b.attrs + " x=\"" + widthPercent(GUTTER + (double(i) + b.at) * slot) +
                 "\" y=\"" + fixed(top, 1) + "\" width=\"" + widthPercent(0.38 * slot) + "\" height=\"" +
                 fixed(PLOT_BOTTOM - top, 1) + "\"/>";
        }
        o += "</g>\n";
    }
    o += "<line class=\"axis\" x1=\"0\" x2=\"100%\" y1=\"" + fixed(PLOT_BOTTOM, 1) + "\" y2=\"" +
         fixed(PLOT_BOTTOM, 1) + "\"/>\n";
    for (long long i = 0; i < slots; i += 7) {
        std::string label;
        long long z;
        if (size_t(i) < c.days.size() && dayNumber(c.days[size_t(i)].date, z))
            label = shortDate(z);
        else if (dated)
            label = shortDate(first + i);
        if (label.empty()) continue;
        o += "<text class=\"date\" x=\"" + widthPercent(GUTTER + (double(i) + (i ? 0.5 : 0)) * slot) + "\" y=\"" +
             fixed(DATE_Y, 0) + "\" text-anchor=\"" + (i ? "middle" : "start") + "\">" + label + "</text>\n";
    }
    // The rate lines, each labelled at its right end; when the two are
    // close, the lower one's label goes below it.
    const double p95Y = y(p95Day), committedY = y(committedDay);
    const bool close = p95Drawn && committedDrawn && std::fabs(p95Y - committedY) < LABEL_GAP;
    auto rateLine = [&](const char* cls, double ly, bool below, const std::string& label) {
        const std::string fy = fixed(ly, 1);
        o += std::string("<line class=\"") + cls + "\" x1=\"0\" x2=\"100%\" y1=\"" + fy + "\" y2=\"" + fy +
             "\"/><text class=\"halo\" x=\"100%\" dx=\"-2\" y=\"" + fixed(below ? ly + 13 : ly - 4, 1) +
             "\" text-anchor=\"end\">" + label + "</text>\n";
    };
    const std::string p95Label = "95th " + humanRate(u.current.p95MaxBps);
    const std::string committedLabel = "committed " + humanRate(u.committedBps);
    if (p95Drawn) rateLine("p95", p95Y, close && p95Y > committedY, p95Label);
    if (committedDrawn) rateLine("committed", committedY, close && committedY >= p95Y, committedLabel);
    std::string above;
    if (!p95Drawn) above = p95Label;
    if (committedDay > 0 && !committedDrawn) above += (above.empty() ? "" : ", ") + committedLabel;
    if (!above.empty())
        o += "<text class=\"above\" x=\"100%\" dx=\"-2\" y=\"12\" text-anchor=\"end\">&#9650; " + above +
             ": above the chart</text>\n";
    o += "</svg>\n<figcaption>" + legendItem(Swatch::Received, "in (received)") + " " +
         legendItem(Swatch::Sent, "out (sent)") + " " + legendItem(Swatch::P95, "95th percentile, a day at that rate");
    if (committedDay > 0) o += " " + legendItem(Swatch::Committed, "committed rate, a day at that rate");
    o += "</figcaption>\n</figure>\n";
}

void PageWriter::dayTable(const UsageCycle& c, const char* caption) {
    o += std::string("<table class=\"days\">\n<caption>") + caption +
         "</caption>\n<thead><tr><th scope=\"col\">Day</th>"
         "<th scope=\"col\">In</th><th scope=\"col\">Out</th><th scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
    bool partial = false, estimated = false, unrecorded = false;
    constexpr const char DASH[] = "<td><span aria-hidden=\"true\">&#8212;</span></td>";
    for (const UsageDay& d : c.days) {
        o += "<tr data-date=\"" + htmlText(d.date) + "\"><th scope=\"row\">" + htmlText(d.date);
        if (!d.recorded) {
            unrecorded = true;
            o += " <small>not recorded</small></th>" + std::string(DASH) + DASH + DASH + "</tr>\n";
            continue;
        }
        partial = partial || !d.complete;
        estimated = estimated || d.estimated;
        o += std::string(d.complete ? "" : " <small>partial</small>") +
             (d.estimated ? " <small>estimated</small>" : "") + "</th><td>" + dataBytes("rxBytes", d.rxBytes) +
             "</td><td>" + dataBytes("txBytes", d.txBytes) + "</td><td>" +
             dataBytes("totalBytes", d.rxBytes + d.txBytes) + "</td></tr>\n";
    }
    if (c.days.empty()) o += "<tr><td colspan=\"4\">No days counted yet.</td></tr>\n";
    o += "</tbody>\n</table>\n";
    if (unrecorded)
        o += "<p class=\"note\">not recorded: nothing was read that day (before the service's first reading, or "
             "the service did not run and no counter kept the bytes); its traffic is not known, not 0.</p>\n";
    if (partial) o += "<p class=\"note\">partial: the service did not run all day.</p>\n";
    if (estimated)
        o += "<p class=\"note\">estimated: holds bytes the counters counted across a gap in the readings, spread "
             "over the gap in proportion to time.</p>\n";
}

// Each alert set for the interface, its state in words beside its figures.
void PageWriter::alertList(const InterfaceUsage& u) {
    if (!u.alerts.any()) return;
    o += "<ul class=\"alerts\" aria-label=\"Alerts\">\n";
    for (const UsageAlert& a : usageAlerts(u)) {
        o += "<li data-alert=\"" + htmlText(a.name) + "\" data-state=\"" + (a.on ? "on" : "off") + "\">";
        o += a.on ? std::string("<strong class=\"warn\">on</strong> (") + usageStateName(a.level) + ")"
                  : std::string("<strong>off</strong>");
        o += ": alert " + htmlText(a.name) + ", " + htmlText(a.facts) + "</li>\n";
    }
    o += "</ul>\n";
}

// The hours of the last days, a table a local day: each hour at its local
// start with its offset (a 25-hour day shows 02:00 twice, once in each).
void PageWriter::hourTables(const InterfaceUsage& u) {
    constexpr const char DASH[] = "<td><span aria-hidden=\"true\">&#8212;</span></td>";
    bool partial = false, estimated = false, unrecorded = false;
    for (size_t i = 0; i < u.hours.size();) {
        const std::string date = u.hours[i].start.substr(0, 10);
        o += "<table class=\"hours\">\n<caption>Hours of " + htmlText(date) +
             "</caption>\n<thead><tr><th scope=\"col\">Hour</th><th scope=\"col\">In</th><th "
             "scope=\"col\">Out</th><th scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
        for (; i < u.hours.size() && u.hours[i].start.compare(0, 10, date) == 0; ++i) {
            const UsageHour& h = u.hours[i];
            o += "<tr data-start=\"" + htmlText(h.start) + "\"><th scope=\"row\"><time datetime=\"" +
                 htmlText(h.start) + "\">" + htmlText(h.start.size() >= 16 ? h.start.substr(11, 5) : h.start) +
                 "</time> <small>" + htmlText(offsetOf(h.start)) + "</small>";
            if (!h.recorded) {
                unrecorded = true;
                o += " <small>not recorded</small></th>" + std::string(DASH) + DASH + DASH + "</tr>\n";
                continue;
            }
            partial = partial || !h.complete;
            estimated = estimated || h.estimated;
            o += std::string(h.complete ? "" : " <small>partial</small>") +
                 (h.estimated ? " <small>estimated</small>" : "") + "</th><td>" + dataBytes("rxBytes", h.rxBytes) +
                 "</td><td>" + dataBytes("txBytes", h.txBytes) + "</td><td>" +
                 dataBytes("totalBytes", h.rxBytes + h.txBytes) + "</td></tr>\n";
        }
        o += "</tbody>\n</table>\n";
    }
    if (u.hours.empty()) o += "<p class=\"note\">No hours counted yet.</p>\n";
    if (unrecorded)
        o += "<p class=\"note\">not recorded: nothing was read in that hour; its traffic is not known, not "
             "0.</p>\n";
    if (partial) o += "<p class=\"note\">partial: the readings did not cover all of the hour.</p>\n";
    if (estimated)
        o += "<p class=\"note\">estimated: holds bytes the counters counted across a gap in the readings, spread "
             "over the gap in proportion to time.</p>\n";
}

void PageWriter::historySection(const InterfaceUsage& u) {
    id_ = "u0";
    const std::string name = htmlText(u.name);
    o += "<section class=\"iface history\" id=\"u0\" aria-labelledby=\"u0-h\" data-interface=\"" + name + "\">\n";
    o += "<div class=\"head\"><h2 id=\"u0-h\">" + name + "</h2> <a href=\"" + htmlText(view_.mount) + USAGE_PAGE_PATH +
         "\">The current cycle</a> <a href=\"/export/iface/" + pathComponent(u.name) +
         "/usage.csv\">These figures as CSV<span class=\"sr\"> of " + name + "</span></a> <a href=\"/export/iface/" +
         pathComponent(u.name) +
         "/intervals-previous.csv\">5-minute intervals of the previous cycle<span "
         "class=\"sr\"> of " +
         name + "</span></a></div>\n";
    cycleLine(u);
    alertList(u);
    o += "<div class=\"cols\">\n<div>\n";
    hourTables(u);
    o += "</div>\n<div>\n";
    if (hasPrevious(u)) {
        dayTable(u.previous, "Daily totals of the previous cycle");
        o += "<p class=\"note\">The previous cycle, from <time datetime=\"" + htmlText(u.previous.start) + "\">" +
             htmlText(localMinute(u.previous.start)) + "</time> to <time datetime=\"" + htmlText(u.previous.end) +
             "\">" + htmlText(localMinute(u.previous.end)) + "</time>.</p>\n";
    }
    o += "</div>\n</div>\n</section>\n";
}

void PageWriter::earlierTable(const InterfaceUsage& u) {
    if (u.earlier.empty()) return;
    o += "<table class=\"earlier\">\n<caption>Earlier cycles</caption>\n<thead><tr><th scope=\"col\">Cycle</th>"
         "<th scope=\"col\">In</th><th scope=\"col\">Out</th><th scope=\"col\">Total</th>"
         "<th scope=\"col\">95th</th></tr></thead>\n<tbody>\n";
    constexpr const char DASH[] = "<td><span aria-hidden=\"true\">&#8212;</span></td>";
    for (const UsageCycle& c : u.earlier) {
        o += "<tr><th scope=\"row\"><time datetime=\"" + htmlText(c.start) + "\">" + htmlText(c.start.substr(0, 10)) +
             "</time></th>";
        if (!c.recorded) {
            o += std::string(DASH) + DASH + DASH + DASH + "</tr>\n";
            continue;
        }
        o += "<td>" + dataBytes("rxBytes", c.rxBytes) + "</td><td>" + dataBytes("txBytes", c.txBytes) + "</td><td>" +
             dataBytes("totalBytes", c.rxBytes + c.txBytes) + "</td>" +
             (c.intervals ? "<td>" + dataRate("p95MaxBps", c.p95MaxBps) + "</td>" : std::string(DASH)) + "</tr>\n";
    }
    o += "</tbody>\n</table>\n<p class=\"note\">Cycles before the previous one, newest first, as they ended: the "
         "95th is of the larger of in and out; a dash where nothing was recorded.</p>\n";
}

}  // namespace

std::string htmlText(std::string_view text) {
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                    out += REPLACEMENT;
                else
                    out.push_back(char(c));
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence: no overlong form, no surrogate,
        // nothing above U+10FFFF.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
        if (ok && len == 4) ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += REPLACEMENT;
            ++i;
        }
    }
    return out;
}

std::string pathComponent(std::string_view text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

std::string humanBytes(unsigned long long bytes) { return scaled(double(bytes), BYTE_UNITS, BYTE_UNIT_COUNT); }

std::string humanRate(double bitsPerSecond) {
    static const char* const UNITS[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"};
    return scaled(rateValue(bitsPerSecond), UNITS, sizeof UNITS / sizeof UNITS[0]);
}

std::string groupedDigits(unsigned long long value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string localMinute(const std::string& iso) {
    if (!isIsoMinute(iso)) return iso;
    return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

namespace {

// The head of a page of the usage report, titled "TITLE: statgraph".
void pageHead(std::string& o, const std::string& title) {
    o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
         "<meta name=\"color-scheme\" content=\"light dark\" />\n<title>" +
         title + ": statgraph</title>\n<link rel=\"stylesheet\" href=\"";
    o += USAGE_STYLESHEET_PATH;
    o += "\" />\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"";
    o += USAGE_ICON_PATH;
    o += "\" />\n</head>\n<body>\n";
}

}  // namespace

std::string usageHistoryPage(const UsageReport& report, const UsageView& view) {
    std::string o;
    o.reserve(65536);
    const std::string name = report.interfaces.empty() ? std::string() : htmlText(report.interfaces[0].name);
    pageHead(o, "Usage history of " + name);
    const std::string now = isoUtc(report.now);
    o += "<header>\n<h1>Usage history</h1>\n<p>Hours of today and the 7 days before, and the days of the previous "
         "cycle, as of <time datetime=\"" +
         now + "\">" + localMinute(now) + " UTC</time>. <a href=\"" + htmlText(view.mount) + USAGE_PAGE_PATH +
         "\">All interfaces</a></p>\n</header>\n<main>\n";
    PageWriter writer(o, view);
    for (const InterfaceUsage& u : report.interfaces) writer.historySection(u);
    o += "</main>\n</body>\n</html>\n";
    return o;
}

std::string usagePage(const UsageReport& report, const UsageView& view) {
    std::string o;
    o.reserve(16384 + report.interfaces.size() * 24576);
    pageHead(o, "Usage");
    // The patterns every chart fills with, once for the page.
    o += "<svg class=\"defs\" width=\"0\" height=\"0\" aria-hidden=\"true\" focusable=\"false\"><defs>"
         "<pattern id=\"sg-hatch-tx\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\">"
         "<rect class=\"tx-ground\" width=\"6\" height=\"6\"/><path class=\"tx-hatch\" d=\"M-1,1 l2,-2 M0,6 l6,-6 "
         "M5,7 l2,-2\"/></pattern>"
         "<pattern id=\"sg-hatch-proj\" patternUnits=\"userSpaceOnUse\" width=\"8\" height=\"8\">"
         "<path class=\"proj-hatch\" d=\"M-1,1 l2,-2 M0,8 l8,-8 M7,9 l2,-2\"/></pattern>"
         "</defs></svg>\n";
    const std::string now = isoUtc(report.now);
    o += "<header>\n<h1>Usage</h1>\n<p>Billing cycles of the interfaces, as of <time datetime=\"" + now + "\">" +
         localMinute(now) + " UTC</time>. <a href=\"" + htmlText(view.mount) + "/graphs/\">All graphs</a></p>\n";
    if (report.interfaces.size() > 1) {
        o += "<nav aria-label=\"Interfaces\"><ul>";
        for (size_t i = 0; i < report.interfaces.size(); ++i)
            o += "<li><a href=\"#u" + std::to_string(i) + "\">" + htmlText(report.interfaces[i].name) + "</a></li>";
        o += "</ul></nav>\n";
    }
    o += "</header>\n<main>\n";
    if (report.interfaces.empty())
        o += "<p class=\"empty\">No interfaces to show: the service counts none that you may see.</p>\n";
    PageWriter writer(o, view);
    for (size_t i = 0; i < report.interfaces.size(); ++i) writer.interfaceSection(report.interfaces[i], i);
    o += "</main>\n</body>\n</html>\n";
    return o;
}

// Colours are custom properties, set for light and for dark; the charts
// take theirs from the same properties.
const char USAGE_STYLESHEET[] = R"css(:root {
  color-scheme: light dark;
  --bg: #ffffff; --fg: #1f2328; --muted: #59636e; --line: #d1d9e0; --card: #f6f8fa;
  --rx: #0969da; --tx: #b35900; --tx-ground: #fff1e5; --used: #1a7f37; --proj: #1a7f37;
  --quota: #1f2328; --p95: #8250df; --committed: #cf222e; --over: #cf222e; --link: #0969da;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #0d1117; --fg: #e6edf3; --muted: #9198a1; --line: #3d444d; --card: #151b23;
    --rx: #4493f8; --tx: #f0883e; --tx-ground: #3d2612; --used: #3fb950; --proj: #3fb950;
    --quota: #e6edf3; --p95: #ab7df8; --committed: #ff7b72; --over: #ff7b72; --link: #4493f8;
  }
}
*, *::before, *::after { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0; background: var(--bg); color: var(--fg);
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif;
}
a { color: var(--link); }
header, main { max-width: 80rem; margin: 0 auto; padding: 0 0.375rem; }
h1 { font-size: 1.6rem; margin: 1rem 0 0.25rem; }
h2 { font-size: 1.25rem; margin: 0; overflow-wrap: anywhere; }
header p { margin: 0.25rem 0; color: var(--muted); }
nav ul { list-style: none; margin: 0.5rem 0; padding: 0; display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; }
nav a { overflow-wrap: anywhere; }
.defs { position: absolute; width: 0; height: 0; overflow: hidden; }
.sr {
  position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px; overflow: hidden;
  clip: rect(0 0 0 0); white-space: nowrap; border: 0;
}
section.iface {
  background: var(--card); border: 1px solid var(--line); border-radius: 8px;
  padding: 0.5rem; margin: 1rem 0; min-width: 0;
}
.head { display: flex; flex-wrap: wrap; align-items: baseline; justify-content: space-between; gap: 0.25rem 1rem; }
.cycle, .note, .quota-none, .committed-none, .committed-line { color: var(--muted); font-size: 0.9rem; }
.committed-line { color: var(--fg); }
.cols { display: grid; grid-template-columns: minmax(0, 1fr); gap: 0 1.5rem; }
@media (min-width: 900px) {
  header, main { padding: 0 1rem; }
  section.iface { padding: 1rem; }
  .cols { grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); }
}
table { border-collapse: collapse; width: 100%; margin: 0.75rem 0; font-variant-numeric: tabular-nums; }
caption { text-align: left; font-weight: 600; padding: 0 0 0.25rem; }
th, td { padding: 0.3rem 0 0.3rem 0.4rem; border-bottom: 1px solid var(--line); text-align: right; vertical-align: top; }
th:first-child { padding-left: 0; }
th[scope="row"], thead th:first-child { text-align: left; font-weight: normal; }
thead th { font-size: 0.85rem; color: var(--muted); font-weight: 600; }
.exact { display: block; color: var(--muted); font-size: 0.7rem; }
/* Columns of set widths: an exact value too long for its column breaks
   after a comma of its digit groups (wbr) rather than widening the
   page, never inside a group. */
table.totals, table.p95 { table-layout: fixed; }
table.totals thead th:first-child, table.p95 thead th:first-child { width: 34%; }
table.days, table.hours { font-size: 0.9rem; }
table.days small, table.hours small { color: var(--muted); }
ul.alerts { margin: 0.5rem 0; padding-left: 1.25rem; font-size: 0.9rem; }
figure { margin: 0.75rem 0; }
figcaption { font-size: 0.85rem; line-height: 1.8; }
.key { white-space: nowrap; margin-right: 0.75rem; }
.swatch { vertical-align: -1px; }
svg { display: block; overflow: visible; }
svg.swatch { display: inline; }
svg text { fill: var(--fg); font-size: 12px; }
svg .halo { paint-order: stroke; stroke: var(--card); stroke-width: 3px; stroke-linejoin: round; }
svg .date, svg .above { fill: var(--muted); }
.grid { stroke: var(--line); stroke-width: 1; }
.axis { stroke: var(--muted); stroke-width: 1; }
.rx { fill: var(--rx); }
.tx { stroke: var(--tx); stroke-width: 1; }
.tx-ground { fill: var(--tx-ground); }
.tx-hatch { stroke: var(--tx); stroke-width: 1.5; }
.day.partial rect { opacity: 0.55; }
.p95 { stroke: var(--p95); stroke-width: 2; stroke-dasharray: 7 4; }
.committed { stroke: var(--committed); stroke-width: 2; stroke-dasharray: 2 3; }
.track { fill: var(--bg); stroke: var(--line); }
.used { fill: var(--used); }
.proj { stroke: var(--proj); stroke-width: 1; }
.proj-hatch { stroke: var(--proj); stroke-width: 2; }
.quota-mark { fill: var(--quota); }
/* The front page and the export's index (server/front_door.h). */
table.state td { text-align: left; overflow-wrap: anywhere; }
table.state th[scope="row"] { width: 40%; }
section.iface nav ul { display: block; }
section.iface nav li { margin: 0.25rem 0; }
code { overflow-wrap: anywhere; }
.over, .warn { color: var(--over); }
.over::before, .warn::before { content: "\26A0\FE0E  "; }
)css";

// Three rising bars.
const char USAGE_ICON[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect x=\"1\" y=\"9\" width=\"4\" "
    "height=\"6\" fill=\"#0969da\"/><rect x=\"6\" y=\"5\" width=\"4\" height=\"10\" fill=\"#0969da\"/><rect "
    "x=\"11\" y=\"1\" width=\"4\" height=\"14\" fill=\"#b35900\"/></svg>\n";

namespace {

HttpAnswer usageError(int status, const std::string& title, const std::string& text, const std::string& problem) {
    HttpAnswer a = hostPage(status, title, text);
    a.problem = problem;
    return a;
}

}  // namespace

HttpAnswer usageAnswer(Context& ctx, const std::string& path, unsigned int requesterId, const UsageView& view) {
    HttpAnswer a;
    if (path == USAGE_PREFIX) {
        a.status = 303;
        a.headers.emplace_back("Location", view.mount + USAGE_PAGE_PATH);
        return a;
    }
    if (path == USAGE_STYLESHEET_PATH) {
        a.headers.emplace_back("Content-Type", "text/css; charset=utf-8");
        a.body = USAGE_STYLESHEET;
        return a;
    }
    if (path == USAGE_ICON_PATH) {
        a.headers.emplace_back("Content-Type", "image/svg+xml");
        a.body = USAGE_ICON;
        return a;
    }
    // /usage/iface/NAME/: the history of one interface (NAME percent-encoded).
    std::string name;
    const size_t prefix = strlen(USAGE_HISTORY_PATH);
    const bool history = !view.fromGauges && path.size() > prefix + 1 &&
                         path.compare(0, prefix, USAGE_HISTORY_PATH) == 0 && path.back() == '/' &&
                         path.find('/', prefix) == path.size() - 1;
    if (history) name = esc2str(path.substr(prefix, path.size() - prefix - 1));
    if ((history && name.empty()) || (!history && path != USAGE_PAGE_PATH && path != USAGE_JSON_PATH))
        return hostPage(404, "Not Found", "There is nothing at this address.");
    const vorn::message reply = ctx.request(usageQuestion(requesterId, name), SERVICE_TIMEOUT_MS);
    if (reply.empty())
        return usageError(503, "Service Unavailable", "The statistics service did not answer.",
                          "no answer to the usage question");
    if (usageStatus(reply) == STATUS_NO_ACCESS)
        return usageError(403, "Forbidden", "You may not see the usage of this router.", "");
    if (history && usageStatus(reply) == STATUS_INVALID_ID)
        return hostPage(404, "Not Found", "The service counts no usage of this interface.");
    UsageReport report;
    std::string error;
    if (!decodeUsage(reply, report, error))
        return usageError(502, "Bad Gateway", "The statistics service gave an answer that cannot be read.",
                          "usage reply: " + error);
    if (path == USAGE_JSON_PATH) {
        a.headers.emplace_back("Content-Type", "application/json");
        a.body = usageJson(report);
        return a;
    }
    a.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    a.headers.emplace_back("Content-Security-Policy", USAGE_CSP);
    a.headers.emplace_back("Referrer-Policy", "no-referrer");
    if (history && (report.interfaces.size() != 1 || report.interfaces[0].name != name))
        return usageError(502, "Bad Gateway", "The statistics service answered for another interface.",
                          "usage reply: another interface");
    a.body = history ? usageHistoryPage(report, view) : usagePage(report, view);
    return a;
}

}  // namespace webhost
