// The names the statistics services answer: the natural order of their
// lists and the legend filter of curve labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/names.h"

namespace {

// Pairs in order, each also checked the other way round.
TEST(Names, NaturalOrderIsTotalAndReadsNumbersAsNumbers) {
    const std::pair<const char*, const char*> ordered[] = {
        {"ether2", "ether10"},
        {"ether9", "ether10a"},
        {"a", "a0"},
        {"a1", "a01"},
        {"a1c", "a01b"},
        {"a01", "a001"},
        {"ethz", "eth\xC3\xA9"},
        {"1", "a"},
        {"a2b", "a10a"},
        {"", "a"},
        {"x0", "x00"},
        {"18446744073709551616", "18446744073709551617"},
    };
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(naturalLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(naturalLess(b, a)) << b << " < " << a;
    }
    for (const char* same : {"", "ether1", "a01b"}) EXPECT_FALSE(naturalLess(same, same)) << same;
}

TEST(Names, LegendKeepsWhatIsSafeInMarkupUpTo64) {
    const std::pair<std::string, std::string> cases[] = {
        {"Core <b>\"x\"</b> & 1.2V", "Core bx/b  1.2V"},
        {"CPU (Tctl) 45%", "CPU (Tctl) 45%"},
        {std::string("a\0b", 3), "ab"},
        {"temp\xC3\xA9\t1", "temp1"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {"<>", ""},
    };
    for (const auto& [label, legend] : cases) EXPECT_EQ(legendName(label), legend) << label;
}

}  // namespace
