// statgraph usage --check against statgraph statd on a Unix socket: a line
// per interface and the worst state as the exit status; what cannot be
// told (no service, an unknown interface, a bad option) is UNKNOWN, 3.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

TEST(UsageCheck, StatesAndExitCodes) {
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sgcheck.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, sock = dir + "/statd.sock";
    const std::string exe = STATGRAPH_BUILD_DIR "/statgraph";
    const pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), "statd", "--socket", sock.c_str(), "--state", (dir + "/state").c_str(),
              "--demo", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000 && !std::filesystem::exists(sock); ++i) usleep(10000);

    // The demo's four interfaces (it sets quotas and committed rates).
    std::string out, err;
    const int status = runStatgraph({"usage", "--check", "--service", "unix:" + sock, "--requester", "0"}, &out, &err);
    // The test does not fix which state the demo is in; any of the three known ones will do, but 3
    // would mean that the check itself failed.
    EXPECT_GE(status, 0);
    EXPECT_LE(status, 2) << out << err;
    std::istringstream lines(out);
    int worst = 0, count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // The word between the first space and the first colon. In "sfp1 WARNING: ..." they are at
        // 4 and 12, so 12 - 4 - 1 = 7 characters are taken from position 5. An interface name with
        // a space in it would break this.
        const std::string state = line.substr(line.find(' ') + 1, line.find(':') - line.find(' ') - 1);
        // A word that is none of the three becomes 3 and fails the next line.
        const int code = state == "OK" ? 0 : state == "WARNING" ? 1 : state == "CRITICAL" ? 2 : 3;
        EXPECT_LT(code, 3) << line;
        worst = std::max(worst, code);
        EXPECT_NE(line.find("bytes used"), std::string::npos) << line;
    }
    EXPECT_EQ(count, 4) << out;
    EXPECT_EQ(status, worst) << "the worst state is the exit status";
    // One interface alone.
    EXPECT_LE(runStatgraph({"usage", "--check", "--service", "unix:" + sock, "--requester", "0", "--interface", "sfp1"},
                           &out),
              2);
    // The space is compared too, so a longer name such as sfp10 would not pass.
    EXPECT_EQ(out.compare(0, 5, "sfp1 "), 0) << out;
    // Any requesterId, the largest too (no policy: each sees everything).
    EXPECT_LE(runStatgraph(
                  {"usage", "--check", "--service", "unix:" + sock, "--requester", "4294967295", "--interface", "sfp1"},
                  &out, &err),
              2)
        << out << err;
    EXPECT_EQ(out.compare(0, 5, "sfp1 "), 0) << out;

    const struct {
        std::vector<std::string> args;
        const char* says;
    } unknown[] = {
        {{"usage", "--check", "--service", "unix:" + sock, "--requester", "0", "--interface", "nosuch"}, "UNKNOWN"},
        {{"usage", "--check", "--service", "unix:" + dir + "/none.sock"}, "UNKNOWN: the statistics service"},
        {{"usage", "--check", "--service", "unix:" + sock, "--warn-percent", "120"}, ""},
        {{"usage", "--service", "unix:" + sock}, ""},
        {{"usage", "--check", "--service", "unix:" + sock, "--requester", "+7"}, ""},
        {{"usage", "--check", "--service", "unix:" + sock, "--requester", " 7"}, ""},
        {{"usage", "--check", "--service", "unix:" + sock, "--requester", "4294967296"}, ""},
    };
    // The requester must be plain digits within 32 bits. strtoul would take "+7" and " 7", and
    // 4294967296 is one above the largest value accepted earlier; cut to 32 bits it would turn
    // into requester 0.
    for (const auto& c : unknown) {
        EXPECT_EQ(runStatgraph(c.args, &out, &err), 3) << c.args.back();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    // The service is stopped and reaped before its directory is removed, so it cannot write its
    // state there during or after the removal.
    kill(pid, SIGTERM);
    int ignored;
    waitpid(pid, &ignored, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
