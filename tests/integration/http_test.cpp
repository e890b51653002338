// statgraph serve over real HTTP on 127.0.0.1, a port the system assigns:
// each test starts the server as a user would (a child process) and talks
// to it through a socket.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture/fixture.h"
#include "http_client.h"
#include "serve_process.h"
#include "tests/support/fake_stats_socket.h"
#include "tests/support/gif_decode.h"
#include "tests/support/one_cpu.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The arrow before the router's name is escaped along with the name, the one before "Graphing" is
// raw. Comparing the whole title checks both, and that "<lab>" does not reach the page as a tag.
const char TITLE_MAIN[] = "<title>Zentarix Router  -&gt; R1 &lt;lab&gt; -> Graphing</title>";
const char TITLE_IFACE[] = "<title>Zentarix Router  -&gt; R1 &lt;lab&gt; -> Interface Traffic Graphing</title>";
// What the plug-in answers for source pages until the page writers are in.

long long msSince(Clock::time_point start) {
    // Measured on the steady clock, so setting the system time during a test does not disturb the
    // limits.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The questions that reached the statistics service, from --log-requests.
struct Question {
    unsigned int command = 0;
    // Not 0, because 0 is what the tests expect without a login: a question that lacks the field
    // must not pass for one that carries 0.
    unsigned int requester = 0xFFFFFFFF;
    std::string paramsName, dataName;
    unsigned int period = 0;
};

// Reads the log afresh on each call, one JSON object per line, and returns the questions in the
// order they were logged. A log that does not exist or is empty gives an empty list, which tests
// use to show that nothing was asked.
std::vector<Question> questions(const std::string& logPath) {
    std::vector<Question> out;
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) {
        Json j = Json::parse(line);
        Question q;
        // Each field is a pair of key and value, the key made of type and number: ["u32 0xFF0007",
        // 6] sets command to 6. Keys not listed here are passed over, and members without a field
        // keep their defaults.
        for (const Json& f : j["fields"]) {
            std::string key = f[0];
            if (key == "u32 0xFF0007") q.command = f[1];
            if (key == "u32 0x6F") q.requester = f[1];
            if (key == "string 0xBBA") q.paramsName = f[1];
            if (key == "string 0xD4") q.dataName = f[1];
            if (key == "u32 0xD5") q.period = f[1];
        }
        out.push_back(q);
    }
    return out;
}

// A server on the example router's replies, with a request log.
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
        // running server and a valid port.
        ASSERT_TRUE(server.start({"--replies", testdata("fixtures/router.json"), "--log-requests", logPath()}, error))
            << error;
        port = server.port();
    }
    std::string logPath() const { return server.path("requests.jsonl"); }
    std::vector<Question> asked() const { return questions(logPath()); }

    ServeProcess server;
    unsigned int port = 0;
};

// For answers to GET only: a HEAD answer has an empty body but a Content-Length that need not be
// 0. A missing length fails too, as "<absent>" equals no number.
void expectHostHeaders(const HttpResponse& r, const std::string& what) {
    EXPECT_EQ(r.header("Cache-Control"), "no-cache") << what;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << what;
}

TEST_F(ServeTest, MainPage) {
    HttpResponse r = httpRequest(port, "GET", "/graphs/");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    expectHostHeaders(r, "main page");
    EXPECT_NE(r.body.find(TITLE_MAIN), std::string::npos) << r.body;
    // The interface is called "a/b". Its link must encode the slash, or the name would split into
    // two path segments, while the text shows it as it is.
    EXPECT_NE(r.body.find("<a href='iface/a%2Fb/'>a/b</a>"), std::string::npos) << r.body;
    // One access-log line, with the request line, status and size.
    EXPECT_TRUE(server.waitForErr("\"GET /graphs/ HTTP/1.1\" 200 " + std::to_string(r.body.size()) + " "))
        << server.err();
    std::vector<Question> q = asked();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q[0].command, 0xFE000Du) << "the identity question comes first";
}

