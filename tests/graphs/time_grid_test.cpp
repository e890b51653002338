// The time grids: every line and label of the four periods at the dates the
// grids are worked out for, the calendar helpers, and local boundaries in a
// zone other than UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "graphs/time_grid.h"
#include "image_check.h"
#include "service/periods.h"
#include "servlet/myservlet.h"

namespace {

const long WED_2024_03_13_0600 = 1710309600;  // a Wednesday in a leap year
const long WED_2024_03_13_1200 = 1710331200;
const long MON_2024_03_11_0000 = 1710115200;

struct Label {
    int x;
    const char* text;
};

struct Grid {
    const char* name;
    unsigned int period;
    long endTime;
    std::vector<int> red;     // solid red lines, y = 11..149
    std::vector<int> dotted;  // dotted black lines
    int dottedTop;            // first y of the dotted lines (every third pixel to dottedBottom)
    int dottedBottom;
    std::vector<Label> labels;  // text tops at y = 154
};

// clang-format off
const Grid GRIDS[] = {
    {"daily at 12:00", PERIOD_DAILY, WED_2024_03_13_1200,
     {345},
     {117, 129, 141, 153, 165, 177, 189, 201, 213, 225, 237, 249, 261, 273, 285, 297, 309, 321, 333,
      357, 369, 381, 393, 405, 417, 429, 441, 453, 465, 477, 489},
     10, 150,
     {{343, "0"}, {315, "22"}, {291, "20"}, {267, "18"}, {243, "16"}, {219, "14"}, {195, "12"}, {171, "10"},
      {151, "8"}, {127, "6"}, {367, "2"}, {391, "4"}, {415, "6"}, {439, "8"}, {459, "10"}, {483, "12"}}},
    {"weekly on Wednesday 06:00", PERIOD_WEEKLY, WED_2024_03_13_0600,
     {382},
     {478, 430, 334, 286, 238, 190, 142},
     11, 149,
     {{445, "Tue"}, {397, "Mon"}, {349, "Sun"}, {301, "Sat"}, {253, "Fri"}, {205, "Thu"}, {157, "Wed"},
      {109, "Tue"}}},
    // The ninth day line, at 106, is past the limit of eight.
    {"weekly on Monday 00:00", PERIOD_WEEKLY, MON_2024_03_11_0000,
     {490, 154},
     {442, 394, 346, 298, 250, 202},
     11, 149,
     {{457, "Sun"}, {409, "Sat"}, {361, "Fri"}, {313, "Thu"}, {265, "Wed"}, {217, "Tue"}, {169, "Mon"},
      {121, "Sun"}}},
    // Week 10 of a year whose 1 January is a Monday; 1 March at 342, and
    // the 29 days of February lead left of the plot.
    {"monthly on 13 March 2024", PERIOD_MONTHLY, WED_2024_03_13_0600,
     {342},
     {462, 378, 294, 210, 126},
     11, 149,
     {{399, "Week 09"}, {315, "Week 08"}, {231, "Week 07"}, {147, "Week 06"}}},
    // One pixel a day; no label for March (12 pixels of it), none for the
    // February before (it would start at 88).
    {"yearly on 13 March 2024", PERIOD_YEARLY, WED_2024_03_13_0600,
     {417},
     {477, 448, 386, 356, 325, 295, 264, 233, 203, 172, 142, 111},
     11, 149,
     {{454, "Feb"}, {423, "Jan"}, {392, "Dec"}, {362, "Nov"}, {331, "Oct"}, {301, "Sep"}, {270, "Aug"},
      {239, "Jul"}, {209, "Jun"}, {178, "May"}, {148, "Apr"}, {117, "Mar"}}},
};
// clang-format on

DecodedGif drawGrid(unsigned int period, long endTime) {
    Canvas im(2);
    int colours[5] = {WHITE, BLACK, RED, CURVE0, CURVE1};
    MyServlet().imageGrid(im, colours, period, &endTime, 384, getIntervSize(period));
    return decodeCanvas(im);
}

TEST(TimeGrid, LinesAndLabels) {
    for (const Grid& g : GRIDS) {
        Canvas want(2);
        for (int x : g.dotted) want.column(x, g.dottedTop, g.dottedBottom, BLACK, 3);
        for (int x : g.red) want.column(x, 11, 149, RED);
        for (const Label& l : g.labels) want.text(l.x, 154, l.text);
        EXPECT_EQ(differences(drawGrid(g.period, g.endTime), want), "") << g.name;
    }
}

TEST(TimeGrid, UnknownPeriodDrawsNothing) {
    Canvas blank(2);
    for (unsigned int period : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(differences(drawGrid(period, WED_2024_03_13_0600), blank), "") << period;
}

// Lines follow local midnights, Mondays and months: 04:00 UTC in a zone two
// hours east is the 06:00 of the UTC picture, on every period.
TEST(TimeGrid, LocalTimeZone) {
    const char* saved = getenv("TZ");
    const std::string before = saved ? saved : "";
    setenv("TZ", "EAST-2", 1);
    tzset();
    std::vector<DecodedGif> east;
    for (unsigned int period = 1; period <= 4; ++period) east.push_back(drawGrid(period, WED_2024_03_13_0600 - 7200));
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    for (unsigned int period = 1; period <= 4; ++period) {
        const DecodedGif utc = drawGrid(period, WED_2024_03_13_0600);
        ASSERT_TRUE(utc.ok && east[period - 1].ok);
        EXPECT_EQ(east[period - 1].pixels, utc.pixels) << "period " << period;
    }
}

TEST(TimeGrid, CalendarHelpers) {
    struct Month {
        unsigned int month, year, days;
    };
    const Month months[] = {{1, 2000, 29},  {1, 1900, 28},           {1, 2024, 29},
                            {1, 2023, 28},  {0, 2023, 31},           {3, 2023, 30},
                            {11, 2023, 31}, {12, 2024, 0xFFFFFFFFu}, {0xFFFFFFFFu, 2024, 0xFFFFFFFFu}};
    for (const Month& m : months) EXPECT_EQ(daysInMonth(m.month, m.year), m.days) << m.month << "/" << m.year;

    struct Week {
        unsigned int week;
        const char* text;
    };
    for (const Week& w : {Week{5, "Week 05"}, Week{52, "Week 52"}, Week{105, "Week 05"}, Week{0, "Week 00"},
                          Week{99, "Week 99"}, Week{0xFFFFFFFFu, "Week 95"}}) {
        char buffer[10];
        memset(buffer, 'x', sizeof buffer);
        weekLegend(w.week, buffer);
        EXPECT_EQ(std::string(buffer, 10), std::string(w.text) + std::string(3, '\0')) << w.week;
    }

    EXPECT_EQ(secsThisDay(WED_2024_03_13_0600), 21600u);
    EXPECT_EQ(secsThisDay(0xFFFFFFFFu), 0xFFFFFFFFu % 86400);
    EXPECT_EQ(MONTH_DAY_SUM[2], 59);
    EXPECT_EQ(MONTH_DAY_SUM[11], 334);
}

}  // namespace
