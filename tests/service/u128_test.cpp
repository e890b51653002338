// 128-bit arithmetic: U128Words (the two-word form 32-bit targets compute
// in) and u128 against results worked out apart, and, where the compiler
// has unsigned __int128, U128Words against it.
#include "service/u128.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// All 64 bits set, 2^64 - 1. In the tables it doubles as the largest word and as the borrow
// pattern: 0 - 1 is {U64, U64}.
constexpr unsigned long long U64 = ~0ull;

// The high word comes first, so {1, 0} is 2^64 and {0, 1} is 1. Expected results are kept in this
// plain pair, so they owe nothing to the arithmetic under test.
struct Words {
    unsigned long long hi, lo;
};

template <class U>
constexpr U make(Words w) {
    // Each word is widened to U before the shift, since shifting a 64-bit value by 64 is
    // undefined. The shifted word has 64 zero bits at the bottom, so the addition cannot carry.
    // The shift and addition are U's own, so a break in either shows in nearly every test here.
    return (U(w.hi) << 64) + U(w.lo);
}

template <class U>
constexpr Words words(U v) {
    // The narrowing cast keeps the low 64 bits, which is why the low word needs no mask.
    return {static_cast<unsigned long long>(v >> 64), static_cast<unsigned long long>(v)};
}

// EXPECT_EQ compares Words through this operator, and prints them on a mismatch through the one
// below.
bool operator==(Words a, Words b) { return a.hi == b.hi && a.lo == b.lo; }
std::ostream& operator<<(std::ostream& out, Words w) {
    char text[40];
    // Two words of 16 digits, the colon and the terminating zero take 34 characters, so 40 are
    // enough. Padding with zeros keeps the word boundary visible: {1, 0} prints as
    // 0000000000000001:0000000000000000.
    snprintf(text, sizeof text, "%016llx:%016llx", w.hi, w.lo);
    return out << text;
}

// x, y, then x + y, x - y, x * y (each modulo 2^128), x / y and x % y.
struct OpCase {
    // The rows fill these by position, so a new or moved field means changing every row. y must
    // not be 0, because checkOps divides by it in each row.
    Words x, y, sum, difference, product, quotient, remainder;
};
// clang-format off
const OpCase OP_CASES[] = {
    {{0, 0}, {0, 1}, {0, 1}, {U64, U64}, {0, 0}, {0, 0}, {0, 0}},
    {{0, 1}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 1}, {0, 0}},
    {{0, U64}, {0, 1}, {1, 0}, {0, U64 - 1}, {0, U64}, {0, U64}, {0, 0}},
    {{0, U64}, {0, U64}, {1, U64 - 1}, {0, 0}, {U64 - 1, 1}, {0, 1}, {0, 0}},  // (2^64 - 1)^2, near 2^128
    {{1, 0}, {0, U64}, {1, U64}, {0, 1}, {U64, 0}, {0, 1}, {0, 1}},
    {{U64, U64}, {0, 1}, {0, 0}, {U64, U64 - 1}, {U64, U64}, {U64, U64}, {0, 0}},
    {{U64, U64}, {0, U64}, {0, U64 - 1}, {U64, 0}, {U64, 1}, {1, 1}, {0, 0}},
    {{U64, U64}, {U64, U64}, {U64, U64 - 1}, {0, 0}, {0, 1}, {0, 1}, {0, 0}},
    {{U64, U64}, {1, 0}, {0, U64}, {U64 - 1, U64}, {U64, 0}, {0, U64}, {0, U64}},
    {{U64 - 1, 1}, {0, U64}, {U64, 0}, {U64 - 2, 2}, {2, U64}, {0, U64}, {0, 0}},
    {{U64 - 1, U64}, {0, U64}, {U64, U64 - 1}, {U64 - 1, 0}, {0, 1}, {0, U64}, {0, U64 - 1}},
    {{1ull << 63, 0}, {0, 1ull << 63}, {1ull << 63, 1ull << 63}, {(1ull << 63) - 1, 1ull << 63}, {0, 0}, {1, 0}, {0, 0}},
    {{1ull << 63, 5}, {0, 3}, {1ull << 63, 8}, {1ull << 63, 2}, {1ull << 63, 15},
     {0x2aaaaaaaaaaaaaaaull, 0xaaaaaaaaaaaaaaacull}, {0, 1}},
    {{1ull << 32, 0xffffffffull}, {0, 0xffffffffull}, {1ull << 32, 0x1fffffffeull}, {1ull << 32, 0},
     {0xffffffff00000000ull, 0xfffffffe00000001ull}, {1, 0x100000002ull}, {0, 1}},
    {{1ull << 36, 12345}, {1ull << 36, 12344}, {1ull << 37, 24689}, {0, 1},
     {0x0006071000000000ull, 0x0000000009153c78ull}, {0, 1}, {0, 1}},
    {{0x0123456789abcdefull, 0xfedcba9876543210ull}, {0, 0x00fedcba98765432ull},
     {0x0123456789abcdefull, 0xffdb97530eca8642ull}, {0x0123456789abcdefull, 0xfddddddddddddddeull},
     {0x430dbd42af138108ull, 0xbcf120c3503f0720ull}, {1, 0x2492492492492491ull}, {0, 0x002468acf13579beull}},
    {{0, U64}, {U64, U64}, {0, U64 - 1}, {1, 0}, {U64, 1}, {0, 0}, {0, U64}},
    {{0, 1ull << 63}, {2, 1}, {2, (1ull << 63) + 1}, {U64 - 1, (1ull << 63) - 1}, {0, 1ull << 63}, {0, 0},
     {0, 1ull << 63}},
};
// clang-format on

