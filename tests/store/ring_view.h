// Test helpers: read a ring through its public navigation only.
#ifndef STATGRAPH_TESTS_STORE_RING_VIEW_H
#define STATGRAPH_TESTS_STORE_RING_VIEW_H

#include <cstddef>
#include <vector>

#include "store/store.h"

// Slots in storage order: the first slot is the one after the end position.
inline std::vector<ACircle::Slot*> storageOrder(ACircle& ring) {
    std::vector<ACircle::Slot*> out;
    ACircle::Slot* p = ring.getNext(ring.getEnd());
    for (unsigned int i = 0; i < ring.getSize(); ++i, p = ring.getNext(p)) out.push_back(p);
    return out;
}

// Slots once around from the cursor: oldest to newest.
inline std::vector<ACircle::Slot*> fromCursor(ACircle& ring) {
    std::vector<ACircle::Slot*> out;
    ACircle::Slot* p = ring.getFirst();
    for (unsigned int i = 0; i < ring.getSize(); ++i, p = ring.getNext(p)) out.push_back(p);
    return out;
}

inline std::vector<int> times(const std::vector<ACircle::Slot*>& slots) {
    std::vector<int> out;
    for (auto* s : slots) out.push_back(s->first);
    return out;
}

inline unsigned int counterOf(const ACircle::Slot* s) { return static_cast<SingleEntry*>(s->second)->counter; }

struct IOSlot {
    int time;
    unsigned int in, out;
    bool operator==(const IOSlot& o) const { return time == o.time && in == o.in && out == o.out; }
};

inline std::vector<IOSlot> ioSlots(const std::vector<ACircle::Slot*>& slots) {
    std::vector<IOSlot> out;
    for (auto* s : slots) {
        auto* e = static_cast<IOEntry*>(s->second);
        out.push_back({s->first, e->in, e->out});
    }
    return out;
}

#endif
