// The ring: storage, navigation, window start, repair after restore, dumps.
#include <climits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/ring_view.h"

using ::testing::ElementsAre;

namespace {

// Counters run from 1 in store order, so an entry's counter tells which store put it there even
// after the ring has wrapped. The ring takes over each stored object, which needs a maxSize of at
// least 1: with capacity 0 the object would stay with the caller.
SECircle ringOf(unsigned int maxSize, std::vector<int> ts) {
    SECircle ring;
    ring.setMaxSize(maxSize);
    unsigned int c = 1;
    for (int t : ts) ring.storenew(new SingleEntry(c++), t);
    return ring;
}

// The fourth store reuses the slot of 10 and moves the cursor on to 20. Storage order therefore
// starts with the newest time, while a walk from the cursor still runs from oldest to newest.
TEST(Ring, FourStoresIntoThreeSlotsOverwriteTheOldest) {
    SECircle ring = ringOf(3, {10, 20, 30, 40});
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(40, 20, 30));
    EXPECT_EQ(ring.getFirst()->first, 20);
    EXPECT_EQ(ring.read(), ring.getFirst());
    EXPECT_EQ(ring.getLast()->first, 40);
    EXPECT_THAT(times(fromCursor(ring)), ElementsAre(20, 30, 40));
    // Counter 4 belongs to the fourth store, so the object was replaced along with the time.
    EXPECT_EQ(counterOf(ring.getLast()), 4u);
    EXPECT_EQ(ring.getLastTime(), 40);
}

// Three stores stay below the capacity of 5, so nothing wraps: the cursor rests on the first slot
// and each new slot goes to the back. The slot returned by storenew must be the one in the ring,
// not a copy, since the pointers are compared.
TEST(Ring, WhileGrowingFirstIsTheFirstSlotAndLastTheNewest) {
    SECircle ring;
    ring.setMaxSize(5);
    for (int t : {10, 20, 30}) {
        ACircle::Slot* stored = ring.storenew(new SingleEntry(), t);
        EXPECT_EQ(stored->first, t);
        EXPECT_EQ(ring.getFirst(), storageOrder(ring).front());
        EXPECT_EQ(ring.getLast(), stored);
        EXPECT_EQ(ring.getLast(), storageOrder(ring).back());
    }
}

// The last time is the largest one stored, not the most recently stored: 50 after 100 takes a slot
// but leaves 100. Window starts are measured from this value.
TEST(Ring, AnOlderTimeIsStoredButLeavesLastTime) {
    SECircle ring = ringOf(4, {100, 50});
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(100, 50));
    EXPECT_EQ(ring.getLastTime(), 100);
}

// pop returns the slot under the cursor and moves the cursor one on, wrapping at the end, so five
// calls over two slots give 1, 2, 1, 2, 1. The popped entries still belong to the ring.
TEST(Ring, PopAlternatesOverTwoSlotsAndRemovesNothing) {
    SECircle ring = ringOf(2, {1, 2});
    std::vector<int> popped;
    for (int i = 0; i < 5; ++i) popped.push_back(ring.pop()->first);
    EXPECT_THAT(popped, ElementsAre(1, 2, 1, 2, 1));
    EXPECT_EQ(ring.getSize(), 2u);
}

// The end position is not a stop on the way round: the slot after the last is the first, and the
// reverse going back. Starting from the end itself, next gives the first slot and prev the last.
TEST(Ring, NavigationWrapsBothWays) {
    SECircle ring = ringOf(3, {1, 2, 3});
    auto s = storageOrder(ring);
    EXPECT_EQ(ring.getNext(s[2]), s[0]);
    EXPECT_EQ(ring.getNext(s[0]), s[1]);
    EXPECT_EQ(ring.getPrev(s[0]), s[2]);
    EXPECT_EQ(ring.getPrev(s[2]), s[1]);
    EXPECT_EQ(ring.getPrev(ring.getEnd()), s[2]);
    EXPECT_EQ(ring.getNext(ring.getEnd()), s[0]);
}