template <class U>
void checkOps() {
    for (const OpCase& c : OP_CASES) {
        const U x = make<U>(c.x), y = make<U>(c.y);
        EXPECT_EQ(words(x + y), c.sum) << c.x << " + " << c.y;
        EXPECT_EQ(words(x - y), c.difference) << c.x << " - " << c.y;
        EXPECT_EQ(words(x * y), c.product) << c.x << " * " << c.y;
        EXPECT_EQ(words(x / y), c.quotient) << c.x << " / " << c.y;
        EXPECT_EQ(words(x % y), c.remainder) << c.x << " % " << c.y;
        // Ties division to multiplication and addition apart from the table's quotients. For 2^64
        // / (2^64 - 1) the quotient and the remainder are both 1, and (2^64 - 1) x 1 + 1 gives
        // 2^64 back.
        EXPECT_EQ(words(y * (x / y) + x % y), c.x) << c.x << " / " << c.y;
    }
}

TEST(U128, WordsOnATable) { checkOps<U128Words>(); }
TEST(U128, TheTypeOfThisTargetOnATable) { checkOps<u128>(); }

// a, b, c, then mulDiv (a x b / c, 2^64 - 1 past 64 bits) and a x b / c
// to the nearest as the code rounds it, (a x b + c / 2) / c, in full.
struct MulDivCase {
    // down is cut towards zero and capped at U64, while nearest keeps both words. For U64 x 100 /
    // 200 the true value is 2^63 - 1/2, so down is 2^63 - 1 and nearest is 2^63.
    unsigned long long a, b, c, down;
    Words nearest;
};
// c is nonzero in every row, as both checks divide by it.
const MulDivCase MUL_DIV_CASES[] = {
    {0, 0, 1, 0, {0, 0}},
    {0, U64, U64, 0, {0, 0}},
    {1, 1, 1, 1, {0, 1}},
    {U64, U64, U64, U64, {0, U64}},
    {U64, 1, U64, 1, {0, 1}},
    {U64, U64 - 1, U64, U64 - 1, {0, U64 - 1}},
    {U64, U64, 1, U64, {U64 - 1, 1}},           // 2^128 - 2^65 + 1: past 64 bits
    {U64, U64, U64 - 1, U64, {1, 0}},           // 2^64 + 1 - 1 / (2^64 - 2): just past
    {U64, U64, 1ull << 63, U64, {1, U64 - 3}},  // 2^65 - 4: past
    {1ull << 63, 2, 1ull << 63, 2, {0, 2}},     // 2^64 in the middle
    {1ull << 63, 3, 2, 3ull << 62, {0, 3ull << 62}},
    {1ull << 63, 1ull << 63, U64, 1ull << 62, {0, 1ull << 62}},
    {0xffffffffull, 0xffffffffull, 1, 0xfffffffe00000001ull, {0, 0xfffffffe00000001ull}},
    {0xffffffffull, 0x100000001ull, 3, 0x5555555555555555ull, {0, 0x5555555555555555ull}},
    {U64, 2, 3, 0xaaaaaaaaaaaaaaaaull, {0, 0xaaaaaaaaaaaaaaaaull}},
    {U64, 100, 200, (1ull << 63) - 1, {0, 1ull << 63}},  // a half, past 64 bits: up
    {1, 1, 2, 0, {0, 1}},                                // halves go up
    {3, 1, 2, 1, {0, 2}},
    {5, 5, 10, 2, {0, 3}},
    {5, 1, 10, 0, {0, 1}},
    {4, 1, 10, 0, {0, 0}},  // below the half
    {1, 3, 7, 0, {0, 0}},   // 3/7: an odd divisor has no exact half
    {2, 2, 7, 0, {0, 1}},   // 4/7
    {12345678901234567ull, 1000000000, 999999999999ull, 12345678901246ull, {0, 12345678901247ull}},
};

