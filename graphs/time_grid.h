// The time grids under and across the plot: hour lines of the daily graph,
// day lines of the weekly, Monday and month lines of the monthly, month
// lines of the yearly graph, with their labels below the frame (text top at
// y = 154). Boundaries that start a larger unit (midnight, Monday, the first
// of a month in the monthly graph, the first of January) are solid red; the
// others dotted black. Everything is placed back from the end time, which
// sits on x = 489 (graphs/geometry.h).
//
// The grids are members of MyServlet (imageGrid and the four per-period
// grids, declared with the servlet); imageGrid takes the time of day and
// every calendar field from one localtime_r breakdown of the end time, so
// lines fall on local boundaries in any time zone.
//
// A duration of d seconds spans px(d) = (d x width + span / 2) / span pixels.
// The grids count back from the end in local time (an hour, a day, a week),
// and the curves stand at seconds since the epoch; where the zone changes
// its UTC offset inside the window (daylight saving), each line and label
// moves to the epoch time of the local moment it names, found with the C
// library's own zone (localtime_r, which honours TZ): an hour the clock
// skips has no line, an hour it repeats has two, and a day, week or month
// whose first moment the clock skips starts where the clock jumps to. With
// no change in the window nothing moves.
// Threads: no state; localtime_r only.
#ifndef STATGRAPH_GRAPHS_TIME_GRID_H
#define STATGRAPH_GRAPHS_TIME_GRID_H

// Days of a common year before each month.
extern const int MONTH_DAY_SUM[12];

// The time value modulo 86400.
unsigned int secsThisDay(unsigned int time);
// Days of month 0..11 in a calendar year (Gregorian leap years), or
// 0xFFFFFFFF for a month above 11.
unsigned int daysInMonth(unsigned int month, unsigned int year);
// "Week " and two digits of week mod 100 into buffer[10], zero-filled.
void weekLegend(unsigned int week, char* buffer);

// All that the grids draw from an end time: whether it breaks down, its
// local calendar fields, and its time of day as a pixel offset. The grids
// place every line and label whole days away from the time of day, and
// with the periods' spans (384 columns of 300, 1800, 7200 or 86400 s) a day
// is a whole number of pixels, so the time of day counts only through
// px(time of day); for a width and span where that does not hold,
// dayPixel is the time of day itself. End times with equal fields get the
// same grid.
//
// With changes of the UTC offset near the window, the fields also hold the
// offset at the end and each change: its time and offsets (where the lines
// of each local moment are), the pixel of the change as seen from the end
// and the time of day as a pixel in the offsets before and after it (where
// every line of those stretches lands, being whole days, hours or
// half-weeks from it). For other widths and spans these are seconds, as
// dayPixel is.
constexpr int GRID_CHANGES = 8;
struct GridFieldsChange {
    unsigned int at;  // first second of the new offset
    int before, after;
    int atPixel;      // px(end - at)
    int beforePixel;  // px(time of day - (offset at the end - before))
    int afterPixel;   // the same with after
};
struct GridFields {
    int valid;  // 0: the end time does not break down, no grid is drawn
    int dayPixel;
    int weekday;     // 0 Monday .. 6 Sunday
    int dayOfMonth;  // 1..31
    int month;       // 0..11
    int year;
    int offset;   // UTC offset of the end time, seconds
    int changes;  // entries of change in use
    GridFieldsChange change[GRID_CHANGES];
};
GridFields gridFields(long endTime, unsigned int width, unsigned int span);

// The changes of the UTC offset from a day before a window to two days
// after its end (the end time, and span seconds back), in time order, as
// the C library's zone gives them: found by sampling the offset every six
// days and halving the interval around each difference, on whole quarter
// hours (where zones change) and then to the second.
// Real zones change a few times a year at most, days to months apart; a
// zone with more than GRID_CHANGES changes in one window is drawn as if it
// had none.
struct GridChange {
    unsigned int at;  // first second of the new offset
    int before, after;
};
struct GridZone {
    unsigned int end;
    int offset;  // at the end
    int count;
    GridChange change[GRID_CHANGES];
};
// False when the end time does not break down.
bool gridZone(long endTime, unsigned int span, GridZone& zone);

#endif
