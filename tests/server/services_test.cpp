// The statistics-service clients of the web host: the Unix socket client
// against a service that answers, hangs, hangs up or talks nonsense, and the
// fixture service.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "server/host_context.h"
#include "server/services.h"
#include "server/web_host.h"
#include "tests/support/fake_stats_socket.h"

using namespace webhost;

namespace {

using Clock = std::chrono::steady_clock;

// Checks what callers of a statistics service may rely on: whole replies, a bounded wait, and an
// empty message for failure. The socket tests run a FakeStatsSocket on a path made unique by
// process id and test name, and compare its echo with the question sent. The HostContext tests
// replace the service by small classes that stall or look at the wait slot during a question. They
// show that the context logs questions, shares one time budget among them and marks waits on a
// peer.
std::string socketPath(const char* name) { return "/tmp/sgtest-" + std::to_string(getpid()) + "-" + name + ".sock"; }

vorn::message question(unsigned int command) {
    vorn::message m;
    m.insert(vorn::u32_id(0xFF0007), command);
    m.insert_vector(vorn::u32_array_id(0xFF0001), 25, 6);
    m.insert(vorn::u32_id(0x6F), 3);
    // The length is given because a plain literal would end at the NUL; a transport that treats
    // strings as C strings would lose the last two of these five bytes.
    m.insert(vorn::string_id(0xD4), std::string("a/b\0c", 5));
    return m;
}

// The reply repeats the question, so comparing it checks both directions at once and reveals a
// reply that belongs to another question. The added array holds a value beyond 32 bits.
vorn::message echo(const vorn::message& request) {
    vorn::message reply = request;
    reply.insert(vorn::u64_array_id(0xE25), {1ull << 40, 2});
    return reply;
}

// Clock is steady, so a change of the system time cannot disturb the measured limits.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(UnixSocketService, CarriesQuestionAndReplyWhole) {
    FakeStatsSocket fake(socketPath("answer"), echo);
    ASSERT_TRUE(fake.listening());
    std::string error;
    auto service = UnixSocketService::create(fake.path(), error);
    ASSERT_TRUE(service) << error;
    for (unsigned int command = 1; command <= 3; ++command) {
        vorn::message reply = service->ask(question(command), 6000);
        EXPECT_EQ(reply, echo(question(command)));
    }
    // One delivery for each ask: nothing was sent twice.
    EXPECT_EQ(fake.questions(), 3);
}

TEST(UnixSocketService, AnswersInParallelOnABoundedNumberOfConnections) {
    FakeStatsSocket fake(socketPath("parallel"), echo);
    fake.setDelayMs(100);
    std::string error;
    auto service = UnixSocketService::create(fake.path(), error);
    ASSERT_TRUE(service);
    // More than two full rounds: with 16 connections this makes 40 asks, served as 16, 16 and 8,
    // about 300 ms in all instead of 4000 one by one.
    const int asks = 2 * UnixSocketService::MAX_CONNECTIONS + 8;
    Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < asks; ++i)
        threads.emplace_back([&, i] {
            // The number i is captured by value, since the loop goes on changing it; each thread
            // thus has its own question and notices a reply meant for another.
            vorn::message q = question(unsigned(i));
            good += service->ask(q, 6000) == echo(q);
        });
    // All threads must end before good is read and before the locals they refer to go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, asks);
    // Three rounds of 100 ms side by side, not forty of them in a row.
    EXPECT_LT(msSince(start), 1500);
    EXPECT_LE(fake.mostAtOnce(), UnixSocketService::MAX_CONNECTIONS);
    // Idle connections are used again.
    int before = fake.connections();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(service->ask(question(1), 6000).empty());
    // Five asks in a row after the rush open no new connection.
    EXPECT_EQ(fake.connections(), before);
}

