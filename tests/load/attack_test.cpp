// statgraph serve under the attacks an outsider without a password can
// make on a LAN, over real sockets on 127.0.0.0/8: attackers from their own
// addresses of it (sockets with an Internet-sized MSS of 1400 and a 2 KB
// receive window), a legitimate client from 127.0.0.1 that fetches /graphs/
// on a fresh connection every 0.2 s and must get every answer within 1 s.
//
// Every attack is bounded in connections and time and stops by itself;
// each test runs alone (RUN_SERIAL).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/http_client.h"
#include "integration/serve_process.h"
#include "server/users.h"

using namespace webhost;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The test process opens thousands of sockets in the descriptor attack.
void raiseOwnDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// An attacker's socket: nonblocking, MSS 1400, a 2 KB receive window, from
// `source`, connected (or -1).
int attackerSocket(unsigned int port, const std::string& source) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int mss = 1400, window = 2048;
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &own.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int flags = 1;
    ioctl(fd, FIONBIO, &flags);
    return fd;
}

// The legitimate client: /graphs/ on a fresh connection every 0.2 s for
// `seconds`, each answer checked and timed.
struct Legitimate {
    int answered = 0, failed = 0;
    long long slowestMs = 0;
    std::string firstProblem;
};

Legitimate legitimateClient(unsigned int port, int seconds, const HeaderList& headers = {}) {
    Legitimate l;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        const Clock::time_point begin = Clock::now();
        HttpConnection c(port, 3000, "127.0.0.1");
        HeaderList h = headers;
        h.emplace_back("Connection", "close");
        HttpResponse r = c.connected() ? c.request("GET", "/graphs/", h) : HttpResponse();
        const long long ms = msSince(begin);
        l.slowestMs = std::max(l.slowestMs, ms);
        const bool ok = r.ok && r.status == 200 && r.body.find("-&gt; R1 &lt;lab&gt;") != std::string::npos;
        if (ok && ms < 1000) {
            ++l.answered;
        } else {
            if (l.failed++ == 0)
                l.firstProblem = !c.connected() ? "cannot connect"
                                 : !r.ok
                                     ? r.error
                                     : "status " + std::to_string(r.status) + " after " + std::to_string(ms) + " ms";
        }
        std::this_thread::sleep_until(begin + milliseconds(200));
    }
    return l;
}

void expectAllAnswered(const Legitimate& l, const char* attack) {
    printf("%s: the legitimate client got %d of %d answers within 1 s, the slowest after %lld ms\n", attack, l.answered,
           l.answered + l.failed, l.slowestMs);
    EXPECT_EQ(l.failed, 0) << "first: " << l.firstProblem;
    EXPECT_GE(l.answered, 10);
}

// Attackers that keep `count` connections from `sources`: each is opened
// with `open` (which sends what the attacker sends) and served every 100 ms
// by `tend` (false: done with it; it is closed and opened anew). Runs on
// its own thread until stopped.
class Attack {
public:
    using Open = std::function<void(int fd)>;
    using Tend = std::function<bool(int fd)>;
    Attack(unsigned int port, std::vector<std::string> sources, int count, Open open, Tend tend)
        : thread_([=] { run(port, sources, count, open, tend); }) {}
    ~Attack() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long opened() const { return opened_; }

private:
    void run(unsigned int port, const std::vector<std::string>& sources, int count, const Open& open,
             const Tend& tend) {
        std::vector<int> fds(size_t(count), -1);
        const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
        while (!stop_ && Clock::now() < until) {
            const Clock::time_point round = Clock::now();
            for (size_t i = 0; i < fds.size() && !stop_; ++i) {
                if (fds[i] >= 0 && !tend(fds[i])) {
                    close(fds[i]);
                    fds[i] = -1;
                }
                if (fds[i] < 0) {
                    fds[i] = attackerSocket(port, sources[i % sources.size()]);
                    if (fds[i] >= 0) {
                        open(fds[i]);
                        ++opened_;
                    }
                }
            }
            std::this_thread::sleep_until(round + milliseconds(100));
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> opened_{0};
    std::thread thread_;
};

void sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 100; ++tries) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        else
            std::this_thread::sleep_for(milliseconds(1));
    }
}

