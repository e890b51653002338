// statgraph serve under load and under faults, over real HTTP on 127.0.0.1
// (clients from other addresses of 127.0.0.0/8 where a test needs several):
// many connections at once on a mix of pages and images, slow clients
// beyond the connection limits, oversized requests, a statistics service
// that hangs, and one that is killed and started again under load.
//
// Every loop is bounded in count and time and stops by itself. The long load
// run lasts STATGRAPH_LOAD_SECONDS (default 4); scripts/test runs it once
// for 30 s in the release build. Each test runs alone (RUN_SERIAL): their
// bounds are times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "integration/http_client.h"
#include "integration/serve_process.h"
#include "tests/support/fake_stats_socket.h"
#include "tests/support/gif_decode.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

int loadSeconds() {
    const char* text = getenv("STATGRAPH_LOAD_SECONDS");
    int seconds = text ? atoi(text) : 0;
    return seconds > 0 ? std::min(seconds, 600) : 4;
}

// Resident memory of a process in KiB (0 when it cannot be read).
long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return 0;
}

// What the load clients ask for, and the content type each answer must have.
struct Target {
    const char* path;
    const char* type;
};
const Target MIX[] = {
    {"/graphs/", "text/html"},
    {"/graphs/cpu/", "text/html"},
    {"/graphs/iface/ether1/", "text/html"},
    {"/graphs/cpu/daily.gif", "image/gif"},
    {"/graphs/iface/ether1/weekly.gif", "image/gif"},
    {"/graphs/ram/", "text/html"},
    {"/graphs/ram/monthly.gif", "image/gif"},
    {"/graphs/hdd/yearly.gif", "image/gif"},
    {"/graphs/queue/guests/", "text/html"},
    {"/graphs/queue/guests/daily.gif", "image/gif"},
    {"/graphs/temp/weekly.gif", "image/gif"},
    {"/graphs/volt/daily.gif", "image/gif"},
};
const size_t MIX_SIZE = sizeof MIX / sizeof MIX[0];

// "" when the answer is a whole page or image of the right kind.
std::string checkAnswer(const Target& t, const HttpResponse& r) {
    if (!r.ok) return r.error;
    if (r.status != 200) return "status " + std::to_string(r.status);
    if (r.header("Content-Type") != t.type) return "content type " + r.header("Content-Type");
    if (std::string(t.type) == "text/html") {
        // Some error pages end without a final line feed.
        size_t end = r.body.rfind("</html>");
        if (end == std::string::npos || r.body.size() - end > 8 || (r.body.size() - end == 8 && r.body.back() != '\n'))
            return "a page that does not end with </html>";
    } else if (!r.body.empty()) {
        DecodedGif gif = decodeGif(r.body);
        if (!gif.ok) return "an image that does not decode: " + gif.error;
    }
    return "";
}

// Counts of a load run, shared by its client threads.
struct LoadCounts {
    std::atomic<long> requests{0}, errors{0};
    std::mutex lock;
    std::string firstError;

    void fail(const std::string& what) {
        if (errors++ == 0) {
            std::lock_guard<std::mutex> hold(lock);
            firstError = what;
        }
    }
};

// One client: keep-alive requests through the mix until `until` or `stop`,
// opening a new connection every few dozen requests (and whenever the server
// closed one), so connections come and go as with browsers.
void loadClient(unsigned int port, int index, Clock::time_point until, const std::atomic<bool>& stop,
                LoadCounts& counts) {
    std::unique_ptr<HttpConnection> c;
    int onConnection = 0;
    const int perConnection = 20 + index % 40;
    for (size_t k = size_t(index); Clock::now() < until && !stop; ++k) {
        if (!c || onConnection >= perConnection) {
            c = std::make_unique<HttpConnection>(port);
            onConnection = 0;
            if (!c->connected()) {
                counts.fail("cannot connect");
                c.reset();
                std::this_thread::sleep_for(milliseconds(10));
                continue;
            }
        }
        const Target& t = MIX[k % MIX_SIZE];
        HttpResponse r = c->request("GET", t.path);
        ++counts.requests;
        ++onConnection;
        std::string problem = checkAnswer(t, r);
        if (!problem.empty()) counts.fail(std::string(t.path) + ": " + problem);
        if (!problem.empty() || r.closed) c.reset();
    }
}

void expectNoSanitizerReport(const std::string& err) {
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err.substr(0, 4000);
}

// ---- Load ----

