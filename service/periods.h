// The periods of graphs: the id a question carries, the name of its image
// file and its export, the span of time one graph covers, and its step:
// the period's averaging interval, one of the 384 plot columns of the span
// (a ring's entry, a range query's step).
//
//   id  name     span (s)  step
//   1   daily      115200   300 s   (32 hours)
//   2   weekly     691200  1800 s   (8 days)
//   3   monthly   2764800  7200 s   (32 days)
//   4   yearly   33177600 86400 s   (384 days)
//
// Shared by the plug-in, the statistics service and the web host; constant
// after load and safe to read from any thread.
#ifndef STATGRAPH_SERVICE_PERIODS_H
#define STATGRAPH_SERVICE_PERIODS_H

#include <string>

// Period ids.
enum : unsigned int { PERIOD_DAILY = 1, PERIOD_WEEKLY = 2, PERIOD_MONTHLY = 3, PERIOD_YEARLY = 4 };
constexpr unsigned int INVALID_SPAN = 0xFFFFFFFFu;
// Steps in the span of every period.
constexpr unsigned int PERIOD_STEPS = 384;

struct Period {
    unsigned int id;
    const char* name;
    unsigned int span;  // seconds
    unsigned int step;  // seconds: span / PERIOD_STEPS
};
// The table above, in id order: PERIODS[id - 1].
extern const Period PERIODS[4];

// Span of a period in seconds; INVALID_SPAN for an id outside the table.
unsigned int getIntervSize(unsigned int period);

// The period of a name (exact, case-sensitive), or null.
const Period* findPeriod(const std::string& name);
// The period of an id, or null.
const Period* findPeriodId(unsigned int id);

#endif
