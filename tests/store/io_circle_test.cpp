// The traffic ring: rates from counters, two-slot entries, capacity, the
// slot-kind map.
#include <climits>
#include <iostream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/ring_view.h"

using ::testing::ElementsAre;

namespace {

// The map is written to std::cerr, so the stream's buffer is swapped for the duration of the call.
// The old buffer must be put back before captured is destroyed, or std::cerr would keep pointing
// at a dead one.
std::string slotKinds(IOCircle& ring) {
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    ring.dumpDataTypes();
    std::cerr.rdbuf(old);
    return captured.str();
}

// When the counter falls, the new reading itself is the difference. No wrap at 64 bits is assumed:
// from 2^64 - 2 to 3 the result is 3, not the 5 that modular subtraction would give.
TEST(Difference, TakesABackwardsCounterAsRestarted) {
    struct Case {
        unsigned long long p, c, d;
    };
    for (Case k : {Case{10, 25, 15}, Case{25, 10, 10}, Case{7, 7, 0}, Case{~0ull - 1, 3, 3}, Case{0, ~0ull, ~0ull}})
        EXPECT_EQ(difference(k.p, k.c), k.d) << k.p << " -> " << k.c;
}

// A rate needs two readings, so the first call sets the time and counters without storing a slot.
// The second gives (8000 - 5000) / 300 * 8 = 80.
TEST(AddAverage, FirstCallOnlyRecordsThenRatesInBitsPerSecond) {
    IOCircle ring;
    ring.setMaxSize(10);
    ring.addAverage(1000, 5000, 7000);
    EXPECT_EQ(ring.getSize(), 0u);
    EXPECT_EQ(ring.getLastTime(), 1000);
    ring.addAverage(1300, 8000, 7000);
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{1300, 80, 0}));
    // (100 bytes / 300 s) truncates to 0 before the factor 8.
    ring.addAverage(1600, 8100, 7000 + 600);
    EXPECT_THAT(ioSlots(fromCursor(ring)), ElementsAre(IOSlot{1300, 80, 0}, IOSlot{1600, 0, 16}));
}

// A span of zero or less is taken as one second, which also avoids dividing by zero: 100 bytes
// become 800 bits per second. The reading at 900 replaces the saved counters but leaves lastTime
// at 1000, so the next span is 10 seconds.
TEST(AddAverage, SameTimeOrATimeGoingBackSpansOneSecond) {
    IOCircle ring;
    ring.setMaxSize(10);
    ring.addAverage(1000, 0, 0);
    ring.addAverage(1000, 100, 200);  // same time as lastTime
    ring.addAverage(900, 150, 200);   // back in time: still measured against 1000
    ring.addAverage(1010, 100, 300);  // in went back: taken as restarted, 100 in 10 s
    EXPECT_THAT(ioSlots(fromCursor(ring)),
                ElementsAre(IOSlot{1000, 800, 1600}, IOSlot{900, 400, 0}, IOSlot{1010, 80, 80}));
    EXPECT_EQ(ring.getLastTime(), 1010);
}

// Subtracting the two times as 32-bit ints would overflow. Measured in full, 8000000000 /
// 4000000000 * 8 is 16, which also shows that the first call recorded its negative time.
TEST(AddAverage, ASpanWiderThan32BitsIsMeasuredInFull) {
    IOCircle ring;
    ring.setMaxSize(4);
    ring.addAverage(-2000000000, 0, 0);
    ring.addAverage(2000000000, 8000000000ull, 0);  // 4e9 s later
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{2000000000, 16, 0}));
}

// 2^30 bytes in one second are 2^33 bits per second, or 4 * 2^31, hence the first half 0x80000004
// with a remainder of 0. The small outgoing rate stays whole in the first slot.
TEST(AddAverage, ALargeRateTakesTwoSlots) {
    IOCircle ring;
    ring.setMaxSize(4);
    ring.addAverage(10, 0, 0);
    ring.addAverage(11, 1ull << 30, 2);  // 2^33 bits/s in, 16 out
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{11, 0x80000004u, 16}, IOSlot{11, 0, 0}));
    EXPECT_EQ(ring.getDoubleValueCount(), 1u);
}

