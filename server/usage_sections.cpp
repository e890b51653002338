/*
 * Turns the usage report of one interface into HTML with inline SVG, appended piece by piece to
 * the string the writer was given. There are two entry points: one writes the section of the
 * current cycle with its figures, chart and tables, the other the history section with hours and
 * the previous cycle's days. Both set the element id prefix first, because the quota bar and the
 * chart build their title and description ids from it, and then call the smaller writers in page
 * order. The chart computes its scale once and hands it to the bars and the rate lines, so both
 * use the same pixel mapping. Text from the report is escaped as it is written, and what was not
 * recorded becomes a dash or words instead of a zero.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server/usage_parts.h"

namespace webhost::usage_parts {

// Writes the head, the cycle line and two columns: figures on the left, chart and day tables on
// the right. The index must differ between the sections of one page, since the ids built from it
// are the targets of aria-labelledby and aria-describedby and have to be unique in the document.
void UsageSectionWriter::interfaceSection(const InterfaceUsage& u, size_t index) {
    // Set before any other writer runs: quotaFigure and dailyChart read id_ for their own ids,
    // such as "u3-qt" and "u3-cd" for index 3.
    id_ = "u" + std::to_string(index);
    const std::string name = htmlText(u.name);
    o += "<section class=\"iface\" id=\"" + id_ + "\" aria-labelledby=\"" + id_ + "-h\" data-interface=\"" + name +
         "\">\n";
    // The visible text takes the escaped name, the link the raw u.name through pathComponent.
    // Encoding the escaped form instead would turn a "&" in a name into the bytes of "&amp;" and
    // address another interface. The encoded result holds just letters, digits and "%", so it
    // needs no HTML escaping.
    o += "<div class=\"head\"><h2 id=\"" + id_ + "-h\">" + name + "</h2> <a href=\"" + htmlText(view_.mount) +
         PLUGIN_MOUNT + "/iface/" + pathComponent(u.name) + "/\">Traffic graphs<span class=\"sr\"> of " + name +
         "</span></a>";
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
    // Left out for a report from gauges: it carries no committed rate, and committedLine would
    // then claim that none is set, which is not known.
    if (!view_.fromGauges) committedLine(u);
    alertList(u);
    o += "</div>\n<div>\n";
    // With a report from gauges the second column stays in the markup but empty, so the closing
    // tags below fit both cases.
    if (!view_.fromGauges) {
        dailyChart(u);
        // Must follow dailyChart: the chart's description tells screen readers that the table
        // below holds the same numbers.
        dayTable(u.current, "Daily totals");
        earlierTable(u);
    }
    o += "</div>\n</div>\n</section>\n";
}

// Says in one paragraph which cycle the figures belong to. The history section uses it too, where
// it still describes the current cycle; the previous one gets its own note there.
void UsageSectionWriter::cycleLine(const InterfaceUsage& u) {
    const UsageCycle& c = u.current;
    if (view_.fromGauges) {
        o += "<p class=\"cycle\">The current cycle as the router last exported it to Prometheus. Its dates, "
             "zone, committed rate and days are not among its metrics: the router's own usage page has them.</p>\n";
        return;
    }
    // The datetime attributes keep the full ISO time with its offset, while the visible text is
    // cut to the local minute.
    o += "<p class=\"cycle\">Cycle from <time datetime=\"" + htmlText(c.start) + "\">" +
         htmlText(localMinute(c.start)) + "</time> to <time datetime=\"" + htmlText(c.end) + "\">" +
         htmlText(localMinute(c.end)) + "</time>";
    // This is the offset at the cycle's start. When the clocks change during the cycle the end has
    // another one, which then shows in the end's datetime attribute but not in the text. A start
    // of 2026-12-01T00:00:00+05:45 gives "+05:45"; a start without seconds gives no offset, and
    // the parentheses then hold the zone alone.
    const std::string offset = offsetOf(c.start);
    o += " (" + (offset.empty() ? std::string() : htmlText(offset == "Z" ? "UTC" : offset) + ", ") +
         htmlText(u.zone.empty() ? "UTC" : u.zone) + ")";
    // The number of days reported serves as the number of the current day. A cycle from 1 December
    // 00:00 to 1 January 00:00 has 31 days, so ten reported days read "day 10 of 31". The phrase
    // is dropped when the cycle's times are no dates (cycleDays gives 0) or no day is reported
    // yet.
    if (const long long days = cycleDays(c); days > 0 && !c.days.empty())
        o += ", day " + std::to_string(c.days.size()) + " of " + std::to_string(days);
    char startTime[16];
    // The start is held as minutes after midnight: 345 gives 345 / 60 = 5 and 345 % 60 = 45, so
    // "05:45". The remainders keep both parts at two digits, which bounds the text well inside the
    // buffer for whatever value arrives.
    snprintf(startTime, sizeof startTime, "%02u:%02u", u.startMinute / 60 % 24, u.startMinute % 60);
    o += ". A cycle starts on day " + std::to_string(u.startDay) + " of each month" +
         (u.startDay > 28 ? " (a shorter month's last day)" : "") + " at " + startTime + ".</p>\n";
}

void UsageSectionWriter::totalsTable(const InterfaceUsage& u) {
    // Decides once whether the table has a third column. Each row below tests the same flag,
    // because a row with a cell more or less than the head would shift its figures under the wrong
    // heading.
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
    // The keys become the data-k attributes, the names by which machines find a figure, so
    // changing one changes what such readers see.
    const Row rows[] = {
        {"In (received)", "current.rxBytes", "previous.rxBytes", u.current.rxBytes, u.previous.rxBytes},
        {"Out (sent)", "current.txBytes", "previous.txBytes", u.current.txBytes, u.previous.txBytes},
        {"Total", "current.totalBytes", "previous.totalBytes", u.current.rxBytes + u.current.txBytes,
         u.previous.rxBytes + u.previous.txBytes},
    };
    for (const Row& r : rows) {
        // NOT_RECORDED is the content of a cell and goes inside the td written here.
        // NOT_APPLICABLE, used further down, is a whole cell with its own td.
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
    // A quota of 0 means that none is set, so the row is left out; quotaFigure says so in words.
    if (u.quotaBytes) {
        o += "<tr><th scope=\"row\">Quota</th><td>" + dataBytes("quotaBytes", u.quotaBytes) + exactBytes(u.quotaBytes) +
             "</td>";
        if (previous) o += NOT_APPLICABLE;
        o += "</tr>\n";
    }
    o += "</tbody>\n</table>\n";
}

// Draws the used and projected volume against the quota as one bar, and says the same twice in
// words: in the SVG's description for screen readers and in the visible caption. A change to the
// wording or the conditions belongs in both.
void UsageSectionWriter::quotaFigure(const InterfaceUsage& u) {
    if (!u.quotaBytes) {
        o += "<p class=\"quota-none\">No quota is set for this interface.</p>\n";
        return;
    }
    // Added as doubles, so two large counters cannot wrap around as a 64-bit integer sum could.
    const double used = double(u.current.rxBytes) + double(u.current.txBytes);
    const double quota = double(u.quotaBytes), projected = double(u.projectedBytes);
    // The largest of the three fills the whole width, so nothing is drawn past the right end. With
    // a quota of 1000 GB, 600 GB used and 1250 GB projected the scale is 1250 GB: used takes 48 %,
    // the projection the 52 % after it, and the quota's mark stands at 80 %. The quota is not 0
    // here, so the divisions below have a divisor above 0.
    const double scale = std::max({quota, projected, used});
    const bool over = used > quota;
    std::string said = "Used " + bytesText(used) + " of " + humanBytes(u.quotaBytes) + " (" + percentOf(used, quota) +
                       "); projected at the cycle's end: " + humanBytes(u.projectedBytes) + " (" +
                       percentOf(projected, quota) + ")";
    // The order matters: a quota already exceeded is reported as that, and the warning about
    // running out is kept for a quota still unspent or just met.
    said += over                ? ". Over the quota."
            : projected > quota ? ". At this rate the quota runs out before the cycle ends."
                                : ".";
    o += "<figure class=\"quota\">\n<svg class=\"bar\" width=\"100%\" height=\"28\" role=\"img\" aria-labelledby=\"" +
         id_ + "-qt\" aria-describedby=\"" + id_ + "-qd\"><title id=\"" + id_ + "-qt\">Quota</title><desc id=\"" + id_ +
         "-qd\">" + said + "</desc>";
    o += "<rect class=\"track\" x=\"0\" y=\"4\" width=\"100%\" height=\"20\"/>";
    o += "<rect class=\"used\" x=\"0\" y=\"4\" width=\"" + widthPercent(used / scale) + "\" height=\"20\"/>";
    // The projected part is what comes on top of the used part, so it starts where that ends and
    // is skipped when nothing is to come. Its hatch is referenced by id and has to be defined in
    // the same HTML document.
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

// Writes the four percentiles of the current cycle, beside those of the previous one if there was
// one, and below them how many intervals they rest on.
void UsageSectionWriter::percentileTable(const InterfaceUsage& u) {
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
    // Keeps three cases apart that would otherwise all look like a rate of 0: a cycle of which
    // nothing was recorded, a recorded cycle without one interval measured whole, and a percentile
    // that was measured and may truly be 0. Recording is tested first, as it is the more basic
    // lack.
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
    // A report from gauges gets the count of measured intervals without the number elapsed, and no
    // sentence on the previous cycle.
    if (view_.fromGauges) {
        o += "<p class=\"note intervals\">" + dataCount("current.intervals", c.intervals) +
             " five-minute intervals measured whole make the percentiles.</p>\n";
        return;
    }
    o += "<p class=\"note intervals\">Of the " + groupedDigits(c.intervalsElapsed) +
         " five-minute intervals of the cycle so far, " + dataCount("current.intervals", c.intervals) +
         " were measured whole and make the percentiles; an interval read only in part (when the service "
         "started or stopped) or holding estimated bytes of a gap in the readings is left out.";
    // A previous cycle that exists but was not recorded gets no counts here; its cells above
    // already say so.
    if (previous && u.previous.recorded)
        o += " Previous cycle: " + dataCount("previous.intervals", u.previous.intervals) + " of " +
             groupedDigits(u.previous.intervalsElapsed) + ".";
    o += "</p>\n";
}

// Tells how many measured intervals were above the committed rate. The share is of the intervals
// measured whole, not of those elapsed; with none measured, percentOf gives "0.0 %" and does not
// divide by 0.
void UsageSectionWriter::committedLine(const InterfaceUsage& u) {
    // Passing the rate through rateValue makes one that is not a number, infinite or negative
    // count as no committed rate, just as 0 does.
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

// The daily chart's scale: its day slots, the rate lines as a day at that
// rate in bytes, whether each is drawn to scale, and the grid's step and top.
struct DailyScale {
    // The defaults of 1 for slots, step and top keep the divisions by slots and top, and the grid
    // loop that advances by step, valid before dailyScale fills them in.
    long long slots = 1;
    double p95Day = 0, committedDay = 0, step = 1, top = 1;
    bool p95Drawn = false, committedDrawn = false;
    // Maps bytes to a pixel row. SVG counts y downwards, so more bytes give a smaller y: with a
    // top of 100 GB, 0 lies at 190, 50 GB at 105 and 100 GB at 20. A value above top lands above
    // the plot, so it must not be drawn.
    double y(double v) const { return PLOT_BOTTOM - v / top * (PLOT_BOTTOM - PLOT_TOP); }
};

// Works out the chart's scale in an order that matters: the highest bar first, then which rate
// lines are near enough to draw, and then step and top from the bars and the drawn lines together.
static DailyScale dailyScale(const InterfaceUsage& u) {
    const UsageCycle& c = u.current;
    DailyScale k;
    // The cap keeps odd cycle dates from making hundreds of slots too narrow to see. The days
    // reported then win over the cap, so each has a slot, and the floor of 1 covers a cycle with
    // neither dates nor days, since dailyBars divides by the count.
    k.slots = std::min(cycleDays(c), (long long)MAX_CHART_DAYS);
    k.slots = std::max(k.slots, (long long)c.days.size());
    k.slots = std::max<long long>(k.slots, 1);

    // A day at the rate throughout, in bytes.
    k.p95Day = chartRate(u.current.p95MaxBps) * SECONDS_PER_DAY / 8;
    // Bits become bytes by the 8: a rate of 8 Mbit/s is 1 MB a second, 86.4 GB a day. Through
    // chartRate an unusable rate gives 0, which below means that there is no committed line.
    k.committedDay = chartRate(u.committedBps) * SECONDS_PER_DAY / 8;
    // A line far above the bars would flatten them: beyond REACH times the
    // highest bar it is not drawn to scale but named above the chart.
    double highest = 0;
    // Received and sent are compared singly, not added, because their bars stand side by side.
    for (const UsageDay& d : c.days) highest = std::max({highest, double(d.rxBytes), double(d.txBytes)});
    // With a highest bar of 2 GB the reach is 20 GB, so a line at 86.4 GB is named and not drawn.
    // Without any bar there is nothing to flatten, and the infinite reach lets both lines be
    // drawn.
    const double reach = highest > 0 ? REACH * highest : INFINITY;
    // A percentile of 0 counts as drawn and lies on the baseline, whereas a committed rate of 0
    // means none and gets no line.
    k.p95Drawn = k.p95Day <= reach;
    k.committedDrawn = k.committedDay > 0 && k.committedDay <= reach;
    // A line that is not drawn must not raise the top, or the bars would be flattened after all.
    if (k.p95Drawn) highest = std::max(highest, k.p95Day);
    if (k.committedDrawn) highest = std::max(highest, k.committedDay);
    // Aims at about four grid steps. For a highest value of 86.4 GB the rough step is 21.6 GB,
    // which niceStep raises to 25 GB. The floor of 1000 bytes keeps the argument above 0, as
    // niceStep takes its logarithm.
    k.step = niceStep(std::max(highest, 1000.0) / 4);
    // The top is the next whole step at or above the highest value: 86.4 / 25 = 3.456 gives 4
    // steps, so 100 GB. The tiny subtraction keeps a quotient that rounding left just above a
    // whole number from adding an empty step, and the minimum of one step keeps top above 0 on a
    // chart without traffic.
    k.top = std::max(1.0, std::ceil(highest / k.step - 1e-9)) * k.step;
    return k;
}

// Writes the description from the same scale as the drawing, so the words on whether a line is
// drawn agree with what dailyRateLines does.
void UsageSectionWriter::dailyChart(const InterfaceUsage& u) {
    const UsageCycle& c = u.current;
    const DailyScale k = dailyScale(u);
    std::string desc = "Bars per day";
    if (!c.days.empty()) desc += " from " + htmlText(c.days.front().date) + " to " + htmlText(c.days.back().date);
    desc += ": received solid, sent hatched. Dashed line: the 95th percentile of the larger of in and out, " +
            humanRate(u.current.p95MaxBps) + ", as a day's volume (" + bytesText(k.p95Day) + ").";
    if (!k.p95Drawn) desc += " That is far above the bars and not drawn.";
    if (k.committedDay > 0)
        desc += " Dotted line: the committed rate, " + humanRate(u.committedBps) + ", as a day's volume (" +
                bytesText(k.committedDay) + ")" +
                (k.committedDrawn ? "." : "; that is far above the bars and not drawn.");
    desc += " The table below holds the same numbers.";

    // The SVG has no viewBox: heights are real pixels and x positions are percentages, so a narrow
    // column squeezes the bars sideways but leaves the text at its size.
    o += "<figure class=\"chart\">\n<svg class=\"daily\" width=\"100%\" height=\"" + fixed(CHART_HEIGHT, 0) +
         "\" role=\"img\" aria-labelledby=\"" + id_ + "-ct\" aria-describedby=\"" + id_ + "-cd\"><title id=\"" + id_ +
         "-ct\">Daily totals of the cycle</title><desc id=\"" + id_ + "-cd\">" + desc + "</desc>\n";
    // SVG paints in document order, so the bars go first and the rate lines and their labels lie
    // on top of them.
    dailyBars(c, k);
    dailyRateLines(u, k);
    o += "</svg>\n<figcaption>" + legendItem(Swatch::Received, "in (received)") + " " +
         legendItem(Swatch::Sent, "out (sent)") + " " + legendItem(Swatch::P95, "95th percentile, a day at that rate");
    if (k.committedDay > 0) o += " " + legendItem(Swatch::Committed, "committed rate, a day at that rate");
    o += "</figcaption>\n</figure>\n";
}

// The grid with its labels, a bar pair per day read, the axis and a date
// every 7 days.
void UsageSectionWriter::dailyBars(const UsageCycle& c, const DailyScale& k) {
    long long first = 0;
    const bool dated = dayNumber(c.start, first);
    // The small tolerance keeps the top grid line, whose value is reached by repeated addition and
    // may come out a hair above top.
    for (double v = 0; v <= k.top * (1 + 1e-9); v += k.step) {
        const std::string gy = fixed(k.y(v), 1);
        o += "<line class=\"grid\" x1=\"0\" x2=\"100%\" y1=\"" + gy + "\" y2=\"" + gy + "\"/>";
        // The baseline needs no label; the others sit on their lines.
        if (v > 0) o += "<text class=\"halo\" x=\"2\" y=\"" + fixed(k.y(v) - 3, 1) + "\">" + bytesText(v) + "</text>";
        o += "\n";
    }
    // One day's share of the width right of the gutter. With 31 slots it is 0.86 / 31, about 2.774
    // % of the chart.
    const double slot = (1 - GUTTER) / double(k.slots);
    // The index is the slot, so the days have to come in order from the cycle's first. A day
    // skipped for want of a record still uses up its index and leaves a gap, which keeps later
    // bars above their dates.
    for (size_t i = 0; i < c.days.size(); ++i) {
        const UsageDay& d = c.days[i];
        if (!d.recorded) continue;  // no bars: nothing was read that day
        const std::string tip = htmlText(d.date) + ": in " + humanBytes(d.rxBytes) + ", out " + humanBytes(d.txBytes) +
                                (d.complete ? "" : " (the service did not run all day)") +
                                (d.estimated ? " (with estimated bytes of a gap)" : "");
        o += "<g class=\"day" + std::string(d.complete ? "" : " partial") + "\"><title>" + tip + "</title>";
        // Positions are fractions of a slot: received covers 0.12 to 0.50 and sent 0.50 to 0.88,
        // which leaves a gap of 0.24 between one day's pair and the next. For the first of 31 days
        // the received bar starts at 14.333 % and is 1.054 % wide.
        const struct {
            unsigned long long bytes;
            double at;
            const char* attrs;
        } bars[] = {{d.rxBytes, 0.12, "class=\"rx\""}, {d.txBytes, 0.5, "class=\"tx\" fill=\"url(#sg-hatch-tx)\""}};
        for (const auto& b : bars) {
            const double top = k.y(double(b.bytes));
            o += std::string("<rect ") + b.attrs + " x=\"" + widthPercent(GUTTER + (double(i) + b.at) * slot) +
                 "\" y=\"" + fixed(top, 1) + "\" width=\"" + widthPercent(0.38 * slot) + "\" height=\"" +
                 fixed(PLOT_BOTTOM - top, 1) + "\"/>";
        }
        o += "</g>\n";
    }
    // Drawn after the bars, so the baseline stays visible over their feet.
    o += "<line class=\"axis\" x1=\"0\" x2=\"100%\" y1=\"" + fixed(PLOT_BOTTOM, 1) + "\" y2=\"" +
         fixed(PLOT_BOTTOM, 1) + "\"/>\n";
    for (long long i = 0; i < k.slots; i += 7) {
        std::string label;
        long long z;
        // The date of the reported day is preferred; slots still to come count on from the cycle's
        // start. In a cycle from 1 December with ten days reported, slots 0 and 7 take their dates
        // from the days, and 14, 21 and 28 are computed as 15, 22 and 29 Dec. The size test has to
        // come first, as it guards the index.
        if (size_t(i) < c.days.size() && dayNumber(c.days[size_t(i)].date, z))
            label = shortDate(z);
        else if (dated)
            label = shortDate(first + i);
        if (label.empty()) continue;
        // The first date starts at the left edge of its slot, while the later ones are centred
        // under theirs.
        o += "<text class=\"date\" x=\"" + widthPercent(GUTTER + (double(i) + (i ? 0.5 : 0)) * slot) + "\" y=\"" +
             fixed(DATE_Y, 0) + "\" text-anchor=\"" + (i ? "middle" : "start") + "\">" + label + "</text>\n";
    }
}

// The rate lines, each labelled at its right end; when the two are close,
// the lower one's label goes below it. One not drawn is named above.
void UsageSectionWriter::dailyRateLines(const InterfaceUsage& u, const DailyScale& k) {
    const double p95Y = k.y(k.p95Day), committedY = k.y(k.committedDay);
    // Closeness counts just when both lines are drawn; otherwise there is a single label and
    // nothing to collide with.
    const bool close = k.p95Drawn && k.committedDrawn && std::fabs(p95Y - committedY) < LABEL_GAP;
    // A label normally sits 4 px above its line; the one that gives way gets its text baseline 13
    // px below.
    auto rateLine = [&](const char* cls, double ly, bool below, const std::string& label) {
        const std::string fy = fixed(ly, 1);
        o += std::string("<line class=\"") + cls + "\" x1=\"0\" x2=\"100%\" y1=\"" + fy + "\" y2=\"" + fy +
             "\"/><text class=\"halo\" x=\"100%\" dx=\"-2\" y=\"" + fixed(below ? ly + 13 : ly - 4, 1) +
             "\" text-anchor=\"end\">" + label + "</text>\n";
    };
    const std::string p95Label = "95th " + humanRate(u.current.p95MaxBps);
    const std::string committedLabel = "committed " + humanRate(u.committedBps);
    // The larger y is the lower line on the screen. The strict comparison here and the one with
    // equality in the next line complement each other, so of two close lines exactly one label
    // moves below, the committed one when they coincide.
    if (k.p95Drawn) rateLine("p95", p95Y, close && p95Y > committedY, p95Label);
    if (k.committedDrawn) rateLine("committed", committedY, close && committedY >= p95Y, committedLabel);
    std::string above;
    if (!k.p95Drawn) above = p95Label;
    // With both rates out of reach the two labels share one line of text, separated by a comma, in
    // the strip above the plot.
    if (k.committedDay > 0 && !k.committedDrawn) above += (above.empty() ? "" : ", ") + committedLabel;
    if (!above.empty())
        o += "<text class=\"above\" x=\"100%\" dx=\"-2\" y=\"12\" text-anchor=\"end\">&#9650; " + above +
             ": above the chart</text>\n";
}

// Serves the current and the previous cycle. The caption is written without escaping, so it has to
// be text that is valid HTML as it stands.
void UsageSectionWriter::dayTable(const UsageCycle& c, const char* caption) {
    o += std::string("<table class=\"days\">\n<caption>") + caption +
         "</caption>\n<thead><tr><th scope=\"col\">Day</th>"
         "<th scope=\"col\">In</th><th scope=\"col\">Out</th><th scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
    // Collect which marks occurred in the rows, so that below the table just those are explained.
    bool partial = false, estimated = false, unrecorded = false;
    constexpr const char DASH[] = "<td><span aria-hidden=\"true\">&#8212;</span></td>";
    for (const UsageDay& d : c.days) {
        o += "<tr data-date=\"" + htmlText(d.date) + "\"><th scope=\"row\">" + htmlText(d.date);
        if (!d.recorded) {
            unrecorded = true;
            o += " <small>not recorded</small></th>" + std::string(DASH) + DASH + DASH + "</tr>\n";
            // Leaves before the partial and estimated flags are touched: an unrecorded day shows
            // neither mark, and a note on them would explain something the table does not contain.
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
void UsageSectionWriter::alertList(const InterfaceUsage& u) {
    // Returns before the list is opened, so an interface without alerts gets no empty list
    // announced as "Alerts".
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
void UsageSectionWriter::hourTables(const InterfaceUsage& u) {
    constexpr const char DASH[] = "<td><span aria-hidden=\"true\">&#8212;</span></td>";
    bool partial = false, estimated = false, unrecorded = false;
    // No increment here: the inner loop advances the index. It takes at least one hour each time,
    // because the date is cut from that very hour and so matches it, even when the start is
    // shorter than ten characters. The hours have to be sorted, or a day would be split over
    // several tables.
    for (size_t i = 0; i < u.hours.size();) {
        const std::string date = u.hours[i].start.substr(0, 10);
        o += "<table class=\"hours\">\n<caption>Hours of " + htmlText(date) +
             "</caption>\n<thead><tr><th scope=\"col\">Hour</th><th scope=\"col\">In</th><th "
             "scope=\"col\">Out</th><th scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
        for (; i < u.hours.size() && u.hours[i].start.compare(0, 10, date) == 0; ++i) {
            const UsageHour& h = u.hours[i];
            // The clock time is characters 11 to 15: "02:00" of 2026-10-25T02:00:00+01:00. A start
            // too short for that is shown whole, since substr throws when its position lies past
            // the end.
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
    // The notes follow the last table once, for the hours of all days together.
    if (u.hours.empty()) o += "<p class=\"note\">No hours counted yet.</p>\n";
    if (unrecorded)
        o += "<p class=\"note\">not recorded: nothing was read in that hour; its traffic is not known, not "
             "0.</p>\n";
    if (partial) o += "<p class=\"note\">partial: the readings did not cover all of the hour.</p>\n";
    if (estimated)
        o += "<p class=\"note\">estimated: holds bytes the counters counted across a gap in the readings, spread "
             "over the gap in proportion to time.</p>\n";
}

// Writes the history of one interface: alerts, hours by day, and the previous cycle's days.
void UsageSectionWriter::historySection(const InterfaceUsage& u) {
    // A fixed prefix, so a page can hold just one such section without repeating ids.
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
    // Without a previous cycle the right column stays empty, and its closing tags are written all
    // the same.
    if (hasPrevious(u)) {
        dayTable(u.previous, "Daily totals of the previous cycle");
        o += "<p class=\"note\">The previous cycle, from <time datetime=\"" + htmlText(u.previous.start) + "\">" +
             htmlText(localMinute(u.previous.start)) + "</time> to <time datetime=\"" + htmlText(u.previous.end) +
             "\">" + htmlText(localMinute(u.previous.end)) + "</time>.</p>\n";
    }
    o += "</div>\n</div>\n</section>\n";
}

// Lists the cycles in the order the report holds them. The note below the table promises newest
// first, which relies on that order, as nothing is sorted here.
void UsageSectionWriter::earlierTable(const InterfaceUsage& u) {
    if (u.earlier.empty()) return;
    o += "<table class=\"earlier\">\n<caption>Earlier cycles</caption>\n<thead><tr><th scope=\"col\">Cycle</th>"
         "<th scope=\"col\">In</th><th scope=\"col\">Out</th><th scope=\"col\">Total</th>"
         "<th scope=\"col\">95th</th></tr></thead>\n<tbody>\n";
    constexpr const char DASH[] = "<td><span aria-hidden=\"true\">&#8212;</span></td>";
    for (const UsageCycle& c : u.earlier) {
        o += "<tr><th scope=\"row\"><time datetime=\"" + htmlText(c.start) + "\">" + htmlText(c.start.substr(0, 10)) +
             "</time></th>";
        // Four dashes fill the columns after the cycle's date, which is still shown so that the
        // gap in the list can be seen.
        if (!c.recorded) {
            o += std::string(DASH) + DASH + DASH + DASH + "</tr>\n";
            continue;
        }
        // The byte totals and the percentile are judged apart: a recorded cycle without an
        // interval measured whole keeps its totals and has a dash in the last column alone.
        o += "<td>" + dataBytes("rxBytes", c.rxBytes) + "</td><td>" + dataBytes("txBytes", c.txBytes) + "</td><td>" +
             dataBytes("totalBytes", c.rxBytes + c.txBytes) + "</td>" +
             (c.intervals ? "<td>" + dataRate("p95MaxBps", c.p95MaxBps) + "</td>" : std::string(DASH)) + "</tr>\n";
    }
    o += "</tbody>\n</table>\n<p class=\"note\">Cycles before the previous one, newest first, as they ended: the "
         "95th is of the larger of in and out; a dash where nothing was recorded.</p>\n";
}

}  // namespace webhost::usage_parts
