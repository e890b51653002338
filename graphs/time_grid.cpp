#include "graphs/time_grid.h"

#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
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

bool offsetAt(long long t, int& offset) {
    const time_t tt = time_t(t);
    struct tm local;
    if (!localtime_r(&tt, &local)) return false;
    offset = int(local.tm_gmtoff);
    return true;
}

// Offsets differ by a day at most (Samoa's jump over 30 December 2011), so
// the lines that a change moves into the plot lie up to a day left of it,
// and the changes of that day place them. After the end, the labels of the
// day or week under way are centred up to two days ahead.
constexpr long long ZONE_BEFORE = 86400, ZONE_AFTER = 2 * 86400;
// The offset is sampled every six days: the zones of the time-zone
// database change it at least 6.9 days apart since 1970 (Brazil's week of
// summer time in October 2000), most of them months apart.
constexpr long long ZONE_STEP = 6 * 86400;

// The changes in (a, b], where the offset is oa at a and ob at b; false
// when there are more than room for.
bool changesBetween(long long a, int oa, long long b, int ob, GridZone& zone) {
    while (oa != ob) {
        // The first second after a whose offset is not oa: halved on whole
        // quarter hours first, where zones change, then to the second if the
        // change is not on one.
        long long lo = a, hi = b;
        int ohi = ob;
        auto halve = [&](long long quantum) {
            while (hi - lo > quantum) {
                long long mid = lo + (hi - lo) / 2;
                mid -= mid % quantum;
                if (mid <= lo) mid = lo + quantum;
                if (mid >= hi) break;
                int om;
                if (!offsetAt(mid, om)) return false;
                if (om == oa)
                    lo = mid;
                else
                    hi = mid, ohi = om;
            }
            return true;
        };
        if (!halve(900)) return false;
        int justBefore;
        if (hi - lo > 1 && (!offsetAt(hi - 1, justBefore) || justBefore != oa)) {
            if (!halve(1)) return false;
        } else if (hi - lo > 1) {
            lo = hi - 1;
        }
        if (zone.count == GRID_CHANGES) return false;
        zone.change[zone.count++] = GridChange{unsigned(hi), oa, ohi};
        a = hi, oa = ohi;
    }
    return true;
}

// Signed nearest pixel (floor of the rounded quotient), for moments on
// either side of the end.
long long pxSigned(long long seconds, unsigned long long width, unsigned long long span) {
    const long long n = seconds * (long long)width + (long long)(span / 2);
    return n >= 0 ? n / (long long)span : -((-n + (long long)span - 1) / (long long)span);
}

// Where the clock shows a local moment: the moment `local` seconds of local
// time before the end's local time, as seconds before the end time. All:
// every time the clock shows it (none in a skipped hour, two in a repeated
// one); else the first, and for a skipped moment the one the clock jumps
// to. The results are in time order, earliest first.
int elapsedOf(const GridZone* zone, long long local, bool all, long long* out) {
    if (!zone || zone->count == 0) {
        out[0] = local;
        return 1;
    }
    const long long end = zone->end, moment = end + zone->offset - local;
    int n = 0;
    for (int i = 0; i <= zone->count; ++i) {
        const int offset = i == 0 ? zone->change[0].before : zone->change[i - 1].after;
        const long long t = moment - offset;
        if (i > 0 && t < (long long)zone->change[i - 1].at) continue;
        if (i < zone->count && t >= (long long)zone->change[i].at) continue;
        out[n++] = end - t;
        if (!all) return 1;
    }
    if (n > 0 || all) return n;
    for (int i = 0; i < zone->count; ++i) {
        const GridChange& c = zone->change[i];
        if (moment >= (long long)c.at + c.before && moment < (long long)c.at + c.after) {
            out[0] = end - (long long)c.at;
            return 1;
        }
    }
    out[0] = local;
    return 1;
}

// The widest move of a line, in pixels and one more, so that loops over
// lines reach those that a change brings into the plot.
int widestMove(const GridZone* zone, unsigned long long width, unsigned long long span) {
    if (!zone) return 0;
    long long widest = 0;
    for (int i = 0; i < zone->count; ++i)
        for (const long long d :
             {(long long)zone->offset - zone->change[i].before, (long long)zone->offset - zone->change[i].after})
            widest = std::max(widest, d < 0 ? -d : d);
    // Lines further away than the changes found are not placed anyway.
    widest = std::min(widest, ZONE_AFTER);
    return widest ? int(pxSigned(widest, width, span)) + 1 : 0;
}

