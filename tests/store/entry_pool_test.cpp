// Entries come from shared pools of cells: no two live entries may share a
// cell, whichever thread creates or destroys them, and an entry class too
// large for a cell still gets (and gives back) memory of its own.
#include <random>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "store/store.h"
#include "tests/store/ring_view.h"

namespace {

// Each thread keeps a changing set of entries of three sizes, each holding
// values that name the thread and the entry, and checks every one before it
// deletes it: a cell handed out twice would show another's values.
TEST(EntryPool, LiveEntriesNeverShareMemoryAcrossThreads) {
    constexpr unsigned int THREADS = 4, STEPS = 20000;
    std::vector<unsigned int> damaged(THREADS, 0);
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &damaged] {
            std::mt19937 rng(t);
            struct Live {
                DataObject* object;
                unsigned int tag;
            };
            std::vector<Live> live;
            auto intact = [t](const Live& l) {
                if (auto* e = dynamic_cast<IOEntry*>(l.object)) return e->in == t && e->out == l.tag;
                if (auto* e = dynamic_cast<VoltEntry*>(l.object)) return e->core == t && e->v1200 == l.tag;
                if (auto* e = dynamic_cast<SingleEntry*>(l.object)) return e->counter == l.tag;
                return false;
            };
            for (unsigned int step = 0; step < STEPS; ++step) {
                if (live.size() < 64 && (live.empty() || rng() % 3 != 0)) {
                    const unsigned int tag = step;
                    DataObject* o = nullptr;
                    switch (rng() % 3) {
                    case 0: o = new IOEntry(t, tag); break;
                    case 1: o = new VoltEntry(t, 1, 2, tag); break;
                    default: o = new SingleEntry(tag); break;
                    }
                    live.push_back({o, tag});
                } else {
                    const std::size_t k = rng() % live.size();
                    if (!intact(live[k])) ++damaged[t];
                    delete live[k].object;
                    live[k] = live.back();
                    live.pop_back();
                }
            }
            for (const Live& l : live) {
                if (!intact(l)) ++damaged[t];
                delete l.object;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (unsigned int t = 0; t < THREADS; ++t) EXPECT_EQ(damaged[t], 0u) << "thread " << t;
}

// A ring's own class may be extended; an extension larger than a cell is
// destroyed through the base class like any other.
struct Annotated : IOEntry {
    Annotated() : IOEntry(3, 4) {}
    char note[64] = "far larger than a pool cell";
};

TEST(EntryPool, LargerDerivedEntriesLiveInARingLikeAnyOther) {
    IOCircle ring;
    ring.setMaxSize(2);
    ring.storenew(new Annotated(), 10);
    ring.storenew(new IOEntry(1, 2), 20);
    ring.storenew(new Annotated(), 30);  // overwrites the first: destroyed through DataObject*
    std::vector<unsigned int> data;
    ASSERT_EQ(ring.getData(data, 0, 4), 2);
    EXPECT_EQ(data, (std::vector<unsigned int>{20, 1, 2, 30, 3, 4}));

    // A traffic store over it leaves a plain entry, as over any other (the
    // traffic ring grows to maxSize + 1 entries first).
    ring.addNewEntry(40, 5, 6);
    ring.addNewEntry(50, 7, 8);
    for (ACircle::Slot* s : fromCursor(ring)) EXPECT_EQ(typeid(*s->second), typeid(IOEntry)) << s->first;
    EXPECT_EQ(times(fromCursor(ring)), (std::vector<int>{20, 40, 50}));
}

}  // namespace