template <class U>
void checkMulDiv() {
    for (const MulDivCase& c : MUL_DIV_CASES) {
        EXPECT_EQ(mulDiv<U>(c.a, c.b, c.c), c.down) << c.a << " x " << c.b << " / " << c.c;
        // U(c.a) widens before the product, which would otherwise wrap at 64 bits. Adding the half
        // cannot overflow either: the largest product is 2^128 - 2^65 + 1 and c / 2 is below 2^63.
        // An odd c halves downwards: for c = 7, 3/7 becomes (3 + 3) / 7 = 0 and 4/7 becomes (4 +
        // 3) / 7 = 1.
        EXPECT_EQ(words((U(c.a) * c.b + c.c / 2) / c.c), c.nearest) << c.a << " x " << c.b << " / " << c.c;
    }
}

TEST(U128, MulDivWithWords) { checkMulDiv<U128Words>(); }
TEST(U128, MulDivOfThisTarget) { checkMulDiv<u128>(); }

TEST(U128, ConversionsAndComparisons) {
    EXPECT_EQ(words(U128Words(-1)), (Words{U64, U64}));  // sign-extended, as the built-in type converts
    EXPECT_EQ(words(U128Words(-2ll)), (Words{U64, U64 - 1}));
    EXPECT_EQ(words(U128Words(7u)), (Words{0, 7}));
    const U128Words big = make<U128Words>({1, 0x123456789ull});
    EXPECT_EQ(static_cast<unsigned int>(big), 0x23456789u);  // the low bits
    // The high word 5 is dropped, and the low 32 bits, 2^32 - 10, read as a signed int are -10.
    EXPECT_EQ(int(make<U128Words>({5, 0xfffffff6ull})), -10);
    // The low word is 0 here, so a test of that word alone would answer false.
    EXPECT_TRUE(bool(make<U128Words>({1, 0})));
    EXPECT_FALSE(bool(U128Words(0)));
    EXPECT_TRUE(make<U128Words>({1, 0}) > U64);
    EXPECT_TRUE(make<U128Words>({0, U64}) < make<U128Words>({1, 0}));
    EXPECT_TRUE(make<U128Words>({1, 5}) >= make<U128Words>({1, 5}));
    // The high words decide; comparing the low ones first would find 5 < 6 and answer wrongly.
    EXPECT_FALSE(make<U128Words>({1, 5}) < make<U128Words>({0, 6}));
    // 127 is 64 + 63, so the bit crosses the whole low word and lands on the top bit of the high
    // one. The next line brings it back.
    EXPECT_EQ(words(U128Words(1) << 127), (Words{1ull << 63, 0}));
    EXPECT_EQ(words(make<U128Words>({1ull << 63, 0}) >> 127), (Words{0, 1}));
    EXPECT_EQ(words(make<U128Words>({U64, U64}) >> 128), (Words{0, 0}));  // defined here: 0
    // (2^64 - 1)^2 is 2^128 - 2^65 + 1, and U64 shifted left by one is 2^65 - 2. Their sum is
    // 2^128 - 1, all bits set, without wrapping.
    static_assert(U128Words(U64) * U64 + (U128Words(U64) << 1) == make<U128Words>({U64, U64}),
                  "usable in constant expressions");
}

#ifdef __SIZEOF_INT128__
using Native = unsigned __int128;

