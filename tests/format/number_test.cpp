/*
 * Pins the exact text made from values with units, from counts of tenths and from plain 32-bit
 * integers. Each table row or pair holds the arguments of one call and its expected text, and no
 * state passes between rows. For values with units, an empty text is the result when the value,
 * kind or decimals cannot be shown.
 */
#include <gtest/gtest.h>

#include "format/number.h"
#include "format/units.h"

namespace {

// The largest value kind 0 can show: five divisions by 1000 leave 1000 Pb, and one more than this
// gives an empty text.
const unsigned long long E18 = 1000000000000000000ull;

struct ValueCase {
    unsigned long long value;
    unsigned int kind;
    bool unlimited;
    unsigned int decimals;
    std::string text;
};

// A value steps up a unit only while it exceeds the divisor: 65536 KiB / 1024 gives 64.00 MiB, but
// 1024 KiB stays. The degree text is split because C is a hex digit and would otherwise join the
// \xB0 escape.
const ValueCase VALUE_CASES[] = {
    {0, 0, false, 0, "0 b"},
    {0, 0, true, 0, "<i>unlimited</i>"},
    {0, 7, true, 0, ""},            // the kind test comes first
    {1000, 0, false, 0, "1000 b"},  // equal to the divisor: no step up
    {1001, 0, false, 0, "1.00 Kb"},
    {1500, 0, false, 0, "1.50 Kb"},
    {999999, 0, false, 0, "999.99 Kb"},  // truncated, not rounded
    {1000000, 0, false, 0, "1000.00 Kb"},
    {1234567, 0, false, 0, "1.23 Mb"},
    {E18, 0, false, 0, "1000.00 Pb"},
    {E18 + 1, 0, false, 0, ""},  // beyond the last unit
    {~0ull, 0, false, 0, ""},
    {1024, 1, false, 0, "1024 KiB"},
    {65536, 1, false, 0, "64.00 MiB"},
    {1ull << 60, 1, false, 0, "1024.00 EiB"},
    {(1ull << 60) + 1, 1, false, 0, ""},
    {~0ull, 1, false, 0, ""},
    {45, 2, false, 0, "45 %"},
    {1001, 2, false, 0, ""},
    {45500, 3, true, 3,
     "45.500 \xB0"
     "C"},
    {3310, 4, false, 3, "3.310 V"},
    {5, 4, false, 3, "0.005 V"},
    {150000, 4, false, 3, "0.001 V"},  // second "V" unit, scale 100000
    {100000, 4, false, 3, "100.000 V"},
    {5, 5, false, 0, ""},
    {5, 0xFFFFFFFFu, true, 0, ""},  // "no data type"
    {1234, 4, false, 9, "0.000001234 V"},
    {1234, 4, false, 10, ""},  // 10^10 does not fit the 32-bit power
    {1234, 4, false, 40, ""},
};

TEST(GenIntValue, Table) {
    for (const ValueCase& c : VALUE_CASES)
        EXPECT_EQ(c.text, genIntValue(c.value, c.kind, c.unlimited, c.decimals))
            << "value " << c.value << " kind " << c.kind << " decimals " << c.decimals;
}

TEST(GenFixedPoint10Value, Table) {
    // The last digit is the tenth: 1003 splits into 100 and 3, and 5 still gets its leading zero.
    const std::pair<unsigned int, const char*> cases[] = {
        {1003, "100.3"}, {5, "0.5"}, {0, "0.0"}, {500, "50.0"}, {0xFFFFFFFFu, "429496729.5"}};
    for (const auto& c : cases) EXPECT_EQ(c.second, genFixedPoint10Value(c.first)) << c.first;
}

TEST(DecimalText, UnsignedAndSigned) {
    EXPECT_EQ("0", unsignedToStr(0));
    EXPECT_EQ("24", unsignedToStr(24));
    EXPECT_EQ("4294967295", unsignedToStr(0xFFFFFFFFu));
    EXPECT_EQ("0", intToStr(0));
    EXPECT_EQ("-5", intToStr(-5));
    EXPECT_EQ("2147483647", intToStr(2147483647));
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, even
    // with a minus before it.
    EXPECT_EQ("-2147483648", intToStr(-2147483647 - 1));
}

}  // namespace
