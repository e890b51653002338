// Statistics of a record array: the maximum, average and current value of
// each value column.
//
// A record array holds records of N + 1 words: the time, then N values. A
// record with any value word flagged (bit 31) is the first half of a
// two-slot entry and is joined with the record after it, so every entry,
// single or two-slot, counts once with its full value.
//
// Pure functions of their arguments; no state, any thread. Failure: an array
// of N words or fewer gives N zeroed Stats; words after the last whole record
// are ignored.
#ifndef STATGRAPH_STORE_STATS_H
#define STATGRAPH_STORE_STATS_H

#include <vector>

struct Stats {
    Stats() = default;
    unsigned long long max = 0;
    unsigned long long average = 0;  // the mean, rounded to the nearest (halves up)
    unsigned long long current = 0;  // the value of the newest entry
};

// Fills `stats` with one Stats per value column of `data` (N values a record).
void getDataStats(std::vector<Stats>& stats, std::vector<unsigned int> const& data, unsigned int N);

#endif