TEST(Load, SixtyFourConnectionsOnPagesAndImagesWithoutErrorsOrGrowth) {
    ServeProcess server;
    std::string error;
    ASSERT_TRUE(server.start({"--demo", "--state", server.path("state"), "--no-access-log"}, error)) << error;

    const int seconds = loadSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point until = start + std::chrono::seconds(seconds);
    const Clock::time_point warm = start + milliseconds(std::max(1000, seconds * 1000 / 3));
    LoadCounts counts;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i) clients.emplace_back([&, i] { loadClient(server.port(), i, until, stop, counts); });

    std::this_thread::sleep_until(warm);
    const long warmRequests = counts.requests;
    const long baseline = rssKiB(server.pid());
    long last = baseline, peak = baseline;
    while (Clock::now() + milliseconds(250) < until) {
        std::this_thread::sleep_for(milliseconds(250));
        last = rssKiB(server.pid());
        peak = std::max(peak, last);
    }
    for (std::thread& t : clients) t.join();
    const double measured = double(msSince(warm)) / 1000.0;
    const double growth = baseline > 0 ? 100.0 * double(last - baseline) / double(baseline) : 0.0;

    printf(
        "load: 64 connections for %d s: %ld requests (%.0f/s after warm-up), %ld errors; "
        "RSS after warm-up %ld KiB, at the end %ld KiB (%+.2f %%), peak %ld KiB\n",
        seconds, counts.requests.load(), double(counts.requests - warmRequests) / measured, counts.errors.load(),
        baseline, last, growth, peak);
    RecordProperty("requests", std::to_string(counts.requests.load()));
    RecordProperty("rss_growth_percent", std::to_string(growth));

    EXPECT_EQ(counts.errors, 0) << "first: " << counts.firstError;
    EXPECT_GT(counts.requests, 64);
    ASSERT_GT(baseline, 0) << "cannot read the server's resident memory";
#ifndef STATGRAPH_SANITIZED
    // Growth is 5 % of the resident memory after warm-up, or 1 MiB where
    // that is less: on a busy machine the pool may add a worker after the
    // warm-up (its stack and malloc arena, some hundred KiB, let go 5 s
    // after the load), and the web host now starts small enough (about
    // 10 MiB) that 5 % alone is less than one. A leak of a byte a request
    // still shows: a 30 s run makes about a million requests.
    const long allowed = std::max(baseline / 20, 1024L);
    EXPECT_LT(last - baseline, allowed) << "resident memory grew from " << baseline << " to " << last << " KiB";
#endif
    EXPECT_EQ(server.stop(), 0) << server.err();
    expectNoSanitizerReport(server.err());
}

// ---- Slow clients beyond the limits ----