// The lines of one local moment: the x the grid puts it at with no change
// of offset, moved by where the clock shows it.
struct Placer {
    const GridZone* zone;
    unsigned long long width, span;
    // x of each time the clock shows the moment; their count.
    int place(int x, long long local, bool all, int* xs) const {
        long long elapsed[GRID_CHANGES + 1];
        const int n = elapsedOf(zone, local, all, elapsed);
        const long long here = pxSigned(local, width, span);
        for (int i = 0; i < n; ++i) xs[i] = int(x + here - pxSigned(elapsed[i], width, span));
        return n;
    }
    // The first.
    int first(int x, long long local) const {
        int xs[GRID_CHANGES + 1];
        place(x, local, false, xs);
        return xs[0];
    }
};

}  // namespace

bool gridZone(long endTime, unsigned int span, GridZone& zone) {
    zone = GridZone{};
    const unsigned int end = static_cast<unsigned int>(endTime);
    zone.end = end;
    if (!offsetAt(end, zone.offset)) return false;
    // Nothing before the epoch, nothing past 32 bits: end times are
    // unsigned 32-bit seconds.
    const long long first = std::max(0ll, (long long)end - span - ZONE_BEFORE),
                    last = std::min(0xFFFFFFFFll, (long long)end + ZONE_AFTER);
    long long a = first;
    int oa;
    if (!offsetAt(a, oa)) return true;
    while (a < last) {
        const long long b = std::min(last, a + ZONE_STEP);
        int ob;
        if (!offsetAt(b, ob)) break;
        if (!changesBetween(a, oa, b, ob, zone)) {
            zone.count = 0;  // past what the grids can place
            break;
        }
        a = b, oa = ob;
    }
    return true;
}

GridFields gridFields(long endTime, unsigned int width, unsigned int span) {
    GridFields f{};
    struct tm local;
    unsigned int timeOfDay = 0;
    int weekday = 0;
    if (!breakDown(endTime, local, timeOfDay, weekday)) return f;
    f.valid = 1;
    const unsigned int perPixel = width ? span / width : 0;
    const bool wholeDays = width && span % width == 0 && span % 2 == 0 && perPixel && 86400 % perPixel == 0;
    f.dayPixel = wholeDays ? Scale{width, span}.px(timeOfDay) : int(timeOfDay);
    f.weekday = weekday;
    f.dayOfMonth = local.tm_mday;
    f.month = local.tm_mon;
    f.year = local.tm_year + 1900;
    GridZone zone;
    if (!gridZone(endTime, span, zone) || !width || !span) return f;
    f.offset = zone.offset;
    f.changes = zone.count;
    for (int i = 0; i < zone.count; ++i) {
        const GridChange& c = zone.change[i];
        const long long sinceChange = (long long)zone.end - c.at;
        const long long dayBefore = (long long)timeOfDay - ((long long)zone.offset - c.before);
        const long long dayAfter = (long long)timeOfDay - ((long long)zone.offset - c.after);
        f.change[i] = GridFieldsChange{c.at,
                                       c.before,
                                       c.after,
                                       int(wholeDays ? pxSigned(sinceChange, width, span) : sinceChange),
                                       int(wholeDays ? pxSigned(dayBefore, width, span) : dayBefore),
                                       int(wholeDays ? pxSigned(dayAfter, width, span) : dayAfter)};
    }
    return f;
}

void MyServlet::imageGrid(gdImageStruct* im, int* colours, unsigned int period, const long* endTime, unsigned int width,
                          unsigned int span) {
    if (period < PERIOD_DAILY || period > PERIOD_YEARLY) return;
    struct tm local;
    unsigned int timeOfDay = 0;
    int weekday = 0;
    if (!breakDown(*endTime, local, timeOfDay, weekday)) return;
    GridZone zone;
    const GridZone* changes = gridZone(*endTime, span, zone) && width && span ? &zone : nullptr;
    switch (period) {
    case PERIOD_DAILY: imageGridDaily(im, colours, timeOfDay, width, span, changes); break;
    case PERIOD_WEEKLY: imageGridWeekly(im, colours, timeOfDay, width, span, weekday, changes); break;
    case PERIOD_MONTHLY:
        imageGridMonthly(im, colours, timeOfDay, width, span, weekday, local.tm_mday, local.tm_mon,
                         local.tm_year + 1900, changes);
        break;
    case PERIOD_YEARLY:
        imageGridYearly(im, colours, timeOfDay, width, span, local.tm_mday, local.tm_mon, local.tm_year + 1900,
                        changes);
        break;
    }
}

