#include "store/stats.h"

#include <cstddef>

#include "store/words.h"

namespace {

// The walk over whole records, for N value columns. Stats::average holds the
// running sum until the division at the end.
template <class Columns>
void walkRecords(Stats* stats, const unsigned int* data, std::size_t records, Columns columns) {
    const unsigned int n = columns.count();
    const std::size_t width = static_cast<std::size_t>(n) + 1;
    auto isFirstHalf = [&](const unsigned int* w) {
        bool any = false;
        for (unsigned int c = 0; c < n; ++c) any |= flaggedWord(w[c]);
        return any;
    };
    unsigned long long count = 0;
    const unsigned int* record = data;
    for (std::size_t r = 0; r < records; ++r, record += width) {
        const unsigned int* w = record + 1;
        if (!isFirstHalf(w)) {
            for (unsigned int c = 0; c < n; ++c) {
                if (w[c] > stats[c].max) stats[c].max = w[c];
                stats[c].average += w[c];
            }
            ++count;
        } else if (r + 1 < records) {
            // The second half adds its own word when its turn comes, so the
            // first half adds the joined value less that word (unsigned, so the
            // two always cancel out exactly).
            const unsigned int* next = w + width;
            for (unsigned int c = 0; c < n; ++c) {
                const unsigned long long v = joinedValue(w[c], next[c]);
                if (v > stats[c].max) stats[c].max = v;
                stats[c].average += v - next[c];
            }
        } else {
            for (unsigned int c = 0; c < n; ++c) stats[c].average += w[c];
        }
    }
    for (unsigned int c = 0; c < n; ++c) stats[c].average = count ? (stats[c].average + count / 2) / count : 0;

    const unsigned int* last = data + (records - 1) * width + 1;
    const unsigned int* before = records >= 2 ? last - width : nullptr;
    const bool joined = before && isFirstHalf(before);
    for (unsigned int c = 0; c < n; ++c) stats[c].current = joined ? joinedValue(before[c], last[c]) : last[c];
}

// The column count known at compile time (the four rings' 1 to 4 values), so
// the column loops unroll and the statistics stay in registers.
template <unsigned int N>
struct FixedColumns {
    static constexpr unsigned int count() { return N; }
};
struct Columns {
    unsigned int n;
    unsigned int count() const { return n; }
};

template <unsigned int N>
void walkFixed(Stats* stats, const unsigned int* data, std::size_t records) {
    Stats local[N];
    walkRecords(local, data, records, FixedColumns<N>());
    for (unsigned int c = 0; c < N; ++c) stats[c] = local[c];
}

}  // namespace

void getDataStats(std::vector<Stats>& stats, std::vector<unsigned int> const& data, unsigned int N) {
    stats.assign(N, Stats());
    if (data.size() <= N) return;
    const std::size_t records = data.size() / (static_cast<std::size_t>(N) + 1);  // a partial record is ignored
    switch (N) {
    case 1: walkFixed<1>(stats.data(), data.data(), records); break;
    case 2: walkFixed<2>(stats.data(), data.data(), records); break;
    case 3: walkFixed<3>(stats.data(), data.data(), records); break;
    case 4: walkFixed<4>(stats.data(), data.data(), records); break;
    default: walkRecords(stats.data(), data.data(), records, Columns{N}); break;
    }
}
