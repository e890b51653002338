// Two-slot values: how a 64-bit sample value travels in two 31-bit words.
#include <gtest/gtest.h>

#include "service/two_slot.h"

namespace {

struct SplitCase {
    unsigned long long value;
    unsigned int first, second;
};

TEST(TwoSlot, SplitAndJoinRoundTrip) {
    const SplitCase cases[] = {
        {1ull << 31, 0x80000001u, 0},
        {0x123456789ull, 0x80000002u, 0x23456789u},
        {(1ull << 62) - 1, 0xFFFFFFFFu, 0x7FFFFFFFu},   // the largest value that survives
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

TEST(TwoSlot, BitsAboveSixtyOneAreLost) {
    unsigned int first, second;
    splitDoubleValue(1ull << 62, first, second);
    unsigned long long back;
    joinDoubleValue(back, first, second);
    EXPECT_EQ(back, 0u);
}

TEST(TwoSlot, AWordWithoutTheFlagIsTheValue) {
    unsigned long long v = 0;
    joinDoubleValue(v, 5, 77);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(isDoubleValue(0x7FFFFFFFu), 0);
    EXPECT_EQ(isDoubleValue(0x80000000u), 1);
}

TEST(TwoSlot, SuspiciousAbove10To11) {
    for (unsigned long long v : {100000000000ull, 100000000001ull, 0xFFFFFFFFFFull, 1ull << 31}) {
        unsigned int first, second;
        splitDoubleValue(v, first, second);
        EXPECT_EQ(suspiciousBigDoubleVal(first, second), v > 100000000000ull) << v;
    }
    // Upper 32 bits 23 and lower 32 bits just at and past 1215752192.
    const unsigned long long edge = (23ull << 32) | 1215752192ull;
    ASSERT_EQ(edge, 100000000000ull);
    unsigned int first, second;
    splitDoubleValue(edge + 1, first, second);
    EXPECT_TRUE(suspiciousBigDoubleVal(first, second));
}

}  // namespace
