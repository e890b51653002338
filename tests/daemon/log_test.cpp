// The log's lines and the test behind the journal's prefixes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "daemon/log.h"

namespace {

TEST(Log, LinesCarryTheirPriorityOnlyUnderTheJournal) {
    struct Case {
        ops::Level level;
        bool journal;
        std::string text, line;
    };
    // The digits run from 3 for Error to 7 for Debug. In the last case CR and LF each become one
    // space, so "\r\n" leaves two, and only the final newline remains.
    const Case cases[] = {
        {ops::Level::Error, true, "statgraph: x", "<3>statgraph: x\n"},
        {ops::Level::Warning, true, "w", "<4>w\n"},
        {ops::Level::Notice, true, "n", "<5>n\n"},
        {ops::Level::Info, true, "i", "<6>i\n"},
        {ops::Level::Debug, true, "d", "<7>d\n"},
        {ops::Level::Error, false, "statgraph: x", "statgraph: x\n"},
        // One event, one line: a name from the machine with a newline in it
        // does not start a line of no level.
        {ops::Level::Warning, true, "a\nb\r\nc", "<4>a b  c\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ops::formatLine(c.level, c.text, c.journal), c.line);
}

TEST(Log, LevelsByName) {
    ops::Level l = ops::Level::Info;
    for (const char* name : {"error", "warning", "notice", "info", "debug"}) {
        ASSERT_TRUE(ops::parseLevel(name, l)) << name;
        EXPECT_STREQ(ops::levelName(l), name);
    }
    // Names match exactly: another case, a short form, a number or a trailing space is refused.
    for (const char* bad : {"", "Info", "warn", "7", "info "}) EXPECT_FALSE(ops::parseLevel(bad, l)) << bad;
    // The level is shared by the whole process. A message passes when it is at least as severe as
    // the level, so Notice itself passes and Info does not.
    ops::setLevel(ops::Level::Notice);
    EXPECT_TRUE(ops::enabled(ops::Level::Error));
    EXPECT_TRUE(ops::enabled(ops::Level::Notice));
    EXPECT_FALSE(ops::enabled(ops::Level::Info));
    // Tests that run later in this process would otherwise inherit Notice.
    ops::setLevel(ops::Level::Info);
}

TEST(Log, TheJournalIsStderrOnlyWhenDeviceAndInodeMatch) {
    FILE* f = tmpfile();
    ASSERT_TRUE(f);
    struct stat st;
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    // Both numbers come from the very descriptor that is tested, so "device:inode" must match it.
    const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
    EXPECT_TRUE(ops::journalStreamMatches((dev + ":" + ino).c_str(), fileno(f)));
    // Near misses: the next inode, trailing text after a correct pair, one number without a colon,
    // a colon without numbers, and nothing.
    for (const std::string& other : {dev + ":" + std::to_string(st.st_ino + 1), dev + ":" + ino + "x", dev, ino,
                                     std::string(":"), std::string("")})
        EXPECT_FALSE(ops::journalStreamMatches(other.c_str(), fileno(f))) << other;
    // A null text is accepted as input and means no match.
    EXPECT_FALSE(ops::journalStreamMatches(nullptr, fileno(f)));
    fclose(f);
}

}  // namespace
