// The web host with the statistics service behind a Unix socket: when the
// service dies, pages say "NO ACCESS" and images "- Data type error" within
// the time-out; when it comes back, so do the answers.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "http_client.h"
#include "serve_process.h"
#include "support/gif_decode.h"

namespace {

using Clock = std::chrono::steady_clock;

// The status does not tell the two apart, since a refusal also comes with 200; the heading
// decides.
bool grantedCpuPage(const HttpResponse& r) {
    return r.ok && r.status == 200 && r.body.find("<h1>CPU Usage</h1>") != std::string::npos;
}

TEST(SocketService, DeathShowsAsRefusalsAndARestartBringsTheAnswersBack) {
    // Declared before statd, so destroyed after it: statd's socket, state and log lie in this
    // server's scratch directory, which must outlast that process.
    ServeProcess serve;
    const std::string sock = serve.path("statd.sock");
    std::filesystem::create_directories(serve.path("state"));
    StatdProcess statd(sock, serve.path("statd.log"));
    const std::vector<std::string> demo = {"--state", serve.path("state"), "--demo", "--identity", "lab"};
    std::string error;
    ASSERT_TRUE(statd.start(demo, error)) << "statd did not come up: " << error;
    ASSERT_TRUE(serve.start({"--service", "unix:" + sock}, error)) << error;

    HttpResponse page = httpRequest(serve.port(), "GET", "/graphs/cpu/");
    ASSERT_TRUE(grantedCpuPage(page)) << page.error << page.body;
    EXPECT_NE(page.body.find("Zentarix Router  -&gt; lab -> CPU Usage Graphing"), std::string::npos);

    // SIGKILL leaves the service no chance to clean up, so its socket file stays behind. The host
    // meets a path where nobody listens, and the restart below has to take over that same path.
    statd.stop(SIGKILL);
    auto before = Clock::now();
    page = httpRequest(serve.port(), "GET", "/graphs/cpu/");
    HttpResponse image = httpRequest(serve.port(), "GET", "/graphs/cpu/daily.gif");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    // The bound is 2 * 6100 = 12200 ms for the page and the image together.
    EXPECT_LT(took, 2 * (6000 + 100)) << "two requests, each within the time-out";
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<h1>ERROR: NO ACCESS</h1>"), std::string::npos) << page.body;
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.header("Content-Type"), "image/gif");
    DecodedGif gif = decodeGif(image.body);
    ASSERT_TRUE(gif.ok) << gif.error;
    // The size tells the images apart: this refusal is 148 by 17, a drawn graph 500 by 170.
    EXPECT_EQ(gif.width, 148) << "the \"ERROR: - Data type error\" image";
    EXPECT_EQ(gif.height, 17);

    ASSERT_TRUE(statd.start(demo, error)) << "statd did not come back: " << error;
    bool back = false;
    // At most 100 tries with 50 ms between them, so about 5 s of pauses. The host is not
    // restarted; it has to find the service again by itself.
    for (int i = 0; i < 100 && !back; ++i) {
        back = grantedCpuPage(httpRequest(serve.port(), "GET", "/graphs/cpu/"));
        if (!back) usleep(50000);
    }
    EXPECT_TRUE(back) << "answers resume after the restart";
    image = httpRequest(serve.port(), "GET", "/graphs/cpu/daily.gif");
    gif = decodeGif(image.body);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.width, 500);
    EXPECT_EQ(gif.height, 170);
    EXPECT_EQ(serve.stop(), 0);
}

}  // namespace