// With no slots, each of these calls answers with the end position, so callers must compare with
// getEnd() before they read a slot. A new ring's last time is -1, unlike the 0 that clear()
// leaves.
TEST(Ring, EmptyRingNavigatesToTheEnd) {
    SECircle ring;
    EXPECT_EQ(ring.getSize(), 0u);
    EXPECT_EQ(ring.getLastTime(), -1);
    ACircle::Slot* end = ring.getEnd();
    EXPECT_EQ(ring.getFirst(), end);
    EXPECT_EQ(ring.getLast(), end);
    EXPECT_EQ(ring.getNext(end), end);
    EXPECT_EQ(ring.getPrev(end), end);
    EXPECT_EQ(ring.pop(), end);
    // This object lives on the stack, so a ring that took it over would later delete memory that
    // was not allocated with new.
    SingleEntry kept;
    EXPECT_EQ(ring.writeOver(&kept, 1), end) << "the object stays with the caller";
}

// A return value of getEnd() is the sign that the ring did not take the object. The unique_ptr
// keeps ownership here and frees it once; a caller that ignores the result would leak it.
TEST(Ring, NoCapacityStoresNothingAndLeavesTheObjectWithTheCaller) {
    SECircle ring;  // no setMaxSize: capacity 0
    auto object = std::make_unique<SingleEntry>(3);
    EXPECT_EQ(ring.storenew(object.get(), 10), ring.getEnd());
    EXPECT_EQ(ring.getSize(), 0u);
    EXPECT_EQ(ring.storenew(nullptr, 10), ring.getEnd());
}

// Lowering the capacity to 2 discards none of the three entries. It only makes the next store
// overwrite at the cursor, so 4 replaces 1 and the size stays 3.
TEST(Ring, ShrinkingTheCapacityStopsGrowthOnly) {
    SECircle ring = ringOf(4, {1, 2, 3});
    ring.setMaxSize(2);
    EXPECT_EQ(ring.getSize(), 3u);
    ring.storenew(new SingleEntry(9), 4);
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(4, 2, 3));
}

// The start is the last time less a fixed span for the period: 200000 - 115200 = 84800 for period
// 1. It may be negative, as periods 2 to 4 show. Periods 0 and 5 lie outside 1 to 4 and give 0.
TEST(Ring, StartTimeOfAPeriodWindow) {
    SECircle ring = ringOf(2, {200000});
    struct Case {
        unsigned int period;
        int start;
    };
    for (Case c : {Case{1, 84800}, Case{2, 200000 - 691200}, Case{3, 200000 - 2764800}, Case{4, 200000 - 33177600},
                   Case{0, 0}, Case{5, 0}})
        EXPECT_EQ(ring.getStartTime(c.period), c.start) << "period " << c.period;
}

// Storing INT_MIN + 5 cannot lower the initial last time of -1, so the repair call is needed as
// setup: it sets the last time to the newest time kept. Subtracting the span of period 4 would
// then overflow an int, and the result must stop at INT_MIN.
TEST(Ring, StartTimeBelowTheSmallestTimeClamps) {
    SECircle ring = ringOf(2, {INT_MIN + 5});
    ASSERT_EQ(ring.fixRestoredData(INT_MIN, INT_MAX, 0), INT_MIN + 5);  // a new ring's lastTime is -1
    EXPECT_EQ(ring.getStartTime(4), INT_MIN);
}

// After clear() the last time is 0, so period 1 starts at 0 - 115200. The capacity survives, since
// the next store succeeds without another setMaxSize, and it lands in a fresh first slot.
TEST(Ring, ClearEmptiesAndMeasuresFromZero) {
    SECircle ring = ringOf(3, {10, 20, 30, 40});
    ring.clear();
    EXPECT_EQ(ring.getSize(), 0u);
    EXPECT_EQ(ring.getFirst(), ring.getEnd());
    EXPECT_EQ(ring.getLastTime(), 0);
    EXPECT_EQ(ring.getStartTime(1), -115200);
    ring.storenew(new SingleEntry(1), 5);
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(5));
}

// The cursor moves along with the slots: the walk through b starts at 2, although slot order is 4,
// 2, 3. Move assignment also has to replace what the target held, here the entry at 7.
TEST(Ring, MovingHandsOverEveryObject) {
    SECircle a = ringOf(3, {1, 2, 3, 4});
    SECircle b(std::move(a));
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_THAT(times(fromCursor(b)), ElementsAre(2, 3, 4));
    SECircle c = ringOf(2, {7});
    c = std::move(b);
    EXPECT_THAT(times(fromCursor(c)), ElementsAre(2, 3, 4));
}

