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
struct GridFields {
    int valid;  // 0: the end time does not break down, no grid is drawn
    int dayPixel;
    int weekday;     // 0 Monday .. 6 Sunday
    int dayOfMonth;  // 1..31
    int month;       // 0..11
    int year;
};
GridFields gridFields(long endTime, unsigned int width, unsigned int span);

#endif