TEST_F(ServeTest, SourcePage) {
    HttpResponse r = httpRequest(port, "GET", "/graphs/iface/ether1/");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    expectHostHeaders(r, "interface page");
    bool askedParams = false;
    // The page may ask other things as well, so one matching question anywhere in the log is
    // enough. Requester 0 is what a server without logins passes on.
    for (const Question& q : asked()) askedParams |= q.command == 6 && q.paramsName == "ether1" && q.requester == 0;
    EXPECT_TRUE(askedParams) << "the interface page's question did not reach the service";
    EXPECT_NE(r.body.find(TITLE_IFACE), std::string::npos) << r.body.substr(0, 600);
    EXPECT_NE(r.body.find("<img src='daily.gif'"), std::string::npos);
}

TEST_F(ServeTest, Image) {
    HttpResponse r = httpRequest(port, "GET", "/graphs/iface/ether1/daily.gif");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/gif");
    expectHostHeaders(r, "image");
    bool askedData = false;
    // The file name in the URL picks the period: daily.gif has to arrive as period 1, with the
    // interface's name in the data question.
    for (const Question& q : asked()) askedData |= q.command == 5 && q.dataName == "ether1" && q.period == 1;
    EXPECT_TRUE(askedData);
    DecodedGif gif = decodeGif(r.body);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.width, 500);
    EXPECT_EQ(gif.height, 170);
}

TEST_F(ServeTest, RedirectsCarryLocationAndNoBody) {
    struct Case {
        const char* target;
        const char* location;
    } cases[] = {
        {"/export", "/export/"},
        {"/graphs", "/graphs/"},
        {"/graphs/cpu", "/graphs/cpu/"},
        {"/graphs/cpu?from=bookmark", "/graphs/cpu/"},
        {"/graphs/iface/ether1", "/graphs/iface/ether1/"},
        // The plug-in sees the path as received: the encoding stays.
        {"/graphs/iface/a%2Fb", "/graphs/iface/a%2Fb/"},
    };
    for (const Case& c : cases) {
        HttpResponse r = httpRequest(port, "GET", c.target);
        ASSERT_TRUE(r.ok) << c.target << ": " << r.error;
        EXPECT_EQ(r.status, 303) << c.target;
        EXPECT_EQ(r.header("Location"), c.location) << c.target;
        EXPECT_EQ(r.header("Content-Length"), "0") << c.target;
        EXPECT_EQ(r.body, "") << c.target;
        EXPECT_EQ(r.count("Content-Type"), 0) << c.target;
    }
}

TEST_F(ServeTest, EncodedSlashReachesThePluginUndecoded) {
    // Decoded before splitting, "a%2Fdaily.gif" would make this the daily
    // image of "a"; split first, it is the page of "a/daily.gif".
    HttpResponse r = httpRequest(port, "GET", "/graphs/iface/a%2Fdaily.gif/");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    // Decoded twice, "%252F" would come out as "/".
    ASSERT_TRUE(httpRequest(port, "GET", "/graphs/iface/x%252Fy/").ok);
    std::vector<std::string> params;
    for (const Question& q : asked()) {
        // Command 5 is the question behind an image, command 6 the one behind an interface page.
        EXPECT_NE(q.command, 5u) << "an image was asked for";
        if (q.command == 6) params.push_back(q.paramsName);
    }
    // Exactly one decoding for each name: "a%2Fdaily.gif" becomes "a/daily.gif", and "x%252Fy"
    // becomes "x%2Fy", whose remaining "%2F" is part of the name.
    EXPECT_EQ(params, (std::vector<std::string>{"a/daily.gif", "x%2Fy"}));
}