// Values of every length and shape: the edges, and random ones of each
// bit count, so division meets every shift.
std::vector<Native> values() {
    std::vector<Native> v;
    const Native edges[] = {0,
                            1,
                            2,
                            3,
                            0xffffffffull,
                            1ull << 32,
                            (1ull << 32) + 1,
                            1ull << 63,
                            U64,
                            Native(1) << 64,
                            (Native(1) << 64) + 1,
                            Native(U64) * U64,
                            Native(1) << 96,
                            (Native(1) << 127) - 1,
                            Native(1) << 127,
                            ~Native(0) - 1,
                            ~Native(0)};
    v.assign(std::begin(edges), std::end(edges));
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937_64 random(26);
    for (unsigned int bits = 1; bits <= 128; ++bits)
        for (int k = 0; k < 3; ++k) {
            const Native r = (Native(random()) << 64) | random();
            // The mask keeps the low bits, 7 for a count of 3, so a value has at most that many
            // bits. 128 is handled apart because shifting the built-in type by its full width is
            // undefined.
            v.push_back(bits == 128 ? r : r & ((Native(1) << bits) - 1));
        }
    return v;
}

U128Words fromNative(Native v) {
    return (U128Words(static_cast<unsigned long long>(v >> 64)) << 64) + U128Words(static_cast<unsigned long long>(v));
}
// Splits the expected value with built-in operations alone, so U128Words has no part in it.
Words wordsOf(Native v) { return {static_cast<unsigned long long>(v >> 64), static_cast<unsigned long long>(v)}; }

TEST(U128, WordsAgreeWithTheBuiltInType) {
    const std::vector<Native> all = values();
    // 17 edges and 3 values for each of 128 bit counts make 401 values, so 160,801 ordered pairs.
    // ASSERT stops at the first mismatch instead of flooding the log.
    for (Native a : all)
        for (Native b : all) {
            const U128Words x = fromNative(a), y = fromNative(b);
            ASSERT_EQ(words(x + y), wordsOf(a + b)) << wordsOf(a) << " + " << wordsOf(b);
            ASSERT_EQ(words(x - y), wordsOf(a - b)) << wordsOf(a) << " - " << wordsOf(b);
            ASSERT_EQ(words(x * y), wordsOf(a * b)) << wordsOf(a) << " * " << wordsOf(b);
            ASSERT_EQ(x < y, a < b) << wordsOf(a) << " < " << wordsOf(b);
            ASSERT_EQ(x == y, a == b) << wordsOf(a) << " == " << wordsOf(b);
            // 0 is among the edges, and dividing the built-in type by it is undefined.
            if (b != 0) {
                ASSERT_EQ(words(x / y), wordsOf(a / b)) << wordsOf(a) << " / " << wordsOf(b);
                ASSERT_EQ(words(x % y), wordsOf(a % b)) << wordsOf(a) << " % " << wordsOf(b);
            }
        }
    for (Native a : all)
        for (unsigned int n : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 100u, 127u}) {
            // The counts sit on both sides of the 32-bit and 64-bit boundaries, and stop at 127
            // because the built-in type defines no shift by 128.
            ASSERT_EQ(words(fromNative(a) << n), wordsOf(a << n)) << wordsOf(a) << " << " << n;
            ASSERT_EQ(words(fromNative(a) >> n), wordsOf(a >> n)) << wordsOf(a) << " >> " << n;
        }
    // mulDiv over 64-bit operands from the same values, with the built-in
    // type's results.
    for (Native a : all)
        for (Native b : all)
            for (Native c : {Native(1), Native(2), Native(3), Native(1000), Native(1ull << 63), Native(U64)}) {
                // The casts keep the low words, so 2^64 becomes 0 as an operand. That is harmless
                // for a and b, and c comes from a list without 0.
                const unsigned long long a64 = static_cast<unsigned long long>(a),
                                         b64 = static_cast<unsigned long long>(b),
                                         c64 = static_cast<unsigned long long>(c);
                // The same template runs on both sides, so this catches differences in the
                // arithmetic beneath it; the rounding and the cap themselves are pinned by
                // MUL_DIV_CASES.
                ASSERT_EQ(mulDiv<U128Words>(a64, b64, c64), mulDiv<Native>(a64, b64, c64));
                ASSERT_EQ(words((U128Words(a64) * b64 + c64 / 2) / c64), wordsOf((Native(a64) * b64 + c64 / 2) / c64));
            }
}
#endif

}  // namespace
