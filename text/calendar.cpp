/*
 * Converts between dates and day numbers with integer arithmetic alone, without loops or tables of
 * years. Both conversions shift the year to begin in March and split time into 400-year eras, so
 * each undoes the other; isoDate builds on civilFromDays.
 */
#include "text/calendar.h"

#include <cstdio>

namespace text {

namespace {

// Rounds down where / rounds toward zero: floorDiv(-1, 400) is -1, which keeps the remainder
// within the era non-negative for early dates.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool isLeapYear(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned int daysInMonth(long long year, unsigned int month) {
    static const unsigned int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : DAYS[(month - 1) % 12];
}

// Counted in eras of 400 years (146097 days) from 0000-03-01, so that the
// leap day is the last day of a year.
long long daysFromCivil(long long y, unsigned int m, unsigned int d) {
    y -= m <= 2;
    const long long era = floorDiv(y, 400);
    const long long yoe = y - era * 400;
    // Days before month m in a year from March; January 1 gives (153 * 10 + 2) / 5 = 306.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long z, long long& year, unsigned int& month, unsigned int& day) {
    z += 719468;
    const long long era = floorDiv(z, 146097);
    const long long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365; the era's last day, 146096, becomes 145999
    // and so year 399, not 400.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = unsigned(doy - (153 * mp + 2) / 5 + 1);
    month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

unsigned int weekday(long long days) { return unsigned(((days % 7) + 11) % 7); }  // 1970-01-01 was a Thursday

std::string isoDate(long long days) {
    long long y;
    unsigned int m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, m, d);
    return buf;
}

}  // namespace text