// createNew hands a new object to the caller, who must free it. copy checks the source's real
// class, so a source of another class changes nothing instead of being read as a VoltEntry.
TEST(Ring, CreateNewAndCopyWorkOnTheRingsOwnClass) {
    VTCircle ring;
    std::unique_ptr<DataObject> made(ring.createNew());
    auto* v = dynamic_cast<VoltEntry*>(made.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->core + v->v330 + v->v500 + v->v1200, 0u);
    VoltEntry from(1, 2, 3, 4);
    ring.copy(made.get(), &from);
    EXPECT_EQ(v->v1200, 4u);
    SingleEntry other(9);
    ring.copy(made.get(), &other);  // not a VoltEntry: left alone
    EXPECT_EQ(v->core, 1u);
}

// The 95, -20, 50, 50 example: shift by 10, keep [0, 100], later slot wins.
TEST(FixRestoredData, ShiftsDropsOutOfRangeAndKeepsTheLastOfATime) {
    SECircle ring;
    ring.setMaxSize(10);
    ring.storenew(new SingleEntry(1), 95);
    ring.storenew(new SingleEntry(2), -20);
    ring.storenew(new SingleEntry(3), 50);
    // The object is remembered rather than its slot, because the repair may place it in a
    // different slot.
    DataObject* last = ring.storenew(new SingleEntry(4), 50)->second;
    // The shift comes before the range check: 95 becomes 105 and is dropped although 95 itself
    // would fit, -20 becomes -10 and is dropped, and both 50s become 60. The result is the newest
    // time kept.
    EXPECT_EQ(ring.fixRestoredData(0, 100, 10), 60);
    ASSERT_EQ(ring.getSize(), 1u);
    EXPECT_EQ(ring.getFirst()->first, 60);
    EXPECT_EQ(ring.getFirst()->second, last);
    EXPECT_EQ(ring.getLast(), ring.getFirst());
    EXPECT_EQ(ring.getLastTime(), 60);
}

// Both limits are inclusive, so 10 and 30 stay while 0 and 40 go. Afterwards storage order is time
// order, with the cursor on the oldest slot.
TEST(FixRestoredData, SortsByTimeAndKeepsBothBounds) {
    SECircle ring = ringOf(10, {30, 10, 40, 20, 0});
    EXPECT_EQ(ring.fixRestoredData(10, 30, 0), 30);
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(10, 20, 30));
    EXPECT_EQ(ring.getFirst()->first, 10);
    EXPECT_EQ(ring.getLast()->first, 30);
}

// INT_MIN is the answer when no entry is left, whether the ring was empty from the start or lost
// everything to the range.
TEST(FixRestoredData, EmptyRingOrNothingKept) {
    SECircle empty;
    EXPECT_EQ(empty.fixRestoredData(0, 100, 0), INT_MIN);
    EXPECT_EQ(empty.getLastTime(), -1) << "an empty ring stays unchanged";

    SECircle ring = ringOf(4, {500, 600});
    EXPECT_EQ(ring.fixRestoredData(0, 100, 0), INT_MIN);
    EXPECT_EQ(ring.getSize(), 0u);
    EXPECT_EQ(ring.getFirst(), ring.getEnd());
}

// The range admits each int, so only the overflow check can drop the first entry: INT_MAX - 5 + 10
// does not fit. Wrapped round, it would turn into a very old time and be kept.
TEST(FixRestoredData, AShiftPastTheRangeOfTimesDropsInsteadOfWrapping) {
    SECircle ring = ringOf(4, {INT_MAX - 5, 100});
    EXPECT_EQ(ring.fixRestoredData(INT_MIN, INT_MAX, 10), 110);
    EXPECT_THAT(times(storageOrder(ring)), ElementsAre(110));
}

