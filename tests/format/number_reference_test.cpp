// The number texts against the printf forms they replace, over a grid of
// values at every unit step, its neighbours and the limits, for every unit
// kind and number of decimals the pages use (and the refused ones).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "format/address.h"
#include "format/number.h"
#include "format/units.h"

namespace {

// genIntValue as printf writes it.
std::string referenceIntValue(unsigned long long value, unsigned int unitKind, bool showUnlimited,
                              unsigned int decimals) {
    // The order of these three checks is part of the result: an unknown kind gives an empty text
    // even for an unlimited zero, while an unlimited zero is still written when decimals is too
    // large.
    if (unitKind >= UNIT_KIND_COUNT) return "";
    if (value == 0 && showUnlimited) return "<i>unlimited</i>";
    if (decimals > MAX_DECIMALS) return "";
    const UnitKindRow& row = UNIT_KIND[unitKind];
    const unsigned long long d = row.divisor;
    unsigned long long scale = 1, next = d;
    unsigned int i = 0;
    // The comparison is strict, so a value equal to the next step stays in the smaller unit: with
    // a divisor of 1000, 1000 keeps i = 0 and 1001 moves to i = 1. Stopping at six steps keeps the
    // unit index within 0 to 6.
    while (value > next && i < 6) {
        scale = next;
        // Saturates where the product would wrap. No value exceeds ULLONG_MAX, so the loop then
        // ends instead of comparing with a small wrapped step.
        next = next > ULLONG_MAX / d ? ULLONG_MAX : next * d;
        ++i;
    }
    // A row may have fewer units than steps; a value that lands on the end marker has no text.
    if (strcmp(row.units[i], UNIT_END) == 0) return "";
    char text[64];
    const unsigned long long whole = value / scale;
    if (decimals > 0) {
        // The scaled whole number is read as fixed point, its last digits being the decimals: 1205
        // with two decimals is split by 100 into 12 and 5, and zero padding makes that 12.05.
        unsigned int power = 1;
        for (unsigned int k = 0; k < decimals; ++k) power *= 10;
        snprintf(text, sizeof text, "%llu.%.*llu ", whole / power, int(decimals), whole % power);
    } else if (i == 0) {
        snprintf(text, sizeof text, "%llu ", value);
    } else {
        // The hundredths are cut, not rounded: with a scale of 1000, 1999 leaves 999, which
        // becomes 99 and gives 1.99.
        snprintf(text, sizeof text, "%llu.%.2llu ", whole, value % scale * 100 / scale);
    }
    return std::string(text) + row.units[i];
}

std::vector<unsigned long long> valueGrid() {
    // clang-format off
    std::vector<unsigned long long> values = {0, 1, 2, 9, 10, 11, 99, 100, 101, 999, 4294967295ull, 4294967296ull,
                                              ULLONG_MAX - 1, ULLONG_MAX, 1ull << 62, (1ull << 63) + 12345};
    // clang-format on
    for (unsigned long long divisor : {10ull, 1000ull, 1024ull, 100000ull}) {
        unsigned long long p = 1;
        while (true) {
            // Adding the converted -1 wraps around to p - 1. The three neighbours fall on both
            // sides of the strict comparison that picks the unit.
            for (long long delta : {-1, 0, 1}) values.push_back(p + (unsigned long long)delta);
            // Values with every digit of the hundredths and of the decimals.
            values.push_back(p + p / 7);
            values.push_back(p * 3 + p / 2 + p / 100 * 99);
            // Checked before multiplying, so p never wraps. With 1024 the last p is 2^60; one more
            // step would make it 0 and the loop would not end.
            if (p > ULLONG_MAX / divisor) break;
            p *= divisor;
        }
    }
    return values;
}

// The kinds run up to and including UNIT_KIND_COUNT, so the refused kind is compared as well.
// ASSERT_EQ ends the test at the first mismatch, which keeps one error from being reported for a
// great many combinations.
TEST(NumberTexts, IntValueMatchesPrintfEverywhere) {
    for (unsigned long long value : valueGrid())
        for (unsigned int kind = 0; kind <= UNIT_KIND_COUNT; ++kind)
            for (unsigned int decimals : {0u, 1u, 2u, 3u, 9u, 10u})
                for (bool unlimited : {false, true})
                    ASSERT_EQ(referenceIntValue(value, kind, unlimited, decimals),
                              genIntValue(value, kind, unlimited, decimals))
                        << "value " << value << " kind " << kind << " decimals " << decimals << " unlimited "
                        << unlimited;
}

TEST(NumberTexts, FixedPointAndDecimalsMatchPrintf) {
    std::vector<unsigned int> values = {0u,   1u,    9u,    10u,         11u,         99u,         100u,
                                        999u, 1000u, 1001u, 2147483647u, 2147483648u, 4294967294u, 4294967295u};
    // A step of 7 shares no factor with 10, so the values go through all ten last digits, which
    // are the tenths of the fixed-point text.
    for (unsigned int v = 0; v < 2000; v += 7) values.push_back(v);
    char text[32];
    for (unsigned int v : values) {
        snprintf(text, sizeof text, "%u.%u", v / 10, v % 10);
        EXPECT_EQ(text, genFixedPoint10Value(v));
        snprintf(text, sizeof text, "%u", v);
        EXPECT_EQ(text, unsignedToStr(v));
        // Values from 2^31 up become negative here, so 4294967295 checks -1 and 2147483648 checks
        // the smallest int.
        snprintf(text, sizeof text, "%d", int(v));
        EXPECT_EQ(text, intToStr(int(v)));
    }
}

TEST(NumberTexts, AddressesMatchPrintf) {
    // The octets include 9, 10, 99 and 100, where the number of digits changes, as well as both
    // limits, 0 and 255.
    const unsigned int addresses[] = {0u,          0xFFFFFFFFu, 0xC0A80001u, 0x0A000000u,
                                      0x01020304u, 0x09630A64u, 0x6463FF00u, 0x7F000001u};
    char text[32];
    for (unsigned int a : addresses) {
        snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        EXPECT_EQ(text, ip2str(a));
    }
}

}  // namespace
