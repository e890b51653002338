/*
 * Draws the calendar lines and labels of a graph by breaking the end time into local fields once
 * and stepping from the nearest boundary in pixels. imageGrid picks one of four grids by period
 * and hands it those fields; each grid builds a Scale from width and span, places its first
 * boundary relative to the right edge and walks across the plot from there. gridFields reduces the
 * same breakdown to the values the grids depend on, so a new input to a grid has to be added there
 * too.
 */
#include "graphs/time_grid.h"

#include <gd.h>
#include <gdfonts.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "graphs/geometry.h"
#include "graphs/lines.h"
#include "graphs/vocabulary.h"
#include "service/periods.h"
#include "servlet/myservlet.h"

const int MONTH_DAY_SUM[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

unsigned int secsThisDay(unsigned int time) { return time % 86400; }

namespace {

bool isLeapYear(unsigned int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Adding half the span before dividing rounds to a column, so span must not be 0. With 384 columns
// for 691200 s, 900 s gives (345600 + 345600) / 691200 = 1, while 899 s gives 0.
struct Scale {
    unsigned long long width, span;
    // Nearest pixel.
    int px(unsigned long long seconds) const { return int((seconds * width + span / 2) / span); }
};

void text(gdImageStruct* im, int x, const char* s, int colour) {
    gdImageString(im, gdFontSmall, x, TIME_LABEL_TOP, reinterpret_cast<unsigned char*>(const_cast<char*>(s)), colour);
}

// A boundary line across the plot.
void boundary(gdImageStruct* im, int x, bool solid, const int* colours) {
    if (solid)
        gdImageVertLine(im, x, PLOT_TOP, ZERO_LINE, colours[2]);
    else
        gdImageVertDottedLine(im, x, PLOT_TOP, ZERO_LINE, colours[1]);
}

}  // namespace

unsigned int daysInMonth(unsigned int month, unsigned int year) {
    static const unsigned int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A negative month converted to unsigned is caught here too, before it can index DAYS.
    if (month > 11) return 0xFFFFFFFFu;
    if (month == 1 && isLeapYear(year)) return 29;
    return DAYS[month];
}

void weekLegend(unsigned int week, char* buffer) {
    // All ten bytes are written, though the text and its terminator need eight; weeks 7 and 107
    // both give "Week 07".
    memset(buffer, 0, 10);
    snprintf(buffer, 10, week % 100 < 10 ? "Week 0%u" : "Week %u", week % 100);
}

namespace {

// The one local breakdown of an end time that the grids draw from.
bool breakDown(long endTime, struct tm& local, unsigned int& timeOfDay, int& weekday) {
    // End times are the host clock's unsigned 32-bit seconds.
    const time_t t = time_t(static_cast<unsigned int>(endTime));
    if (!localtime_r(&t, &local)) return false;
    // Wall-clock time, not elapsed seconds: at 15:00 on a day the clocks went forward, midnight is
    // still placed 15 hours back. The modulo turns a leap second, 23:59:60, from 86400 into 0.
    timeOfDay = unsigned(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) % 86400;
    weekday = (local.tm_wday + 6) % 7;
    return true;
}

}  // namespace

GridFields gridFields(long endTime, unsigned int width, unsigned int span) {
    GridFields f{};
    struct tm local;
    unsigned int timeOfDay = 0;
    int weekday = 0;
    if (!breakDown(endTime, local, timeOfDay, weekday)) return f;
    f.valid = 1;
    const unsigned int perPixel = width ? span / width : 0;
    // Testing width and perPixel first keeps both remainders from dividing by 0. At 300 s a column
    // a day is 288 columns, and 01:00 becomes pixel 12.
    const bool wholeDays = width && span % width == 0 && span % 2 == 0 && perPixel && 86400 % perPixel == 0;
    f.dayPixel = wholeDays ? Scale{width, span}.px(timeOfDay) : int(timeOfDay);
    f.weekday = weekday;
    f.dayOfMonth = local.tm_mday;
    f.month = local.tm_mon;
    f.year = local.tm_year + 1900;
    return f;
}

void MyServlet::imageGrid(gdImageStruct* im, int* colours, unsigned int period, const long* endTime, unsigned int width,
                          unsigned int span) {
    // Relies on the period constants running from daily to yearly; any other value draws nothing
    // and leaves endTime unread.
    if (period < PERIOD_DAILY || period > PERIOD_YEARLY) return;
    struct tm local;
    unsigned int timeOfDay = 0;
    int weekday = 0;
    if (!breakDown(*endTime, local, timeOfDay, weekday)) return;
    switch (period) {
    case PERIOD_DAILY: imageGridDaily(im, colours, timeOfDay, width, span); break;
    case PERIOD_WEEKLY: imageGridWeekly(im, colours, timeOfDay, width, span, weekday); break;
    case PERIOD_MONTHLY:
        imageGridMonthly(im, colours, timeOfDay, width, span, weekday, local.tm_mday, local.tm_mon,
                         local.tm_year + 1900);
        break;
    case PERIOD_YEARLY:
        imageGridYearly(im, colours, timeOfDay, width, span, local.tm_mday, local.tm_mon, local.tm_year + 1900);
        break;
    }
}

void MyServlet::imageGridDaily(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                               unsigned int span) {
    const Scale scale{width, span};
    // Fixed, not derived from scale: 12 columns are an hour only at 300 s a column.
    const int HOUR = 12;
    // Midnight solid red; other hours dotted from frame line to frame line,
    // even ones labelled, centred on their line.
    auto hour = [&](int x, int h) {
        if (x < PLOT_LEFT || x > PLOT_RIGHT) return;
        if (h == 0)
            gdImageVertLine(im, x, PLOT_TOP, ZERO_LINE, colours[2]);
        else
            gdImageVertDottedLine(im, x, FRAME_TOP, FRAME_BOTTOM, colours[1]);
        if (h % 2 == 0) {
            char digits[4];
            snprintf(digits, sizeof digits, "%d", h);
            text(im, h < 10 ? x - 2 : x - 6, digits, colours[1]);
        }
    };
    const int midnight = PLOT_RIGHT - scale.px(timeOfDay);
    hour(midnight, 0);
    int back = midnight - HOUR, backHour = 23;
    int forward = midnight + HOUR, forwardHour = 1;
    // Both walks share one loop, so one may be outside the plot while the other still draws; the
    // range test in hour drops its calls. For an end at 01:00 midnight is at 489 - 12 = 477, and
    // the 24th step back is hour 0 again, at 189.
    while (!(back < PLOT_LEFT && forward > PLOT_RIGHT)) {
        hour(back, backHour);
        hour(forward, forwardHour);
        back -= HOUR;
        backHour = (backHour + 23) % 24;
        forward += HOUR;
        forwardHour = (forwardHour + 1) % 24;
    }
}

void MyServlet::imageGridWeekly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                                unsigned int span, int weekday) {
    const Scale scale{width, span};
    const int dayPx = scale.px(86400), half = dayPx / 2;
    // Today's midnight, from one column right of the end time.
    int x = PLOT_RIGHT + 1 - scale.px(timeOfDay) % int(PLOT_WIDTH);
    // Today's name is centred on noon, so it appears only once noon has reached the plot: with
    // 48-pixel days, 24 columns after midnight.
    if (x <= PLOT_RIGHT + 1 - half) text(im, x + half - DAY_LEGEND_WIDTH / 2, DAY_NAMES(weekday), colours[1]);
    for (int i = 0; i < 8 && x >= PLOT_LEFT; ++i) {
        // weekday still names the day that starts at x; it must step back only after this test, or
        // the solid line would move off Monday.
        boundary(im, x, weekday == 0, colours);
        weekday = (weekday + 6) % 7;
        // The previous day's name, centred on its noon.
        if (x >= FRAME_LEFT + half) text(im, (x - half) - DAY_LEGEND_WIDTH / 2, DAY_NAMES(weekday), colours[1]);
        x -= dayPx;
    }
}

void MyServlet::imageGridMonthly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                                 unsigned int span, int weekday, int dayOfMonth, int month, int year) {
    const Scale scale{width, span};
    if (month < 0 || month > 11 || weekday < 0 || weekday > 6 || dayOfMonth < 1) return;
    const bool leap = isLeapYear(unsigned(year));
    // Day of the year from 0. The table is for common years, so the leap day is added from March
    // on: March 1st of a leap year is 59 + 1 - 1 + 1 = 60.
    const int yday = MONTH_DAY_SUM[month] + dayOfMonth - 1 + (month >= 2 && leap ? 1 : 0);
    // Weekday of January 1st; the week holding it is week 0, weeks start on
    // Monday.
    const int jan1 = (weekday + 7 - yday % 7) % 7;
    unsigned int week = unsigned(jan1 + yday) / 7;
    const unsigned int weeksInYear = (jan1 == 0 || (leap && jan1 <= 1)) ? 53 : 52;
    char legend[10];

    const int weekPx = scale.px(604800), half = weekPx / 2;
    // This week's Monday, 00:00.
    int xw = PLOT_RIGHT - scale.px(unsigned(weekday) * 86400ull + timeOfDay);
    // The label is 42 pixels wide and centred on the week's middle; a centre of at most 468 keeps
    // it left of column 489.
    if (xw < 469 - half) {
        weekLegend(week, legend);
        text(im, xw + half - 21, legend, colours[1]);
    }
    int lx = xw - half - 21;
    for (int i = 0; i < 6 && xw >= PLOT_LEFT; ++i) {
        // The week number steps back only with a label drawn.
        if (lx >= 85) {
            // Adding weeksInYear first keeps the unsigned subtraction from wrapping: with 53
            // weeks, week 0 steps back to 52.
            week = (week + weeksInYear - 1) % weeksInYear;
            weekLegend(week, legend);
            text(im, lx, legend, colours[1]);
        }
        // Drawn before the month lines, so a solid line landing on the same column covers the
        // dotted one.
        boundary(im, xw, false, colours);
        xw -= weekPx;
        lx -= weekPx;
    }

    // Firsts of months, solid red. The step adds the whole span before
    // dividing: a month of d days steps 12 d + 1 pixels.
    int xm = PLOT_RIGHT - scale.px((unsigned(dayOfMonth) - 1) * 86400ull + timeOfDay);
    unsigned int m = unsigned(month + 11) % 12;
    while (xm >= PLOT_LEFT) {
        boundary(im, xm, true, colours);
        // The added span also makes every step at least one pixel, so the loop ends.
        xm -= int((daysInMonth(m, unsigned(year)) * 86400ull * width + span) / span);
        m = (m + 11) % 12;
    }
}

