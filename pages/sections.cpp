/*
 * Turns the Params reply of one source into the HTML of its graph sections. entryGraphs runs
 * singleGraph once per period. There singleGraphStats checks the three statistics arrays,
 * getGraphLimiters supplies reference values and decimals, the percentages are worked out, and
 * only then are heading, image and table written. The order matters: the statistics check bounds
 * the curve count before that count sizes an allocation or serves as an index. Sections share
 * nothing but the reply and the writer, so one that fails leaves the next unaffected.
 */
#include "pages/sections.h"

#include <algorithm>

#include "format/number.h"
#include "graphs/vocabulary.h"
#include "pages/escape.h"
#include "service/fields.h"
#include "service/periods.h"

namespace {

//   period title  averaging title  image name
struct PeriodText {
    std::string_view title;
    std::string_view average;
    // File name without its extension; singleGraph appends ".gif".
    std::string_view image;
};
// Indexed by period - 1, so the rows must stay in the order of the period numbers. The titles are
// string literals, which is what lets singleGraphStats hand out their data() as C strings.
constexpr PeriodText PERIOD_TEXT[4] = {
    {"Daily", "5 Minute", "daily"},
    {"Weekly", "30 Minute", "weekly"},
    {"Monthly", "2 Hour", "monthly"},
    {"Yearly", "1 Day", "yearly"},
};

// The start of each value cell of a statistics row, with its column label.
constexpr std::string_view CELL_START[3] = {
    "  <td align=\"right\"><small>Max",
    "  <td align=\"right\"><small>Average",
    "  <td align=\"right\"><small>Current",
};

constexpr std::string_view LEGEND_ERROR = "<h3>Statistics Error - data source legend!!</h3>\n";

// The curves a section keeps its references and percentages of on the
// stack; more than these go to the heap.
constexpr unsigned int SMALL_CURVES = 8;

// Reference values of the voltage curves 1 to 3, in millivolts.
const unsigned long long VOLT_REFERENCES[3] = {3300, 5000, 12000};

}  // namespace

// singleGraph returns nothing, so the separator is written after a failed section as well and the
// page keeps its shape.
void entryGraphs(PageWriter& out, const vorn::message& reply, char sourceType) {
    for (unsigned int period = PERIOD_DAILY; period <= PERIOD_YEARLY; ++period) {
        singleGraph(out, reply, period, sourceType);
        out << "<br />\n"
               "<hr />\n";
    }
}

bool singleGraphStats(PageWriter& out, const vorn::message& reply, unsigned int period, const char** periodTitle,
                      const char** averageTitle, const std::vector<unsigned long long>** stats) {
    const unsigned int n = reply.get(fld::CURVE_COUNT, 0);
    if (period < PERIOD_DAILY || period > PERIOD_YEARLY) {
        out << "<h3>Invalid time limit!</h3>\n";
        return false;
    }
    // The order max, average, current is shared with CELL_START and with the index j in
    // singleGraph; change all of them together.
    const vorn::u64_array_id columns[3] = {fld::statsMax(period), fld::statsAverage(period), fld::statsCurrent(period)};
    const std::vector<unsigned long long>* found[3];
    for (int j = 0; j < 3; ++j) {
        found[j] = reply.find(columns[j]);
        if (!found[j]) {
            out << "<h3>Statistics Error - no data!!</h3>\n";
            return false;
        }
    }
    // Runs only once all three arrays are known to exist, so a missing array is reported before a
    // short one. An array longer than n passes, and its surplus values are not shown.
    for (const std::vector<unsigned long long>* column : found) {
        if (column->size() < n) {
            out << "<h3>Statistics Error - corrupted data!!</h3>\n";
            return false;
        }
    }
    *periodTitle = PERIOD_TEXT[period - 1].title.data();
    *averageTitle = PERIOD_TEXT[period - 1].average.data();
    // The outputs are set only after every check has passed; on failure the caller's variables
    // keep their old values.
    for (int j = 0; j < 3; ++j) stats[j] = found[j];
    return true;
}

void getGraphLimiters(const vorn::message& reply, char sourceType, unsigned long long* limits, unsigned int& decimals) {
    switch (sourceType) {
    // One reference, for curve 0; the other curves keep 0 and so print no percentage.
    case 'r': limits[0] = reply.get(fld::REFERENCE, 0); break;
    case 'q':
        limits[0] = reply.get(fld::MAX_LIMIT_0, 0);
        limits[1] = reply.get(fld::MAX_LIMIT_1, 0);
        break;
    case 't': decimals = 3; break;
    case 'v':
        // Fills entries 1 to 3 and leaves entry 0 at zero, so curve 0 gets no percentage. All
        // three are written even when the reply has fewer curves, which is why the caller's array
        // needs at least four entries.
        std::copy(VOLT_REFERENCES, VOLT_REFERENCES + 3, limits + 1);
        decimals = 3;
        break;
    default: break;
    }
}