// A client that never finishes its request: it connects from `source`,
// sends the start of a request (or nothing) and then waits.
std::unique_ptr<HttpConnection> slowClient(unsigned int port, const std::string& source, bool sendsSomething) {
    auto c = std::make_unique<HttpConnection>(port, 5000, source);
    if (c->connected() && sendsSomething) c->send("GET /graphs/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    return c;
}

TEST(Overload, SlowClientsBeyondTheLimitsDoNotLockOutANormalRequest) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int limit;  // the limit the slow clients exceed
        int slow;
        std::vector<std::string> sources;
    } cases[] = {
        {"beyond the connection limit, from four other addresses",
         {},
         256,
         300,
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}},
        {"beyond the per-address limit, from the normal client's own address", {}, 128, 160, {"127.0.0.1"}},
        {"beyond small limits, from two addresses",
         {"--max-connections", "8", "--max-per-address", "6"},
         8,
         24,
         {"127.0.0.1", "127.0.0.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServeProcess server;
        std::string error;
        std::vector<std::string> args = {"--replies", testdata("fixtures/router.json"), "--no-access-log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(server.start(args, error)) << error;

        std::vector<std::unique_ptr<HttpConnection>> slow;
        for (int i = 0; i < c.slow; ++i) {
            slow.push_back(slowClient(server.port(), c.sources[size_t(i) % c.sources.size()], i % 3 != 0));
            ASSERT_TRUE(slow.back()->connected()) << "slow client " << i;
            // Let the server take each one in turn, so "longest waiting" is
            // the order of this loop.
            if (i % 16 == 15) std::this_thread::sleep_for(milliseconds(20));
        }
        std::this_thread::sleep_for(milliseconds(300));

        long long slowest = 0;
        for (int round = 0; round < 3; ++round) {
            Clock::time_point begin = Clock::now();
            HttpConnection normal(server.port(), 5000, "127.0.0.1");
            ASSERT_TRUE(normal.connected());
            HttpResponse r = normal.request("GET", "/graphs/", {{"Connection", "close"}});
            long long ms = msSince(begin);
            ASSERT_TRUE(r.ok) << "round " << round << ": " << r.error;
            EXPECT_EQ(r.status, 200);
            EXPECT_NE(r.body.find("-&gt; R1 &lt;lab&gt;"), std::string::npos) << r.body;
            EXPECT_LT(ms, 1000) << "round " << round;
            slowest = std::max(slowest, ms);
        }

        // The clients that waited longest were let go; the newest still wait,
        // and one that finishes its request now is answered.
        int closed = 0;
        for (auto& s : slow) closed += s->peerClosed(0);
        printf("slow clients %s: %d held, %d let go; a normal request answered within %lld ms\n", c.what, c.slow,
               closed, slowest);
        EXPECT_GE(closed, c.slow - c.limit);
        EXPECT_TRUE(slow.front()->peerClosed(0)) << "the oldest slow client is still held";
        const int newestSending = (c.slow - 1) % 3 != 0 ? c.slow - 1 : c.slow - 2;
        HttpConnection& newest = *slow[size_t(newestSending)];
        EXPECT_FALSE(newest.peerClosed(0));
        ASSERT_TRUE(newest.send("1\r\nConnection: close\r\n\r\n"));
        HttpResponse late = newest.read();
        EXPECT_TRUE(late.ok) << late.error;
        EXPECT_EQ(late.status, 200);
        slow.clear();
        EXPECT_EQ(server.stop(), 0) << server.err();
        expectNoSanitizerReport(server.err());
    }
}

TEST(Overload, RequestsBeingAnsweredAreNeverLetGoToMakeRoom) {
    ServeProcess server;
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(loadFixture(testdata("fixtures/router.json"), fixture, error)) << error;
    FakeStatsSocket fake(server.path("statd.sock"), [&](const vorn::message& m) { return fixture.answer(m); });
    ASSERT_TRUE(fake.listening());
    fake.setDelayMs(400);
    ASSERT_TRUE(server.start({"--service", "unix:" + fake.path(), "--max-connections", "4"}, error)) << error;

    // Four images, each waiting for two slow answers, fill the limit.
    std::vector<HttpResponse> answers(4);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([&, i] { answers[i] = httpRequest(server.port(), "GET", "/graphs/cpu/daily.gif"); });
    Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (fake.questions() < 4 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
    // Newcomers find every connection busy: they are closed at once.
    for (int i = 0; i < 6; ++i) {
        Clock::time_point begin = Clock::now();
        HttpResponse r = httpRequest(server.port(), "GET", "/");
        EXPECT_FALSE(r.ok) << "newcomer " << i << " was answered with " << r.status;
        EXPECT_LT(msSince(begin), 1000);
    }
    for (std::thread& t : clients) t.join();
    for (const HttpResponse& r : answers) {
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200);
    }
    EXPECT_EQ(httpRequest(server.port(), "GET", "/").status, 200);  // the front page
    EXPECT_EQ(server.stop(), 0) << server.err();
    expectNoSanitizerReport(server.err());
}

// ---- Oversized requests ----

// Sends `bytes` on a fresh connection while reading what comes back (the
// server may answer before it has read everything), until the server
// closes the connection or `ms` pass.
struct Exchange {
    std::string received;
    bool closed = false;
};

Exchange exchangeRaw(unsigned int port, const std::string& bytes, int ms) {
    Exchange x;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0) return x;
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    size_t sent = 0;
    Clock::time_point until = Clock::now() + milliseconds(ms);
    while (Clock::now() < until) {
        pollfd p{fd, short(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (p.revents & POLLIN) {
            char chunk[65536];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                x.received.append(chunk, size_t(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                x.closed = true;
                break;
            }
        }
        if (sent < bytes.size() && (p.revents & POLLOUT)) {
            ssize_t n = send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 65536), MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (errno != EAGAIN && errno != EINTR)
                sent = bytes.size();  // refused: only read now
        }
        if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) {
            x.closed = true;
            break;
        }
    }
    close(fd);
    return x;
}

// The status, the head and the Content-Length body of the first response in
// `bytes`; what follows it is left in `rest`.
struct Parsed {
    int status = 0;
    std::string head, body, rest;
};

Parsed parseFirst(const std::string& bytes) {
    Parsed p;
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos || bytes.compare(0, 9, "HTTP/1.1 ") != 0) {
        p.rest = bytes;
        return p;
    }
    p.status = atoi(bytes.c_str() + 9);
    p.head = bytes.substr(0, end + 2);
    size_t length = 0;
    size_t at = p.head.find("\r\nContent-Length: ");
    if (at != std::string::npos) length = size_t(atol(p.head.c_str() + at + 18));
    p.body = bytes.substr(end + 4, length);
    p.rest = bytes.size() > end + 4 + length ? bytes.substr(end + 4 + length) : "";
    return p;
}