void MyServlet::imageGridDaily(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                               unsigned int span, const GridZone* zone) {
    const Scale scale{width, span};
    const Placer at{zone, width, span};
    const int HOUR = 12;
    // Midnight solid red; other hours dotted from frame line to frame line,
    // even ones labelled, centred on their line.
    auto line = [&](int x, int h, bool dayStart) {
        if (x < PLOT_LEFT || x > PLOT_RIGHT) return;
        if (dayStart)
            gdImageVertLine(im, x, PLOT_TOP, ZERO_LINE, colours[2]);
        else
            gdImageVertDottedLine(im, x, FRAME_TOP, FRAME_BOTTOM, colours[1]);
        if (h % 2 == 0) {
            char digits[4];
            snprintf(digits, sizeof digits, "%d", h);
            text(im, h < 10 ? x - 2 : x - 6, digits, colours[1]);
        }
    };
    // Hour h at x, `local` seconds of local time before the end, wherever
    // the clock shows it. A day starts at its first midnight, or where the
    // clock jumps to over it (and the hour there is not drawn again); a
    // midnight that the clock shows again is an hour line like the others.
    auto hour = [&](int x, long long local, int h) {
        int xs[GRID_CHANGES + 1];
        const int n = at.place(x, local, true, xs);
        if (h == 0) {
            if (n == 0) return line(at.first(x, local), 0, true);
            for (int i = 0; i < n; ++i) line(xs[i], 0, i == 0);
            return;
        }
        const int dayStart = at.first(x - HOUR * h, local + 3600ll * h);
        for (int i = 0; i < n; ++i)
            if (zone == nullptr || xs[i] != dayStart) line(xs[i], h, false);
    };
    const int midnight = PLOT_RIGHT - scale.px(timeOfDay);
    hour(midnight, timeOfDay, 0);
    const int reach = widestMove(zone, width, span);
    int back = midnight - HOUR, backHour = 23;
    int forward = midnight + HOUR, forwardHour = 1;
    long long backLocal = timeOfDay + 3600ll, forwardLocal = timeOfDay - 3600ll;
    while (!(back < PLOT_LEFT - reach && forward > PLOT_RIGHT + reach)) {
        hour(back, backLocal, backHour);
        hour(forward, forwardLocal, forwardHour);
        back -= HOUR;
        backHour = (backHour + 23) % 24;
        backLocal += 3600;
        forward += HOUR;
        forwardHour = (forwardHour + 1) % 24;
        forwardLocal -= 3600;
    }
}

void MyServlet::imageGridWeekly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                                unsigned int span, int weekday, const GridZone* zone) {
    const Scale scale{width, span};
    const Placer at{zone, width, span};
    const int dayPx = scale.px(86400), half = dayPx / 2;
    // Today's midnight, from one column right of the end time; names centred
    // on their day's noon.
    int x = PLOT_RIGHT + 1 - scale.px(timeOfDay) % int(PLOT_WIDTH);
    long long local = timeOfDay;
    const int noon = at.first(x + half, local - 43200);
    if (noon <= PLOT_RIGHT + 1) text(im, noon - DAY_LEGEND_WIDTH / 2, DAY_NAMES(weekday), colours[1]);
    for (int i = 0; i < 8; ++i) {
        const int placed = at.first(x, local);
        if (placed < PLOT_LEFT) break;
        boundary(im, placed, weekday == 0, colours);
        weekday = (weekday + 6) % 7;
        // The previous day's name.
        const int before = at.first(x - half, local + 43200);
        if (before >= FRAME_LEFT) text(im, before - DAY_LEGEND_WIDTH / 2, DAY_NAMES(weekday), colours[1]);
        x -= dayPx;
        local += 86400;
    }
}

