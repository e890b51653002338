// The plug-in, loaded as the web host loads it, asking the embedded
// statistics service (fake clock, canned readings) for every page and
// image; and the statd command on its socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "../statd/statd_support.h"
#include "host/servlet.h"
#include "host/wire.h"
#include "server/plugin.h"
#include "support/gif_decode.h"
#include "support/harness.h"
#include "support/unix_socket.h"

using namespace statd;
using namespace webhost;

namespace {

// A whole number of days, 1710028800, so the start falls on midnight UTC and on a full minute. It
// still fits in an int after the two days that sample() adds.
constexpr int T0 = 19792 * 86400;

// Hands the plug-in's requests to the service and keeps the replies.
class ServiceContext : public Context {
public:
    explicit ServiceContext(StatsService& s) : service_(s) {}
    vorn::message request(const vorn::message& request, unsigned int timeoutMs) override {
        vorn::message reply = service_.ask(request, timeoutMs);
        replies.push_back(reply);
        return reply;
    }
    // In the order of the requests: for a page or image the first entry is the identity and the
    // second the answer that the tests inspect.
    std::vector<vorn::message> replies;

private:
    StatsService& service_;
};

// What the browser would receive, next to the service's replies it was built from, so that a test
// can check both sides of one request.
struct Got {
    std::string type, body;
    std::vector<vorn::message> replies;
};

class EndToEnd : public ::testing::Test {
protected:
    // Only the plug-in is loaded here. The service comes from sample(), because a test may first
    // want to set a policy; get() dereferences service_, so sample() has to run before it.
    void SetUp() override {
        std::string error;
        plugin_ = Plugin::load(STATGRAPH_BUILD_DIR "/libgraphs.so", error);
        ASSERT_TRUE(plugin_) << error;
    }

    // A router sampled for two days: every kind of source, an interface
    // whose name holds a slash and one above 2^31 bit/s.
    void sample(StatdConfig config = StatdConfig()) {
        config.identity = "R1";
        service_ = std::make_unique<TestService>(T0, std::move(config));
        ASSERT_TRUE(service_->statd) << service_->reportsError;
        // One round a minute, both ends included: 2 * 1440 + 1 = 2881 rounds. The readings and the
        // clock are set before collectOnce(), so each collection sees values that belong to its
        // time.
        for (int t = T0; t <= T0 + 2 * 86400; t += 60) {
            // typicalReadings() goes first because the lines after it replace parts of what it
            // fills in. The counters grow in proportion to d, which gives constant rates, while
            // the CPU load climbs one point a minute and falls back to 0 after 99.
            service_->readings->set([t](Readings& r) {
                typicalReadings(r);
                const unsigned long long d = unsigned(t - T0);
                r.cpuPercent = unsigned(d / 60 % 100);
                // sfp1 moves 500000000 bytes a second, which is 4000000000 bit/s against 2^31 =
                // 2147483648. Its counter reaches 86400000000000 after two days, hence the
                // unsigned long long factor.
                r.interfaces = {
                    {"ether1", 1000 * d, 300 * d}, {"a/b", 20 * d, 10 * d}, {"sfp1", 500000000ull * d, 1000 * d}};
                r.queues[0].uploadBytes = 100 * d;
                r.queues[0].downloadBytes = 900 * d;
            });
            service_->clock->set(t);
            service_->statd->collectOnce();
        }
    }

    // Each call has a context of its own, so the replies returned are those of this request alone.
    Got get(const std::string& path, unsigned int requester = 0) {
        ServiceContext ctx(*service_->statd);
        Request request(path, "/graphs", requester);
        Response response;
        // On a thread of its own, as the web host's connection threads: the
        // plug-in's thread-local identity must not live on the main thread,
        // whose stale entry LeakSanitizer trips over once the plug-in is
        // unloaded.
        std::thread([&] { plugin_->servlet().doGet(ctx, request, response); }).join();
        // The thread has been joined, so the response and the replies are complete and can be read
        // without a lock.
        return {response.header("Content-Type"), response.body(), ctx.replies};
    }