TEST(Overload, OversizedRequestLineAndHeadersGet414Or431AndNothingElse) {
    ServeProcess server;
    std::string error;
    const std::string log = server.path("requests.jsonl");
    ASSERT_TRUE(server.start({"--replies", testdata("fixtures/router.json"), "--log-requests", log}, error)) << error;

    auto manyLines = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": 1\r\n";
        return s;
    };
    const std::string line = "GET /graphs/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"a target one byte over 8 KiB",
         "GET /graphs/" + std::string(8192 - 8 + 1, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"a target of 64 KiB", "GET /graphs/" + std::string(65536, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"a target of 4 MiB", "GET /graphs/" + std::string(4 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"a target of 4 MiB without its end", "GET /" + std::string(4 << 20, 'a'), 414},
        {"headers one byte over 16 KiB", line + "X-Big: " + std::string(16384 - 17 - 9 + 1, 'b') + "\r\n\r\n", 431},
        {"a header of 64 KiB", line + "X-Big: " + std::string(65536, 'b') + "\r\n\r\n", 431},
        {"a header of 4 MiB", line + "X-Big: " + std::string(4 << 20, 'b') + "\r\n\r\n", 431},
        {"a header of 4 MiB without its end", line + "X-Big: " + std::string(4 << 20, 'b'), 431},
        {"101 header lines", line + manyLines(100) + "\r\n", 431},
        {"50000 header lines", line + manyLines(50000) + "\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x = exchangeRaw(server.port(), c.request, 10000);
        Parsed p = parseFirst(x.received);
        EXPECT_EQ(p.status, c.status) << x.received.substr(0, 300);
        EXPECT_EQ(p.rest, "") << "more than one answer";
        EXPECT_TRUE(x.closed) << "the connection stays open after the refusal";
        EXPECT_NE(p.head.find("\r\nConnection: close\r\n"), std::string::npos) << p.head;
        EXPECT_NE(p.body.find("<title>"), std::string::npos) << p.body;
    }
    // None of them reached the plug-in, and the server answers as before.
    EXPECT_EQ(readFile(log), "");
    HttpResponse after = httpRequest(server.port(), "GET", "/graphs/");
    EXPECT_EQ(after.status, 200) << after.error;
    EXPECT_EQ(server.stop(), 0) << server.err();
    expectNoSanitizerReport(server.err());
}

// ---- The statistics service fails ----

// A web host on a statistics service on a Unix socket of the test's own.
class SocketServiceFault : public ::testing::Test {
protected:
    SocketServiceFault()
        : fake(server.path("statd.sock"), [this](const vorn::message& m) { return fixture.answer(m); }) {}
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(loadFixture(testdata("fixtures/router.json"), fixture, error)) << error;
        ASSERT_TRUE(fake.listening());
        ASSERT_TRUE(server.start({"--service", "unix:" + fake.path()}, error)) << error;
    }
    ServeProcess server;
    Fixture fixture;
    FakeStatsSocket fake;
};

// The time-out of a question, which bounds a whole request, and the margin
// the web host may add to it.
const long long QUESTION_MS = 6000, MARGIN_MS = 100;