TEST_F(ServeTest, HeadIsGetWithoutBody) {
    // One target for each kind of answer: main page, interface page, image, redirect and the
    // host's own 404.
    for (const char* target :
         {"/graphs/", "/graphs/iface/ether1/", "/graphs/iface/ether1/weekly.gif", "/graphs/cpu", "/nothing-here"}) {
        HttpResponse get = httpRequest(port, "GET", target);
        ASSERT_TRUE(get.ok) << target << ": " << get.error;
        // Read as a GET would be: any body bytes after the header would show
        // up as "bytes after the response" once the server closes.
        std::string request = std::string("HEAD ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        HttpResponse head = httpRaw(port, request, true);
        ASSERT_TRUE(head.ok) << target << ": " << head.error;
        // The check for stray bytes counts only if the stream really ended. Without this, a server
        // that kept the connection open would merely run into the time-out.
        EXPECT_TRUE(head.closed) << target;
        EXPECT_EQ(head.status, get.status) << target;
        // The length comes from the GET before, since the HEAD answer has no body of its own to
        // measure.
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << target;
        for (const char* name : {"Content-Type", "Location", "Cache-Control", "X-Content-Type-Options"})
            EXPECT_EQ(head.header(name), get.header(name)) << target << " " << name;
    }
}

TEST_F(ServeTest, OtherPathsGetTheHostsNotFoundPage) {
    // Near misses among them: "/graphsx/" shares the prefix, "/graph" is one letter short and
    // "/GRAPHS/" differs only in case.
    for (const char* target : {"/nothing-here", "/graphsx/", "/favicon.ico", "/graph", "/GRAPHS/"}) {
        HttpResponse r = httpRequest(port, "GET", target);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_NE(r.body.find("<title>Not Found</title>"), std::string::npos) << target;
        expectHostHeaders(r, target);
    }
    EXPECT_TRUE(asked().empty()) << "the plug-in was asked about a path that is not its";
}

TEST_F(ServeTest, OtherMethodsGet405WithAllow) {
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        HttpResponse r = httpRequest(port, method, "/graphs/");
        ASSERT_TRUE(r.ok) << method << ": " << r.error;
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Allow"), "GET, HEAD") << method;
    }
    // A request body is not read, and the server goes on.
    HttpResponse r =
        httpRaw(port, "POST /graphs/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'));
    // The request promises 100000 bytes and sends 1000. A server that waited for the rest would
    // leave status at 0 when the client's time-out ends the read.
    EXPECT_EQ(r.status, 405) << r.error;
    EXPECT_EQ(httpRequest(port, "GET", "/graphs/").status, 200);
    EXPECT_TRUE(asked().size() > 0);
}

TEST_F(ServeTest, OversizedRequestLineAndHeadersGet414And431) {
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"long target", "GET /graphs/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"huge target", "GET /graphs/" + std::string(300000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"long header", "GET /graphs/ HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17000, 'b') + "\r\n\r\n", 431},
        {"huge header", "GET /graphs/ HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(300000, 'b') + "\r\n\r\n", 431},
        {"many headers", "GET /graphs/ HTTP/1.1\r\nHost: x\r\n", 431},
    };
    // Completes the last case, whose request was left without its closing blank line. 150 short
    // headers come to about 1.4 KB, far below the limit on header bytes, so it has to be their
    // number that is refused.
    for (int i = 0; i < 150; ++i) cases[4].request += "X-" + std::to_string(i) + ": 1\r\n";
    cases[4].request += "\r\n";
    for (const Case& c : cases) {
        HttpResponse r = httpRaw(port, c.request);
        // status is set as soon as the status line has been read, so an answer still counts if
        // something goes wrong after it, such as the connection breaking off while the client's
        // oversized request is only partly read.
        ASSERT_TRUE(r.ok || r.status) << c.what << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
    HttpResponse after = httpRequest(port, "GET", "/graphs/");
    EXPECT_EQ(after.status, 200) << after.error;
    // A request right at both limits is still a normal request (it fits the
    // library's memory per connection); one byte more is refused. Header
    // bytes count name, value and 4 per line: Host and Connection, which
    // httpRequest adds, take 36.
    const std::string atTarget = "/graphs/cpu/" + std::string(8192 - 12, 'c');
    // Host takes 4 + 9 + 4 = 17 and Connection 10 + 5 + 4 = 19, together the 36. X-Big costs 5 + 4
    // = 9 besides its value, so a value of 16339 bytes brings the sum to exactly 16384.
    const HeaderList atHeaders = {{"X-Big", std::string(16384 - 36 - 9, 'b')}};
    HttpResponse at = httpRequest(port, "GET", atTarget, atHeaders);
    EXPECT_EQ(at.status, 200) << at.error;
    // The host's own limits answer there, not the library's memory cap.
    HttpResponse longer = httpRequest(port, "GET", atTarget + "c", atHeaders);
    // The same headers passed just before, so only the 8193rd character of the target can be the
    // cause.
    EXPECT_EQ(longer.status, 414);
    EXPECT_NE(longer.body.find("<title>URI Too Long</title>"), std::string::npos) << longer.body;
    // Now the target stays at its limit and the headers grow to 16385 bytes, which separates the
    // two checks.
    HttpResponse larger = httpRequest(port, "GET", atTarget, {{"X-Big", atHeaders[0].second + "b"}});
    EXPECT_EQ(larger.status, 431);
    EXPECT_NE(larger.body.find("<title>Request Header Fields Too Large</title>"), std::string::npos) << larger.body;
}

