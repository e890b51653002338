// Usage reports for the web host's tests: an interface on a December cycle
// in a zone with a quarter-hour offset, with quota, committed rate and a
// previous cycle.
#ifndef STATGRAPH_TESTS_SERVER_USAGE_FIXTURE_H
#define STATGRAPH_TESTS_SERVER_USAGE_FIXTURE_H

#include <cstdio>
#include <string>

#include "service/usage.h"

inline constexpr long long DAY = 86400;
// 2026-12-01T00:00:00+05:45 and the following month starts, in UTC seconds.
inline constexpr long long DEC_1 = 20788 * DAY - 20700, JAN_1 = DEC_1 + 31 * DAY, NOV_1 = DEC_1 - 30 * DAY;

// An interface in Kathmandu on a December cycle, `days` days in: quota,
// committed rate, a previous cycle, and one day the service missed part of.
inline InterfaceUsage december(const std::string& name, unsigned int days) {
    InterfaceUsage u;
    u.name = name;
    u.zone = "Asia/Kathmandu";
    u.quotaBytes = 2000000000000ull;
    u.committedBps = 20e6;
    UsageCycle& c = u.current;
    c.start = "2026-12-01T00:00:00+05:45";
    c.end = "2027-01-01T00:00:00+05:45";
    c.startUnix = DEC_1;
    c.endUnix = JAN_1;
    for (unsigned int d = 0; d < days; ++d) {
        UsageDay day;
        char date[32];
        snprintf(date, sizeof date, "2026-12-%02u", d + 1);
        day.date = date;
        day.rxBytes = 30000000000ull + 1234567891ull * d;
        day.txBytes = 7000000000ull + 9876543ull * d * d;
        day.complete = d != 5;
        c.rxBytes += day.rxBytes;
        c.txBytes += day.txBytes;
        c.days.push_back(day);
    }
    c.p95RxBps = 9512345.25;
    c.p95TxBps = 2098765.5;
    c.p95MaxBps = 9512345.25;
    c.p95SumBps = 11234567.75;
    c.intervals = days * 288;
    c.intervalsAboveCommitted = 37;
    u.projectedBytes = days ? (c.rxBytes + c.txBytes) * 31 / days : 0;
    UsageCycle& p = u.previous;
    p.start = "2026-11-01T00:00:00+05:45";
    p.end = c.start;
    p.startUnix = NOV_1;
    p.endUnix = DEC_1;
    p.rxBytes = 987654321012ull;
    p.txBytes = 123456789012ull;
    p.p95RxBps = 8000000;
    p.p95TxBps = 1800000.125;
    p.p95MaxBps = 8000000;
    p.p95SumBps = 9500000;
    p.intervals = 8640;
    p.intervalsAboveCommitted = 0;
    return u;
}

#endif
