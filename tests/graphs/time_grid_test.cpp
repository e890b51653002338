// The time grids: every line and label of the four periods at the dates the
// grids are worked out for, the calendar helpers, and local boundaries in a
// zone other than UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "graphs/time_grid.h"
#include "image_check.h"
#include "service/fields.h"
#include "service/periods.h"
#include "service/sources.h"
#include "servlet/myservlet.h"
#include "support/harness.h"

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

// Across a change of UTC offset. The expectations come from a model of each
// zone written here (its changes, to the second, from the zone's published
// rules), not from the C library or the grids: every moment of the window
// at a quarter hour (all offsets here are whole quarters) is turned into
// local time, and each local boundary is drawn at the pixel of its epoch
// time, as the curves place a sample of that time.
struct ZoneModel {
    const char* file;  // below tests/data/zoneinfo, or a POSIX TZ rule
    struct Change {
        long at;  // first second of the new offset
        int before, after;
    };
    std::vector<Change> changes;
    int offset(long t) const {
        int o = changes.front().before;
        for (const Change& c : changes)
            if (t >= c.at) o = c.after;
        return o;
    }
};

const ZoneModel BERLIN{"Europe/Berlin",
                       {{1698541200, 7200, 3600},    // 2023-10-29 03:00 CEST -> 02:00 CET
                        {1711846800, 3600, 7200},    // 2024-03-31 02:00 CET -> 03:00 CEST
                        {1729990800, 7200, 3600},    // 2024-10-27 03:00 CEST -> 02:00 CET
                        {1743296400, 3600, 7200}}};  // 2025-03-30
// The southern half: autumn in April, spring in October.
const ZoneModel SYDNEY{"Australia/Sydney",
                       {{1696089600, 36000, 39600},    // 2023-10-01 02:00 AEST -> 03:00 AEDT
                        {1712419200, 39600, 36000},    // 2024-04-07 03:00 AEDT -> 02:00 AEST
                        {1728144000, 36000, 39600},    // 2024-10-06 02:00 AEST -> 03:00 AEDT
                        {1743868800, 39600, 36000}}};  // 2025-04-06
// A rule whose clocks skip midnight in spring and show it twice in autumn.
const ZoneModel MIDNIGHT_RULE{"CST5CDT,M3.2.0/0,M11.1.0/1",
                              {{1710046800, -18000, -14400},    // 2024-03-10 00:00 CST -> 01:00 CDT
                               {1730610000, -14400, -18000}}};  // 2024-11-03 01:00 CDT -> 00:00 CST
const ZoneModel NEW_YORK{"America/New_York",
                         {{1699164000, -14400, -18000},    // 2023-11-05 02:00 EDT -> 01:00 EST
                          {1710054000, -18000, -14400},    // 2024-03-10 02:00 EST -> 03:00 EDT
                          {1730613600, -14400, -18000},    // 2024-11-03 02:00 EDT -> 01:00 EST
                          {1741503600, -18000, -14400}}};  // 2025-03-09

// A boundary of the model: its x and the local time it stands for.
struct Boundary {
    int x;
    long t;
    struct tm local;
};

// The local boundaries of the window ending at `end`, newest first: every
// quarter hour whose local time satisfies `is`, at x = right - the nearest
// pixel of its distance from the end. The daily grid also draws the hours
// within half a column after the end, in the end's column.
std::vector<Boundary> boundaries(const ZoneModel& z, long end, unsigned int period, int right,
                                 bool (*is)(const struct tm&)) {
    const long span = getIntervSize(period), perPixel = span / 384;
    const long newest = period == PERIOD_DAILY ? end + perPixel / 2 - 1 : end;
    std::vector<Boundary> out;
    for (long t = newest - newest % 900; t > end - span - 86400; t -= 900) {
        const time_t local = time_t(t + z.offset(t));
        struct tm fields;
        gmtime_r(&local, &fields);
        if (!is(fields)) continue;
        const long n = end - t + perPixel / 2;  // floor division, n may be below 0
        const int x = right - int(n >= 0 ? n / perPixel : -((-n + perPixel - 1) / perPixel));
        if (x >= 106 && x <= right) out.push_back(Boundary{x, t, fields});
    }
    return out;
}

