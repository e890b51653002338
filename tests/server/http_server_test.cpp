// The web host's HTTP server in this process, on a real socket on
// 127.0.0.1, in front of a servlet of the test's own: framing, keep-alive,
// pipelining, refusals, request bodies, partial writes, the idle time-out
// and stopping. (statgraph serve as a whole: tests/integration, tests/load.)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/http_server.h"
#include "server/web_host.h"
#include "tests/support/one_cpu.h"

using namespace webhost;

namespace {

using Clock = std::chrono::steady_clock;

// Answers every path below /graphs with the path it was handed; "big" with
// BIG_BYTES of body.
const size_t BIG_BYTES = 8 << 20;
// Keeps no state, so one instance can answer requests on several threads at once. The path in the
// body tells a test which request an answer belongs to, and the X-First and X-Second pair lets it
// check that header order survives.
class PathServlet : public Servlet {
public:
    void doGet(Context&, const Request& request, Response& response) override {
        response.addHeader("Content-Type", "text/plain", false);
        response.addHeader("X-First", "1", false);
        response.addHeader("X-Second", "2", false);
        std::string path = request.getAbsolutePath();
        if (path == "/graphs/big")
            response.getBufferedOutput(true) << std::string(BIG_BYTES, 'b');
        else
            response.getBufferedOutput(true) << "path=" << path;
    }
};

// Gives the WebHost the service its constructor takes. PathServlet asks no questions, so the empty
// reply plays no part in the answers.
class NoService : public StatsService {
public:
    vorn::message ask(const vorn::message&, unsigned int) override { return vorn::message(); }
};

// A socket and the result of connecting it to the server on `port`.
int dial(unsigned int port, int& result) {
    // The descriptor is returned even if connect fails, with the outcome in `result` (0 or -1), so
    // the caller has to close it either way.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

class ServerTest : public ::testing::Test {
protected:
    // Port 0 lets the kernel pick a free port, so parallel test runs do not collide;
    // server->port() gives the real one. A failed ASSERT here leaves start() alone and not the
    // test that called it. Tests that need other limits reset the server first and call this
    // again.
    void start(ServerLimits limits = ServerLimits()) {
        ListenAddress address;
        std::string error;
        ASSERT_TRUE(parseListenAddress("127.0.0.1:0", address, error)) << error;
        server = HttpServer::start(address, limits, host, false, error);
        ASSERT_TRUE(server) << error;
    }
    void SetUp() override { start(); }

    // This member hides the free function of the same name, hence the :: in the call.
    int dial(int& result) { return ::dial(server->port(), result); }
    int connectTo() {
        int result;
        int fd = dial(result);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(result, 0);
        return fd;
    }

    // The order of these members matters: they are destroyed in reverse, so the server goes first,
    // while the host, service and servlet it works with still exist.
    PathServlet servlet;
    NoService service;
    WebHost host{servlet, service, nullptr, nullptr};
    std::unique_ptr<HttpServer> server;
};

// Reads until the server closes or `ms` pass without a byte.
std::string readAll(int fd, int ms, bool& closed) {
    // `ms` limits each silence and not the whole read, since poll starts afresh after every chunk;
    // a server that keeps sending is read to its end.
    std::string got;
    closed = false;
    char chunk[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // Zero is the time-out and a negative value a poll error; in both cases `closed` stays
        // false and the bytes so far are returned.
        if (poll(&p, 1, ms) <= 0) return got;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // An orderly end (0) and a reset (-1) both count as closed.
        if (n <= 0) {
            closed = true;
            return got;
        }
        got.append(chunk, size_t(n));
    }
}

// One parsed answer. `head` holds the status line and headers, each still ending in CRLF; a status
// of -1 marks bytes that could not be split into an answer, kept whole in `head` for the failure
// message.
struct Answer {
    int status = 0;
    std::string head, body;
};

// Finds a header by its exact case and exactly one space after the colon. The leading CRLF makes
// the name match only at the start of a line, so "Length" does not match inside "Content-Length".
// An absent header gives "<absent>", which differs from an empty value.
std::string headerIn(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<absent>";
    // Skips the CRLF, the name, the colon and the space: 4 characters besides the name. The value
    // then runs to the next CRLF, which exists because answers() leaves one at the end of the
    // head.
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

// The answers in `bytes`, in order; `heads` says which answer HEAD requests
// (no body, whatever Content-Length says).
std::vector<Answer> answers(std::string bytes, const std::vector<bool>& heads = {}) {
    std::vector<Answer> out;
    while (!bytes.empty()) {
        size_t end = bytes.find("\r\n\r\n");
        // Stray bytes after a body, such as a body sent to a HEAD request, end up here: they do
        // not begin with the 9 characters "HTTP/1.1 ". They become one more answer with status -1,
        // so the test's count of answers goes wrong and shows it.
        if (end == std::string::npos || bytes.compare(0, 9, "HTTP/1.1 ") != 0) {
            out.push_back(Answer{-1, bytes, ""});
            break;
        }
        Answer a;
        a.status = atoi(bytes.c_str() + 9);
        // Keeps the first CRLF of the blank line, so that the last header ends like the others and
        // headerIn() can find its end.
        a.head = bytes.substr(0, end + 2);
        // Without the header, atol turns "<absent>" into 0 and the body is taken as empty.
        size_t length = size_t(atol(headerIn(a.head, "Content-Length").c_str()));
        // out.size() is the index of the answer being parsed, as this one is not yet pushed.
        // Answers beyond the end of `heads` count as answers to requests other than HEAD.
        if (out.size() < heads.size() && heads[out.size()]) length = 0;
        // substr stops at the end of the bytes, so a body cut short comes out shorter than its
        // length says; erasing by the size actually taken then never passes the end.
        a.body = bytes.substr(end + 4, length);
        bytes.erase(0, end + 4 + a.body.size());
        out.push_back(a);
    }
    return out;
}

// Sends each case in one go on a connection of its own. Most cases end with a further valid GET,
// which tests the framing: after an accepted request it must be answered, so no body bytes may be
// left over to spoil it, and after a closing answer it must not be answered at all.
TEST_F(ServerTest, AnswersEachRequestInOrderAndKeepsOrClosesAsAsked) {
    const std::string get = "GET /graphs/a HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* what;
        // May hold a NUL, so it is a std::string sent by its size. The NUL case gives its
        // literal's length, because the constructor would otherwise stop at the NUL: 24 for the
        // request line, 8 for "Host: x" and the NUL, 4 for the two CRLFs, 36 in all.
        std::string bytes;
        std::vector<int> statuses;
        // Whether the server must close after the last answer, which must then also carry
        // Connection: close.
        bool closed;
        std::vector<bool> heads;
        // clang-format off
    } cases[] = {
        {"pipelined", get + "GET /graphs/b HTTP/1.1\r\nHost: x\r\n\r\n" + get, {200, 200, 200}, false, {}},
        {"bare LF", "GET /graphs/a HTTP/1.1\nHost: x\n\n", {200}, false, {}},
        {"Connection: close", "GET /graphs/a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + get, {200}, true, {}},
        {"HTTP/1.0", "GET /graphs/a HTTP/1.0\r\n\r\n" + get, {200}, true, {}},
        {"HTTP/1.0 keep-alive", "GET /graphs/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /graphs/b HTTP/1.0\r\n\r\n",
         {200, 200}, true, {}},
        {"HEAD, then GET", "HEAD /graphs/a HTTP/1.1\r\nHost: x\r\n\r\n" + get, {200, 200}, false, {true, false}},
        {"GET with a body", "GET /graphs/a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + get, {200, 200},
         false, {}},
        {"GET with a chunked body",
         "GET /graphs/a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + get,
         {200, 200}, false, {}},
        {"empty line between requests", get + "\r\n" + get, {200, 200}, false, {}},
        {"no Host", "GET /graphs/a HTTP/1.1\r\n\r\n" + get, {400}, true, {}},
        {"obs-fold", "GET /graphs/a HTTP/1.1\r\nHost: x\r\nX: 1\r\n 2\r\n\r\n" + get, {400}, true, {}},
        {"NUL", std::string("GET /graphs/a HTTP/1.1\r\nHost: x\0\r\n\r\n", 36) + get, {400}, true, {}},
        {"bare CR", "GET /graphs/a HTTP/1.1\r\nHost: x\ry\r\n\r\n" + get, {400}, true, {}},
        {"two lengths", "GET /graphs/a HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab" + get,
         {400}, true, {}},
        {"length and coding",
         "GET /graphs/a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + get,
         {400}, true, {}},
        {"a bad chunk", "GET /graphs/a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + get, {400},
         true, {}},
        {"a body too large to drop",
         "GET /graphs/a HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(HttpServer::MAX_DROPPED_BODY + 1) +
             "\r\n\r\n",
         {413}, true, {}},
        {"HTTP/2", "GET /graphs/a HTTP/2.0\r\nHost: x\r\n\r\n", {505}, true, {}},
        {"POST", "POST /graphs/a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" + get, {405}, true, {}},
        {"absolute form", "GET http://router.lan:8080/graphs/a HTTP/1.1\r\nHost: x\r\n\r\n" + get, {200, 200}, false,
         {}},
        {"an invalid Host", "GET /graphs/a HTTP/1.1\r\nHost: a b\r\n\r\n" + get, {400}, true, {}},
        {"a coding other than chunked",
         "GET /graphs/a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + get,
         {501}, true, {}},
        // Answered at once, not after the idle time-out: its client sends
        // nothing more.
        {"no version", "GET /graphs/a\r\n", {400}, true, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectTo();
        // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end the
        // whole test process.
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        bool closed = false;
        // A closing case returns as soon as the server closes, so 5000 ms is just an upper bound.
        // A connection that stays open has to be waited out, so there 300 ms of silence is the
        // price of every such case.
        std::vector<Answer> got = answers(readAll(fd, c.closed ? 5000 : 300, closed), c.heads);
        close(fd);
        ASSERT_EQ(got.size(), c.statuses.size()) << (got.empty() ? "" : got.back().head);
        for (size_t i = 0; i < got.size(); ++i) {
            const Answer& a = got[i];
            EXPECT_EQ(a.status, c.statuses[i]) << i;
            EXPECT_NE(headerIn(a.head, "Date"), "<absent>") << i;
            const bool last = i + 1 == got.size();
            // Holds in both directions: earlier answers, and the last one on a connection that
            // stays open, must not announce a close.
            EXPECT_EQ(headerIn(a.head, "Connection") == "close", c.closed && last) << i << ": " << a.head;
            if (a.status == 200 && !(i < c.heads.size() && c.heads[i])) {
                // The 13 characters are "path=" (5) and "/graphs/" (8). For the absolute form this
                // shows that the servlet got the path without the scheme and host.
                EXPECT_EQ(a.body.compare(0, 13, "path=/graphs/"), 0) << a.body;
                // The host's headers in the order it gave them.
                EXPECT_LT(a.head.find("X-First: 1"), a.head.find("X-Second: 2")) << a.head;
            }
        }
        // The announced close is checked above; this checks that the connection really ended, or
        // really stayed open.
        EXPECT_EQ(closed, c.closed);
    }
}

TEST_F(ServerTest, ABodyAwaitingContinueGetsItAtOnce) {
    int fd = connectTo();
    const std::string head = "GET /graphs/a HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    bool closed = false;
    // The whole text must match, so the final answer may not come before the body has been sent.
    // The server keeps the connection open here, so this read lasts until its 1000 ms of silence
    // are over.
    EXPECT_EQ(readAll(fd, 1000, closed), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    // The interim answer was consumed above, so exactly one answer is left.
    std::vector<Answer> got = answers(readAll(fd, 300, closed));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 200);
    EXPECT_EQ(got[0].body, "path=/graphs/a");
    EXPECT_FALSE(closed);
    close(fd);
}

TEST_F(ServerTest, PipelinedAnswersComeInTheOrderOfTheRequests) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += "GET /graphs/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    // The closing request comes last, so readAll() ends with the connection and not by waiting out
    // its time.
    bytes += "HEAD /graphs/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    int fd = connectTo();
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    bool closed = false;
    std::vector<bool> heads(41, false);
    // Index 40 is the HEAD request after the GETs 0 to 39. Without this, answers() would look for
    // a body of the stated length that never comes.
    heads[40] = true;
    std::vector<Answer> got = answers(readAll(fd, 5000, closed), heads);
    close(fd);
    ASSERT_EQ(got.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(got[size_t(i)].body, "path=/graphs/" + std::to_string(i));
    // "path=/graphs/x" is 5 + 9 = 14 characters.
    EXPECT_EQ(headerIn(got[40].head, "Content-Length"), "14") << "HEAD: the GET body's length";
    EXPECT_TRUE(closed);
}

// Connections opened and closed from many threads at once, each with
// requests sent in two parts and pipelined, some closed by the client
// after its answers, some by the server: every answer is its request's
// (a closed connection's object serves the next one, and an event taken
// for the one before must not reach the new one's requests).
// Eight clients at once, each on connection after connection: two
// pipelined requests, half of them closed by the server after the second.
void manyShortConnections(const std::function<int()>& connectTo) {
    const int threads = 8, rounds = 150;
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(r);
                const bool serverCloses = r % 2 == 0;
                std::string first = "GET /graphs/a" + tag + " HTTP/1.1\r\nHost: x\r\n\r\nGET /graphs/b" + tag;
                std::string second =
                    " HTTP/1.1\r\nHost: x\r\n" + std::string(serverCloses ? "Connection: close\r\n" : "") + "\r\n";
                int fd = connectTo();
                bool sent = send(fd, first.data(), first.size(), MSG_NOSIGNAL) == ssize_t(first.size()) &&
                            send(fd, second.data(), second.size(), MSG_NOSIGNAL) == ssize_t(second.size());
                // Until the second answer is whole (and, where the server
                // closes, until it has).
                std::string bytes;
                bool closed = false;
                const std::string last = "path=/graphs/b" + tag;
                while (sent && !closed) {
                    const bool whole = bytes.size() >= last.size() &&
                                       bytes.compare(bytes.size() - last.size(), last.size(), last) == 0;
                    if (whole && !serverCloses) break;
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 3000) <= 0) break;
                    char chunk[4096];
                    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0)
                        closed = true;
                    else
                        bytes.append(chunk, size_t(n));
                }
                std::vector<Answer> got = answers(bytes);
                const bool right = got.size() == 2 && got[0].body == "path=/graphs/a" + tag &&
                                   got[1].body == "path=/graphs/b" + tag && (!serverCloses || closed);
                wrong[size_t(t)] += !right;
                close(fd);
            }
        });
    for (std::thread& c : clients) c.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

