// The protocol's tables: periods and source kinds, looked up as paths name
// them.
#include <gtest/gtest.h>

#include "service/periods.h"
#include "service/sources.h"

namespace {

TEST(Periods, Spans) {
    const unsigned int spans[][2] = {{0, 0xFFFFFFFFu}, {1, 115200}, {2, 691200}, {3, 2764800},
                                     {4, 33177600},    {5, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto& s : spans) EXPECT_EQ(getIntervSize(s[0]), s[1]) << s[0];
}

TEST(Periods, Names) {
    const std::pair<const char*, unsigned int> cases[] = {
        {"daily", 1}, {"weekly", 2}, {"monthly", 3}, {"yearly", 4}, {"Daily", 0}, {"hourly", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        const Period* p = findPeriod(c.first);
        EXPECT_EQ(p ? p->id : 0, c.second) << c.first;
    }
}

TEST(Sources, KeywordsAndKinds) {
    const std::pair<const char*, unsigned int> cases[] = {
        {"queue", 1}, {"iface", 2}, {"cpu", 3}, {"ram", 4}, {"hdd", 5}, {"volt", 6}, {"temp", 7},
        {"CPU", 0},   {"disk", 0},  {"", 0},
    };
    for (const auto& c : cases) {
        const SourceKind* s = findSource(c.first);
        EXPECT_EQ(s ? s->kind : 0, c.second) << c.first;
        if (s) {
            EXPECT_EQ(findSourceKind(s->kind), s) << c.first;
        }
    }
    EXPECT_EQ(findSourceKind(0), nullptr);
    EXPECT_EQ(findSourceKind(8), nullptr);
    EXPECT_TRUE(findSource("iface")->named);
    EXPECT_FALSE(findSource("temp")->named);
}

}  // namespace