    std::unique_ptr<Plugin> plugin_;
    std::unique_ptr<TestService> service_;
};

// Each path also serves as the prefix of its images. The slash in a/b is written %2F, as a plain
// one would split the name into two path segments.
const char* const PAGES[] = {"cpu/",          "ram/",         "hdd/",        "volt/",        "temp/",
                             "iface/ether1/", "iface/a%2Fb/", "iface/sfp1/", "queue/guests/"};
const char* const IMAGES[] = {"daily.gif", "weekly.gif", "monthly.gif", "yearly.gif"};

TEST_F(EndToEnd, EveryPageAndImageComesOutWellFormed) {
    sample();
    Got main = get("/graphs/");
    EXPECT_EQ(main.type, "text/html");
    EXPECT_EQ(main.body.find("ERROR"), std::string::npos);
    // The quotes are part of the search, so the whole link target has to match and not just a
    // piece of a longer one.
    for (const char* link : {"'cpu/'", "'volt/'", "'iface/ether1/'", "'iface/a%2Fb/'", "'queue/guests/'"})
        EXPECT_NE(main.body.find(link), std::string::npos) << link;
    EXPECT_NE(main.body.find("R1"), std::string::npos);

    for (const char* page : PAGES) {
        SCOPED_TRACE(page);
        Got p = get(std::string("/graphs/") + page);
        EXPECT_EQ(p.type, "text/html");
        // Identity, then the Params reply, granted with statistics.
        ASSERT_EQ(p.replies.size(), 2u);
        EXPECT_EQ(p.replies[1].get(fld::STATUS, 9), STATUS_GRANTED);
        EXPECT_TRUE(p.replies[1].has(fld::statsMax(4)));
        EXPECT_EQ(p.body.find("ERROR"), std::string::npos);
        EXPECT_NE(p.body.find("<h3>\"Daily\" Graph (5 Minute Average)</h3>"), std::string::npos);

        for (const char* image : IMAGES) {
            SCOPED_TRACE(image);
            Got g = get(std::string("/graphs/") + page + image);
            EXPECT_EQ(g.type, "image/gif");
            ASSERT_EQ(g.replies.size(), 2u);
            const vorn::message& data = g.replies[1];
            const unsigned int n = data.get(fld::SAMPLE_COUNT, 0);
            EXPECT_GT(n, 0u);
            EXPECT_LE(n, 384u);
            // A lower bound on the size: 384 samples of 2 values need at least 384 * 3 = 1152.
            EXPECT_GE(data[fld::SAMPLES].size(), n * (data.get(fld::VALUES_PER_SAMPLE, 0) + 1));
            if (g.body.empty()) continue;  // the image pipeline's placeholder
            DecodedGif gif = decodeGif(g.body);
            ASSERT_TRUE(gif.ok) << gif.error;
            EXPECT_EQ(gif.width, 500);
            EXPECT_EQ(gif.height, 170);
        }
    }
}

TEST_F(EndToEnd, ARequesterSeesOnlyWhatThePolicyGrants) {
    StatdConfig config;
    std::string error;
    // Requester 1 may see interfaces whose names match ether* and no queues; requester 2 has no
    // entry. The policy must be in the config before sample() moves it into the service.
    ASSERT_TRUE(
        Policy::parse(R"({"requesters": {"1": {"interfaces": ["ether*"], "queues": []}}})", config.policy, error))
        << error;
    sample(std::move(config));

    Got main = get("/graphs/", 1);
    EXPECT_NE(main.body.find("'iface/ether1/'"), std::string::npos);
    // The last three stand without quotes, so those names may not appear anywhere in the page, as
    // a link or as text.
    for (const char* hidden : {"'cpu/'", "'volt/'", "sfp1", "a%2Fb", "guests"})
        EXPECT_EQ(main.body.find(hidden), std::string::npos) << hidden;
    Got nobody = get("/graphs/", 2);
    EXPECT_EQ(nobody.body.find("<a href"), std::string::npos);

    Got refused = get("/graphs/iface/sfp1/", 1);
    EXPECT_EQ(refused.replies[1].get(fld::STATUS, 9), STATUS_NO_ACCESS);
    EXPECT_NE(refused.body.find("<h1>ERROR: NO ACCESS</h1>"), std::string::npos);
    Got cpu = get("/graphs/cpu/daily.gif", 1);
    // For image data a refusal arrives in the field that otherwise holds the number of samples, so
    // the code is looked up there and not under STATUS.
    EXPECT_EQ(cpu.replies[1].get(fld::SAMPLE_COUNT, 9), STATUS_NO_ACCESS);
    if (!cpu.body.empty()) {
        DecodedGif gif = decodeGif(cpu.body);
        ASSERT_TRUE(gif.ok) << gif.error;
        EXPECT_EQ(gif.width, 112) << "the \"- No access\" error image";
        EXPECT_EQ(gif.height, 17);
    }
    Got granted = get("/graphs/iface/ether1/weekly.gif", 1);
    EXPECT_GT(granted.replies[1].get(fld::SAMPLE_COUNT, 0), 0u);
}

// ---- statgraph statd on its socket ----

TEST(StatdCommand, AnswersOnItsSocketAndWritesItsSnapshotWhenStopped) {
    TempDir dir;
    const std::string sock = dir.path() + "/statd.sock";
    const std::string exe = STATGRAPH_BUILD_DIR "/statgraph";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit() if execl fails, so it neither goes on running the tests nor
    // flushes output buffers copied from the parent.
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), "statd", "--socket", sock.c_str(), "--state", dir.path().c_str(), "--demo",
              "--identity", "lab", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up to 500 tries with 10 ms between them, about 5 s. The connection that succeeds is kept and
    // carries both exchanges below.
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = connectTo(sock);
        if (fd < 0) usleep(10000);
    }
    ASSERT_GE(fd, 0) << "statd did not come up";
    std::string error;
    vorn::message reply;
    ASSERT_TRUE(vorn::wire::writeFrame(fd, identityRequest(), error)) << error;
    ASSERT_TRUE(vorn::wire::readFrame(fd, reply, error)) << error;
    EXPECT_EQ(reply.get(fld::IDENTITY, ""), "lab");
    ASSERT_TRUE(vorn::wire::writeFrame(fd, dataRequest(CMD_TEMP_DATA, HANDLER_TEMP, 0, 4), error));
    ASSERT_TRUE(vorn::wire::readFrame(fd, reply, error)) << error;
    // The state directory is new, so these samples are not left over from an earlier run.
    EXPECT_EQ(reply.get(fld::SAMPLE_COUNT, 0), 384u);
    ::close(fd);

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // WIFEXITED is false for a process that the signal itself ended, so this also shows that statd
    // handles SIGTERM and leaves by a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/demo/statd.snapshot"));
    EXPECT_FALSE(std::filesystem::exists(sock)) << "the socket file is removed on the way out";
}

}  // namespace