// Traffic rings: a two-slot entry is one unit; both halves stay together, in
// order, and the two-slot count follows what was kept.
TEST(FixRestoredData, TrafficKeepsTwoSlotEntriesWholeAndRecountsThem) {
    IOCircle ring;
    ring.setMaxSize(20);
    // The top bit of in or out marks the first half of a two-slot entry; the slot after it, with
    // the same time, is the second half.
    ring.expand(new IOEntry(0x80000001u, 5), 50);  // 50: two-slot, later replaced
    ring.expand(new IOEntry(0, 0), 50);
    ring.expand(new IOEntry(7, 8), 40);            // 40: single
    ring.expand(new IOEntry(0x80000002u, 1), 30);  // 30: two-slot
    ring.expand(new IOEntry(3, 4), 30);
    ring.expand(new IOEntry(9, 9), 50);            // replaces the two-slot entry at 50
    ring.expand(new IOEntry(1, 0x80000003u), 70);  // 70: two-slot
    ring.expand(new IOEntry(6, 0), 70);
    ring.expand(new IOEntry(0x80000009u, 0), 80);  // first half without a second: dropped
    // Four first halves were put in, at 50, 30, 70 and 80, and the count is set by hand to match.
    // Only those at 30 and 70 survive the repair, so it must fall to 2.
    ring.setDoubleValueCount(4);

    EXPECT_EQ(ring.fixRestoredData(0, 1000, 0), 70);
    EXPECT_THAT(ioSlots(storageOrder(ring)),
                ElementsAre(IOSlot{30, 0x80000002u, 1}, IOSlot{30, 3, 4}, IOSlot{40, 7, 8}, IOSlot{50, 9, 9},
                            IOSlot{70, 1, 0x80000003u}, IOSlot{70, 6, 0}));
    EXPECT_EQ(ring.getDoubleValueCount(), 2u);
    std::vector<unsigned int> data;
    // Six slots less two second halves make four entries, at 30, 40, 50 and 70, which holds only
    // if the recount is right.
    EXPECT_EQ(ring.getData(data, 0, 1), 4);
}

// Both halves at 500 have to go together. A second half left behind would read as an entry of its
// own, and a stale count would no longer match the slots.
TEST(FixRestoredData, TrafficDropsATwoSlotEntryWholeOutsideTheRange) {
    IOCircle ring;
    ring.setMaxSize(20);
    ring.expand(new IOEntry(0x80000001u, 0), 500);
    ring.expand(new IOEntry(0, 0), 500);
    ring.expand(new IOEntry(1, 1), 10);
    ring.setDoubleValueCount(1);
    EXPECT_EQ(ring.fixRestoredData(0, 100, 0), 10);
    EXPECT_THAT(ioSlots(storageOrder(ring)), ElementsAre(IOSlot{10, 1, 1}));
    EXPECT_EQ(ring.getDoubleValueCount(), 0u);
}

TEST(Dump, RingWritesOneLinePerSlotFromTheCursor) {
    SECircle one = ringOf(1, {5});
    static_cast<SingleEntry*>(one.getFirst()->second)->counter = 7;
    std::ostringstream os;
    one.dump(os);
    EXPECT_EQ(os.str(), "5 : counter = 7\n");

    // The store of 8 overwrote -3 in the first slot, so a dump in storage order would begin with
    // 8.
    SECircle ring = ringOf(2, {-3, 4, 8});  // cursor on 4
    std::ostringstream more;
    ring.dump(more);
    EXPECT_EQ(more.str(), "4 : counter = 2\n8 : counter = 3\n");

    SECircle empty;
    std::ostringstream none;
    empty.dump(none);
    EXPECT_EQ(none.str(), "");
}

// The fields print as unsigned numbers: 4294967295 does not become -1, and the marked 0x80000001
// comes out as 2147483649 with its top bit still in.
TEST(Dump, EntriesWriteTheirFields) {
    struct Case {
        std::unique_ptr<DataObject> entry;
        const char* line;
    };
    Case cases[] = {
        {std::make_unique<TempEntry>(40, 55, 4294967295u),
         "TempEntry ==>   lm87 t0: 40; cpu t0: 55; board t0: 4294967295\n"},
        {std::make_unique<VoltEntry>(1, 2, 3, 4), "VoltEntry ==>   core: 1; v330: 2; v500: 3; v1200: 4\n"},
        {std::make_unique<SingleEntry>(0), "counter = 0\n"},
        {std::make_unique<IOEntry>(0x80000001u, 5), "2147483649;5\n"},
    };
    for (auto& c : cases) {
        std::ostringstream os;
        c.entry->dump(os);
        EXPECT_EQ(os.str(), c.line);
    }
}

// The base class ignores the stream it is given, so standard output has to be captured around the
// call and the stream checked to be empty.
TEST(Dump, BaseObjectWritesToStandardOutput) {
    DataObject base;
    std::ostringstream os;
    testing::internal::CaptureStdout();
    base.dump(os);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DataObject BASE dump()\n");
    EXPECT_EQ(os.str(), "");
}

TEST(Dump, NewEntriesAreZero) {
    EXPECT_EQ(IOEntry().in + IOEntry().out, 0u);
    EXPECT_EQ(TempEntry().lm87t0 + TempEntry().cput0 + TempEntry().boardt0, 0u);
}

}  // namespace
