// The graph vocabulary: curve sets, colours, names and the label widths
// derived from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphs/vocabulary.h"

namespace {

// Checks lookups whose results depend on a kind or an index. For curve sets, kinds 2 and 6 write a
// fixed number of entries whatever the count, while kind 7 writes as many as asked for. The names
// and colours are read at both ends of their tables and just outside them.
TEST(Vocabulary, CurveTypes) {
    struct Case {
        unsigned int kind, count;
        std::vector<unsigned int> written;  // the first entries of a destination of six
    };
    const Case cases[] = {
        {2, 2, {0, 1}},    {1, 0, {0, 1}},       {2, 5, {0, 1}},       {3, 0, {0}},
        {4, 3, {0}},       {6, 4, {1, 1, 1, 1}}, {6, 6, {1, 1, 1, 1}}, {7, 0, {}},
        {7, 3, {1, 1, 1}}, {0, 3, {0, 1, 1}},    {9, 3, {0, 1, 1}},    {0, 6, {0, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        // The filler 99 is no curve type, so an entry written beyond the expected ones shows up in
        // the comparison.
        std::vector<unsigned int> types(6, 99);
        getCurveTypes(types.data(), c.kind, c.count);
        std::vector<unsigned int> want = c.written;
        want.resize(6, 99);
        EXPECT_EQ(types, want) << "kind " << c.kind << ", count " << c.count;
    }
}

TEST(Vocabulary, ColoursAndNames) {
    EXPECT_STREQ(GRC_COLOR(0), "#00cc00");
    EXPECT_STREQ(GRC_COLOR(3), "#cccc00");
    // An index outside the table must give an empty string; EXPECT_STREQ would fail on a null
    // pointer.
    EXPECT_STREQ(GRC_COLOR(4), "");
    EXPECT_STREQ(GRC_COLOR(-1), "");
    EXPECT_STREQ(GRC_COLLEG(1), "Blue");
    EXPECT_STREQ(GRC_COLLEG(4), "");
    EXPECT_STREQ(DAY_NAMES(0), "Mon");
    EXPECT_STREQ(DAY_NAMES(6), "Sun");
    EXPECT_STREQ(DAY_NAMES(7), "");
    EXPECT_STREQ(DAY_NAMES(-1), "");
    EXPECT_STREQ(MONTH_NAMES(11), "Dec");
    EXPECT_STREQ(MONTH_NAMES(12), "");
    EXPECT_STREQ(MONTH_NAMES(-1), "");
    EXPECT_EQ(DAY_LEGEND_WIDTH, 18);
    EXPECT_EQ(MONTH_LEGEND_WIDTH, 18);
    EXPECT_EQ(MONTH_LEGEND_HALF, 9);
    EXPECT_EQ(MONTH_LEGEND_SHIFT, 6);
}

}  // namespace