// A single connection carries all the requests, so each answer must end exactly where its header
// says. read() keeps surplus bytes in its buffer, where they would spoil the next status line.
TEST_F(ServeTest, KeepsTheConnectionForTheNextRequest) {
    HttpConnection c(port);
    ASSERT_TRUE(c.connected());
    for (const char* target : {"/graphs/", "/graphs/iface/ether1/daily.gif", "/graphs/cpu", "/nothing"}) {
        HttpResponse r = c.request("GET", target);
        ASSERT_TRUE(r.ok) << target << ": " << r.error;
        EXPECT_NE(r.header("Connection"), "close") << target;
    }
    HttpResponse head = c.request("HEAD", "/graphs/");
    ASSERT_TRUE(head.ok) << head.error;
    // If body bytes had followed the HEAD answer, they would be read as this answer's status line
    // and status would stay 0.
    EXPECT_EQ(c.request("GET", "/graphs").status, 303) << "a HEAD answer left bytes behind";
}

TEST(ServeLogin, Asks401ThenPassesTheUsersRequesterId) {
    std::string line, err;
    // The printed line goes into the users file as it is, giving alice the requester id 42. The
    // newline after the password is not part of it: the login below succeeds without one.
    ASSERT_EQ(runStatgraphWithInput({"passwd", "alice", "42"}, "open sesame\n", line, err), 0) << err;
    ServeProcess server;
    // The comment line in front also checks that the server skips such lines in a users file.
    writeFile(server.path("users"), "# who may look\n" + line);
    std::string error;
    ASSERT_TRUE(server.start({"--replies", testdata("fixtures/router.json"), "--users", server.path("users"),
                              "--log-requests", server.path("requests.jsonl")},
                             error))
        << error;

    HttpResponse anonymous = httpRequest(server.port(), "GET", "/graphs/");
    EXPECT_EQ(anonymous.status, 401) << anonymous.error;
    EXPECT_EQ(anonymous.header("WWW-Authenticate"), "Basic realm=\"statgraph\", charset=\"UTF-8\"");
    // "open" is the beginning of the right password, so a comparison that stopped early would let
    // it in. The next attempt has the right password under an unknown name.
    HttpResponse wrong =
        httpRequest(server.port(), "GET", "/graphs/", {{"Authorization", basicAuthorization("alice", "open")}});
    EXPECT_EQ(wrong.status, 401);
    HttpResponse stranger =
        httpRequest(server.port(), "GET", "/graphs/", {{"Authorization", basicAuthorization("bob", "open sesame")}});
    EXPECT_EQ(stranger.status, 401);
    EXPECT_TRUE(questions(server.path("requests.jsonl")).empty()) << "the plug-in ran without a login";

    HttpResponse ok =
        httpRequest(server.port(), "GET", "/graphs/", {{"Authorization", basicAuthorization("alice", "open sesame")}});
    ASSERT_EQ(ok.status, 200) << ok.error;
    EXPECT_NE(ok.body.find(TITLE_MAIN), std::string::npos);
    std::vector<Question> q = questions(server.path("requests.jsonl"));
    // At least two, or the loop below would check nothing. It starts at 1 because the first is the
    // identity question, which is not held to the user's id.
    ASSERT_GE(q.size(), 2u);
    for (size_t i = 1; i < q.size(); ++i) EXPECT_EQ(q[i].requester, 42u) << "question " << i;

    // Wait for the access-log line of the successful login before searching the log; otherwise the
    // checks below could run on a log that does not hold it yet.
    EXPECT_TRUE(server.waitForErr(" - alice [")) << server.err();
    std::string log = server.err();
    EXPECT_EQ(log.find("open sesame"), std::string::npos) << log;
    // The credentials must not show up in their encoded form either, as Base64 is trivially
    // reversed. substr(6) cuts off "Basic " to search for the encoded part alone.
    EXPECT_EQ(log.find(basicAuthorization("alice", "open sesame").substr(6)), std::string::npos) << log;
    EXPECT_EQ(log.find(basicAuthorization("alice", "open").substr(6)), std::string::npos) << log;
}