TEST_F(SocketServiceFault, AHungServiceHoldsNoRequestLongerThanTheTimeOutAndOthersFlow) {
    fake.setMode(FakeStatsSocket::Mode::Hang);
    // More requests at once than the web host keeps connections to the
    // service: each page and image asks several questions, and some wait
    // for a connection first.
    struct Result {
        long long ms = -1;
        std::string problem;
    };
    const int count = 24;
    std::vector<Result> results(count);
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back([&, i] {
            const Target& t = MIX[size_t(i) % MIX_SIZE];
            Clock::time_point begin = Clock::now();
            HttpResponse r = httpRequest(server.port(), "GET", t.path);
            results[size_t(i)].ms = msSince(begin);
            results[size_t(i)].problem = checkAnswer(t, r);
        });
    }
    // Meanwhile the host's own answers come at once, and a request that
    // starts later is bounded by its own time-out, not queued behind. (The
    // front page "/" asks the service its state, within 2 s.)
    std::this_thread::sleep_for(milliseconds(500));
    for (const char* path : {"/usage/icon.svg", "/nothing"}) {
        Clock::time_point begin = Clock::now();
        HttpResponse r = httpRequest(server.port(), "GET", path);
        EXPECT_TRUE(r.ok) << path << ": " << r.error;
        EXPECT_LT(msSince(begin), 1000) << path;
    }
    std::this_thread::sleep_for(milliseconds(1500));
    Clock::time_point lateBegin = Clock::now();
    HttpResponse late = httpRequest(server.port(), "GET", "/graphs/");
    long long lateMs = msSince(lateBegin);
    for (std::thread& t : clients) t.join();

    long long longest = 0;
    for (int i = 0; i < count; ++i) {
        const Result& r = results[size_t(i)];
        EXPECT_EQ(r.problem, "") << MIX[size_t(i) % MIX_SIZE].path;
        EXPECT_LE(r.ms, QUESTION_MS + MARGIN_MS) << MIX[size_t(i) % MIX_SIZE].path;
        longest = std::max(longest, r.ms);
    }
    EXPECT_EQ(checkAnswer(MIX[0], late), "");
    EXPECT_NE(late.body.find("<title>Zentarix Router  -> Graphing</title>"), std::string::npos) << late.body;
    EXPECT_LE(lateMs, QUESTION_MS + MARGIN_MS);
    printf(
        "hung service: %d requests at once, the longest answered after %lld ms; one started 2 s later after "
        "%lld ms\n",
        count, longest, lateMs);

    // Once the service answers again, so does every request.
    fake.setMode(FakeStatsSocket::Mode::Answer);
    Clock::time_point begin = Clock::now();
    HttpResponse again = httpRequest(server.port(), "GET", "/graphs/");
    EXPECT_LT(msSince(begin), 1000);
    EXPECT_NE(again.body.find("-&gt; R1 &lt;lab&gt;"), std::string::npos) << again.body;
    EXPECT_EQ(server.stop(), 0) << server.err();
    expectNoSanitizerReport(server.err());
}

TEST(ServiceFault, AServiceKilledAndRestartedUnderLoadNeverBreaksAnAnswer) {
    ServeProcess server;
    const std::string socket = server.path("statd.sock");
    StatdProcess statd(socket, server.path("statd.log"));
    std::string error;
    ASSERT_TRUE(statd.start({"--demo", "--state", server.path("state")}, error)) << error;
    ASSERT_TRUE(server.start({"--service", "unix:" + socket, "--no-access-log"}, error)) << error;

    LoadCounts counts;
    std::atomic<bool> stop{false};
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) clients.emplace_back([&, i] { loadClient(server.port(), i, until, stop, counts); });
    auto identified = [&] {
        return httpRequest(server.port(), "GET", "/graphs/").body.find("-&gt; demo-router") != std::string::npos;
    };

    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_TRUE(identified());
    long before = counts.requests;
    EXPECT_EQ(statd.stop(SIGKILL), 128 + SIGKILL);
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_FALSE(identified());
    long during = counts.requests - before;

    ASSERT_TRUE(statd.start({"--demo", "--state", server.path("state")}, error)) << error;
    Clock::time_point restarted = Clock::now();
    bool resumed = false;
    while (!resumed && msSince(restarted) < 10000) {
        resumed = identified();
        if (!resumed) std::this_thread::sleep_for(milliseconds(50));
    }
    long long resumeMs = msSince(restarted);
    std::this_thread::sleep_for(milliseconds(1000));
    stop = true;
    for (std::thread& t : clients) t.join();

    printf(
        "service killed under load: %ld requests, %ld of them in the second without the service, %ld errors; "
        "answers resumed %lld ms after the restart\n",
        counts.requests.load(), during, counts.errors.load(), resumeMs);
    EXPECT_TRUE(resumed) << "no answers from the restarted service";
    EXPECT_EQ(counts.errors, 0) << "first: " << counts.firstError;
    EXPECT_GT(during, 16) << "requests stalled while the service was gone";
    EXPECT_TRUE(server.waitForErr("does not answer")) << server.err();
    EXPECT_TRUE(server.waitForErr(" answers\n")) << server.err();
    EXPECT_EQ(server.stop(), 0) << server.err();
    expectNoSanitizerReport(server.err());
    EXPECT_EQ(statd.stop(), 0) << statd.err();
}

}  // namespace
