/*
 * Finds a graph period by id or by name in one constant table, whose rows must stay in id order.
 */
#include "service/periods.h"

//                               id  name       span
const Period PERIODS[4] = {{PERIOD_DAILY, "daily", 115200},
                           {PERIOD_WEEKLY, "weekly", 691200},
                           {PERIOD_MONTHLY, "monthly", 2764800},
                           {PERIOD_YEARLY, "yearly", 33177600}};

unsigned int getIntervSize(unsigned int period) {
    // The range test comes first: id 0 would otherwise wrap the index.
    return period >= PERIOD_DAILY && period <= PERIOD_YEARLY ? PERIODS[period - 1].span : INVALID_SPAN;
}

const Period* findPeriod(const std::string& name) {
    for (const Period& p : PERIODS)
        if (name == p.name) return &p;
    return nullptr;
}
