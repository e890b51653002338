// The habits of the statgraph command: --help on stdout with status 0,
// --version, and an unknown option refused with status 2 and its name.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

const std::vector<std::vector<std::string>> COMMANDS = {{}, {"serve"}, {"statd"}, {"probe"}, {"passwd"}};

TEST(Cli, EveryCommandPrintsItsUsageOnHelp) {
    for (const auto& command : COMMANDS) {
        for (const char* flag : {"--help", "-h"}) {
            std::vector<std::string> args = command;
            args.push_back(flag);
            std::string out, err;
            EXPECT_EQ(runStatgraph(args, &out, &err), 0) << args[0] << " " << flag << ": " << err;
            EXPECT_EQ(out.compare(0, 16, "usage: statgraph"), 0) << out;
            EXPECT_EQ(err, "");
        }
    }
}

TEST(Cli, EveryCommandPrintsTheRelease) {
    for (const auto& command : COMMANDS) {
        std::vector<std::string> args = command;
        args.push_back("--version");
        std::string out, err;
        EXPECT_EQ(runStatgraph(args, &out, &err), 0) << err;
        EXPECT_EQ(out, "statgraph " STATGRAPH_VERSION "\n");
    }
}

TEST(Cli, AnUnknownOptionIsNamedWithStatus2) {
    for (const auto& command : COMMANDS) {
        for (const char* option : {"--no-such-option", "--help-me"}) {
            std::vector<std::string> args = command;
            args.push_back(option);
            std::string out, err;
            EXPECT_EQ(runStatgraph(args, &out, &err), 2) << option;
            EXPECT_NE(err.find(option), std::string::npos) << err;
            EXPECT_EQ(out, "");
        }
    }
}

TEST(Cli, PasswdTakesANameThatLooksLikeAnOptionAfterDashDash) {
    std::string out, err;
    // The name passes; the ID is refused before any password is read.
    ASSERT_EQ(runStatgraph({"passwd", "--", "--ops", "x"}, &out, &err), 1) << err;
    EXPECT_NE(err.find("the ID must be"), std::string::npos) << err;
}

}  // namespace