// One direction reaching 2^31 is enough to make the entry take two slots. The smaller direction
// then keeps its full value in the first slot and has 0 in the second, so readers must check the
// flag of each direction separately.
TEST(AddNewEntry, ChoosesTheEncodingPerDirection) {
    struct Case {
        unsigned long long in, out;
        std::vector<IOSlot> slots;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 0, {{5, 0x7FFFFFFF, 0}}},
        {1ull << 31, 5, {{5, 0x80000001u, 5}, {5, 0, 0}}},
        {5, 0x123456789ull, {{5, 5, 0x80000002u}, {5, 0, 0x23456789}}},
        {1ull << 32, 1ull << 31, {{5, 0x80000002u, 0x80000001u}, {5, 0, 0}}},
    };
    for (const Case& c : cases) {
        IOCircle ring;
        ring.setMaxSize(3);
        ring.addNewEntry(5, c.in, c.out);
        EXPECT_EQ(ioSlots(storageOrder(ring)), c.slots) << c.in << ", " << c.out;
        EXPECT_EQ(ring.getDoubleValueCount(), c.slots.size() - 1);
    }
}

// The ring counts as full once its slots exceed maxSize, so three entries fit with a maxSize of 2.
// The fourth overwrites the oldest in place and moves the cursor to the next oldest.
TEST(Capacity, HoldsMaxSizePlusOneEntries) {
    IOCircle ring;
    ring.setMaxSize(2);
    for (int t : {1, 2, 3}) ring.addNewEntry(t, t, 0);
    EXPECT_EQ(ring.getSize(), 3u);
    ring.addNewEntry(4, 4, 0);
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{4, 4, 0}, IOSlot{2, 2, 0}, IOSlot{3, 3, 0}));
    EXPECT_EQ(ring.getFirst()->first, 2);
}

// The limit on slots grows by the double value count, so the number of entries held stays at
// maxSize + 1. Here 4 slots exceed 2 + 1, and the ring is full with three entries.
TEST(Capacity, EachTwoSlotEntryAddsOneSlot) {
    IOCircle ring;
    ring.setMaxSize(2);
    ring.addNewEntry(1, 1, 0);
    ring.addNewEntry(2, 1ull << 31, 0);
    ring.addNewEntry(3, 3, 0);
    EXPECT_EQ(ring.getSize(), 4u);
    ring.addNewEntry(4, 4, 0);  // full: replaces the oldest entry
    EXPECT_THAT(times(fromCursor(ring)), ElementsAre(2, 2, 3, 4));
}

// A full ring of singles whose cursor is on its last slot.
IOCircle fullOnLastSlot() {
    IOCircle ring;
    ring.setMaxSize(2);
    for (int t : {1, 2, 3, 4, 5}) ring.addNewEntry(t, t, 0);  // 4 and 5 overwrite slots 0 and 1
    return ring;
}

// The second half must directly follow the first in storage. Wrapping it to slot 0 would split the
// pair and destroy entry 4, so the storage grows by one and the cursor then wraps to the front.
TEST(TwoSlotStore, OverASingleOnTheLastSlotAppendsItsSecondHalf) {
    IOCircle ring = fullOnLastSlot();
    ASSERT_EQ(ring.getFirst(), storageOrder(ring).back());
    ring.addNewEntry(6, 1ull << 31, 9);
    EXPECT_THAT(ioSlots(storageOrder(ring)),
                ElementsAre(IOSlot{4, 4, 0}, IOSlot{5, 5, 0}, IOSlot{6, 0x80000001u, 9}, IOSlot{6, 0, 0}));
    EXPECT_EQ(ring.getDoubleValueCount(), 1u);
    EXPECT_EQ(ring.getFirst(), storageOrder(ring).front());
    EXPECT_THAT(times(fromCursor(ring)), ElementsAre(4, 5, 6, 6));
}

// The insertion moves 2 and 3 up one place, so the cursor must skip both new slots to land on 2,
// the oldest entry left. The count rises with the length, and the ring therefore stays full for
// the next store.
TEST(TwoSlotStore, OverASingleInTheMiddleInsertsAndTheCursorFollowsItsSlot) {
    IOCircle ring;
    ring.setMaxSize(2);
    for (int t : {1, 2, 3}) ring.addNewEntry(t, t, 0);  // full, cursor on 1
    ring.addNewEntry(4, 1ull << 40, 0);                 // over 1: inserts after it
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(4, 4, 2, 3));
    EXPECT_EQ(ring.getFirst()->first, 2);
    ring.addNewEntry(5, 5, 0);  // over 2
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(4, 4, 5, 3));
    EXPECT_EQ(ring.getFirst()->first, 3);
}

// Both halves are overwritten in place, so neither the length nor the count changes, and the
// cursor advances by two slots to reach entry 2.
TEST(TwoSlotStore, OverATwoSlotEntryKeepsTheLength) {
    IOCircle ring;
    ring.setMaxSize(1);
    ring.addNewEntry(1, 1ull << 31, 0);
    ring.addNewEntry(2, 1ull << 32, 0);  // ring full with 2 entries in 4 slots
    ring.addNewEntry(3, 0, 1ull << 33);  // over entry 1
    EXPECT_THAT(ioSlots(storageOrder(ring)),
                ElementsAre(IOSlot{3, 0, 0x80000004u}, IOSlot{3, 0, 0}, IOSlot{2, 0x80000002u, 0}, IOSlot{2, 0, 0}));
    EXPECT_EQ(ring.getDoubleValueCount(), 2u);
    EXPECT_EQ(ring.getFirst()->first, 2);
}