// The password hashes the server made so far, from its /metrics.
long long loginHashes(unsigned int port, const HeaderList& login) {
    HttpResponse r = httpRequest(port, "GET", "/metrics", login);
    const std::string name = "\nstatgraph_login_hashes_total ";
    const size_t at = r.body.find(name);
    if (r.status != 200 || at == std::string::npos) return -1;
    return std::stoll(r.body.substr(at + name.size()));
}

// A server checking logins against a users file with alice's line.
struct LoginServer {
    ServeProcess server;
    bool start(std::string& error) {
        std::string line;
        if (runStatgraphWithInput({"passwd", "alice", "42"}, "open sesame\n", line, error) != 0) return false;
        writeFile(server.path("users"), line);
        return server.start(
            {"--replies", testdata("fixtures/router.json"), "--users", server.path("users"), "--no-access-log"}, error);
    }
};

// A browser opening a page sends its images at once, on as many
// connections, with the same credentials it has just been given: one hash
// checks them all, and none is turned away for the address's share of
// the queue.
TEST(ServeLogin, ABrowsersParallelRequestsWithNewCredentialsShareOneHash) {
    LoginServer s;
    std::string error;
    ASSERT_TRUE(s.start(error)) << error;
    const unsigned int port = s.server.port();
    const HeaderList login{{"Authorization", basicAuthorization("alice", "open sesame")}};
    const int N = 12;
    std::vector<std::unique_ptr<HttpConnection>> connections;
    for (int i = 0; i < N; ++i) {
        connections.push_back(std::make_unique<HttpConnection>(port));
        ASSERT_TRUE(connections.back()->connected());
    }
    const std::string request =
        "GET /graphs/iface/ether1/daily.gif HTTP/1.1\r\nHost: x\r\nAuthorization: " + login[0].second + "\r\n\r\n";
    // Every request is sent before any answer is read.
    for (auto& c : connections) ASSERT_TRUE(c->send(request));
    for (int i = 0; i < N; ++i) {
        HttpResponse r = connections[size_t(i)]->read();
        EXPECT_EQ(r.status, 200) << "request " << i << ": " << r.error << r.body;
    }
    // The scrape's own login is remembered: no hash of its own.
    EXPECT_EQ(loginHashes(port, login), 1);
}

// A guesser's failures slow its address down up to the documented longest
// wait (8 s); a guess whose client gave up is dropped unchecked, so the
// address's next login waits no more than that and one hash.
TEST(ServeLogin, AGuessWhoseClientLeftIsNeverHashed) {
    LoginServer s;
    std::string error;
    ASSERT_TRUE(s.start(error)) << error;
    const unsigned int port = s.server.port();
    const HeaderList wrong{{"Authorization", basicAuthorization("alice", "guess")}};
    const HeaderList right{{"Authorization", basicAuthorization("alice", "open sesame")}};
    // Seven failures, one after another (the last ones wait 1 s and 2 s).
    for (int i = 0; i < 7; ++i) ASSERT_EQ(httpRequest(port, "GET", "/graphs/", wrong).status, 401) << i;
    {
        // The eighth waits 4 s: its client gives up after 1 s.
        HttpConnection gaveUp(port, 1000);
        ASSERT_TRUE(gaveUp.send("GET /graphs/ HTTP/1.1\r\nHost: x\r\nAuthorization: " + wrong[0].second + "\r\n\r\n"));
        EXPECT_FALSE(gaveUp.read().ok) << "answered before its delay";
    }
    const Clock::time_point start = Clock::now();
    HttpResponse ok = httpRequest(port, "GET", "/graphs/", right);
    const long long took = msSince(start);
    EXPECT_EQ(ok.status, 200) << ok.error;
    // The longest wait, and a second for the hash (a generous bound: with
    // the eighth guess hashed, it is the 3 s left of its wait and 8 s more).
    EXPECT_LT(took, 8000 + 1000);
    RecordProperty("login_ms", int(took));
    EXPECT_EQ(loginHashes(port, right), 8) << "seven guesses and the login";
}

