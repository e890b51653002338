// Period windows as record arrays, their statistics, and the text readers.
#include <climits>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/ring_view.h"

using ::testing::ElementsAre;
using Words = std::vector<unsigned int>;

namespace {

// Period 1 spans 115200 seconds here: the newest time 200000 puts the window start at 84800, and
// the comparison is strict, so the entry at 84800 drops out while 84801 stays. The three words
// already in data are replaced, and the shift of 5 is added to the times alone.
TEST(GetData, SingleRingWindowLeavesOutTheStartItself) {
    SECircle ring;
    ring.setMaxSize(4);
    ring.storenew(new SingleEntry(11), 80000);
    ring.storenew(new SingleEntry(22), 84800);
    ring.storenew(new SingleEntry(33), 84801);
    ring.storenew(new SingleEntry(44), 200000);
    Words data{1, 2, 3};
    EXPECT_EQ(ring.getData(data, 5, 1), 2);
    EXPECT_THAT(data, ElementsAre(84806, 33, 200005, 44));
}

// Stores 4 and 5 overwrite the slots of 1 and 2, so storage order is 400, 500, 300. Reading must
// begin at the cursor, on 300, and wrap past the end to give ascending times.
TEST(GetData, StartsAtTheCursorOnceTheRingHasWrapped) {
    SECircle ring;
    ring.setMaxSize(3);
    for (unsigned int c = 1; c <= 5; ++c) ring.storenew(new SingleEntry(c), static_cast<int>(c) * 100);
    Words data;
    EXPECT_EQ(ring.getData(data, 0, 4), 3);
    EXPECT_THAT(data, ElementsAre(300, 3, 400, 4, 500, 5));
}

// A caller must go by the returned count, because an array passed to an empty ring still holds its
// old words. A ring that has entries but none in the window does clear the array.
TEST(GetData, EmptyRingLeavesTheArrayAndAnEmptyWindowEmptiesIt) {
    SECircle empty;
    Words data{9, 9};
    EXPECT_EQ(empty.getData(data, 0, 1), 0);
    EXPECT_THAT(data, ElementsAre(9, 9));

    SECircle ring;
    ring.setMaxSize(2);
    ring.storenew(new SingleEntry(1), 1000);
    EXPECT_EQ(ring.getData(data, 0, 9), 1) << "an unknown period starts at 0";
    ring.clear();
    ring.setMaxSize(2);
    ring.storenew(new SingleEntry(1), -5);  // lastTime 0 after clear, start 0 for period 9
    // The window is open at its start, so the entry at -5 is not later than 0 and nothing is
    // copied; the record left by the previous call must go as well.
    EXPECT_EQ(ring.getData(data, 0, 9), 0);
    EXPECT_TRUE(data.empty());
}

// The sum is taken modulo 2^32: INT_MAX + 1 gives 0x80000000, and INT_MAX plus the smallest int
// gives -1, stored as 0xFFFFFFFF. Signed addition would overflow in the first case, which is
// undefined in C++.
TEST(GetData, TheShiftWrapsTheTimeWordLikeA32BitWord) {
    SECircle ring;
    ring.setMaxSize(1);
    ring.storenew(new SingleEntry(1), INT_MAX);
    Words data;
    ring.getData(data, 1, 1);
    EXPECT_THAT(data, ElementsAre(0x80000000u, 1));
    ring.getData(data, -INT_MAX - 1, 1);
    EXPECT_THAT(data, ElementsAre(0xFFFFFFFFu, 1));
}

// A record is the shifted time followed by the fields in the order the entry's constructor takes
// them, so its width differs by ring: four words for temp, five for volt and three for io.
TEST(GetData, EveryRingWritesItsFieldsInOrder) {
    TMPCircle temp;
    temp.setMaxSize(1);
    temp.storenew(new TempEntry(1, 2, 3), 10);
    VTCircle volt;
    volt.setMaxSize(1);
    volt.storenew(new VoltEntry(4, 5, 6, 7), 20);
    IOCircle io;
    io.setMaxSize(1);
    io.storeSingleValue(30, 8, 9);
    Words t, v, i;
    EXPECT_EQ(temp.getData(t, 1, 1), 1);
    EXPECT_EQ(volt.getData(v, 1, 1), 1);
    EXPECT_EQ(io.getData(i, 1, 1), 1);
    EXPECT_THAT(t, ElementsAre(11, 1, 2, 3));
    EXPECT_THAT(v, ElementsAre(21, 4, 5, 6, 7));
    EXPECT_THAT(i, ElementsAre(31, 8, 9));
}

// A direction of 2^31 or more is split: its low 31 bits go to the second half, and the rest, with
// the top bit set as a flag, to the first. So 2^31 becomes 0x80000001 and 0. Both halves become
// records with the same time, giving nine words for a returned count of 2; dividing the array
// length by the record width would overcount.
TEST(GetData, TrafficWritesBothHalvesAndCountsTheEntryOnce) {
    IOCircle ring;
    ring.setMaxSize(5);
    ring.addNewEntry(100, 1ull << 31, 5);
    ring.addNewEntry(200, 10, 20);
    Words data;
    EXPECT_EQ(ring.getData(data, 0, 1), 2);
    EXPECT_THAT(data, ElementsAre(100, 0x80000001u, 5, 100, 0, 0, 200, 10, 20));
}

TEST(GetDataStats, SingleColumn) {
    std::vector<Stats> stats;
    getDataStats(stats, Words{10, 4, 20, 7, 30, 2}, 1);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].max, 7u);
    EXPECT_EQ(stats[0].average, 4u);  // (13 + 1) / 3
    EXPECT_EQ(stats[0].current, 2u);
}