TEST(UnixSocketService, FailureIsAnEmptyReplyWithinTheTimeout) {
    struct Case {
        const char* name;
        FakeStatsSocket::Mode mode;
        // The slow case does answer, but after 2000 ms, well past the 300 ms allowed.
        int delayMs;
    } cases[] = {
        {"hang", FakeStatsSocket::Mode::Hang, 0},        {"slow", FakeStatsSocket::Mode::Answer, 2000},
        {"close", FakeStatsSocket::Mode::CloseEarly, 0}, {"garbage", FakeStatsSocket::Mode::Garbage, 0},
        {"huge", FakeStatsSocket::Mode::HugeLength, 0},
    };
    for (const Case& c : cases) {
        FakeStatsSocket fake(socketPath(c.name), echo);
        fake.setMode(c.mode);
        fake.setDelayMs(c.delayMs);
        std::string error;
        auto service = UnixSocketService::create(fake.path(), error);
        ASSERT_TRUE(service);
        Clock::time_point start = Clock::now();
        vorn::message reply;
        // exchange tells failure by its result and a text, ask by the empty message alone; both
        // are tried against each kind of bad service.
        EXPECT_FALSE(service->exchange(question(9), 300, reply, error)) << c.name;
        EXPECT_TRUE(reply.empty()) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(service->ask(question(9), 300).empty()) << c.name;
        // Two questions of 300 ms each plus 400 ms of slack: 1000 ms, still half of what the slow
        // service takes.
        EXPECT_LT(msSince(start), 300 + 300 + 400) << c.name << ": the time-out did not bound the question";
    }
}

TEST(UnixSocketService, NoServiceIsAnEmptyReplyAtOnce) {
    std::string error;
    auto service = UnixSocketService::create(socketPath("absent"), error);
    // Creating the client does not need a service at the path; its absence shows at the first
    // question.
    ASSERT_TRUE(service);
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(service->ask(question(9), 6000).empty());
    EXPECT_LT(msSince(start), 1000);
    // A Unix socket address has room for roughly a hundred bytes of path, so 200 are refused at
    // creation, as is an empty path.
    EXPECT_FALSE(UnixSocketService::create(std::string(200, 'p'), error));
    EXPECT_FALSE(UnixSocketService::create("", error));
}

TEST(UnixSocketService, AnswersAgainWhenTheServiceComesBack) {
    std::string path = socketPath("restart"), error;
    auto service = UnixSocketService::create(path, error);
    ASSERT_TRUE(service);
    // A failed first question must not spoil the client, which is used again below without being
    // recreated.
    EXPECT_TRUE(service->ask(question(1), 500).empty());
    {
        FakeStatsSocket fake(path, echo);
        EXPECT_EQ(service->ask(question(1), 500), echo(question(1)));
    }
    // Restarted: the connection kept from before is dead, the question is
    // still answered.
    FakeStatsSocket again(path, echo);
    EXPECT_EQ(service->ask(question(2), 500), echo(question(2)));
    // The new socket counts from zero: the attempt over the dead connection did not make the
    // question arrive twice.
    EXPECT_EQ(again.questions(), 1);
}

TEST(HostContext, LogsEveryQuestionAndAsksTheService) {
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(parseFixture(R"({"replies": [{"when": {"u32 0xFF0007": 9}, "reply": {"string 0xC": "R1"}}]})", "f",
                             fixture, error));
    FixtureService service(fixture);
    std::string logPath = "/tmp/sgtest-" + std::to_string(getpid()) + "-requests.jsonl";
    {
        // The log lives in this inner block so that it is closed before the file is read back.
        auto log = RequestLog::open(logPath, error);
        ASSERT_TRUE(log) << error;
        HostContext ctx(service, log.get());
        EXPECT_EQ(ctx.request(question(9), 6000).get(vorn::string_id(0xC), ""), "R1");
        // No fixture reply matches command 8; the question must be logged all the same.
        EXPECT_TRUE(ctx.request(question(8), 100).empty());
    }
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    ASSERT_TRUE(f);
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    // Removed before the comparison, so a failing one leaves no file behind.
    unlink(logPath.c_str());
    EXPECT_EQ(std::string(buf, n), requestLogLine(question(9), 6000) + "\n" + requestLogLine(question(8), 100) + "\n");
}