bool wholeHour(const struct tm& t) { return t.tm_min == 0 && t.tm_sec == 0; }
bool midnight(const struct tm& t) { return wholeHour(t) && t.tm_hour == 0; }
bool monday(const struct tm& t) { return midnight(t) && t.tm_wday == 1; }
bool firstOfMonth(const struct tm& t) { return midnight(t) && t.tm_mday == 1; }

// The columns of each kind of line in a decoded grid: red at mid-height,
// dotted black near the top.
std::set<int> redColumns(const DecodedGif& g) {
    std::set<int> xs;
    for (int x = 0; x < g.width; ++x)
        if (g.at(x, 80) == RED) xs.insert(x);
    return xs;
}
std::set<int> dottedColumns(const DecodedGif& g) {
    std::set<int> xs;
    for (int x = 0; x < g.width; ++x)
        if (g.at(x, 11) == BLACK || g.at(x, 10) == BLACK) xs.insert(x);
    return xs;
}

std::string zonePath(const ZoneModel& z) {
    return strchr(z.file, ',') ? z.file : testdata("zoneinfo/" + std::string(z.file));
}

// Whether the local time at t is its day's first moment: the second before
// it is another day.
bool startsDay(const ZoneModel& z, long t) {
    struct tm now, before;
    const time_t a = time_t(t + z.offset(t)), b = time_t(t - 1 + z.offset(t - 1));
    gmtime_r(&a, &now);
    gmtime_r(&b, &before);
    return now.tm_mday != before.tm_mday;
}

struct EndCase {
    const ZoneModel* zone;
    long end;
    const char* what;
};

// The daily grid, every line and label, at end times on and around both
// changes of both zones: the missing spring hour has no line, the repeated
// autumn hour two. A day's line (red, "0") stands at its first moment: where
// the clock skips midnight, at the hour it jumps to, which has no line of
// its own; a midnight shown twice is red once, then an hour line.
TEST(TimeGrid, DailyAcrossChangesOfOffset) {
    const EndCase cases[] = {
        {&BERLIN, 1711879200, "2024-03-31 12:00 CEST, 10 hours after the change"},
        {&BERLIN, 1711846799, "2024-03-31 01:59:59 CET, a second before"},
        {&BERLIN, 1711846800, "2024-03-31 03:00 CEST, the change itself"},
        {&BERLIN, 1711951200, "2024-04-01 08:00 CEST, the change 29 hours back"},
        {&BERLIN, 1711846800 + 33 * 3600, "the change past the window"},
        {&BERLIN, 1729989000, "2024-10-27 02:30 CEST, the first pass of the repeated hour"},
        {&BERLIN, 1729992600, "2024-10-27 02:30 CET, the second pass"},
        {&BERLIN, 1730026800, "2024-10-27 12:00 CET"},
        {&BERLIN, 1730098800, "2024-10-28 08:00 CET"},
        {&NEW_YORK, 1710086400, "2024-03-10 12:00 EDT"},
        {&NEW_YORK, 1710054000 + 1800, "2024-03-10 03:30 EDT, just after the change"},
        {&NEW_YORK, 1730611800, "2024-11-03 01:30 EDT, the first pass of the repeated hour"},
        {&NEW_YORK, 1730615400, "2024-11-03 01:30 EST, the second pass"},
        {&NEW_YORK, 1730653200, "2024-11-03 12:00 EST"},
        {&SYDNEY, 1712455200, "2024-04-07 12:00 AEST"},
        {&SYDNEY, 1712421000, "2024-04-07 02:30 AEST, the second pass"},
        {&SYDNEY, 1728176400, "2024-10-06 12:00 AEDT"},
        {&MIDNIGHT_RULE, 1710090000, "2024-03-10 12:00 CDT, the day began at 01:00"},
        {&MIDNIGHT_RULE, 1730656800, "2024-11-03 12:00 CST, midnight came twice"},
    };
    for (const EndCase& c : cases) {
        ZoneSetting tz(zonePath(*c.zone).c_str());
        Canvas want(2);
        for (const Boundary& b : boundaries(*c.zone, c.end, PERIOD_DAILY, 489, wholeHour)) {
            const int h = startsDay(*c.zone, b.t) ? 0 : b.local.tm_hour;
            if (startsDay(*c.zone, b.t))
                want.column(b.x, 11, 149, RED);
            else
                want.column(b.x, 10, 150, BLACK, 3);
            if (h % 2 == 0) want.text(h < 10 ? b.x - 2 : b.x - 6, 154, std::to_string(h));
        }
        EXPECT_EQ(differences(drawGrid(PERIOD_DAILY, c.end), want), "") << c.zone->file << " " << c.what;
    }
}

