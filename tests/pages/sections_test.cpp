// Graph sections and statistics tables, written straight from a reply.
#include <gtest/gtest.h>

#include "page_support.h"
#include "pages/sections.h"
#include "service/fields.h"

namespace {

// Builds replies in memory, renders them through the section writer into a string and compares the
// HTML, its value cells or the output parameters. curves() makes a reply that is consistent in
// itself, and the tests then add, remove or replace fields to reach a given case. section()
// renders one period of it, and valueCells() strips the result down to the value texts, which
// thrice() helps to spell out. The last tests call entryGraphs, getGraphLimiters and
// singleGraphStats directly.
const char DAILY_HEAD[] =
    "<h3>\"Daily\" Graph (5 Minute Average)</h3>\n"
    "<img src='daily.gif' alt=\"Daily Graph\" /><br />\n"
    "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n";

// The parameters stand in the opposite order to singleGraph's, source type before period, so that
// the period can default to daily. A char and an unsigned int convert to each other silently, so a
// swapped pair still compiles.
std::string section(const vorn::message& reply, char sourceType, unsigned int period = 1) {
    std::string text;
    PageWriter out(text, 16);
    singleGraph(out, reply, period, sourceType);
    // The string is read while the writer still exists, so whatever it holds back has to be
    // flushed first.
    out.finish();
    return text;
}

// n curves with names, unit kind and the same statistics in every period
// (no statistics at all when `values` is empty).
vorn::message curves(const std::vector<std::string>& names, unsigned int unitKind,
                     const std::vector<unsigned long long>& values) {
    vorn::message reply;
    reply.insert(fld::CURVE_COUNT, unsigned(names.size()));
    reply.insert(fld::UNIT, unitKind);
    reply.insert(fld::CURVE_NAMES, names);
    // Values are indexed like the names, one per curve. Skipping the call leaves the arrays
    // absent, which the page reports differently from arrays that are present but too short.
    if (!values.empty()) putStatistics(reply, values);
    return reply;
}

// The text of every value cell, in page order (curve by curve, then Max,
// Average, Current), without its markup.
std::vector<std::string> valueCells(const std::string& html) {
    // Only value cells are left-aligned; label cells are right-aligned and the spacer has just a
    // width, so neither matches.
    const std::string start = "  <td align=\"left\"><small>&nbsp;", end = "</small></td>\n";
    std::vector<std::string> cells;
    // The search resumes behind the marker just found, so no cell is collected twice and the loop
    // ends when no further marker follows.
    for (size_t at = html.find(start); at != std::string::npos; at = html.find(start, at)) {
        at += start.size();
        size_t stop = html.find(end, at);
        cells.push_back(html.substr(at, stop - at));
    }
    return cells;
}

// Repeats each text for the Max, Average and Current columns, in the order valueCells() returns
// them: {"x", "y"} becomes x, x, x, y, y, y. It fits only replies whose three columns hold equal
// statistics.
std::vector<std::string> thrice(const std::vector<std::string>& perCurve) {
    std::vector<std::string> cells;
    for (const std::string& c : perCurve) cells.insert(cells.end(), 3, c);
    return cells;
}

TEST(GraphSection, WholeSectionOfOneCurveWithItsPercentage) {
    // No statistics are passed here, so that each column can get its own value. Against the
    // reference 65536, 32768 gives 50.0% and 16384 gives 25.0%; a value of 0 still prints its
    // percentage.
    vorn::message reply = curves({"used"}, 1, {});
    reply.insert(fld::statsMax(1), {32768});
    reply.insert(fld::statsAverage(1), {16384});
    reply.insert(fld::statsCurrent(1), {0});
    reply.insert(fld::REFERENCE, 65536);
    EXPECT_EQ(std::string(DAILY_HEAD) +
                  "<tr>\n"
                  "  <td align=\"right\"><small>Max<font color=\"#00cc00\"> used</font>:</small></td>\n"
                  "  <td align=\"left\"><small>&nbsp;32.00 MiB (50.0%)</small></td>\n"
                  "  <td width=\"5\"></td>\n"
                  "\n"
                  "  <td align=\"right\"><small>Average<font color=\"#00cc00\"> used</font>:</small></td>\n"
                  "  <td align=\"left\"><small>&nbsp;16.00 MiB (25.0%)</small></td>\n"
                  "  <td width=\"5\"></td>\n"
                  "\n"
                  "  <td align=\"right\"><small>Current<font color=\"#00cc00\"> used</font>:</small></td>\n"
                  "  <td align=\"left\"><small>&nbsp;0 KiB (0.0%)</small></td>\n"
                  "</tr>\n"
                  "</table>\n",
              section(reply, 'r'));
}

TEST(GraphSection, PeriodHeadingsAndImages) {
    const vorn::message reply = curves({"in"}, 0, {1500});
    const char* const heads[] = {
        "<h3>\"Daily\" Graph (5 Minute Average)</h3>\n<img src='daily.gif' alt=\"Daily Graph\" /><br />\n",
        "<h3>\"Weekly\" Graph (30 Minute Average)</h3>\n<img src='weekly.gif' alt=\"Weekly Graph\" /><br />\n",
        "<h3>\"Monthly\" Graph (2 Hour Average)</h3>\n<img src='monthly.gif' alt=\"Monthly Graph\" /><br />\n",
        "<h3>\"Yearly\" Graph (1 Day Average)</h3>\n<img src='yearly.gif' alt=\"Yearly Graph\" /><br />\n",
    };
    // A result of 0 means that the section begins with the heading, not merely that it contains
    // it. Periods count from 1, the array from 0.
    for (unsigned int p = 1; p <= 4; ++p) EXPECT_EQ(0u, section(reply, 'i', p).find(heads[p - 1])) << p;
}

// The names cover a plain one, an empty one and one with markup. The empty name drops the whole
// font element, leaving "Current:". Colours follow the curve's index, and the fifth curve, index
// 4, gets an empty colour value.
TEST(GraphSection, LabelCellsEscapeNamesAndColourByIndex) {
    const vorn::message reply = curves({"in", "", "<b>x</b>&'\"", "d", "e"}, 0, {1, 2, 3, 4, 5});
    const std::string html = section(reply, 'i');
    EXPECT_NE(std::string::npos, html.find("  <td align=\"right\"><small>Max<font color=\"#00cc00\"> in</font>:"
                                           "</small></td>\n"));
    EXPECT_NE(std::string::npos, html.find("  <td align=\"right\"><small>Current:</small></td>\n"));
    EXPECT_NE(std::string::npos,
              html.find("<small>Average<font color=\"#cc0000\"> &lt;b&gt;x&lt;/b&gt;&amp;&#039;&quot;</font>:"));
    EXPECT_EQ(std::string::npos, html.find("<b>"));
    EXPECT_NE(std::string::npos, html.find("<small>Max<font color=\"#cccc00\"> d</font>:"));
    EXPECT_NE(std::string::npos, html.find("<small>Max<font color=\"\"> e</font>:"));
}

TEST(GraphSection, ValuesAndPercentagesBySourceType) {
    // The literal is split because a hex escape takes in all hex digits that follow, and C is one.
    // Joined, it would no longer be the byte 0xB0 followed by a letter.
    const std::string temp =
        "\xB0"
        "C";
    struct Case {
        const char* what;
        char type;
        vorn::message reply;
        std::vector<std::string> cells;  // per curve, the same in every column
    };
    // Takes the reply by value and returns it, so calls can be nested to add several fields within
    // one table row.
    auto with = [](vorn::message reply, auto field, auto value) {
        reply.insert(field, value);
        return reply;
    };
    // A percentage is the value over the curve's own reference: 3310 against 3300 gives 100.3%,
    // and a curve without a reference shows none. The 64-bit row uses limits that do not fit in 32
    // bits: 4294967296 cut to 32 bits would be 0, and 10000000000 would be 1410065408. Decimals
    // depend on the source type, not on the unit: with unit kind 4, 3310 is "3.310 V" under 'v'
    // but "3310 V" under 'x'.
    const Case cases[] = {
        {"r: curve 0 against 0xC94",
         'r',
         with(curves({"a", "b"}, 1, {32768, 32768}), fld::REFERENCE, 65536u),
         {"32.00 MiB (50.0%)", "32.00 MiB"}},
        {"r: no reference", 'r', curves({"a"}, 2, {45}), {"45 %"}},
        {"r: above the reference", 'r', with(curves({"a"}, 1, {250}), fld::REFERENCE, 100u), {"250 KiB (250.0%)"}},
        {"r: invalid unit kind keeps the percentage",
         'r',
         with(curves({"a"}, 7, {50}), fld::REFERENCE, 100u),
         {" (50.0%)"}},
        {"q: curves 0 and 1 against 0xC8C and 0xC8D",
         'q',
         with(with(curves({"a", "b"}, 0, {5000000, 1500000}), fld::MAX_LIMIT_0, 10000000ull), fld::MAX_LIMIT_1,
              2000000ull),
         {"5.00 Mb (50.0%)", "1.50 Mb (75.0%)"}},
        {"q: the full 64-bit max-limit",
         'q',
         with(with(curves({"a", "b"}, 0, {5000000000ull, 2147483648ull}), fld::MAX_LIMIT_0, 10000000000ull),
              fld::MAX_LIMIT_1, 4294967296ull),
         {"5.00 Gb (50.0%)", "2.14 Gb (50.0%)"}},
        {"q: a reference beyond the curve count",
         'q',
         with(curves({"a"}, 0, {1000}), fld::MAX_LIMIT_1, 2000ull),
         {"1000 b"}},
        {"v: curves 1 to 3 against 3.3, 5 and 12 V",
         'v',
         curves({"c", "3", "5", "12"}, 4, {1200, 3310, 4980, 12000}),
         {"1.200 V", "3.310 V (100.3%)", "4.980 V (99.6%)", "12.000 V (100.0%)"}},
        {"v: two curves", 'v', curves({"c", "3"}, 4, {1200, 3300}), {"1.200 V", "3.300 V (100.0%)"}},
        {"t: thousandths", 't', curves({"cpu"}, 3, {45500}), {"45.500 " + temp}},
        {"i: no references", 'i', with(curves({"in"}, 0, {1500}), fld::REFERENCE, 1000u), {"1.50 Kb"}},
        {"other type", 'x', with(curves({"a"}, 4, {3310}), fld::REFERENCE, 1000u), {"3310 V"}},
    };
    for (const Case& c : cases) EXPECT_EQ(thrice(c.cells), valueCells(section(c.reply, c.type))) << c.what;
}

TEST(GraphSection, ColumnsComeFromTheirOwnArrays) {
    vorn::message reply = curves({"a", "b"}, 0, {});
    reply.insert(fld::statsMax(3), {1, 2});
    reply.insert(fld::statsAverage(3), {3, 4});
    reply.insert(fld::statsCurrent(3), {5, 6, 99});  // longer than the curve count
    // Six different values show which array feeds which cell: curve a reads 1, 3, 5 and curve b
    // reads 2, 4, 6. The surplus 99 is ignored, since the curve count sets the number of rows.
    EXPECT_EQ((std::vector<std::string>{"1 b", "3 b", "5 b", "2 b", "4 b", "6 b"}), valueCells(section(reply, 'i', 3)));
}

TEST(GraphSection, EachFaultEndsItsSectionWithItsHeading) {
    // These two texts start with the daily heading and the next two do not, because missing or
    // short statistics are found before the heading is written, while names and unit are checked
    // after it.
    const std::string legend = std::string(DAILY_HEAD) + "<h3>Statistics Error - data source legend!!</h3>\n";
    const std::string noType = std::string(DAILY_HEAD) + "<h3>Statistics Error - no data type specified!!</h3>\n";
    const std::string noData = "<h3>Statistics Error - no data!!</h3>\n";
    const std::string corrupted = "<h3>Statistics Error - corrupted data!!</h3>\n";
    // Copies all fields but one into a new message, which leaves the shared good reply untouched
    // for the other cases.
    auto without = [](const vorn::message& from, unsigned int raw) {
        vorn::message m;
        for (const auto& f : from.fields())
            if (f.key != raw) m.insert_field(f.key, f.value);
        return m;
    };
    // Relies on insert() giving a field that is already present its new value.
    auto replacing = [](vorn::message m, auto field, auto value) {
        m.insert(field, value);
        return m;
    };
    const vorn::message good = curves({"a", "b"}, 0, {1, 2});
    struct Case {
        const char* what;
        vorn::message reply;
        unsigned int period;
        std::string text;
    };
    // Rows with two faults pin the order of the checks: absent arrays before short ones, then
    // absent names, then the unit, then too few names. An absent unit with one name for two curves
    // therefore reports the missing type, not the legend. A unit of 0xFFFFFFFF counts as absent.
    const Case cases[] = {
        {"no curve count", without(good, fld::CURVE_COUNT.raw()), 1, "<h2>No data!</h2>\n"},
        {"curve count 0", replacing(good, fld::CURVE_COUNT, 0u), 1, "<h2>No data!</h2>\n"},
        {"period 0", good, 0, "<h3>Invalid time limit!</h3>\n"},
        {"period 5", good, 5, "<h3>Invalid time limit!</h3>\n"},
        {"max absent", without(good, fld::statsMax(1).raw()), 1, noData},
        {"average absent", without(good, fld::statsAverage(1).raw()), 1, noData},
        {"current absent", without(good, fld::statsCurrent(1).raw()), 1, noData},
        {"absent wins over short",
         replacing(without(good, fld::statsCurrent(1).raw()), fld::statsMax(1), std::vector<unsigned long long>{1}), 1,
         noData},
        {"max short", replacing(good, fld::statsMax(1), std::vector<unsigned long long>{1}), 1, corrupted},
        {"average empty", replacing(good, fld::statsAverage(1), std::vector<unsigned long long>{}), 1, corrupted},
        {"current short", replacing(good, fld::statsCurrent(1), std::vector<unsigned long long>{1}), 1, corrupted},
        {"count beyond all arrays", replacing(good, fld::CURVE_COUNT, 0xFFFFFFFFu), 1, corrupted},
        {"names absent", without(good, fld::CURVE_NAMES.raw()), 1, legend},
        {"names absent, before the unit", without(without(good, fld::CURVE_NAMES.raw()), fld::UNIT.raw()), 1, legend},
        {"unit absent", without(good, fld::UNIT.raw()), 1, noType},
        {"unit 0xFFFFFFFF", replacing(good, fld::UNIT, 0xFFFFFFFFu), 1, noType},
        {"unit absent, before short names",
         replacing(without(good, fld::UNIT.raw()), fld::CURVE_NAMES, std::vector<std::string>{"a"}), 1, noType},
        {"names short", replacing(good, fld::CURVE_NAMES, std::vector<std::string>{"a"}), 1, legend},
        {"names empty", replacing(good, fld::CURVE_NAMES, std::vector<std::string>{}), 1, legend},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, section(c.reply, 'r', c.period)) << c.what;
}

TEST(EntryGraphs, FourSectionsEachClosedByARule) {
    // Three curves claimed, daily arrays of two, the other periods absent.
    vorn::message reply = curves({"a", "b", "c"}, 0, {});
    reply.insert(fld::statsMax(1), {1, 2});
    reply.insert(fld::statsAverage(1), {1, 2});
    reply.insert(fld::statsCurrent(1), {1, 2});
    std::string text;
    PageWriter out(text, 16);
    // A fault ends only its own section. The daily one fails because its arrays hold two values
    // for three curves, yet the other three periods still follow, each with its own message and
    // rule.
    entryGraphs(out, reply, 'i');
    out.finish();
    EXPECT_EQ(
        "<h3>Statistics Error - corrupted data!!</h3>\n<br />\n<hr />\n"
        "<h3>Statistics Error - no data!!</h3>\n<br />\n<hr />\n"
        "<h3>Statistics Error - no data!!</h3>\n<br />\n<hr />\n"
        "<h3>Statistics Error - no data!!</h3>\n<br />\n<hr />\n",
        text);
}

TEST(GraphLimiters, OnlyTheNamedEntriesChange) {
    vorn::message reply;
    reply.insert(fld::REFERENCE, 7);
    // Wider than 32 bits on purpose: cut short it would come back as 5.
    reply.insert(fld::MAX_LIMIT_0, 0x100000005ull);
    reply.insert(fld::MAX_LIMIT_1, 9);
    struct Case {
        char type;
        std::vector<unsigned long long> limits;
        unsigned int decimals;
    };
    // All rows share one reply holding all three reference fields, so 'v', 't', 'i' and '?' also
    // show that fields of other types are not picked up. The limits of 'v' are fixed numbers in
    // thousandths, 3300 being 3.3 V, in line with its 3 decimals.
    const Case cases[] = {
        {'r', {7, 0, 0, 0, 0}, 0},           {'q', {0x100000005ull, 9, 0, 0, 0}, 0},
        {'v', {0, 3300, 5000, 12000, 0}, 3}, {'t', {0, 0, 0, 0, 0}, 3},
        {'i', {0, 0, 0, 0, 0}, 0},           {'?', {0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // Starts from zeros in every round, so an entry left over from the previous type cannot
        // hide a missing one.
        std::vector<unsigned long long> limits(5, 0);
        unsigned int decimals = 0;
        getGraphLimiters(reply, c.type, limits.data(), decimals);
        EXPECT_EQ(c.limits, limits) << c.type;
        EXPECT_EQ(c.decimals, decimals) << c.type;
    }
}

TEST(GraphStats, FillsTitlesAndArraysOfThePeriod) {
    vorn::message reply = curves({"a"}, 0, {});
    reply.insert(fld::statsMax(4), {1});
    reply.insert(fld::statsAverage(4), {2});
    reply.insert(fld::statsCurrent(4), {3});
    std::string text;
    PageWriter out(text, 0);
    const char* periodTitle = nullptr;
    const char* averageTitle = nullptr;
    const std::vector<unsigned long long>* stats[3] = {};
    // The pointers are dereferenced below and start out null, so a failed call has to end the test
    // here.
    ASSERT_TRUE(singleGraphStats(out, reply, 4, &periodTitle, &averageTitle, stats));
    out.finish();
    // A successful call writes nothing itself; the titles go back to the caller through the
    // pointers. The writer is finished first so that held-back text would show up.
    EXPECT_EQ("", text);
    EXPECT_STREQ("Yearly", periodTitle);
    EXPECT_STREQ("1 Day", averageTitle);
    EXPECT_EQ((std::vector<unsigned long long>{1}), *stats[0]);
    EXPECT_EQ((std::vector<unsigned long long>{2}), *stats[1]);
    EXPECT_EQ((std::vector<unsigned long long>{3}), *stats[2]);
}

}  // namespace
