// Percent-decoding of path components, as a table of cases.
#include <gtest/gtest.h>

#include "service/percent.h"

namespace {

// A percent sign is decoded only when two hex digits follow it. Otherwise it is copied and the
// scan goes on at the very next byte, so "%%41" keeps the first sign and still decodes "%41",
// giving "%A".
TEST(Percent, Esc2str) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},       {"%2f", "/"}, {"%2F", "/"},   {"%41%42", "AB"}, {"x%4", "x%4"},  // a digit short at the end
        {"%G1", "%G1"}, {"%", "%"},   {"a%2", "a%2"}, {"1+1", "1+1"},   {"%00", std::string("\0", 1)},
        {"%%41", "%A"},
    };
    for (const auto& c : cases) EXPECT_EQ(esc2str(c.first), c.second) << c.first;
}

// Escapes use uppercase hex, and "%" itself is escaped, without which the decode back could not be
// exact.
TEST(Percent, EncodeKeepsOnlyUnreservedBytesAndDecodesBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"10.0.0.1:9100", "10.0.0.1%3A9100"},
        {"a/b%c d", "a%2Fb%25c%20d"},
        {"x\"}or{", "x%22%7Dor%7B"},
        {std::string("\0\xFF", 2), "%00%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncode(c.first), c.second) << c.first;
        EXPECT_EQ(esc2str(percentEncode(c.first)), c.first) << c.first;
    }
}

// Both letter cases map to the same range, 10 to 15.
TEST(Percent, FromHex) {
    EXPECT_EQ(fromHex('0'), 0);
    EXPECT_EQ(fromHex('9'), 9);
    EXPECT_EQ(fromHex('a'), 10);
    EXPECT_EQ(fromHex('F'), 15);
}

}  // namespace