void MyServlet::imageGridMonthly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                                 unsigned int span, int weekday, int dayOfMonth, int month, int year,
                                 const GridZone* zone) {
    const Scale scale{width, span};
    const Placer at{zone, width, span};
    if (month < 0 || month > 11 || weekday < 0 || weekday > 6 || dayOfMonth < 1) return;
    const bool leap = isLeapYear(unsigned(year));
    const int yday = MONTH_DAY_SUM[month] + dayOfMonth - 1 + (month >= 2 && leap ? 1 : 0);
    // Weekday of January 1st; the week holding it is week 0, weeks start on
    // Monday.
    const int jan1 = (weekday + 7 - yday % 7) % 7;
    unsigned int week = unsigned(jan1 + yday) / 7;
    const unsigned int weeksInYear = (jan1 == 0 || (leap && jan1 <= 1)) ? 53 : 52;
    char legend[10];

    const int weekPx = scale.px(604800), half = weekPx / 2;
    // This week's Monday, 00:00; labels centred on the middle of their week.
    int xw = PLOT_RIGHT - scale.px(unsigned(weekday) * 86400ull + timeOfDay);
    long long local = weekday * 86400ll + timeOfDay;
    const int middle = at.first(xw + half, local - 302400);
    if (middle < 469) {
        weekLegend(week, legend);
        text(im, middle - 21, legend, colours[1]);
    }
    for (int i = 0; i < 6; ++i) {
        const int placed = at.first(xw, local);
        if (placed < PLOT_LEFT) break;
        // The week number steps back only with a label drawn.
        const int lx = at.first(xw - half, local + 302400) - 21;
        if (lx >= 85) {
            week = (week + weeksInYear - 1) % weeksInYear;
            weekLegend(week, legend);
            text(im, lx, legend, colours[1]);
        }
        boundary(im, placed, false, colours);
        xw -= weekPx;
        local += 604800;
    }

    // Firsts of months, solid red. The step adds the whole span before
    // dividing: a month of d days steps 12 d + 1 pixels.
    int xm = PLOT_RIGHT - scale.px((unsigned(dayOfMonth) - 1) * 86400ull + timeOfDay);
    local = (dayOfMonth - 1) * 86400ll + timeOfDay;
    unsigned int m = unsigned(month + 11) % 12;
    const int reach = widestMove(zone, width, span);
    for (int placed = at.first(xm, local); xm >= PLOT_LEFT - reach; placed = at.first(xm, local)) {
        if (placed >= PLOT_LEFT) boundary(im, placed, true, colours);
        xm -= int((daysInMonth(m, unsigned(year)) * 86400ull * width + span) / span);
        local += daysInMonth(m, unsigned(year)) * 86400ll;
        m = (m + 11) % 12;
    }
}

void MyServlet::imageGridYearly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                                unsigned int span, int dayOfMonth, int month, int year, const GridZone* zone) {
    const Scale scale{width, span};
    const Placer at{zone, width, span};
    if (month < 0 || month > 11 || dayOfMonth < 1) return;
    const int xm = scale.px((unsigned(dayOfMonth) - 1) * 86400ull + timeOfDay);
    long long local = (dayOfMonth - 1) * 86400ll + timeOfDay;
    int line = PLOT_RIGHT - xm;
    int placed = at.first(line, local);
    // This month's name, right of its first line, when it has room.
    if (PLOT_RIGHT - placed > MONTH_LEGEND_WIDTH) text(im, placed + MONTH_LEGEND_SHIFT, MONTH_NAMES(month), colours[1]);
    // The month before the line; the end time's year serves every month,
    // also those of the year before.
    unsigned int m = unsigned(month + 11) % 12;
    for (;;) {
        boundary(im, placed, m == 11, colours);
        const int monthPx = scale.px(daysInMonth(m, unsigned(year)) * 86400ull);
        if (monthPx <= 0) break;  // a plot too narrow for a day per pixel
        line -= monthPx;
        local += daysInMonth(m, unsigned(year)) * 86400ll;
        placed = at.first(line, local);
        const int lx = placed + MONTH_LEGEND_SHIFT;
        if (lx + MONTH_LEGEND_WIDTH / 2 >= FRAME_LEFT) text(im, lx, MONTH_NAMES(int(m)), colours[1]);
        if (placed < PLOT_LEFT) break;
        m = (m + 11) % 12;
    }
}