// Half the entry count is added before the integer division: (3 + 1) / 2 is 2, while (4 + 1) / 3
// is 1.
TEST(GetDataStats, HalvesRoundUp) {
    std::vector<Stats> stats;
    getDataStats(stats, Words{1, 1, 2, 2}, 1);
    EXPECT_EQ(stats[0].average, 2u);  // 1.5
    getDataStats(stats, Words{1, 1, 2, 1, 3, 2}, 1);
    EXPECT_EQ(stats[0].average, 1u);  // 1.33
}

// The flagged first record is joined with the one after it, so the three records are two entries
// and the averages divide by 2. The second column gives (25 + 1) / 2 = 13.
TEST(GetDataStats, TwoSlotEntryCountsOnceWithItsFullValue) {
    std::vector<Stats> stats;
    getDataStats(stats, Words{7, 0x80000001u, 5, 7, 0, 0, 8, 10, 20}, 2);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].max, 1ull << 31);
    EXPECT_EQ(stats[1].max, 20u);
    EXPECT_EQ(stats[0].average, ((1ull << 31) + 10 + 1) / 2);
    EXPECT_EQ(stats[1].average, (5u + 20 + 1) / 2);
    EXPECT_EQ(stats[0].current, 10u);
    EXPECT_EQ(stats[1].current, 20u);
}

// The current value has to be the joined one: 0x80000002 and 0x23456789 give 2 * 2^31 + 0x23456789
// = 0x123456789. The other column carries no flag, so its 5 comes from the first half and the 0 in
// the second half must not replace it.
TEST(GetDataStats, TwoSlotEntryLastIsTheCurrentValue) {
    std::vector<Stats> stats;
    getDataStats(stats, Words{8, 10, 20, 7, 0x80000001u, 5, 7, 0, 0}, 2);
    EXPECT_EQ(stats[0].current, 1ull << 31);
    EXPECT_EQ(stats[1].current, 5u);
    getDataStats(stats, Words{8, 10, 20, 9, 0x80000002u, 5, 9, 0x23456789u, 0}, 2);
    EXPECT_EQ(stats[0].current, 0x123456789ull);
    EXPECT_EQ(stats[1].current, 5u);
    EXPECT_EQ(stats[0].max, 0x123456789ull);
    EXPECT_EQ(stats[0].average, (0x123456789ull + 10 + 1) / 2);
}

// The vector starts with seven elements to show that the result is cut to the number of columns.
// With two columns a record takes three words, so even {5, 6} holds none, and the average must not
// divide by zero.
TEST(GetDataStats, NoWholeRecordGivesZeroedColumns) {
    for (const Words& data : {Words{}, Words{5}, Words{5, 6}}) {
        std::vector<Stats> stats(7);
        getDataStats(stats, data, 2);
        ASSERT_EQ(stats.size(), 2u);
        for (const Stats& s : stats) EXPECT_EQ(s.max + s.average + s.current, 0u);
    }
}