// serve tells the front door which service is behind it.
TEST(ServeFrontDoor, SaysWhichServiceIsBehind) {
    ServeProcess server;
    const std::string socketPath = server.path("nobody.sock");
    struct Case {
        std::vector<std::string> args;
        const char* kind;
        std::string where;
        bool answering;
    } cases[] = {
        {{"--replies", testdata("fixtures/router.json")}, "fixture", testdata("fixtures/router.json"), true},
        {{"--service", "unix:" + socketPath}, "socket", socketPath, false},
        {{"--demo", "--state", server.path("state")}, "embedded", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ServeProcess one;
        std::string error;
        ASSERT_TRUE(one.start(c.args, error)) << error;
        HttpResponse r = httpRequest(one.port(), "GET", "/status.json");
        ASSERT_EQ(r.status, 200) << r.error;
        const Json j = Json::parse(r.body);
        EXPECT_EQ(j["service"]["kind"], c.kind);
        EXPECT_EQ(j["service"]["where"], c.where.empty() ? Json() : Json(c.where));
        EXPECT_EQ(j["service"]["answering"], c.answering);
        if (!c.answering) {
            EXPECT_NE(j["service"]["problem"].get<std::string>().find("cannot connect to " + socketPath),
                      std::string::npos)
                << r.body;
        }
        HttpResponse page = httpRequest(one.port(), "GET", "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<a href=\"/graphs/\">Graphs</a>"), std::string::npos);
    }
}

// The libraries a web host maps only for what it was asked to do: libcurl
// (and the TLS and directory libraries it pulls in) only when it asks
// Prometheus, libcrypto only when it checks logins. Each is some MiB of a
// router's memory.
TEST(ServeLibraries, LoadedOnlyForTheOptionsThatUseThem) {
    std::string line, err;
    ASSERT_EQ(runStatgraphWithInput({"passwd", "alice", "42"}, "open sesame\n", line, err), 0) << err;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool curl, crypto;
    } cases[] = {
        {"the embedded service", {"--demo"}, false, false},
        {"a reply fixture", {"--replies", testdata("fixtures/router.json")}, false, false},
        {"logins", {"--replies", testdata("fixtures/router.json"), "--users", "USERS"}, false, true},
        // Port 1 of loopback: nothing answers, the host starts all the same.
        // libcurl's TLS brings libcrypto along.
        {"Prometheus", {"--service", "prometheus:http://127.0.0.1:1"}, true, true},
    };
    // Not const: "USERS" is replaced by the real path, which is known only once this round's
    // ServeProcess has its directory.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServeProcess server;
        writeFile(server.path("users"), line);
        for (std::string& a : c.args)
            if (a == "USERS") a = server.path("users");
        std::string error;
        ASSERT_TRUE(server.start(c.args, error)) << error;
        // One request before looking at the mappings, so that a library loaded on first use is
        // counted as well. Only a complete answer is required, not status 200, since the
        // Prometheus case has nothing to show.
        HttpResponse page = httpRequest(server.port(), "GET", "/graphs/",
                                        {{"Authorization", basicAuthorization("alice", "open sesame")}});
        EXPECT_TRUE(page.ok) << page.error;
        // Lists the files mapped into the running process, so it has to be read before the server
        // stops. The slash in "/libcurl" ties the match to the start of a file name.
        const std::string maps = readFile("/proc/" + std::to_string(server.pid()) + "/maps");
        // An empty text would satisfy every case that expects a library to be absent.
        ASSERT_FALSE(maps.empty());
        EXPECT_EQ(maps.find("/libcurl") != std::string::npos, c.curl);
        EXPECT_EQ(maps.find("/libcrypto") != std::string::npos, c.crypto);
    }
}

