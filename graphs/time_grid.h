// The time grids under and across the plot: hour lines of the daily graph,
// day lines of the weekly, Monday and month lines of the monthly, month
// lines of the yearly graph, with their labels below the frame (text top at
// y = 154). Boundaries that start a larger unit (midnight, Monday, the first
// of a month in the monthly graph, the first of January) are solid red; the
// others dotted black. Everything is placed back from the end time, which
// sits on x = 489.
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

#endif
