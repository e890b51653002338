/*
 * Finds a period by id or by name in one constant table.
 */
#include "service/periods.h"

//                               id  name       span      step
const Period PERIODS[4] = {{PERIOD_DAILY, "daily", 115200, 300},
                           {PERIOD_WEEKLY, "weekly", 691200, 1800},
                           {PERIOD_MONTHLY, "monthly", 2764800, 7200},
                           {PERIOD_YEARLY, "yearly", 33177600, 86400}};

// Ids index the table less one: 2 reads PERIODS[1], 691200 seconds. The range test keeps 0 from
// wrapping the index.
unsigned int getIntervSize(unsigned int period) {
    return period >= PERIOD_DAILY && period <= PERIOD_YEARLY ? PERIODS[period - 1].span : INVALID_SPAN;
}

const Period* findPeriod(const std::string& name) {
    for (const Period& p : PERIODS)
        if (name == p.name) return &p;
    return nullptr;
}

// The pointer leads into the table itself, so callers never free it.
const Period* findPeriodId(unsigned int id) {
    return id >= PERIOD_DAILY && id <= PERIOD_YEARLY ? &PERIODS[id - 1] : nullptr;
}
