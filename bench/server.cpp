// The web host's side of a request: WebHost::handle on the example router's
// replies (the fixture service, as `serve --replies` runs; an image from
// the memo, and revalidated to a 304), the request
// parser, and a whole keep-alive round trip through the HTTP server on
// loopback with a servlet that answers at once (the server's own cost per
// request: the syscalls, the parse, the answer's head).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture/fixture.h"
#include "host/looper.h"
#include "server/http_request.h"
#include "server/http_server.h"
#include "server/services.h"
#include "server/users.h"
#include "server/web_host.h"
#include "servlet/myservlet.h"

using namespace webhost;

namespace {

const Fixture& router() {
    static Fixture f = [] {
        Fixture fx;
        std::string error;
        if (!loadFixture(STATGRAPH_BENCH_DATA "/router.json", fx, error)) {
            fprintf(stderr, "bench_server: %s\n", error.c_str());
            abort();
        }
        vorn::getLooper()->setFixedTime(fx.now);
        return fx;
    }();
    return f;
}

struct Host {
    MyServlet servlet;
    FixtureService service{router()};
    WebHost host{servlet, service, nullptr, nullptr};
};

Host& host() {
    static Host h;
    return h;
}

void handle(benchmark::State& state, const char* target) {
    HttpRequest request;
    request.method = "GET";
    request.target = target;
    request.headerBytes = 120;
    request.headerLines = 5;
    size_t bytes = 0;
    host();  // the fixture loaded before the clock runs
    for (auto _ : state) {
        HttpAnswer a = host().host.handle(request);
        bytes = a.body.size();
        benchmark::DoNotOptimize(a);
    }
    state.counters["bytes"] = double(bytes);
}

void BM_HandlePage(benchmark::State& state) { handle(state, "/graphs/iface/ether1/"); }
BENCHMARK(BM_HandlePage);

void BM_HandleMainPage(benchmark::State& state) { handle(state, "/graphs/"); }
BENCHMARK(BM_HandleMainPage);

// The fixture's reply and clock are fixed: after the first, every image
// comes from the memo.
void BM_HandleImage(benchmark::State& state) { handle(state, "/graphs/iface/ether1/daily.gif"); }
BENCHMARK(BM_HandleImage);

// The same with the client's copy named in If-None-Match: a 304.
void BM_HandleImageRevalidated(benchmark::State& state) {
    HttpRequest request;
    request.method = "GET";
    request.target = "/graphs/iface/ether1/daily.gif";
    const HttpAnswer first = host().host.handle(request);
    for (const auto& h : first.headers)
        if (h.first == "ETag") request.ifNoneMatch = h.second;
    request.hasIfNoneMatch = true;
    int status = 0;
    for (auto _ : state) {
        HttpAnswer a = host().host.handle(request);
        status = a.status;
        benchmark::DoNotOptimize(a);
    }
    if (status != 304) state.SkipWithError("the image was not answered with 304");
}
BENCHMARK(BM_HandleImageRevalidated);

void BM_HandleNotFound(benchmark::State& state) { handle(state, "/nothing"); }
BENCHMARK(BM_HandleNotFound);

// ---- A logged-in page: the first request of a login pays the password
// hash, the ones after it within a minute find it in the cache. Both run
// the same page through WebHost::handle; only the login differs.

UserTable& benchUsers() {
    static UserTable* users = [] {
        auto* u = new UserTable;
        std::string hash, error;
        if (!hashPassword("bench password", hash, error) || !u->parse("bench:" + hash + ":1\n", "bench", error)) {
            fprintf(stderr, "bench_server: %s\n", error.c_str());
            abort();
        }
        return u;
    }();
    return *users;
}

struct LoginHost {
    MyServlet servlet;
    FixtureService service{router()};
    WebHost host{servlet, service, nullptr, &benchUsers()};
};

LoginHost& loginHost() {
    static LoginHost h;
    return h;
}

// "bench:bench password"
const char BENCH_BASIC[] = "Basic YmVuY2g6YmVuY2ggcGFzc3dvcmQ=";

HttpRequest loggedIn(const std::string& authorization) {
    HttpRequest request;
    request.method = "GET";
    request.target = "/graphs/iface/ether1/";
    request.headerBytes = 160;
    request.headerLines = 6;
    request.hasAuthorization = true;
    request.authorization = authorization;
    return request;
}

void BM_LoggedInPageFirst(benchmark::State& state) {
    loginHost();
    size_t spelling = 0;
    for (auto _ : state) {
        // A spelling of the same login that the cache has not seen (the
        // trailing blanks are not part of the credentials).
        HttpAnswer a = loginHost().host.handle(loggedIn(BENCH_BASIC + std::string(++spelling, ' ')));
        if (a.status != 200) state.SkipWithError("the login was refused");
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_LoggedInPageFirst)->Unit(benchmark::kMillisecond);

void BM_LoggedInPageRepeated(benchmark::State& state) {
    const HttpRequest request = loggedIn(BENCH_BASIC);
    loginHost().host.handle(request);  // the first one, before the clock runs
    for (auto _ : state) {
        HttpAnswer a = loginHost().host.handle(request);
        if (a.status != 200) state.SkipWithError("the login was refused");
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_LoggedInPageRepeated);

// What wrk sends.
const char WRK_REQUEST[] = "GET /graphs/iface/ether1/ HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";

void BM_ParseRequestHead(benchmark::State& state) {
    const std::string bytes = WRK_REQUEST;
    for (auto _ : state) {
        HeadScanner scanner;
        scanner.scan(bytes.data(), bytes.size());
        RequestHead head;
        benchmark::DoNotOptimize(parseRequestHead(bytes.data(), scanner.headEnd(), head));
    }
}
BENCHMARK(BM_ParseRequestHead);

// Answers every request with a short body at once.
class TinyServlet : public Servlet {
public:
    void doGet(Context&, const Request&, Response& response) override {
        response.addHeader("Content-Type", "text/html", false);
        response.getBufferedOutput(true) << "<p>ok</p>\n";
    }
};

void BM_RoundTripKeepAlive(benchmark::State& state) {
    static TinyServlet servlet;
    static FixtureService service{router()};
    static WebHost tiny(servlet, service, nullptr, nullptr);
    ListenAddress address;
    std::string error;
    parseListenAddress("127.0.0.1:0", address, error);
    std::unique_ptr<HttpServer> server = HttpServer::start(address, ServerLimits(), tiny, false, error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    const std::string request = "GET /graphs/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    char buffer[4096];
    // A connection that fails fails the benchmark: a short loop that ended
    // on a broken connection must not pass for a fast one.
    for (auto _ : state) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            state.SkipWithError("send failed");
            break;
        }
        // The answer is one small segment: read until its body's end.
        std::string got;
        bool whole = false;
        while (!whole) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
            whole = got.find("<p>ok</p>\n") != std::string::npos;
        }
        if (!whole) {
            state.SkipWithError(got.empty() ? "no answer: the connection closed or failed"
                                            : "the connection ended inside an answer");
            break;
        }
    }
    close(fd);
}
BENCHMARK(BM_RoundTripKeepAlive)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