// Leaving the old second half behind would make it look like an entry of its own. Removing it must
// go together with lowering the count, which brings the limit back to three slots.
TEST(SingleStore, OverATwoSlotEntryRemovesItsSecondSlot) {
    IOCircle ring;
    ring.setMaxSize(2);
    ring.addNewEntry(1, 1ull << 31, 7);
    ring.addNewEntry(2, 2, 0);
    ring.addNewEntry(3, 3, 0);  // full: 4 slots, cursor on the two-slot entry
    ring.addNewEntry(4, 4, 0);
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{4, 4, 0}, IOSlot{2, 2, 0}, IOSlot{3, 3, 0}));
    EXPECT_EQ(ring.getDoubleValueCount(), 0u);
    EXPECT_EQ(ring.getFirst()->first, 2);
}

// Two slots with a count of 0 and a maxSize of 0 make the ring full, so the store removes the
// second half. The count is part of the capacity and must not be lowered past zero in doing so.
TEST(SingleStore, ACountAlreadyZeroStaysZero) {
    IOCircle ring;
    ring.setMaxSize(0);
    ring.addNewEntry(1, 1ull << 31, 0);
    ring.setDoubleValueCount(0);  // as a careless restore would leave it
    ring.addNewEntry(2, 2, 0);
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{2, 2, 0}));
    EXPECT_EQ(ring.getDoubleValueCount(), 0u);
}

// A restored ring may end in a first half without its second: the stores
// must not reach past the storage.
TEST(SingleStore, AFirstHalfOnTheLastSlotHasNothingToRemove) {
    IOCircle ring;
    ring.setMaxSize(0);
    ring.expand(new IOEntry(0x80000001u, 0), 1);
    ring.storeSingleValue(2, 2, 2);
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{2, 2, 2}));

    IOCircle other;
    other.setMaxSize(0);
    other.expand(new IOEntry(0x80000001u, 0), 1);
    // The halves are passed already split. There is no slot after the cursor to overwrite, so the
    // second half has to be appended.
    other.storeDoubleValue(2, 0x80000001u, 0, 0, 0);
    EXPECT_THAT(ioSlots(storageOrder(other)), ElementsAre(IOSlot{2, 0x80000001u, 0}, IOSlot{2, 0, 0}));
}

// Each entry prints one group, S for a single and d-d for a pair, with capitals where the cursor
// stands. The cursor points at a first half, yet both letters of its pair are capitalized.
TEST(SlotKindMap, MarksTheCursorAndPassesOverSecondHalves) {
    IOCircle ring;
    ring.setMaxSize(2);
    ring.addNewEntry(1, 1, 0);
    ring.addNewEntry(2, 1ull << 31, 0);
    ring.addNewEntry(3, 3, 0);  // single, first half, second half, single; cursor on the first slot
    EXPECT_EQ(slotKinds(ring), "data: S d-d s \n");
    ring.addNewEntry(4, 4, 0);
    EXPECT_EQ(slotKinds(ring), "data: s D-D s \n");

    IOCircle empty;
    EXPECT_EQ(slotKinds(empty), "data: \n");
}

// A count left at 1 would raise the limit by one slot and let the ring keep 2, 3 and 4. With the
// count reset, a maxSize of 1 holds two entries, so 2 is overwritten.
TEST(ClearedTrafficRing, KeepsItsCountUntilTheOwnerResetsIt) {
    IOCircle ring;
    ring.setMaxSize(1);
    ring.addNewEntry(1, 1ull << 31, 0);
    ring.clear();
    EXPECT_EQ(ring.getSize(), 0u);
    EXPECT_EQ(ring.getDoubleValueCount(), 1u);
    ring.setDoubleValueCount(0);
    for (int t : {2, 3, 4}) ring.addNewEntry(t, t, 0);
    EXPECT_THAT(times(fromCursor(ring)), ElementsAre(3, 4));
}

// The dump shows the raw slots without joining them: 2147483649 is the flagged first half
// 0x80000001, and the second half gets a line of its own with the same time.
TEST(TrafficDump, WritesInAndOutPerSlot) {
    IOCircle ring;
    ring.setMaxSize(3);
    ring.addNewEntry(7, 1ull << 31, 5);
    std::ostringstream os;
    ring.dump(os);
    EXPECT_EQ(os.str(), "7 : 2147483649;5\n7 : 0;0\n");
}

}  // namespace
