// Two-slot values: how a 64-bit sample value travels in two 31-bit words.
#include <gtest/gtest.h>

#include <vector>

#include "service/two_slot.h"

namespace {

// A value and the two words it must split into.
struct SplitCase {
    unsigned long long value;
    unsigned int first, second;
};

// The first word holds the flag in bit 31 and bits 31 to 61 of the value below it; the second
// holds the low 31 bits. For 0x123456789 the upper part is 2, giving 0x80000002, and the remainder
// is 0x23456789.
TEST(TwoSlot, SplitAndJoinRoundTrip) {
    const SplitCase cases[] = {
        {1ull << 31, 0x80000001u, 0},
        {0x123456789ull, 0x80000002u, 0x23456789u},
        {(1ull << 62) - 1, 0xFFFFFFFFu, 0x7FFFFFFFu},  // the largest value that survives
        {0xFFFFFFFFull, 0x80000001u, 0x7FFFFFFFu},
    };
    for (const SplitCase& c : cases) {
        unsigned int first = 0, second = 0;
        splitDoubleValue(c.value, first, second);
        EXPECT_EQ(first, c.first) << c.value;
        EXPECT_EQ(second, c.second) << c.value;
        EXPECT_EQ(isDoubleValue(first), 1);
        unsigned long long back = 0;
        joinDoubleValue(back, first, second);
        EXPECT_EQ(back, c.value);
    }
}

// Bit 62 shifted down by 31 lands on bit 31, the place of the flag, so it can't be told from the
// flag and the join gives 0.
TEST(TwoSlot, BitsAboveSixtyOneAreLost) {
    unsigned int first, second;
    splitDoubleValue(1ull << 62, first, second);
    unsigned long long back;
    joinDoubleValue(back, first, second);
    EXPECT_EQ(back, 0u);
}

// Without the flag the second word is ignored: 5 and 77 join to 5.
TEST(TwoSlot, AWordWithoutTheFlagIsTheValue) {
    unsigned long long v = 0;
    joinDoubleValue(v, 5, 77);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(isDoubleValue(0x7FFFFFFFu), 0);
    EXPECT_EQ(isDoubleValue(0x80000000u), 1);
}

// The limit is exclusive: 100000000000 itself still passes as plausible, one more does not.
TEST(TwoSlot, SuspiciousAbove10To11) {
    for (unsigned long long v : {100000000000ull, 100000000001ull, 0xFFFFFFFFFFull, 1ull << 31}) {
        unsigned int first, second;
        splitDoubleValue(v, first, second);
        EXPECT_EQ(suspiciousBigDoubleVal(first, second), v > 100000000000ull) << v;
    }
    // Upper 32 bits 23 and lower 32 bits just at and past 1215752192.
    const unsigned long long edge = (23ull << 32) | 1215752192ull;
    // 23 * 4294967296 is 98784247808, and adding 1215752192 gives exactly the limit.
    ASSERT_EQ(edge, 100000000000ull);
    unsigned int first, second;
    splitDoubleValue(edge + 1, first, second);
    EXPECT_TRUE(suspiciousBigDoubleVal(first, second));
}

// A record array of m = 2 as a Data reply holds it, read record by record:
// the values and where the next record starts.
TEST(TwoSlot, RecordValuesJoinTheirSecondHalvesFromTheNextRecord) {
    // The flag plus an upper part of 2, so joined with 9 it reads (2 << 31) | 9.
    const unsigned int H = 0x80000002u;  // first half of 2^32 + low bits
    struct Case {
        const char* what;
        std::vector<unsigned int> words;
        std::vector<unsigned long long> values;
        size_t next;
    } const CASES[] = {
        {"single words", {10, 5, 6, 11, 7, 8}, {5, 6}, 3},
        {"one two-slot value", {10, H, 6, 10, 9, 0}, {(2ull << 31) | 9, 6}, 6},
        {"both two-slot", {10, H, H, 10, 1, 2}, {(2ull << 31) | 1, (2ull << 31) | 2}, 6},
        {"a first half at the end keeps its flag", {10, 5, H}, {5, H}, 3},
        {"a partner cut off", {10, H, 6, 10}, {H, 6}, 3},
        {"a partner present, its neighbour not", {10, 5, H, 10, 1}, {5, H}, 3},
    };
    for (const Case& c : CASES) {
        // The 99s make a slot that was never written show up as a mismatch.
        unsigned long long values[2] = {99, 99};
        // With m = 2 a record takes three words, a leading word and two values, so the second half
        // of a value sits three words after its first. Joining uses up both records and the next
        // one starts at 6. If the word needed lies past the end, the first half is returned with
        // its flag and only one record is consumed, so the next start is 3.
        EXPECT_EQ(readRecordValues(c.words.data(), c.words.size(), 0, 2, values), c.next) << c.what;
        EXPECT_EQ(std::vector<unsigned long long>(values, values + 2), c.values) << c.what;
    }
}

}  // namespace