TEST(ServeLogin, PasswdPrintsAUsersLine) {
    std::string out, err;
    // Covers two conversions: the id "0007" is printed as the number 7, and the input line ends in
    // CR LF. Spaces and a colon are allowed in the password, while a colon in the name is refused
    // below.
    ASSERT_EQ(runStatgraphWithInput({"passwd", "carol", "0007"}, "pw with spaces: and colon\r\n", out, err), 0) << err;
    ASSERT_EQ(out.back(), '\n');
    // "$y$" is the crypt prefix of yescrypt: the line holds a hash in place of the password.
    EXPECT_EQ(out.compare(0, 9, "carol:$y$"), 0) << out;
    EXPECT_EQ(out.substr(out.size() - 3), ":7\n") << out;
    EXPECT_EQ(out.find("pw with"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
    } bad[] = {
        {{"passwd", "a:b", "1"}, "pw\n", 1},
        {{"passwd", "", "1"}, "pw\n", 1},
        {{"passwd", "a", "4294967296"}, "pw\n", 1},
        {{"passwd", "a", "-1"}, "pw\n", 1},
        {{"passwd", "a", "1"}, "\n", 1},
        {{"passwd", "a", "1"}, "", 1},
        {{"passwd", "a"}, "pw\n", 2},
    };
    // Status 1 is for a name, id or password that is refused, 2 for a missing argument. 4294967296
    // is 2^32, one more than 32 bits hold. Nothing may be printed on failure, or output appended
    // to a users file would leave a broken line there.
    for (const Case& c : bad) {
        EXPECT_EQ(runStatgraphWithInput(c.args, c.input, out, err), c.status) << c.args.back();
        EXPECT_EQ(out, "") << c.args.back();
    }
}

TEST(ServeOptions, RefusesAnOpenAddressWithoutLogin) {
    std::string out, err;
    EXPECT_EQ(runStatgraphWithInput({"serve", "--listen", "0.0.0.0:0", "--replies", testdata("fixtures/router.json")},
                                    "", out, err),
              1);
    EXPECT_NE(err.find("--users"), std::string::npos) << err;
    EXPECT_NE(err.find("--allow-anonymous"), std::string::npos) << err;
}

TEST(ServeOptions, RefusesWhatCannotWork) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"serve", "--replies", "/nonexistent.json"}, 1, "/nonexistent.json"},
        {{"serve", "--plugin", "/nonexistent/libgraphs.so", "--replies", testdata("fixtures/router.json")},
         1,
         "/nonexistent/libgraphs.so"},
        {{"serve", "--users", "/nonexistent-users"}, 1, "/nonexistent-users"},
        {{"serve", "--replies", "x", "--service", "unix:/tmp/x"}, 2, "exclude"},
        {{"serve", "--service", "tcp:1.2.3.4"}, 2, "unix:PATH"},
        {{"serve", "--listen", "localhost:80"}, 2, "--listen"},
        {{"serve", "--max-connections", "0"}, 2, "--max-connections"},
        {{"serve", "--frobnicate"}, 2, "unknown option --frobnicate"},
    };
    // Status 1 stands for well-formed options whose file cannot be used, 2 for a command line that
    // is wrong in itself. "--replies x" together with --service gives 2 although no file x was
    // prepared: the conflict counts first.
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(runStatgraphWithInput(c.args, "", out, err), c.status) << c.args[1];
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

// With a statistics service on a Unix socket that takes its time.
class SocketServeTest : public ::testing::Test {
protected:
    // The fake listens from here on, but the fixture is loaded only in SetUp. That works because
    // the server, the one that asks, starts after the load.
    SocketServeTest() : fake(server.path("statd.sock"), [this](const vorn::message& m) { return fixture.answer(m); }) {}
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(loadFixture(testdata("fixtures/router.json"), fixture, error)) << error;
        ASSERT_TRUE(fake.listening());
        // On one CPU the server starts one worker: slow questions would
        // hold up the others unless workers asleep in them get company.
        bool started = false;
        // Two results kept apart: whether the process could be held to one CPU, and whether the
        // server started there.
        ASSERT_TRUE(onOneCpu([&] { started = server.start({"--service", "unix:" + fake.path()}, error); }));
        ASSERT_TRUE(started) << error;
    }
    // The order of these members matters. The server's directory holds the socket, so it must
    // exist before the fake, and the fixture must outlive the fake, whose callback answers from
    // it. Members are destroyed in reverse order.
    ServeProcess server;
    Fixture fixture;
    FakeStatsSocket fake;
};