void singleGraph(PageWriter& out, const vorn::message& reply, unsigned int period, char sourceType) {
    const unsigned int n = reply.get(fld::CURVE_COUNT, 0);
    if (n == 0) {
        out << "<h2>No data!</h2>\n";
        return;
    }
    const char* periodTitle = nullptr;
    const char* averageTitle = nullptr;
    const std::vector<unsigned long long>* stats[3] = {nullptr, nullptr, nullptr};
    if (!singleGraphStats(out, reply, period, &periodTitle, &averageTitle, stats)) return;
    // From here on every statistics array holds at least n values, so n is
    // bounded by what the reply really carries.

    const size_t limitCount = std::max(n, GRAPH_LIMITERS_MIN);
    // The zeroes are needed: getGraphLimiters sets only some entries, and 0 is the mark for "no
    // reference" below.
    unsigned long long smallLimits[SMALL_CURVES] = {};
    unsigned int smallPercent[SMALL_CURVES * 3] = {};
    std::vector<unsigned long long> heapLimits;
    std::vector<unsigned int> heapPercent;
    unsigned long long* limits = smallLimits;
    unsigned int* percent = smallPercent;
    // Holds only when n itself exceeds SMALL_CURVES, since the other operand of the maximum is 4.
    // Eight curves still fit on the stack with 8 * 3 = 24 percentages; nine move both arrays to
    // the heap.
    if (limitCount > SMALL_CURVES) {
        heapLimits.assign(limitCount, 0);
        heapPercent.assign(size_t(n) * 3, 0);
        limits = heapLimits.data();
        percent = heapPercent.data();
    }
    unsigned int decimals = 0;
    getGraphLimiters(reply, sourceType, limits, decimals);
    // Tenths of a percent, per curve and column; a reference beyond the
    // curve count is never looked at.
    for (unsigned int i = 0; i < n; ++i) {
        if (limits[i] == 0) continue;
        // Integer division rounds down: 3345 mV against 3300 gives 3345000 / 3300 = 1013, that is
        // 101.3 %.
        for (int j = 0; j < 3; ++j) percent[size_t(i) * 3 + j] = (unsigned int)((*stats[j])[i] * 1000 / limits[i]);
    }

    // The index is in range because singleGraphStats has already refused periods outside the
    // table.
    const PeriodText& text = PERIOD_TEXT[period - 1];
    out << "<h3>\"" << text.title << "\" Graph (" << text.average
        << " Average)</h3>\n"
           "<img src='"
        << text.image << ".gif' alt=\"" << text.title
        << " Graph\" /><br />\n"
           "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n";
    // The errors below leave the table open.
    const std::vector<std::string>* legend = reply.find(fld::CURVE_NAMES);
    // Tested after the heading and image are out, so a legend fault costs the section only its
    // table.
    if (!legend) {
        out << LEGEND_ERROR;
        return;
    }
    const unsigned int unitKind = reply.get(fld::UNIT, NO_UNIT);
    if (unitKind == NO_UNIT) {
        out << "<h3>Statistics Error - no data type specified!!</h3>\n";
        return;
    }
    const std::vector<std::string>& names = *legend;
    if (names.size() < n) {
        out << LEGEND_ERROR;
        return;
    }

    for (unsigned int i = 0; i < n; ++i) {
        out << "<tr>\n";
        // Taken once per row, so the three labels of a curve share one colour.
        const std::string_view colour = GRC_COLOR(int(i));
        for (int j = 0; j < 3; ++j) {
            out << CELL_START[j];
            // A curve without a name keeps its plain column label, for example "Max:".
            if (!names[i].empty()) {
                out << "<font color=\"" << colour << "\"> ";
                putHtml(out, names[i]);
                out << "</font>";
            }
            out << ":</small></td>\n"
                   "  <td align=\"left\"><small>&nbsp;"
                << intValueText((*stats[j])[i], unitKind, false, decimals).view();
            // Tests the reference, not the percentage, so a curve at 0 % still shows its figure
            // while one without a reference shows none.
            if (limits[i] != 0) out << " (" << fixedPoint10Text(percent[size_t(i) * 3 + j]).view() << "%)";
            out << "</small></td>\n";
            if (j < 2)
                out << "  <td width=\"5\"></td>\n"
                       "\n";
        }
        out << "</tr>\n";
    }
    out << "</table>\n";
}