TEST_F(ServerTest, ManyShortConnectionsAtOnceEachGetTheirOwnAnswers) {
    manyShortConnections([this] { return connectTo(); });
}

// Alone on one CPU with the service in this process, the worker takes many
// events from one wait: each connection still gets its own answers.
class OneCpuServerTest : public ServerTest {
protected:
    // The server's threads are started on one CPU, and keep it.
    void SetUp() override {
        ASSERT_TRUE(onOneCpu([this] { start(); }));
    }
};

TEST_F(OneCpuServerTest, ManyShortConnectionsAtOnceEachGetTheirOwnAnswers) {
    manyShortConnections([this] { return connectTo(); });
}

TEST_F(ServerTest, ALargeAnswerReachesAClientThatReadsSlowly) {
    int fd = connectTo();
    // Connection: close is needed here: the loop below uses a blocking recv and ends only when the
    // server closes or the connection fails.
    const std::string request = "GET /graphs/big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    // The socket buffers fill; the server must go on when they drain.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        got.append(chunk, size_t(n));
        // Slow for the first 256 KiB, which takes at least 64 reads of up to 4 KiB, then at full
        // speed to keep the test short.
        if (got.size() < 256 * 1024) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
    std::vector<Answer> a = answers(got);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 200);
    EXPECT_EQ(a[0].body, std::string(BIG_BYTES, 'b'));
}