// With no record left to join, the flagged word is added to the sum as it stands and becomes the
// current value, but it raises neither the maximum nor the entry count. The sum is therefore
// divided by 1.
TEST(GetDataStats, AFirstHalfAtTheEndAddsItsRawWord) {
    std::vector<Stats> stats;
    getDataStats(stats, Words{1, 10, 2, 0x80000001u}, 1);
    EXPECT_EQ(stats[0].max, 10u);
    EXPECT_EQ(stats[0].average, 10ull + 0x80000001u);  // one entry counted
    EXPECT_EQ(stats[0].current, 0x80000001u);
}

TEST(GetDataStats, WordsAfterTheLastWholeRecordAreIgnored) {
    std::vector<Stats> stats;
    getDataStats(stats, Words{1, 10, 20, 2, 30}, 2);
    EXPECT_EQ(stats[0].current, 10u);
    EXPECT_EQ(stats[1].max, 20u);
}

// The number of columns comes from the kind of ring, not from its contents: the empty ring still
// turns the four columns left in stats into three.
TEST(GetStats, IsTheStatisticsOfTheWindow) {
    VTCircle ring;
    ring.setMaxSize(3);
    ring.storenew(new VoltEntry(1, 100, 0, 9), 10);
    ring.storenew(new VoltEntry(3, 300, 0, 9), 20);
    std::vector<Stats> stats;
    ring.getStats(stats, 1);
    ASSERT_EQ(stats.size(), 4u);
    EXPECT_EQ(stats[0].max, 3u);
    EXPECT_EQ(stats[1].average, 200u);
    EXPECT_EQ(stats[3].current, 9u);

    TMPCircle empty;
    empty.getStats(stats, 1);
    EXPECT_EQ(stats.size(), 3u);
}

// Reading ends at the stop character or the end of the string, whichever comes first, and no
// digits at all gives 0. Another character before that point, even a leading space, gives -1.
TEST(GetNumber, ReadsDigitsUpToTheStop) {
    struct Case {
        const char* s;
        char stop;
        int value;
    };
    for (Case c :
         {Case{"123,4", ',', 123}, Case{"12a", 0, -1}, Case{",x", ',', 0}, Case{"", ',', 0}, Case{"0042", 0, 42},
          Case{"7", ',', 7}, Case{"1-2", '-', 1}, Case{" 1", 0, -1}, Case{"2147483647", 0, INT_MAX},
          // Too many digits wrap modulo 2^32 instead of overflowing.
          Case{"2147483648", 0, INT_MIN}, Case{"4294967297", 0, 1}, Case{"99999999999", 0, 1215752191}})
        EXPECT_EQ(getNumber(c.s, c.stop), c.value) << '"' << c.s << '"';
    EXPECT_EQ(getNumber(nullptr, 0), 0);
}

// The copy ends at the stop character, the end of the string or the size, whichever comes first. A
// size of zero or below copies nothing. The caller has to terminate the name itself.
TEST(GetName, CopiesUpToTheStopWithoutATerminatingZero) {
    struct Case {
        const char* s;
        char stop;
        int size;
        const char* written;
    };
    for (Case c :
         {Case{"eth0:12", ':', 3, "eth"}, Case{"eth0:12", ':', 10, "eth0"}, Case{"eth0", ':', 10, "eth0"},
          Case{":x", ':', 10, ""}, Case{"abc", 0, 2, "ab"}, Case{"abc", 'a', 0, ""}, Case{"abc", 'c', -1, ""}}) {
        char out[16];
        // The filler makes stray writes visible: a terminating zero, or one character too many,
        // would replace the '#' checked after the name.
        std::memset(out, '#', sizeof out);
        getName(c.s, c.stop, out, c.size);
        const std::size_t n = std::strlen(c.written);
        EXPECT_EQ(std::string(out, n), c.written) << c.s << " size " << c.size;
        EXPECT_EQ(out[n], '#') << "nothing written after the name";
    }
}

}  // namespace
