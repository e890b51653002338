// /usage/ as the web host answers it: the paths below it, the one question
// it asks (with the logged-in requester), the service's refusals and
// silences, and the headers that keep the page to this host.
#include <mutex>

#include <gtest/gtest.h>

#include "server/usage_page.h"
#include "server/users.h"
#include "stats_host.h"
#include "usage_fixture.h"

using namespace webhost;

namespace {

// Answers every question with one reply and keeps the questions.
class ScriptedService : public StatsService {
public:
    explicit ScriptedService(vorn::message reply) : reply_(std::move(reply)) {}
    // The guard is held until the return, so recording the question and copying the reply happen
    // under one lock. The reply is copied and not moved out, which lets one service answer any
    // number of questions alike.
    vorn::message ask(const vorn::message& request, unsigned int) override {
        std::lock_guard<std::mutex> hold(lock_);
        asked.push_back(request);
        return reply_;
    }
    std::vector<vorn::message> asked;

private:
    vorn::message reply_;
    std::mutex lock_;
};

// The report's time lies 24 days after the cycle's start, matching the 24 days of traffic in it.
// The second name holds a slash.
UsageReport twoInterfaces() { return UsageReport{DEC_1 + 24 * DAY, {december("ether1", 24), december("a/b", 24)}}; }

UsageReport oneInterface(const std::string& name) { return UsageReport{DEC_1 + 24 * DAY, {december(name, 24)}}; }

// A reply with a status and no usage in it, as for a refusal.
vorn::message withStatus(unsigned int status) {
    vorn::message m;
    m.insert(fld::STATUS, status);
    return m;
}

TEST(UsageHost, PathsQuestionAndAnswers) {
    // Starts from a valid report, so that the count of zones is what the host has to trip over.
    vorn::message malformed = encodeUsage(twoInterfaces());
    malformed.insert(fld::USAGE_ZONES, std::vector<std::string>{"UTC"});  // two names, one zone
    // Where asks is false the reply is an empty message that must stay unused. Where asks is true
    // an empty message plays the service that did not answer, hence 503 and not 502.
    const struct {
        const char* what;
        const char* target;
        vorn::message reply;
        int status;
        bool asks;
        const char* contentType;
    } cases[] = {
        {"the page", "/usage/", encodeUsage(twoInterfaces()), 200, true, "text/html; charset=utf-8"},
        {"the page, query cut", "/usage/?from=mail", encodeUsage(twoInterfaces()), 200, true,
         "text/html; charset=utf-8"},
        {"the stylesheet", "/usage/usage.css", vorn::message(), 200, false, "text/css; charset=utf-8"},
        {"the icon", "/usage/icon.svg", vorn::message(), 200, false, "image/svg+xml"},
        {"without the slash", "/usage", vorn::message(), 303, false, "<absent>"},
        {"nothing else below it", "/usage/ether1/", vorn::message(), 404, false, "text/html; charset=utf-8"},
        {"a history", "/usage/iface/a%2Fb/", encodeUsage(oneInterface("a/b")), 200, true, "text/html; charset=utf-8"},
        {"a history of no name", "/usage/iface//", vorn::message(), 404, false, "text/html; charset=utf-8"},
        {"a history below a name", "/usage/iface/a/b/", vorn::message(), 404, false, "text/html; charset=utf-8"},
        {"a history without the slash", "/usage/iface/a", vorn::message(), 404, false, "text/html; charset=utf-8"},
        {"a history the service has not", "/usage/iface/a%2Fb/", withStatus(STATUS_INVALID_ID), 404, true,
         "text/html; charset=utf-8"},
        {"a history of another interface", "/usage/iface/a%2Fb/", encodeUsage(oneInterface("ether1")), 502, true,
         "text/html; charset=utf-8"},
        {"a silent service", "/usage/", vorn::message(), 503, true, "text/html; charset=utf-8"},
        {"no access", "/usage/", withStatus(STATUS_NO_ACCESS), 403, true, "text/html; charset=utf-8"},
        {"another refusal", "/usage/", withStatus(STATUS_INVALID_TIME), 502, true, "text/html; charset=utf-8"},
        {"a malformed reply", "/usage/", malformed, 502, true, "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Service and host are made anew for each case, so asked holds the questions of this one
        // request only.
        ScriptedService service(c.reply);
        UnusedServlet servlet;
        // The last argument is the user table. Without one no login is needed and the question
        // carries requester 0, as compared below.
        WebHost host(servlet, service, nullptr, nullptr);
        HttpAnswer a = host.handle(httpGet(c.target));
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(headerOf(a, "Content-Type"), c.contentType);
        // Fatal on a mismatch, because asked[0] is read next and must exist.
        ASSERT_EQ(service.asked.size(), c.asks ? 1u : 0u);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        const bool history = std::string(c.target).rfind("/usage/iface/", 0) == 0;
        if (c.asks) {
            // Compares the whole message. The name must arrive decoded: the path
            // /usage/iface/a%2Fb/ has to ask for "a/b", and /usage/ for the empty name, which
            // stands for all interfaces.
            EXPECT_EQ(service.asked[0], usageQuestion(0, history ? "a/b" : ""));
        }
        if (c.status == 303) {
            EXPECT_EQ(headerOf(a, "Location"), "/usage/");
        }
        // In the 502 cases the service did reply, but with something the host cannot show, so the
        // answer has to carry a description of the problem.
        if (c.status == 502) {
            EXPECT_FALSE(a.problem.empty());
        }
        if (std::string(c.target) == "/usage/usage.css") {
            EXPECT_EQ(a.body, USAGE_STYLESHEET);
        }
        // Asking tells the rendered pages apart from the stylesheet and the icon, which also
        // answer 200 but come without a question.
        if (c.status == 200 && c.asks) {
            // The page of the report as the service sent it, held to this host.
            EXPECT_EQ(a.body, history ? usageHistoryPage(oneInterface("a/b")) : usagePage(twoInterfaces()));
            EXPECT_EQ(headerOf(a, "Content-Security-Policy"), USAGE_CSP);
            EXPECT_EQ(headerOf(a, "Referrer-Policy"), "no-referrer");
        }
        if (c.status == 200) {
            EXPECT_NE(headerOf(a, "ETag"), "<absent>");
        }
        // Checked outside the conditions above, so it holds for the redirect and the error answers
        // too.
        EXPECT_EQ(headerOf(a, "X-Content-Type-Options"), "nosniff");
    }
}

// The policy lets the page load its stylesheet and nothing else: no
// script, no other origin, no frame around it.
TEST(UsageHost, ThePolicyAllowsOnlyTheOwnStylesheet) {
    const std::string csp = USAGE_CSP;
    for (const char* part :
         {"default-src 'none'", "style-src 'self'", "frame-ancestors 'none'", "form-action 'none'", "base-uri 'none'"})
        EXPECT_NE(csp.find(part), std::string::npos) << part;
    // Plain substring searches: "http" covers https origins as well, and "unsafe" covers each of
    // the unsafe- keywords.
    for (const char* forbidden : {"unsafe", "script-src", "http", "*", "data:"})
        EXPECT_EQ(csp.find(forbidden), std::string::npos) << forbidden;
    // The stylesheet itself fetches nothing: no import, font or image.
    const std::string css = USAGE_STYLESHEET;
    for (const char* fetches : {"@import", "url(", "@font-face"}) EXPECT_EQ(css.find(fetches), std::string::npos);
}

// The login decides the requester the question carries, and nothing is
// asked before it, as for the graphs and the export.
TEST(UsageHost, TheLoginDecidesTheRequester) {
    // The table is parsed from one line of name, password hash and requester id, so alice asks as
    // 42.
    std::string error, hash;
    ASSERT_TRUE(hashPassword("pw", hash, error)) << error;
    UserTable users;
    ASSERT_TRUE(users.parse("alice:" + hash + ":42\n", "users", error)) << error;
    ScriptedService service(encodeUsage(twoInterfaces()));
    UnusedServlet servlet;
    WebHost host(servlet, service, nullptr, &users);
    // Empty credentials send no Authorization header at all, which is a different case from a
    // header with a wrong password.
    auto as = [&](const std::string& credentials, const char* target) {
        HttpRequest r = httpGet(target);
        if (!credentials.empty()) {
            r.hasAuthorization = true;
            r.authorization = "Basic " + base64(credentials);
        }
        return host.handle(r);
    };
    // The stylesheet needs no question to the service, yet it is behind the login as well.
    for (const char* target : {"/usage/", "/usage/usage.css"}) {
        EXPECT_EQ(as("", target).status, 401) << target;
        EXPECT_EQ(as("alice:wrong", target).status, 401) << target;
    }
    // Four requests were refused by now, two for each path, and none may have reached the service.
    EXPECT_TRUE(service.asked.empty());
    EXPECT_EQ(as("alice:pw", "/usage/").status, 200);
    // Exactly one question after the one good login, so the refused attempts left nothing behind
    // that is asked later.
    ASSERT_EQ(service.asked.size(), 1u);
    EXPECT_EQ(service.asked[0], usageQuestion(42, ""));
}

}  // namespace