void MyServlet::imageGridYearly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                                unsigned int span, int dayOfMonth, int month, int year) {
    const Scale scale{width, span};
    if (month < 0 || month > 11 || dayOfMonth < 1) return;
    const int xm = scale.px((unsigned(dayOfMonth) - 1) * 86400ull + timeOfDay);
    // Early in a month the strip right of its first is too narrow for the name, so it is left out.
    if (xm > MONTH_LEGEND_WIDTH) text(im, PLOT_RIGHT - xm + MONTH_LEGEND_SHIFT, MONTH_NAMES(month), colours[1]);
    int line = PLOT_RIGHT - xm;
    // The month before the line; the end time's year serves every month,
    // also those of the year before.
    unsigned int m = unsigned(month + 11) % 12;
    for (;;) {
        // m is the month left of the line, so December there means the line is January 1st.
        boundary(im, line, m == 11, colours);
        const int monthPx = scale.px(daysInMonth(m, unsigned(year)) * 86400ull);
        if (monthPx <= 0) break;  // a plot too narrow for a day per pixel
        line -= monthPx;
        const int lx = line + MONTH_LEGEND_SHIFT;
        // Comes before the exit test so that a month cut off by the left edge can still get its
        // name.
        if (lx + MONTH_LEGEND_WIDTH / 2 >= FRAME_LEFT) text(im, lx, MONTH_NAMES(int(m)), colours[1]);
        if (line < PLOT_LEFT) break;
        m = (m + 11) % 12;
    }
}
