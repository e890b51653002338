// WebHost: limits, login, methods, the host's own paths, and how the
// plug-in's answer is passed on, with a servlet of the test's own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/host_context.h"
#include "server/users.h"
#include "server/web_host.h"
#include "support/base64.h"

using namespace webhost;

namespace {

// A servlet that records what it was handed and answers as told.
class ScriptedServlet : public Servlet {
public:
    // Zero means that doGet sets no status, which leaves the choice to the host.
    int status = 0;
    Headers::List headers = {{"Content-Type", "text/html"}};
    std::string body = "<p>page</p>";
    bool throws = false;

    // Counts the requests that got through. Tests compare it before and after a call to prove that
    // the host answered by itself.
    int calls = 0;
    // Copies of what the last request held, kept so that a test can look at them after handle()
    // has returned.
    std::string absolutePath, path;
    unsigned int requesterId = 0;
    vorn::message reply;

    // Records the request first, then asks the service, and only then throws or answers. A
    // throwing run therefore still counts as a call, but has set no status, header or body.
    void doGet(Context& ctx, const Request& request, Response& response) override {
        ++calls;
        absolutePath = request.getAbsolutePath();
        path = request.getPath();
        requesterId = request.requesterId;
        vorn::message question;
        question.insert(vorn::u32_id(0x6F), request.requesterId);
        reply = ctx.request(question, 6000);
        if (throws) throw std::runtime_error("broken");
        if (status) response.setStatus(status, "Reason");
        for (const auto& h : headers) response.addHeader(h.first, h.second, false);
        response.getBufferedOutput(true) << body;
    }
};

// Returns the question with one extra field. Finding that field in the servlet's reply proves that
// the question went through the host to the service and back.
class EchoService : public StatsService {
public:
    vorn::message ask(const vorn::message& request, unsigned int) override {
        vorn::message reply = request;
        reply.insert(vorn::string_id(0xC), "answered");
        return reply;
    }
};

// Sets only the method and target. Header counts and credentials keep their defaults, and a test
// that needs others sets them on the result.
HttpRequest get(const std::string& target) {
    HttpRequest r;
    r.method = "GET";
    r.target = target;
    return r;
}

// Returns the first header whose name matches exactly, including case. The "<absent>" result keeps
// a missing header distinct from one with an empty value.
std::string header(const HttpAnswer& a, const std::string& name) {
    for (const auto& h : a.headers)
        if (h.first == name) return h.second;
    return "<absent>";
}

// The host works on the servlet and service declared before it, so they are built first and
// destroyed last, and a test can change the servlet after the host exists. The last argument is
// the user table; with none, no login is asked for. gtest builds a new fixture for each test, so
// calls starts at 0.
struct WebHostTest : ::testing::Test {
    ScriptedServlet servlet;
    EchoService service;
    WebHost host{servlet, service, nullptr, nullptr};
};

TEST_F(WebHostTest, RoutesEachPathToItsAnswer) {
    // The prefix matches only as a whole segment: /graphs and /graphs/ reach the plug-in, /graphsx
    // does not. Paths are not normalised, so //graphs/ is a 404. A query plays no part in the
    // choice, as /?q=1 shows. The location "<absent>" is what header() returns when there is none.
    struct Case {
        const char* target;
        int status;
        bool reachesPlugin;
        const char* location;
    } cases[] = {
        {"/", 200, false, "<absent>"},  // the front page
        {"/graphs", 200, true, "<absent>"},
        {"/graphs/", 200, true, "<absent>"},
        {"/graphs/cpu/daily.gif", 200, true, "<absent>"},
        {"/graphsx", 404, false, "<absent>"},
        {"/graph", 404, false, "<absent>"},
        {"/other/graphs/", 404, false, "<absent>"},
        {"//graphs/", 404, false, "<absent>"},
        {"*", 404, false, "<absent>"},
        {"/?q=1", 200, false, "<absent>"},
        {"/status.json", 200, false, "<absent>"},
        {"/export", 303, false, "/export/"},
    };
    for (const Case& c : cases) {
        // The servlet is shared by the whole loop, so its count keeps growing and only the
        // difference belongs to this case.
        int before = servlet.calls;
        HttpAnswer a = host.handle(get(c.target));
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(servlet.calls - before, c.reachesPlugin ? 1 : 0) << c.target;
        EXPECT_EQ(header(a, "Location"), c.location) << c.target;
        // Both headers are expected on the 404 and 303 answers too, not just on pages.
        EXPECT_EQ(header(a, "Cache-Control"), "no-cache") << c.target;
        EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff") << c.target;
    }
}

TEST_F(WebHostTest, HandsThePluginTheRawPathWithoutItsQuery) {
    // The target is cut at the "?", which takes the fragment with it. %2F must stay encoded:
    // decoded, the name a/b would turn into two path segments. getPath() also drops the /graphs
    // prefix, so a bare /graphs gives an empty path.
    host.handle(get("/graphs/iface/a%2Fb/daily.gif?x=%2F#frag"));
    EXPECT_EQ(servlet.absolutePath, "/graphs/iface/a%2Fb/daily.gif");
    EXPECT_EQ(servlet.path, "/iface/a%2Fb/daily.gif");
    host.handle(get("/graphs"));
    EXPECT_EQ(servlet.path, "");
    // Without a user table there is nobody to identify, and the plug-in sees id 0.
    EXPECT_EQ(servlet.requesterId, 0u);
    // The plug-in's questions reach the service and its replies come back.
    EXPECT_EQ(servlet.reply.get(vorn::string_id(0xC), ""), "answered");
}

TEST_F(WebHostTest, RefusesOtherMethodsWithAllow) {
    // Method names are case-sensitive, so the lower-case "get" is refused like the others.
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "TRACE", "get"}) {
        HttpRequest r = get("/graphs/");
        r.method = method;
        HttpAnswer a = host.handle(r);
        EXPECT_EQ(a.status, 405) << method;
        EXPECT_EQ(header(a, "Allow"), "GET, HEAD") << method;
    }
    // A refused method must not run the plug-in. The check stands before the HEAD request, which
    // is allowed.
    EXPECT_EQ(servlet.calls, 0);
    HttpRequest head = get("/graphs/");
    head.method = "HEAD";
    EXPECT_EQ(host.handle(head).status, 200);
}