// A service that takes the whole time-out of every question, as one that
// accepts and never answers does.
class StallingService : public StatsService {
public:
    vorn::message ask(const vorn::message&, unsigned int timeoutMs) override {
        timeouts.push_back(timeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return vorn::message();
    }
    std::vector<unsigned int> timeouts;
};

TEST(HostContext, AStalledServiceHoldsARequestForOneTimeOutNotOneAQuestion) {
    StallingService service;
    HostContext ctx(service, nullptr, 300);
    // The first question wants 6000 ms, gets the 300 of the budget and uses them up; the other
    // four return empty without reaching the service.
    Clock::time_point start = Clock::now();
    // A main page asks five questions one after another.
    for (unsigned int command : {0xFE000Du, 1u, 4u, 7u, 14u}) EXPECT_TRUE(ctx.request(question(command), 6000).empty());
    long long ms = msSince(start);
    // Slightly under 300 to allow for rounding to whole milliseconds.
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 2000);
    // The count is the decisive check: five stalls of 300 ms would take 1500 ms and still pass the
    // limit above.
    ASSERT_EQ(service.timeouts.size(), 1u) << "questions asked after the request's time was up";
    EXPECT_LE(service.timeouts[0], 300u);
    // A question's own time-out still bounds it when it is the shorter.
    StallingService quick;
    HostContext other(quick, nullptr, 6000);
    other.request(question(9), 50);
    other.request(question(9), 60);
    // Both lie far below what is left of 6000 ms, so they reach the service unchanged.
    EXPECT_EQ(quick.timeouts, (std::vector<unsigned int>{50, 60}));
}

// The server's monitor adds workers for questions that wait on another
// process; an in-process service's questions are not noted, or a loaded CPU
// makes the pool grow for handlers that only wait for a preempted lock. The
// worker hands its slot to the request; the WebHost knows what its service
// is.
class NotingService : public StatsService {
public:
    explicit NotingService(const ServiceWait& slot) : slot_(slot) {}
    vorn::message ask(const vorn::message&, unsigned int) override {
        // Read in the middle of the question, the moment at which a wait has to be visible to an
        // observer of the slot.
        sinceDuringAsk = slot_.sinceMs.load();
        return vorn::message();
    }
    // Differs from 0, which means that the question was asked but no wait was noted.
    long long sinceDuringAsk = -1;

private:
    const ServiceWait& slot_;
};

class TwoQuestionServlet : public Servlet {
public:
    void doGet(Context& ctx, const Request&, Response&) override {
        ctx.request(question(1), 1000);
        ctx.request(question(4), 1000);
    }
};

TEST(HostContext, NotesWaitsOnlyForAServiceThatWaitsOnAPeer) {
    for (bool peer : {true, false}) {
        SCOPED_TRACE(peer ? "behind a socket" : "in-process");
        ServiceWait slot;
        NotingService service(slot);
        TwoQuestionServlet servlet;
        WebHost host(servlet, service, nullptr, nullptr, peer);
        HttpRequest request;
        request.method = "GET";
        request.target = "/graphs/cpu/";
        EXPECT_EQ(host.handle(request, Login(), &slot).status, 200);
        // A positive start time is expected exactly when the host was told that its service waits
        // on a peer.
        EXPECT_EQ(service.sinceDuringAsk > 0, peer);
        // The mark is gone once the request is done; otherwise a finished request would look like
        // one still waiting.
        EXPECT_EQ(slot.sinceMs.load(), 0);
        EXPECT_EQ(slot.replies.load(), peer ? 2u : 0u);
    }
    // A context without a slot notes nothing, and one with a slot notes
    // whatever the service.
    ServiceWait slot;
    NotingService service(slot);
    // This context is not given the slot, so the service, which watches it, sees 0.
    HostContext(service, nullptr).request(question(1), 1000);
    EXPECT_EQ(service.sinceDuringAsk, 0);
    HostContext(service, nullptr, HostContext::REQUEST_BUDGET_MS, &slot).request(question(1), 1000);
    EXPECT_GT(service.sinceDuringAsk, 0);
    EXPECT_EQ(slot.replies.load(), 1u);
}

}  // namespace
