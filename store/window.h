// Internal to the rings: the walk of a period window shared by every getData.
// Visits the slots once from the cursor (the oldest) and appends, for each
// slot newer than `start`, time + shift and the entry's values.
#ifndef STATGRAPH_STORE_WINDOW_H
#define STATGRAPH_STORE_WINDOW_H

#include <cstddef>
#include <vector>

#include "store/circle.h"

// `write(entry, out)` writes the N values of an entry at `out`; `counts(entry)`
// tells whether the slot counts as an entry. Every object is an Entry.
template <class Entry, unsigned int N, class Write, class Counts>
int extractWindow(const SlotBuffer& slots, std::size_t cursor, int start, int shift, std::vector<unsigned int>& data,
                  Write write, Counts counts) {
    const std::size_t n = slots.size();
    data.resize(n * (N + 1));
    unsigned int* out = data.data();
    int count = 0;
    auto take = [&](const ACircle::Slot& s) {
        if (s.first <= start) return;
        const Entry& e = *static_cast<const Entry*>(s.second);
        // Unsigned: the time word wraps like the 32-bit word it is.
        out[0] = static_cast<unsigned int>(s.first) + static_cast<unsigned int>(shift);
        write(e, out + 1);
        out += N + 1;
        count += counts(e) ? 1 : 0;
    };
    const std::size_t oldest = cursor < n ? cursor : 0;
    slots.visit(oldest, n, take);
    slots.visit(0, oldest, take);
    data.resize(static_cast<std::size_t>(out - data.data()));
    return count;
}

#endif