// On 31 March 2024 at 12:00 in Berlin the midnight line stood at x = 345,
// 144 pixels (12 hours) from the end, while a sample of local midnight, 11
// hours back, is drawn at 357; now the line is at 357. The skipped hour
// 02:00 has no line: 01:00 (369) and 03:00 (381) are 12 pixels apart. In
// the autumn the hour 02:00 comes twice, 12 pixels apart.
TEST(TimeGrid, DailyMidnightMeetsItsSample) {
    {
        ZoneSetting tz(zonePath(BERLIN).c_str());
        const DecodedGif g = drawGrid(PERIOD_DAILY, 1711879200);
        EXPECT_EQ(redColumns(g), std::set<int>({357})) << "spring";
        const std::set<int> dotted = dottedColumns(g);
        EXPECT_EQ(dotted.count(369), 1u);  // 01:00
        EXPECT_EQ(dotted.count(381), 1u);  // 03:00
        EXPECT_EQ(dotted.count(393), 1u);  // 04:00
        EXPECT_EQ(dotted.size(), 31u);     // 32 hours less the one skipped
    }
    {
        ZoneSetting tz(zonePath(BERLIN).c_str());
        const DecodedGif g = drawGrid(PERIOD_DAILY, 1730026800);  // 27 October 12:00 CET
        // Midnight 13 hours back: 489 - 156.
        EXPECT_EQ(redColumns(g), std::set<int>({333}));
        const std::set<int> dotted = dottedColumns(g);
        EXPECT_EQ(dotted.count(357), 1u);  // 02:00 CEST
        EXPECT_EQ(dotted.count(369), 1u);  // 02:00 CET
        EXPECT_EQ(dotted.size(), 31u);     // 32 hours, one of them twice, and midnight red
    }
}

// Through the whole image: a CPU graph whose one sample, taken at local
// midnight, is a full bar; the midnight line is drawn over it and covers
// it, in the column 489 - (end - midnight) / 300.
TEST(TimeGrid, MidnightLinePassesThroughTheSampleOfMidnight) {
    struct Case {
        const ZoneModel* zone;
        unsigned int end, midnight;
    };
    const Case cases[] = {
        {&BERLIN, 1711879200, 1711839600},    // 2024-03-31 12:00 CEST; 00:00 CET
        {&BERLIN, 1730026800, 1729980000},    // 2024-10-27 12:00 CET; 00:00 CEST
        {&NEW_YORK, 1710086400, 1710046800},  // 2024-03-10 12:00 EDT; 00:00 EST
        {&NEW_YORK, 1730653200, 1730606400},  // 2024-11-03 12:00 EST; 00:00 EDT
    };
    for (const Case& c : cases) {
        ZoneSetting tz(zonePath(*c.zone).c_str());
        vorn::message reply;
        reply.insert(fld::SAMPLE_COUNT, 1u);
        reply.insert(fld::VALUES_PER_SAMPLE, 1u);
        reply.insert(fld::END_TIME, c.end);
        reply.insert(fld::DATA_UNIT, 2u);
        reply.insert(fld::SAMPLES, std::vector<unsigned int>{c.midnight, 100});
        MyServlet servlet;
        RecordingContext ctx;
        Response response;
        char name[] = "";
        servlet.drawImage(name, PERIOD_DAILY, 0, SOURCE_CPU, response, ctx, reply);
        const DecodedGif g = decodeGif(response.body());
        ASSERT_TRUE(g.ok) << g.error;
        const int x = 489 - int((c.end - c.midnight + 150) / 300);
        EXPECT_EQ(redColumns(g), std::set<int>({x})) << c.zone->file << " " << c.end;
        EXPECT_TRUE(pixelsOf(g, CURVE0).empty()) << c.zone->file << " " << c.end << ": the bar shows beside the line";
    }
}