// Eight clients ask at once. The limit of 3 s rules out more than a strict queue: served two at a
// time, the images would take four rounds of 800 ms, 3.2 s, and fail too.
TEST_F(SocketServeTest, SlowQuestionsDoNotHoldUpOtherRequests) {
    fake.setDelayMs(400);
    Clock::time_point start = Clock::now();
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back(
            [&] { answered += httpRequest(server.port(), "GET", "/graphs/cpu/daily.gif").status == 200; });
    // All threads are joined before the count and the time are looked at, so both cover every
    // request.
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered, 8);
    // Each image asks two questions: 800 ms alone, 6.4 s one after another.
    EXPECT_LT(msSince(start), 3000);
}

TEST_F(SocketServeTest, SigtermFinishesTheRequestInFlight) {
    // The delay keeps the request open long enough for the signal and the connection attempt below
    // to fall within it.
    fake.setDelayMs(300);
    HttpResponse r;
    std::thread client([&] { r = httpRequest(server.port(), "GET", "/graphs/cpu/daily.gif"); });
    // Once the service has received a question, the request is certainly in flight and the signal
    // can be sent. The deadline keeps the loop from spinning for ever if no question comes.
    Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (fake.questions() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(server.pid(), SIGTERM);
    // The message marks the point from which new clients are refused; trying to connect earlier
    // could still succeed.
    ASSERT_TRUE(server.waitForErr("finishing the requests in flight"));
    EXPECT_FALSE(HttpConnection(server.port()).connected()) << "a new client was let in while stopping";
    EXPECT_EQ(server.waitExit(20000), 0) << server.err();
    // The client's thread writes r, so r may be read only after the join.
    client.join();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/gif");
    // An image takes two questions: the stop did not cut the second one off.
    EXPECT_EQ(fake.questions(), 2);
    std::string err = server.err();
    EXPECT_NE(err.find("SIGTERM: finishing the requests in flight"), std::string::npos) << err;
    EXPECT_NE(err.find("statgraph: stopped"), std::string::npos) << err;
    EXPECT_FALSE(HttpConnection(server.port()).connected()) << "still listening after the stop";
}

TEST_F(SocketServeTest, ADeadServiceGivesDefaultsQuickly) {
    // The service still accepts connections but closes them early, so the server meets a broken
    // exchange and not a missing socket.
    fake.setMode(FakeStatsSocket::Mode::CloseEarly);
    Clock::time_point start = Clock::now();
    HttpResponse r = httpRequest(server.port(), "GET", "/graphs/");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    // The page is still a 200, but without an identity: the escaped arrow and the router's name
    // seen in TITLE_MAIN are gone and only the fixed part of the title is left.
    EXPECT_NE(r.body.find("<title>Zentarix Router  -> Graphing</title>"), std::string::npos) << r.body;
    // A page asks several questions, so waiting out a long time-out for each of them would exceed
    // this.
    EXPECT_LT(msSince(start), 2000);
    EXPECT_TRUE(server.waitForErr("does not answer")) << server.err();
}

TEST(ServeEmbedded, ServesThisMachineByDefaultAndStopsCleanly) {
    ServeProcess server;
    std::string error;
    // The embedded service keeps its state below the user's state home:
    // point that at the scratch directory.
    ASSERT_TRUE(server.start({}, error, {"HOME=" + server.dir(), "XDG_STATE_HOME=" + server.path("state")})) << error;
    HttpResponse r = httpRequest(server.port(), "GET", "/graphs/");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    // The name of the machine running the test is not known, so only the escaped arrow in front of
    // it is looked for. The title without an identity has a raw "->" there and does not match.
    EXPECT_NE(r.body.find("<title>Zentarix Router  -&gt; "), std::string::npos) << "no identity: " << r.body;
    EXPECT_NE(server.err().find("embedded statistics service"), std::string::npos);
    // SIGINT, what Ctrl-C sends, must end the server with status 0 just as SIGTERM does.
    EXPECT_EQ(server.stop(SIGINT), 0) << server.err();
}

}  // namespace