TEST_F(WebHostTest, LimitsTargetAndHeaders) {
    // "/graphs/" is 8 bytes, so MAX_TARGET_BYTES - 8 letters make a target of exactly the limit,
    // which is still accepted. The next line is one byte over and gets 414.
    EXPECT_EQ(host.handle(get("/graphs/" + std::string(WebHost::MAX_TARGET_BYTES - 8, 'a'))).status, 200);
    EXPECT_EQ(host.handle(get("/graphs/" + std::string(WebHost::MAX_TARGET_BYTES - 7, 'a'))).status, 414);
    HttpRequest r = get("/graphs/");
    // The header limit is inclusive as well: exactly the maximum passes and one more byte is a
    // 431.
    r.headerBytes = WebHost::MAX_HEADER_BYTES;
    EXPECT_EQ(host.handle(r).status, 200);
    r.headerBytes = WebHost::MAX_HEADER_BYTES + 1;
    EXPECT_EQ(host.handle(r).status, 431);
    // Reset so that the line count alone causes the 431 below.
    r.headerBytes = 0;
    r.headerLines = WebHost::MAX_HEADER_LINES + 1;
    EXPECT_EQ(host.handle(r).status, 431);
    // A control byte in the target could end up in a Location header.
    for (const char* target : {"/graphs/cpu\r\nSet-Cookie: x", "/graphs/\x01", "/graphs/\x7f"})
        EXPECT_EQ(host.handle(get(target)).status, 400) << target;
}

TEST_F(WebHostTest, EndsTheConnectionOnlyAfterARefusedRequest) {
    HttpRequest lines = get("/graphs/");
    lines.headerLines = WebHost::MAX_HEADER_LINES + 1;
    // A 404 is an ordinary answer and leaves the connection open. Requests turned down for their
    // size or for a control byte ask for it to be closed.
    struct Case {
        const char* what;
        HttpRequest request;
        int status;
        bool close;
    } cases[] = {
        {"page", get("/graphs/"), 200, false},
        {"not found", get("/nothing"), 404, false},
        {"long target", get("/graphs/" + std::string(WebHost::MAX_TARGET_BYTES, 'a')), 414, true},
        {"many header lines", lines, 431, true},
        {"control byte", get("/graphs/\x01"), 400, true},
    };
    for (const Case& c : cases) {
        HttpAnswer a = host.handle(c.request);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.close, c.close) << c.what;
    }
}