// The longer grids: every line where the model puts it, at end times whose
// time of day makes the change move lines by whole pixels (weekly, 2 per
// hour) or across a rounding (monthly, yearly).
TEST(TimeGrid, LongerGridsAcrossChangesOfOffset) {
    struct Case {
        const ZoneModel* zone;
        unsigned int period;
        long end;
        const char* what;
    };
    const Case cases[] = {
        {&BERLIN, PERIOD_WEEKLY, 1730264400, "Wednesday 2024-10-30 06:00 CET"},
        {&BERLIN, PERIOD_WEEKLY, 1712037600, "Tuesday 2024-04-02 08:00 CEST"},
        {&NEW_YORK, PERIOD_WEEKLY, 1710252000, "Tuesday 2024-03-12 10:00 EDT"},
        {&MIDNIGHT_RULE, PERIOD_WEEKLY, 1710252000, "Tuesday 2024-03-12 09:00 CDT, Sunday began at 01:00"},
        {&MIDNIGHT_RULE, PERIOD_WEEKLY, 1730815200, "Tuesday 2024-11-05 08:00 CST, Sunday's midnight twice"},
        {&BERLIN, PERIOD_MONTHLY, 1712718000, "2024-04-10 05:00 CEST"},
        {&NEW_YORK, PERIOD_MONTHLY, 1731249000, "2024-11-10 09:30 EST"},
        {&NEW_YORK, PERIOD_YEARLY, 1730651400, "2024-11-03 11:30 EST"},
        {&SYDNEY, PERIOD_WEEKLY, 1712628000, "Tuesday 2024-04-09 12:00 AEST"},
        {&SYDNEY, PERIOD_YEARLY, 1728262800, "2024-10-07 12:00 AEDT"},
        {&BERLIN, PERIOD_YEARLY, 1730111400, "2024-10-28 11:30 CET"},
    };
    for (const Case& c : cases) {
        ZoneSetting tz(zonePath(*c.zone).c_str());
        std::set<int> red, dotted;
        if (c.period == PERIOD_WEEKLY) {
            // Days start at their first moment, midnight or where the clock
            // jumps over it.
            int n = 0;
            for (const Boundary& b : boundaries(*c.zone, c.end, c.period, 490, [](const struct tm&) { return true; }))
                if (startsDay(*c.zone, b.t) && n++ < 8) (b.local.tm_wday == 1 ? red : dotted).insert(b.x);
        } else if (c.period == PERIOD_MONTHLY) {
            int n = 0;
            for (const Boundary& b : boundaries(*c.zone, c.end, c.period, 489, monday))
                if (n++ < 6) dotted.insert(b.x);
            // Only the newest first of a month lies in these windows; a
            // Monday that is one is drawn red.
            red.insert(boundaries(*c.zone, c.end, c.period, 489, firstOfMonth).front().x);
            for (int x : red) dotted.erase(x);
        } else {
            for (const Boundary& b : boundaries(*c.zone, c.end, c.period, 489, firstOfMonth))
                (b.local.tm_mon == 0 ? red : dotted).insert(b.x);
        }
        const DecodedGif g = drawGrid(c.period, c.end);
        EXPECT_EQ(redColumns(g), red) << c.zone->file << " " << c.what;
        EXPECT_EQ(dottedColumns(g), dotted) << c.zone->file << " " << c.what;
    }
}

