// The web host with the statistics service behind a Unix socket: when the
// service dies, pages say "NO ACCESS" and images "- Data type error" within
// the time-out; when it comes back, so do the answers.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "http_client.h"
#include "serve_process.h"
#include "support/gif_decode.h"

namespace {

using Clock = std::chrono::steady_clock;

// `statgraph statd --socket` as a child, its output thrown away.
class StatdProcess {
public:
    StatdProcess(std::string socket, std::string state) : socket_(std::move(socket)), state_(std::move(state)) {}
    // Does nothing when the test has already killed the child, as kill() clears pid_.
    ~StatdProcess() { kill(SIGKILL); }
    // Can be called again after kill() to bring the service back on the same socket and state
    // directory. It polls for the socket file up to 1000 times, 10 ms apart, so for about 10
    // seconds.
    bool start() {
        const std::string exe = STATGRAPH_BUILD_DIR "/statgraph";
        pid_ = fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(exe.c_str(), exe.c_str(), "statd", "--socket", socket_.c_str(), "--state", state_.c_str(), "--demo",
                  "--identity", "lab", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
            // from the test process.
            _exit(127);
        }
        for (int i = 0; i < 1000; ++i) {
            if (std::filesystem::exists(socket_)) return true;
            usleep(10000);
        }
        return false;
    }
    // Returns only after the child has been reaped, so a request made afterwards meets a service
    // that is really gone. The member hides the system call of that name, hence the :: below.
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::string socket_, state_;
    pid_t pid_ = -1;
};

// The heading decides: the refusal page also arrives with status 200, so the status alone would
// prove nothing.
bool grantedCpuPage(const HttpResponse& r) {
    return r.ok && r.status == 200 && r.body.find("<h1>CPU Usage</h1>") != std::string::npos;
}

TEST(SocketService, DeathShowsAsRefusalsAndARestartBringsTheAnswersBack) {
    ServeProcess serve;
    // The socket lives in the scratch directory of serve, which exists from construction on. statd
    // is declared later and so destroyed first, before that directory is removed.
    const std::string sock = serve.path("statd.sock");
    std::filesystem::create_directories(serve.path("state"));
    StatdProcess statd(sock, serve.path("state"));
    ASSERT_TRUE(statd.start()) << "statd did not come up";
    std::string error;
    ASSERT_TRUE(serve.start({"--service", "unix:" + sock}, error)) << error;

    HttpResponse page = httpRequest(serve.port(), "GET", "/graphs/cpu/");
    ASSERT_TRUE(grantedCpuPage(page)) << page.error << page.body;
    EXPECT_NE(page.body.find("Zentarix Router  -&gt; lab -> CPU Usage Graphing"), std::string::npos);

    statd.kill(SIGKILL);
    auto before = Clock::now();
    page = httpRequest(serve.port(), "GET", "/graphs/cpu/");
    HttpResponse image = httpRequest(serve.port(), "GET", "/graphs/cpu/daily.gif");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    // The limit is 12200 ms for both requests together, as they run one after the other.
    EXPECT_LT(took, 2 * (6000 + 100)) << "two requests, each within the time-out";
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<h1>ERROR: NO ACCESS</h1>"), std::string::npos) << page.body;
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.header("Content-Type"), "image/gif");
    DecodedGif gif = decodeGif(image.body);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.width, 148) << "the \"ERROR: - Data type error\" image";
    EXPECT_EQ(gif.height, 17);

    ASSERT_TRUE(statd.start()) << "statd did not come back";
    bool back = false;
    // SIGKILL leaves the service no chance to remove its socket file, so start() may have returned
    // on the old one before the new process listens. Up to 100 tries with 50 ms pauses bridge that
    // gap.
    for (int i = 0; i < 100 && !back; ++i) {
        back = grantedCpuPage(httpRequest(serve.port(), "GET", "/graphs/cpu/"));
        if (!back) usleep(50000);
    }
    EXPECT_TRUE(back) << "answers resume after the restart";
    image = httpRequest(serve.port(), "GET", "/graphs/cpu/daily.gif");
    gif = decodeGif(image.body);
    ASSERT_TRUE(gif.ok) << gif.error;
    // Full graph size again, against 148 by 17 for the error image above.
    EXPECT_EQ(gif.width, 500);
    EXPECT_EQ(gif.height, 170);
    // stop() sends SIGTERM by default; 0 means the server handled it and exited normally, where
    // death by the signal would give 143.
    EXPECT_EQ(serve.stop(), 0);
}

}  // namespace