TEST_F(WebHostTest, PassesThePluginsStatusHeadersAndBody) {
    servlet.status = 303;
    servlet.headers = {{"Location", "/graphs/cpu/"}, {"X-One", "1"}, {"X-Two", "2"}};
    servlet.body = "";
    HttpAnswer a = host.handle(get("/graphs/cpu"));
    EXPECT_EQ(a.status, 303);
    // The whole list is compared, so order matters: the plug-in's headers come first, as it gave
    // them, followed by the host's own. An extra header, such as the ETag a 200 page gets, would
    // fail here.
    Headers::List expected = {{"Location", "/graphs/cpu/"},
                              {"X-One", "1"},
                              {"X-Two", "2"},
                              {"Cache-Control", "no-cache"},
                              {"X-Content-Type-Options", "nosniff"}};
    EXPECT_EQ(a.headers, expected);
    EXPECT_EQ(a.body, "");

    // With no status from the plug-in the host answers 200. The plug-in's own Cache-Control
    // replaces the no-cache default.
    servlet.status = 0;
    servlet.headers = {{"Content-Type", "image/gif"}, {"Cache-Control", "max-age=60"}};
    // The length is given because the body holds a NUL, where a plain literal would end. The bytes
    // are the six of GIF87a, the NUL and 0x01.
    servlet.body = std::string("GIF87a\0\x01", 8);
    a = host.handle(get("/graphs/cpu/daily.gif"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, servlet.body);
    EXPECT_EQ(header(a, "Cache-Control"), "max-age=60");
}

TEST_F(WebHostTest, NeverSendsAHeaderWithCrOrLf) {
    // One bad header turns the whole answer into a 500 rather than being dropped or repaired. CR,
    // LF and NUL are refused in a value, and a name may not be empty or contain a space or colon.
    // A tab in a value is legal. The length 10 in the NUL case covers the 9 bytes of /graphs/a and
    // the NUL itself.
    struct Case {
        Headers::List headers;
        int status;
    } cases[] = {
        {{{"Location", "/graphs/a\r\nSet-Cookie: x=1"}}, 500},
        {{{"Location", "/graphs/a\nb"}}, 500},
        {{{"Location", "/graphs/a\rb"}}, 500},
        {{{"Location", std::string("/graphs/a\0b", 10)}}, 500},
        {{{"Bad Name", "x"}}, 500},
        {{{"Bad:Name", "x"}}, 500},
        {{{"", "x"}}, 500},
        {{{"Content-Type", "text/html"}, {"X-Tab", "a\tb"}}, 200},
    };
    for (const Case& c : cases) {
        servlet.headers = c.headers;
        HttpAnswer a = host.handle(get("/graphs/"));
        EXPECT_EQ(a.status, c.status) << c.headers.back().first;
        if (c.status == 500) {
            // The replacement answer must not carry the bad text either, in its headers or in its
            // body. The cause is reported in problem instead.
            for (const auto& h : a.headers) EXPECT_EQ(h.second.find_first_of("\r\n"), std::string::npos);
            EXPECT_EQ(a.body.find("Set-Cookie"), std::string::npos);
            EXPECT_FALSE(a.problem.empty());
        }
    }
}

TEST_F(WebHostTest, KeepsTheFramingToItself) {
    // Unlike a malformed header, these are dropped without failing the answer, and the lower-case
    // transfer-encoding shows that the spelling does not matter. The test counts headers because
    // header() compares names exactly and could miss one in another case.
    servlet.headers = {{"Content-Type", "text/html"},
                       {"Content-Length", "1"},
                       {"transfer-encoding", "chunked"},
                       {"Connection", "close"}};
    HttpAnswer a = host.handle(get("/graphs/"));
    EXPECT_EQ(a.status, 200);
    // Content-Type, and the host's ETag, Cache-Control and X-Content-Type-Options.
    EXPECT_EQ(a.headers.size(), 4u);
    EXPECT_EQ(header(a, "Content-Type"), "text/html");
}

TEST_F(WebHostTest, TurnsAFailingPluginIntoA500) {
    servlet.throws = true;
    EXPECT_EQ(host.handle(get("/graphs/")).status, 500);
    // Switched off again so that the status alone is to blame in the loop. Zero is not in the
    // list, since the servlet takes it as no status; 101 is, although it is a real HTTP code.
    servlet.throws = false;
    for (int status : {1, 99, 101, 600, -303}) {
        servlet.status = status;
        EXPECT_EQ(host.handle(get("/graphs/")).status, 500) << status;
    }
}

// Login, with real hashes (one user with requesterId 42).
struct LoginTest : ::testing::Test {
    // Runs once before the first test of the suite, because password hashes are slow by design.
    // The password contains a colon, so these logins work only if the credentials are split at the
    // first one.
    static void SetUpTestSuite() {
        std::string hash, error;
        ASSERT_TRUE(hashPassword("s3cret:with colon", hash, error)) << error;
        ASSERT_TRUE(users().parse("# admins\nalice:" + hash + ":42\n", "users", error)) << error;
    }
    // Built on first use and shared by the tests of this suite, so it outlives each test's host.
    // Logins remembered in one test are still there in the next.
    static UserTable& users() {
        static UserTable table;
        return table;
    }
    static std::string basic(const std::string& credentials);
    ScriptedServlet servlet;
    EchoService service;
    WebHost host{servlet, service, nullptr, &users()};
};

std::string LoginTest::basic(const std::string& credentials) { return "Basic " + base64(credentials); }

TEST_F(LoginTest, AsksForALoginAndPassesTheRequesterId) {
    // Among the refusals are a password cut at its second colon, a wrong name with the right
    // password, and the right login followed by a NUL and "x": 23 bytes plus 2 gives the 25. In
    // the last case substr(6) removes "Basic " so that the scheme can be written in lower case.
    struct Case {
        bool hasAuthorization;
        std::string authorization;
        int status;
    } cases[] = {
        {false, "", 401},
        {true, basic("alice:wrong"), 401},
        {true, basic("alice:s3cret:with"), 401},
        {true, basic("mallory:s3cret:with colon"), 401},
        {true, basic(":s3cret:with colon"), 401},
        {true, "Bearer abc", 401},
        {true, "Basic not*base64", 401},
        {true, basic(std::string("alice:s3cret:with colon\0x", 25)), 401},
        {true, basic("alice:s3cret:with colon"), 200},
        {true, "basic " + basic("alice:s3cret:with colon").substr(6), 200},
    };
    for (const Case& c : cases) {
        HttpRequest r = get("/graphs/");
        r.hasAuthorization = c.hasAuthorization;
        r.authorization = c.authorization;
        int before = servlet.calls;
        HttpAnswer a = host.handle(r);
        EXPECT_EQ(a.status, c.status) << c.authorization;
        if (c.status == 401) {
            // The challenge is the same whether the name, the password or the header's form was
            // wrong, so the answer does not tell which names exist.
            EXPECT_EQ(header(a, "WWW-Authenticate"), "Basic realm=\"statgraph\", charset=\"UTF-8\"");
            EXPECT_EQ(servlet.calls, before);
            // The name that was tried is not reported as the user, since nobody was authenticated.
            EXPECT_EQ(a.user, "");
        } else {
            EXPECT_EQ(servlet.requesterId, 42u);
            EXPECT_EQ(a.user, "alice");
        }
    }
}

TEST_F(LoginTest, AHashVerifiesALoginOnceAndTheCacheAfter) {
    // Spelled unlike the other tests' logins, so none of them left it in the cache.
    const std::string right = "Basic  " + basic("alice:s3cret:with colon").substr(6), wrong = basic("alice:guess");
    // ToCheck means that a password still has to be hashed, and verify() settles it as Verified or
    // Refused. Order matters: the overlong target carries the right credentials before they have
    // been verified, and the last case still expects ToCheck, so the Open request cannot have put
    // them in the cache. A wrong password goes back to ToCheck, so repeating it costs another
    // hash.
    struct Case {
        const char* what;
        bool hasAuthorization;
        std::string authorization;
        std::string target;
        Login::State first, afterVerify, next;  // login(), verify(), login() again
    } cases[] = {
        {"no credentials: refused without a hash", false, "", "/graphs/", Login::State::Refused, Login::State::Refused,
         Login::State::Refused},
        {"malformed credentials", true, "Basic not*base64", "/graphs/", Login::State::Refused, Login::State::Refused,
         Login::State::Refused},
        {"refused before the login: no hash", true, right, "/graphs/" + std::string(9000, 'a'), Login::State::Open,
         Login::State::Open, Login::State::Open},
        {"a wrong password is never remembered", true, wrong, "/graphs/", Login::State::ToCheck, Login::State::Refused,
         Login::State::ToCheck},
        {"the right one is, for the next request", true, right, "/graphs/", Login::State::ToCheck,
         Login::State::Verified, Login::State::Verified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest r = get(c.target);
        r.hasAuthorization = c.hasAuthorization;
        r.authorization = c.authorization;
        Login l = host.login(r);
        EXPECT_EQ(l.state, c.first);
        // Called whatever the state is; Refused and Open must come out unchanged.
        host.verify(r, l);
        EXPECT_EQ(l.state, c.afterVerify);
        EXPECT_EQ(l.password, "") << "the password is wiped after the check";
        Login again = host.login(r);
        EXPECT_EQ(again.state, c.next);
        if (again.state == Login::State::Verified) {
            EXPECT_EQ(again.user, "alice");
            EXPECT_EQ(again.requesterId, 42u);
            EXPECT_EQ(again.password, "");
            // This form of handle() takes a login that is already settled. The password is empty
            // by now, so the user and id in the answer must come from the login itself.
            HttpAnswer a = host.handle(r, again);
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.user, "alice");
            EXPECT_EQ(servlet.requesterId, 42u);
        }
    }
}

TEST_F(LoginTest, GuardsEveryPath) {
    // Login comes before routing. These requests carry no credentials, and even /nothing gives 401
    // rather than 404, so a stranger cannot find out which paths exist.
    for (const char* target : {"/", "/nothing", "/graphs"}) EXPECT_EQ(host.handle(get(target)).status, 401) << target;
    HttpRequest post = get("/graphs/");
    post.method = "POST";
    // The method check also waits for the login: the 405 that WebHostTest gets for a POST is not
    // shown here.
    EXPECT_EQ(host.handle(post).status, 401);
}

}  // namespace
