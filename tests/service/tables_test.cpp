// The protocol's tables: periods and source kinds, looked up as paths name
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/front.h"
#include "service/periods.h"
#include "service/sources.h"

namespace {

// Id 0, id 5 and the largest id are outside the four periods and get the largest unsigned value as
// their span, so a caller sees no error for an unknown id.
TEST(Periods, Spans) {
    const unsigned int spans[][2] = {
        {0, 0xFFFFFFFFu},          {1, 115200}, {2, 691200}, {3, 2764800}, {4, 33177600}, {5, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto& s : spans) EXPECT_EQ(getIntervSize(s[0]), s[1]) << s[0];
}

TEST(Periods, StepsAreTheSpanIn384Columns) {
    const unsigned int steps[] = {300, 1800, 7200, 86400};
    for (unsigned int id = 1; id <= 4; ++id) {
        const Period* p = findPeriodId(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_EQ(p->step, steps[id - 1]) << id;
        EXPECT_EQ(p->span, PERIOD_STEPS * p->step) << id;
    }
    EXPECT_EQ(findPeriodId(0), nullptr);
    EXPECT_EQ(findPeriodId(5), nullptr);
}

// The match is exact, case included: "Daily" is not "daily". A 0 in the table stands for a null
// result.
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
        {"queue", 1}, {"iface", 2}, {"cpu", 3}, {"ram", 4},  {"hdd", 5},
        {"volt", 6},  {"temp", 7},  {"CPU", 0}, {"disk", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        const SourceKind* s = findSource(c.first);
        EXPECT_EQ(s ? s->kind : 0, c.second) << c.first;
        if (s) {
            // Pointers are compared, not contents: the lookup by keyword and the lookup by number
            // must return the same table entry.
            EXPECT_EQ(findSourceKind(s->kind), s) << c.first;
        }
    }
    // Kinds run from 1 to 7, so 0 and 8 are the nearest misses on either side.
    EXPECT_EQ(findSourceKind(0), nullptr);
    EXPECT_EQ(findSourceKind(8), nullptr);
    EXPECT_TRUE(findSource("iface")->named);
    EXPECT_FALSE(findSource("temp")->named);
}

// What every statistics service answers of a kind: its curves, the unit
// row its replies name, and the default names of its curves.
TEST(Sources, CurvesUnitsAndNames) {
    struct Case {
        unsigned int kind, curves, unit;
        std::vector<std::string> names;
    } const CASES[] = {
        {1, 2, 0, {"Upload", "Download"}},
        {2, 2, 0, {"Received", "Sent"}},
        {3, 1, 2, {"CPU load"}},
        {4, 1, 1, {"Used memory"}},
        {5, 1, 1, {"Used space"}},
        {6, 4, 4, {"Core", "3.3 V", "5 V", "12 V"}},
        {7, 3, 3, {"Sensor", "CPU", "Board"}},
    };
    for (const Case& c : CASES) {
        const SourceKind& s = *findSourceKind(c.kind);
        EXPECT_EQ(s.curves, c.curves) << c.kind;
        EXPECT_EQ(s.unit, c.unit) << c.kind;
        EXPECT_EQ(front::curveNames(s), c.names) << c.kind;
    }
    // A label of its own names a curve, through the legend filter; one the
    // filter empties, or none, leaves the default.
    const std::string labels[] = {"k10temp Tctl", "<>"};
    EXPECT_EQ(front::curveNames(*findSourceKind(SOURCE_TEMP), labels, 2),
              (std::vector<std::string>{"k10temp Tctl", "CPU", "Board"}));
}

// Every statistics command: its question, its handler and its source, as
// the commands and handlers are numbered (1 to 18 and 1 to 9).
TEST(Sources, Commands) {
    const char I = 'i', P = 'p', D = 'd';
    struct Case {
        unsigned int command;
        char question;
        unsigned int handler, kind;
    } const CASES[] = {
        {1, I, 2, 1},  {2, D, 1, 1},  {3, P, 1, 1},  {4, I, 3, 2},  {5, D, 4, 2},  {6, P, 4, 2},
        {7, I, 5, 3},  {8, D, 6, 3},  {9, P, 6, 3},  {10, D, 6, 4}, {11, P, 6, 4}, {12, D, 6, 5},
        {13, P, 6, 5}, {14, I, 7, 6}, {15, D, 8, 6}, {16, P, 8, 6}, {17, D, 9, 7}, {18, P, 9, 7},
    };
    for (const Case& c : CASES) {
        CommandOf of{};
        ASSERT_TRUE(findCommand(c.command, of)) << c.command;
        const char question = of.ask == Ask::Info ? I : of.ask == Ask::Params ? P : D;
        EXPECT_EQ(question, c.question) << c.command;
        EXPECT_EQ(of.handler, c.handler) << c.command;
        EXPECT_EQ(of.source->kind, c.kind) << c.command;
    }
    CommandOf of{};
    for (unsigned int other : {0u, 19u, 101u, 0xFE000Du}) EXPECT_FALSE(findCommand(other, of)) << other;
}

}  // namespace
