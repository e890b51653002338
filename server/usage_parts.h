// The pieces the usage pages are made of, shared by the section writer
// (server/usage_sections.cpp) and the pages (server/usage_page.cpp):
// numbers and dates in words, <data> figures, the legends' swatches, the
// chart's geometry, and the writer of an interface's section.
#ifndef STATGRAPH_SERVER_USAGE_PARTS_H
#define STATGRAPH_SERVER_USAGE_PARTS_H

#include <cstddef>
#include <string>

#include "server/usage_page.h"

namespace webhost::usage_parts {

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

inline const char* const BYTE_UNITS[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
constexpr size_t BYTE_UNIT_COUNT = sizeof BYTE_UNITS / sizeof BYTE_UNITS[0];

// A cell of the previous cycle's column that has nothing to say.
constexpr const char NOT_APPLICABLE[] =
    "<td><span class=\"sr\">not applicable</span><span aria-hidden=\"true\">&#8212;</span></td>";

// A figure nothing was read of: a dash and the words, never a 0.
constexpr const char NOT_RECORDED[] = "<span aria-hidden=\"true\">&#8212;</span> <small>not recorded</small>";
// A percentile of no interval measured whole.
constexpr const char NO_INTERVAL[] = "<span aria-hidden=\"true\">&#8212;</span> <small>no whole interval</small>";

// The small pictures of a legend: what a bar, hatch or line looks like.
enum class Swatch { Received, Sent, Used, Projected, QuotaMark, P95, Committed };

std::string fixed(double v, int decimals);
std::string percentOf(double part, double whole);
std::string widthPercent(double part);
std::string scaled(double v, const char* const* units, size_t count);
double rateValue(double bps);
std::string bytesText(double v);
double chartRate(double bps);
std::string unbroken(const std::string& text);
std::string dataBytes(const char* key, unsigned long long bytes);
unsigned long long wholeBits(double bps);
std::string dataRate(const char* key, double bps);
std::string dataCount(const char* key, unsigned long long n);
std::string breakableDigits(unsigned long long value);
std::string exactBytes(unsigned long long bytes);
std::string exactRate(double bps);
bool digitsAt(const std::string& s, size_t at, size_t n);
bool dayNumber(const std::string& s, long long& out);
bool isIsoMinute(const std::string& s);
long long cycleDays(const UsageCycle& c);
std::string offsetOf(const std::string& iso);
std::string shortDate(long long z);
double niceStep(double rough);
bool hasPrevious(const InterfaceUsage& u);
std::string swatch(Swatch kind);
std::string legendItem(Swatch kind, const std::string& text);

struct DailyScale;

// Writes an interface's section of the usage page, or of its history view,
// into `out` (the page writer of the plug-in's own pages is another).
class UsageSectionWriter {
public:
    UsageSectionWriter(std::string& out, const UsageView& view) : o(out), view_(view) {}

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
    void dailyBars(const UsageCycle& c, const DailyScale& k);
    void dailyRateLines(const InterfaceUsage& u, const DailyScale& k);
    void dayTable(const UsageCycle& c, const char* caption);
    void earlierTable(const InterfaceUsage& u);
    void alertList(const InterfaceUsage& u);
    void hourTables(const InterfaceUsage& u);

    std::string& o;
    const UsageView& view_;
    std::string id_;  // "u3": the prefix of the section's element ids
};

}  // namespace webhost::usage_parts

#endif
