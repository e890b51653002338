#include "store/stats.h"

#include <cstddef>

#include "service/two_slot.h"

namespace {

bool isFirstHalf(const unsigned int* values, unsigned int n) {
    for (unsigned int c = 0; c < n; ++c)
        if (isDoubleValue(values[c])) return true;
    return false;
}

}  // namespace

void getDataStats(std::vector<Stats>& stats, std::vector<unsigned int> const& data, unsigned int N) {
    stats.assign(N, Stats());
    if (data.size() <= N) return;
    const std::size_t width = static_cast<std::size_t>(N) + 1;
    const std::size_t records = data.size() / width;  // a partial last record is ignored
    if (records == 0) return;

    // The running sums live in `average` until the division at the end.
    unsigned long long count = 0;
    const unsigned int* record = data.data();
    for (std::size_t r = 0; r < records; ++r, record += width) {
        const unsigned int* w = record + 1;
        if (!isFirstHalf(w, N)) {
            for (unsigned int c = 0; c < N; ++c) {
                if (w[c] > stats[c].max) stats[c].max = w[c];
                stats[c].average += w[c];
            }
            ++count;
        } else if (r + 1 < records) {
            // The second half adds its own word when its turn comes, so the
            // first half adds the joined value less that word (unsigned, so the
            // two always cancel out exactly).
            const unsigned int* next = w + width;
            for (unsigned int c = 0; c < N; ++c) {
                unsigned long long v;
                joinDoubleValue(v, w[c], next[c]);
                if (v > stats[c].max) stats[c].max = v;
                stats[c].average += v - next[c];
            }
        } else {
            for (unsigned int c = 0; c < N; ++c) stats[c].average += w[c];
        }
    }
    for (unsigned int c = 0; c < N; ++c)
        stats[c].average = count ? (stats[c].average + count / 2) / count : 0;

    const unsigned int* last = data.data() + (records - 1) * width + 1;
    const unsigned int* before = records >= 2 ? last - width : nullptr;
    const bool joined = before && isFirstHalf(before, N);
    for (unsigned int c = 0; c < N; ++c) {
        if (joined)
            joinDoubleValue(stats[c].current, before[c], last[c]);
        else
            stats[c].current = last[c];
    }
}