TEST_F(ServerTest, AnAnswerTakenTooSlowlyIsCutOff) {
    // Each case leaves one limit to act. In the first, 1 MiB/s is demanded after 300 ms from a
    // client that takes about 400 KB/s, with the whole-answer limit far off at 60 s. In the
    // second, a rate of 0 and a long grace leave the 600 ms limit to end it.
    struct Case {
        const char* what;
        unsigned int graceMs, rate, limitMs;
        // clang-format off
    } cases[] = {
        {"below the minimum rate after the grace", 300, 1 << 20, 60000},
        {"past the limit of a whole answer", 5000, 0, 600},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp has already started a server with the default limits; it is taken down before one
        // with this case's limits replaces it.
        server.reset();
        ServerLimits limits;
        limits.sendGraceMs = c.graceMs;
        limits.minSendRate = c.rate;
        limits.answerLimitMs = c.limitMs;
        start(limits);
        // A small window, so that little of the answer waits in buffers.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int window = 4096;
        // Must come before connect, as the receive buffer bears on the window scale agreed in the
        // handshake. That is why the socket is made by hand and not through dial().
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(server->port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string request = "GET /graphs/big HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        // 8 KiB every 20 ms: 400 KB/s, the whole answer in 20 s.
        const Clock::time_point begin = Clock::now();
        size_t got = 0;
        char chunk[8192];
        bool closed = false;
        // The 10 s end the loop if the server never cuts the answer off; `closed` is then still
        // false and the test fails.
        while (!closed && Clock::now() - begin < std::chrono::seconds(10)) {
            // Does not block, so the pace stays at one read per 20 ms and the deadline is checked
            // even when nothing arrives.
            ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) got += size_t(n);
            // EAGAIN only means that no bytes are there yet; an end of stream or another error,
            // such as a reset, counts as the cut.
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
        // What the kernel had taken still comes before the end.
        EXPECT_TRUE(closed);
        // `got` includes the headers, so a complete answer would exceed BIG_BYTES.
        EXPECT_LT(got, BIG_BYTES) << "the whole answer was sent";
    }
}

TEST_F(ServerTest, IdleConnectionsAreClosedAfterTheTimeOut) {
    server.reset();
    ServerLimits limits;
    limits.idleTimeoutSeconds = 1;
    start(limits);
    // Two kinds of idleness: a connection that never sent a request, and one kept alive after its
    // answer.
    int silent = connectTo();
    int afterAnswer = connectTo();
    const std::string get = "GET /graphs/a HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(afterAnswer, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    const Clock::time_point begin = Clock::now();
    bool closed = false;
    // A connection that asked nothing is closed without a word, not with an error answer.
    EXPECT_EQ(readAll(silent, 4000, closed), "");
    EXPECT_TRUE(closed);
    // This answer has been waiting in the socket buffer while the silent connection was read.
    std::vector<Answer> got = answers(readAll(afterAnswer, 4000, closed));
    EXPECT_TRUE(closed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 200);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    // The clock starts after both connections were opened, so a correct 1 s time-out can measure
    // slightly under 1000 ms.
    EXPECT_GE(ms, 900);
    close(silent);
    close(afterAnswer);
}

TEST_F(ServerTest, StoppingRefusesNewcomersAndClosesAfterTheNextAnswer) {
    int kept = connectTo();
    const std::string get = "GET /graphs/a HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(kept, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    bool closed = false;
    // Reading until 300 ms of silence leaves the connection open with its answer fully taken, so
    // the server has no request in hand when it is told to stop.
    ASSERT_EQ(answers(readAll(kept, 300, closed)).size(), 1u);
    server->stopAccepting();
    // The kept connection is still open, yet the wait must succeed: an open connection without a
    // request counts as idle.
    EXPECT_TRUE(server->waitIdle(1000));
    int result;
    int refused = dial(result);
    EXPECT_NE(result, 0);
    close(refused);
    // A connection from before the stop still gets one request answered; the answer announces the
    // close that follows it.
    ASSERT_EQ(send(kept, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    std::vector<Answer> got = answers(readAll(kept, 3000, closed));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(headerIn(got[0].head, "Connection"), "close");
    EXPECT_TRUE(closed);
    close(kept);
}

// Asks the service one question for every page.
class AskingServlet : public Servlet {
public:
    void doGet(Context& ctx, const Request&, Response& response) override {
        ctx.request(vorn::message(), 5000);
        response.getBufferedOutput(true) << "asked";
    }
};

// Holds each question until `together` are being asked at once, or for
// `holdMs`, and notes the most it held at once.
class GatheringService : public StatsService {
public:
    GatheringService(int together, int holdMs) : together_(together), holdMs_(holdMs) {}
    vorn::message ask(const vorn::message&, unsigned int) override {
        std::unique_lock<std::mutex> hold(lock_);
        // Counted under the lock on entry; `most_` never falls, so it is still right after the
        // questions have ended.
        most_ = std::max(most_, ++inside_);
        gathered_.notify_all();
        // The wait tests `most_` and not `inside_`. When the fourth of four arrives, it may leave
        // at once and bring `inside_` down to 3 before the others wake; they would then sleep on
        // until `holdMs_`. The wait releases the lock, so others can enter meanwhile.
        gathered_.wait_for(hold, std::chrono::milliseconds(holdMs_), [this] { return most_ >= together_; });
        --inside_;
        return vorn::message();
    }
    int mostAtOnce() {
        std::lock_guard<std::mutex> hold(lock_);
        return most_;
    }

private:
    const int together_, holdMs_;
    std::mutex lock_;
    std::condition_variable gathered_;
    int inside_ = 0, most_ = 0;
};

// On one CPU the server starts one worker. While workers sleep in questions
// to a service behind a socket, the monitor adds workers, so the requests
// are answered side by side; an in-process service's questions add none
// (more threads would only queue for the same core).
TEST(WorkerPool, WorkersAsleepInQuestionsToAPeerGetCompany) {
    // With a peer, all 4 questions must meet within the 5000 ms each is held, which one worker
    // could never manage. In-process, 2 requests reach a single worker, so each question is held
    // its full 300 ms alone and the most at once stays 1.
    struct Case {
        const char* what;
        bool peer;
        int requests, holdMs, mostAtOnce;
    } cases[] = {
        {"behind a socket", true, 4, 5000, 4},
        {"in-process", false, 2, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GatheringService service(c.requests, c.holdMs);
        AskingServlet servlet;
        WebHost host{servlet, service, nullptr, nullptr, c.peer};
        std::unique_ptr<HttpServer> server;
        // The server has to be started inside the call, as it picks its number of workers at the
        // start. An ASSERT in the lambda leaves just the lambda, so the server is checked again
        // afterwards.
        ASSERT_TRUE(onOneCpu([&] {
            ListenAddress address;
            std::string error;
            ASSERT_TRUE(parseListenAddress("127.0.0.1:0", address, error)) << error;
            server = HttpServer::start(address, ServerLimits(), host, false, error);
            ASSERT_TRUE(server) << error;
        }));
        ASSERT_TRUE(server);
        std::vector<std::thread> clients;
        // Each client thread writes its own element, so no lock is needed, and the join comes
        // before the vector is read. A client that fails leaves its 0, which the comparison with
        // 200 reports.
        std::vector<int> statuses(size_t(c.requests), 0);
        for (int i = 0; i < c.requests; ++i)
            clients.emplace_back([&, i] {
                int result;
                int fd = dial(server->port(), result);
                const std::string get = "GET /graphs/a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
                if (result == 0 && send(fd, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size())) {
                    bool closed = false;
                    // 20 s of patience, well above the longest hold, so that a held question is
                    // not taken for a missing answer.
                    std::vector<Answer> got = answers(readAll(fd, 20000, closed));
                    if (got.size() == 1) statuses[size_t(i)] = got[0].status;
                }
                close(fd);
            });
        for (std::thread& t : clients) t.join();
        EXPECT_EQ(statuses, std::vector<int>(size_t(c.requests), 200));
        EXPECT_EQ(service.mostAtOnce(), c.mostAtOnce);
    }
}

// Threads of this process (/proc/self/task).
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The workers added while questions slept go once the surplus has lasted
// its time (5 s), though the clients keep their connections open and
// nothing else comes due: the process is back to the threads it had
// before, within that time and a margin, after the last answer.
TEST(WorkerPool, SurplusWorkersGoAfterTheirTime) {
    const int requests = 6;
    GatheringService service(requests, 5000);
    AskingServlet servlet;
    WebHost host{servlet, service, nullptr, nullptr, true};
    std::unique_ptr<HttpServer> server;
    ASSERT_TRUE(onOneCpu([&] {
        ListenAddress address;
        std::string error;
        ASSERT_TRUE(parseListenAddress("127.0.0.1:0", address, error)) << error;
        server = HttpServer::start(address, ServerLimits(), host, false, error);
        ASSERT_TRUE(server) << error;
    }));
    ASSERT_TRUE(server);
    const int base = threadCount();
    std::vector<int> fds(size_t(requests), -1);
    std::vector<std::thread> clients;
    std::vector<int> statuses(size_t(requests), 0);
    for (int i = 0; i < requests; ++i)
        clients.emplace_back([&, i] {
            int result;
            int fd = dial(server->port(), result);
            fds[size_t(i)] = fd;
            const std::string get = "GET /graphs/a HTTP/1.1\r\nHost: x\r\n\r\n";
            if (result == 0 && send(fd, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size())) {
                bool closed = false;
                std::vector<Answer> got = answers(readAll(fd, 1000, closed));
                if (got.size() == 1) statuses[size_t(i)] = got[0].status;
            }
        });
    for (std::thread& t : clients) t.join();
    // readAll waited a second past the last answer.
    const auto lastAnswer = Clock::now() - std::chrono::milliseconds(1000);
    EXPECT_EQ(statuses, std::vector<int>(size_t(requests), 200));
    EXPECT_GT(threadCount(), base);
    const auto bound = lastAnswer + std::chrono::milliseconds(5000 + 2000);
    while (threadCount() > base && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(threadCount(), base)
        << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastAnswer).count()
        << " ms";
    for (int fd : fds) close(fd);
}

}  // namespace
