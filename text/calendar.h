// Calendar arithmetic on the proleptic Gregorian calendar, with dates as
// day numbers: days since 1970-01-01 (negative before it). Months run 1 to
// 12, days of the month from 1. The day-number conversions are exact for
// any year a long long day number can hold a date of; nothing here knows
// time zones (statd/zone.h) or the time of day.
//
// Pure; none fails. A month outside 1-12 or a day outside its month is
// the caller's to refuse: the conversions then count on past the month's
// end (2026-02-30 is 2026-03-02), daysInMonth reads the month modulo 12.
#ifndef STATGRAPH_TEXT_CALENDAR_H
#define STATGRAPH_TEXT_CALENDAR_H

#include <string>

namespace text {

bool isLeapYear(long long year);
// 28 to 31.
unsigned int daysInMonth(long long year, unsigned int month);

// The day number of a date, and the date of a day number.
long long daysFromCivil(long long year, unsigned int month, unsigned int day);
void civilFromDays(long long days, long long& year, unsigned int& month, unsigned int& day);

// The day of the week of a day number: 0 Sunday to 6 Saturday, as struct
// tm's tm_wday and the weekdays of a POSIX TZ rule count.
unsigned int weekday(long long days);

// "2026-12-24" of a day number (the year with at least four digits).
std::string isoDate(long long days);

}  // namespace text

#endif