// Reads at most `bytes` now; false once the server has closed.
bool readSome(int fd, size_t bytes) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, std::min(bytes, sizeof chunk), 0);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

std::string pipelined(const std::string& request, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += request;
    return s;
}

void expectNoSanitizerReport(const std::string& err) {
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err.substr(0, 4000);
}

std::string usersFile(ServeProcess& server) {
    std::string hash, error;
    EXPECT_TRUE(hashPassword("correct horse", hash, error)) << error;
    const std::string path = server.path("users");
    std::ofstream(path) << "alice:" << hash << ":1\n";
    return path;
}

TEST(Attack, SlowReadersFillingTheTableDoNotLockOutALegitimateClient) {
    struct Case {
        const char* what;
        bool users;
        std::string request;
        int pipelined;  // more than the server's socket buffers take
    } cases[] = {
        {"pages read at 2 KB/s", false, "GET /graphs/iface/ether1/ HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"pipelined 401s read at 2 KB/s", true, "GET /graphs/ HTTP/1.1\r\nHost: x\r\n\r\n", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServeProcess server;
        std::string error;
        std::vector<std::string> args = {"--replies", testdata("fixtures/router.json"), "--no-access-log"};
        if (c.users) args.insert(args.end(), {"--users", usersFile(server)});
        ASSERT_TRUE(server.start(args, error)) << error;
        // 300 connections from three addresses, beyond the 256 of the
        // table, each with its requests pipelined and its answers read at
        // 2 KB/s.
        const std::string burst = pipelined(c.request, c.pipelined);
        Attack attack(
            server.port(), {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, 300, [&](int fd) { sendAll(fd, burst); },
            [](int fd) { return readSome(fd, 205); });
        std::this_thread::sleep_for(milliseconds(1500));
        HeaderList login;
        if (c.users) login.emplace_back("Authorization", basicAuthorization("alice", "correct horse"));
        Legitimate l = legitimateClient(server.port(), 3, login);
        attack.stop();
        printf("%s: %ld attacker connections opened\n", c.what, attack.opened());
        expectAllAnswered(l, c.what);
        EXPECT_EQ(server.stop(), 0) << server.err();
        expectNoSanitizerReport(server.err());
    }
}

// CPU seconds the process has used (user and system).
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream fields(text.substr(at + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

TEST(Attack, ABruteForceFromOneAddressDoesNotStallAUser) {
    ServeProcess server;
    std::string error;
    ASSERT_TRUE(server.start(
        {"--replies", testdata("fixtures/router.json"), "--no-access-log", "--users", usersFile(server)}, error))
        << error;
    // 128 connections from 127.0.0.2, each sending its next guess as soon
    // as the last one is answered (and connecting again when closed).
    std::atomic<long> guesses{0};
    auto guess = [&](int fd) {
        sendAll(fd, "GET /graphs/ HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                        basicAuthorization("alice", "guess " + std::to_string(guesses++)) + "\r\n\r\n");
    };
    Attack attack(server.port(), {"127.0.0.2"}, 128, guess, [&](int fd) {
        char chunk[8192];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) guess(fd);
        return true;
    });
    std::this_thread::sleep_for(milliseconds(1000));
    const double cpuBefore = cpuSeconds(server.pid());
    const Clock::time_point begin = Clock::now();
    Legitimate l =
        legitimateClient(server.port(), 3, {{"Authorization", basicAuthorization("alice", "correct horse")}});
    // A request without a login is answered without waiting for any hash.
    long long slowest401 = 0;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        HttpConnection c(server.port(), 3000, "127.0.0.1");
        HttpResponse r = c.request("GET", "/graphs/", {{"Connection", "close"}});
        slowest401 = std::max(slowest401, msSince(start));
        EXPECT_EQ(r.status, 401) << r.error;
    }
    const double cpu = (cpuSeconds(server.pid()) - cpuBefore) / (double(msSince(begin)) / 1000.0);
    attack.stop();
    printf(
        "brute force: %ld guesses offered; the server used %.0f %% of a core; a request without a login "
        "answered within %lld ms\n",
        guesses.load(), 100 * cpu, slowest401);
    expectAllAnswered(l, "brute force from one address");
    EXPECT_LT(slowest401, 1000);
    EXPECT_EQ(server.stop(), 0) << server.err();
    expectNoSanitizerReport(server.err());
}

TEST(Attack, RefusedRequestsLeftOpenDoNotTakeEveryDescriptor) {
    raiseOwnDescriptorLimit();
    ServeProcess server;
    server.limitDescriptors(1024);
    std::string error;
    ASSERT_TRUE(server.start({"--replies", testdata("fixtures/router.json"), "--no-access-log"}, error)) << error;
    // 1500 requests a second that are refused (HTTP/1.1 without Host), from
    // four addresses, none of them read or closed for 3 s.
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        const std::vector<std::string> sources = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
        std::deque<std::pair<Clock::time_point, int>> open;
        const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
        for (size_t k = 0; !stop && Clock::now() < until;) {
            const Clock::time_point round = Clock::now();
            for (int i = 0; i < 15; ++i, ++k) {
                int fd = attackerSocket(server.port(), sources[k % sources.size()]);
                if (fd < 0) continue;
                sendAll(fd, "GET /graphs/ HTTP/1.1\r\n\r\n");
                ++sent;
                open.emplace_back(round, fd);
            }
            while (!open.empty() && round - open.front().first > std::chrono::seconds(3)) {
                close(open.front().second);
                open.pop_front();
            }
            std::this_thread::sleep_until(round + milliseconds(10));
        }
        for (auto& o : open) close(o.second);
    });
    std::this_thread::sleep_for(milliseconds(2500));
    Legitimate l = legitimateClient(server.port(), 3);
    stop = true;
    flood.join();
    printf("refused requests left open: %ld sent\n", sent.load());
    expectAllAnswered(l, "refused requests left open");
    EXPECT_GT(sent.load(), 4000);
    EXPECT_EQ(server.stop(), 0) << server.err();
    EXPECT_EQ(server.err().find("cannot accept"), std::string::npos) << server.err().substr(0, 2000);
    expectNoSanitizerReport(server.err());
}

// Context switches of all the process's threads (each a wake-up).
long contextSwitches(pid_t pid) {
    long total = 0;
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) return -1;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.find("voluntary_ctxt_switches:") != std::string::npos)
                total += atol(line.c_str() + line.find(':') + 1);
    }
    closedir(tasks);
    return total;
}

TEST(Idle, AnIdleWebHostWithItsServiceHardlyWakesUp) {
#ifdef STATGRAPH_SANITIZED
    GTEST_SKIP() << "the sanitizers' own threads wake up on their own";
#endif
    ServeProcess server;
    std::string error;
    ASSERT_TRUE(server.start({"--demo", "--state", server.path("state"), "--no-access-log"}, error)) << error;
    // One request, then nothing: its connection is idle, then closed.
    EXPECT_EQ(httpRequest(server.port(), "GET", "/graphs/").status, 200);
    std::this_thread::sleep_for(milliseconds(1000));
    const long before = contextSwitches(server.pid());
    std::this_thread::sleep_for(milliseconds(4000));
    const long woken = contextSwitches(server.pid()) - before;
    printf("idle: %ld wake-ups in 4 s\n", woken);
    ASSERT_GE(before, 0);
    // The service's 5 s sample and a margin: a few a second at most.
    EXPECT_LE(woken, 12);
    EXPECT_EQ(server.stop(), 0) << server.err();
}

}  // namespace