// Zones without a change in the window draw what the same local time draws
// in UTC, +05:45 included, on every period; so do Berlin and New York far
// from their changes.
TEST(TimeGrid, NoChangeInTheWindowMovesNothing) {
    struct Case {
        const char* file;
        long end;
        int offset;
    };
    const Case cases[] = {
        {"Asia/Kathmandu", WED_2024_03_13_0600 - 20700, 20700},
        {"Asia/Kathmandu", 1711879200, 20700},
        {"Europe/Berlin", WED_2024_03_13_0600 - 3600, 3600},
        {"America/New_York", 1721736000 + 14400, -14400},  // 2024-07-23 12:00 EDT
        {"UTC", WED_2024_03_13_0600, 0},
    };
    for (const Case& c : cases)
        for (unsigned int period = 1; period <= 4; ++period) {
            if (period == PERIOD_YEARLY && c.offset != 20700 && c.offset != 0) continue;  // a year holds changes
            DecodedGif zoned;
            {
                ZoneSetting tz(testdata(std::string("zoneinfo/") + c.file).c_str());
                zoned = drawGrid(period, c.end);
            }
            ZoneSetting utc("UTC0");
            const DecodedGif plain = drawGrid(period, c.end + c.offset);
            ASSERT_TRUE(zoned.ok && plain.ok);
            EXPECT_EQ(zoned.pixels, plain.pixels) << c.file << " " << c.end << " period " << period;
        }
}

// A crafted zone file whose days do not start in order (found by fuzzing
// the service's zone reader): every grid is drawn, within the plot, around
// its odd changes and far from them.
TEST(TimeGrid, ACraftedZoneDrawsWithinThePlot) {
    ZoneSetting tz(testdata("zones/day-starts-out-of-order.tzif").c_str());
    for (long end : {0L, 3600L, 86400L, 3 * 86400L, 40 * 86400L, 400 * 86400L, 1710309600L})
        for (unsigned int period = 1; period <= 4; ++period) {
            const DecodedGif g = drawGrid(period, end);
            ASSERT_TRUE(g.ok) << end << " period " << period;
            for (int x : redColumns(g)) EXPECT_TRUE(x >= 106 && x <= 490) << end << " period " << period;
            for (int x : dottedColumns(g)) EXPECT_TRUE(x >= 106 && x <= 490) << end << " period " << period;
        }
}

// The changes the grids find are the zone's, to the second: all of those
// in the window, and none that the zone does not make.
TEST(TimeGrid, ChangesOfOffsetFoundToTheSecond) {
    const long end = 1730653200;  // 2024-11-03 12:00 EST
    const long span = getIntervSize(PERIOD_YEARLY);
    for (const ZoneModel* z : {&BERLIN, &NEW_YORK}) {
        ZoneSetting tz(zonePath(*z).c_str());
        GridZone zone;
        ASSERT_TRUE(gridZone(end, unsigned(span), zone));
        std::set<long> found;
        for (int i = 0; i < zone.count; ++i) {
            found.insert(zone.change[i].at);
            EXPECT_EQ(zone.change[i].before, z->offset(zone.change[i].at - 1)) << z->file;
            EXPECT_EQ(zone.change[i].after, z->offset(zone.change[i].at)) << z->file;
        }
        std::set<long> made, inWindow;
        for (const ZoneModel::Change& c : z->changes) {
            made.insert(c.at);
            if (c.at > end - span && c.at <= end) inWindow.insert(c.at);
        }
        EXPECT_EQ(inWindow.size(), 3u) << z->file;  // 384 days hold three
        for (long at : inWindow) EXPECT_EQ(found.count(at), 1u) << z->file << " " << at;
        for (long at : found) EXPECT_EQ(made.count(at), 1u) << z->file << " " << at;
        EXPECT_EQ(zone.offset, z->offset(end)) << z->file;
    }
    // A change off the quarter hours, seven seconds past 02:00 at UTC-3.
    ZoneSetting tz("XST3XDT,M3.2.0/2:00:07,M11.1.0/2:00:13");
    GridZone zone;
    ASSERT_TRUE(gridZone(1710046807 + 3600, getIntervSize(PERIOD_DAILY), zone));
    ASSERT_EQ(zone.count, 1);
    EXPECT_EQ(zone.change[0].at, 1710046807u);
    EXPECT_EQ(zone.change[0].before, -10800);
    EXPECT_EQ(zone.change[0].after, -7200);
}

}  // namespace
