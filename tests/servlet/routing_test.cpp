// Routing: which answer every path below the mount point gets, which
// service question it sends, and the redirect and error page bytes.
#include <gtest/gtest.h>

#include "service/fields.h"
#include "servlet/myservlet.h"
#include "support/harness.h"
#include "support/page_head.h"

namespace {

// Sends request paths through the servlet with a recorded service behind it, then checks the
// answer and the questions that were asked on the way. A table drives most of it: each path is
// either redirected, answered with a page or an image after two questions, or given the error page
// after the identity question alone. Further tests fix exact bytes, the escaping of the identity,
// other mount points and the splitting of paths. This fixture holds no replies, which is enough
// where only the route matters, since the questions are recorded even when nothing answers them.
const Fixture NO_REPLIES;

enum class Kind { Redirect, MainPage, Page, Image, Error };

// One row of the table. The name is a null pointer where no name is to be checked; an empty string
// is a real expectation, as for "/graphs/iface//daily.gif".
struct Route {
    const char* path;
    Kind kind;
    unsigned int command;  // the question after the identity (pages, images)
    unsigned int period;   // images: field 0xD5
    const char* name;      // named sources: field 0xBBA (pages) or 0xD4 (images)
};

// What a path reaches, as the request log shows it.
const Route ROUTES[] = {
    {"/graphs/", Kind::MainPage, 0, 0, nullptr},
    {"/graphs///", Kind::MainPage, 0, 0, nullptr},
    {"/graphs/cpu", Kind::Redirect, 0, 0, nullptr},
    {"/graphs/cpu/", Kind::Page, CMD_CPU_PARAMS, 0, nullptr},
    {"/graphs/ram/", Kind::Page, CMD_RAM_PARAMS, 0, nullptr},
    {"/graphs/hdd/", Kind::Page, CMD_HDD_PARAMS, 0, nullptr},
    {"/graphs/volt/", Kind::Page, CMD_VOLT_PARAMS, 0, nullptr},
    {"/graphs/temp/", Kind::Page, CMD_TEMP_PARAMS, 0, nullptr},
    {"/graphs/ram", Kind::Redirect, 0, 0, nullptr},
    {"/graphs/hdd", Kind::Redirect, 0, 0, nullptr},
    {"/graphs/volt", Kind::Redirect, 0, 0, nullptr},
    {"/graphs/temp", Kind::Redirect, 0, 0, nullptr},
    {"/graphs/%63pu/", Kind::Page, CMD_CPU_PARAMS, 0, nullptr},
    {"/graphs/cpu/daily.gif", Kind::Image, CMD_CPU_DATA, 1, nullptr},
    {"/graphs/cpu/daily.gif/", Kind::Image, CMD_CPU_DATA, 1, nullptr},
    {"/graphs/ram/weekly.gif", Kind::Image, CMD_RAM_DATA, 2, nullptr},
    {"/graphs/hdd/monthly.gif", Kind::Image, CMD_HDD_DATA, 3, nullptr},
    {"/graphs/volt/yearly.gif", Kind::Image, CMD_VOLT_DATA, 4, nullptr},
    {"/graphs/temp/daily.gif", Kind::Image, CMD_TEMP_DATA, 1, nullptr},
    {"/graphs/cpu/x", Kind::Error, 0, 0, nullptr},
    {"/graphs/cpu/daily.gif/x", Kind::Error, 0, 0, nullptr},
    {"/graphs/hdd//daily.gif", Kind::Error, 0, 0, nullptr},
    {"/graphs/cpu/Daily.gif", Kind::Error, 0, 0, nullptr},
    {"/graphs/cpu/hourly.gif", Kind::Error, 0, 0, nullptr},
    {"/graphs/cpu/daily.GIF", Kind::Error, 0, 0, nullptr},
    {"/graphs/CPU/", Kind::Error, 0, 0, nullptr},
    {"/graphs/nothing/", Kind::Error, 0, 0, nullptr},
    {"/graphs/iface/", Kind::Error, 0, 0, nullptr},
    {"/graphs/iface", Kind::Error, 0, 0, nullptr},
    {"/graphs/queue/", Kind::Error, 0, 0, nullptr},
    {"/graphs/queue", Kind::Error, 0, 0, nullptr},
    {"/graphs/iface/ether1", Kind::Redirect, 0, 0, nullptr},
    {"/graphs/iface/ether1/", Kind::Page, CMD_IFACE_PARAMS, 0, "ether1"},
    {"/graphs/iface/ether1/yearly.gif", Kind::Image, CMD_IFACE_DATA, 4, "ether1"},
    {"/graphs/iface/a/b/", Kind::Page, CMD_IFACE_PARAMS, 0, "a/b"},
    {"/graphs/iface/a%2Fb/", Kind::Page, CMD_IFACE_PARAMS, 0, "a/b"},
    {"/graphs/iface/a%2fb/daily.gif", Kind::Image, CMD_IFACE_DATA, 1, "a/b"},
    {"/graphs/iface/a/b/daily.gif", Kind::Image, CMD_IFACE_DATA, 1, "a/b"},
    {"/graphs/iface//daily.gif", Kind::Image, CMD_IFACE_DATA, 1, ""},
    // Not an image name: the rest after "iface/" is one name, so the page
    // path without its slash redirects.
    {"/graphs/iface/ether1/daily.png", Kind::Redirect, 0, 0, nullptr},
    {"/graphs/iface/ether1/daily.png/", Kind::Page, CMD_IFACE_PARAMS, 0, "ether1/daily.png"},
    {"/graphs/queue/q%20one/", Kind::Page, CMD_QUEUE_PARAMS, 0, "q one"},
    {"/graphs/queue/q1/monthly.gif", Kind::Image, CMD_QUEUE_DATA, 3, "q1"},
    {"/graphs/queue/q1", Kind::Redirect, 0, 0, nullptr},
};

class RoutingTable : public testing::TestWithParam<Route> {};

// A redirect is checked first and ends the test. The other kinds share the rule that no status is
// set and that the identity is asked for before anything else.
TEST_P(RoutingTable, ReachesItsHandler) {
    const Route& r = GetParam();
    Answer a = get(r.path, NO_REPLIES);
    if (r.kind == Kind::Redirect) {
        EXPECT_TRUE(a.hasStatus);
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.reason, "Redirected");
        ASSERT_EQ(a.headers.size(), 1u);
        EXPECT_EQ(a.headers[0].first, "Location");
        // The slash is added to the path as it was received.
        EXPECT_EQ(a.headers[0].second, std::string(r.path) + "/");
        EXPECT_EQ(a.body, "");
        return;
    }
    EXPECT_FALSE(a.hasStatus);
    // Must stop the test when nothing was recorded, because the first request is read right below.
    ASSERT_GE(a.requests.size(), 1u);
    EXPECT_EQ(a.requests[0].get(fld::COMMAND, 0), IDENTITY_COMMAND) << "the identity comes first";
    switch (r.kind) {
    case Kind::MainPage:
        // The identity and four more questions; only the first of those four is looked at.
        ASSERT_EQ(a.requests.size(), 5u);
        EXPECT_EQ(a.requests[1].get(fld::COMMAND, 0), unsigned(CMD_CPUMEM_INFO));
        break;
    case Kind::Error:
        // A wrong address costs the identity question and no other, so the service is never asked
        // for data that no page would show.
        EXPECT_EQ(a.requests.size(), 1u);
        EXPECT_NE(a.body.find("    <h1>ERROR: incorrect graph address!</h1>\n"), std::string::npos) << a.body;
        break;
    case Kind::Page:
    case Kind::Image: {
        ASSERT_EQ(a.requests.size(), 2u);
        const vorn::message& q = a.requests[1];
        EXPECT_EQ(q.get(fld::COMMAND, 0), r.command);
        if (r.kind == Kind::Image) {
            // The period follows from the image name: 1 for daily, 2 for weekly, 3 for monthly and
            // 4 for yearly.
            EXPECT_EQ(q.get(fld::PERIOD, 0), r.period);
            EXPECT_EQ(a.header("Content-Type"), "image/gif");
        } else {
            EXPECT_EQ(a.header("Content-Type"), "text/html");
        }
        if (r.name) {
            // The default "?" differs from every name in the table, so a question without the name
            // field fails even where the expected name is empty.
            EXPECT_EQ(q.get(r.kind == Kind::Image ? fld::DATA_NAME : fld::PARAMS_NAME, "?"), r.name);
        }
        break;
    }
    // Not reached, as redirects return above; it keeps the switch complete over the enum.
    case Kind::Redirect: break;
    }
}

// Test names may hold only letters, digits and underscores and must be unique. Other characters
// become underscores, and the index keeps paths apart that then look the same: "/graphs/cpu/" in
// fourth place gives "_graphs_cpu__3".
INSTANTIATE_TEST_SUITE_P(Paths, RoutingTable, testing::ValuesIn(ROUTES), [](const auto& info) {
    std::string n = info.param.path;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n + "_" + std::to_string(info.index);
});

// The whole output is compared, line ends included. With no page to title, even the identity
// question is left out.
TEST(Routing, BareMountPointRedirectsWithoutAskingTheService) {
    Answer a = get("/graphs", NO_REPLIES);
    EXPECT_EQ(a.text(), "Status: 303 Redirected\r\nLocation: /graphs/\r\n\r\n");
    EXPECT_TRUE(a.requests.empty());
}

TEST(Routing, ErrorPageBytes) {
    Answer a = get("/graphs/nothing/", NO_REPLIES);
    // Exactly one header, so an error page carries the content type and nothing else.
    ASSERT_EQ(a.headers.size(), 1u);
    EXPECT_EQ(a.headers[0], (std::pair<std::string, std::string>("Content-Type", "text/html")));
    EXPECT_EQ(a.body, PAGE_HEAD +
                          "    <h1>ERROR: incorrect graph address!</h1>\n"
                          "</body>\n"
                          "</html>\n");
}

// The fixture answers the identity question, whose command 16646157 is 0xFE000D. All five special
// characters are in the name, and each must be escaped once: an ampersand escaped last would spoil
// the entities written before it. The path is a wrong address, so the error page shows the
// identity as well.
TEST(Routing, IdentityIsEscapedInTheTitle) {
    Fixture f =
        fixtureFrom(R"({"replies": [{"when": {"u32 0xFF0007": 16646157}, "reply": {"string 0xC": "R1 <\"&'>"}}]})");
    Answer a = get("/graphs/x/", f);
    EXPECT_NE(a.body.find("    <title>Zentarix Router  -&gt; R1 &lt;&quot;&amp;&#039;&gt; -> Graphing</title>\n"),
              std::string::npos)
        << a.body;
}

// Checks the order and the value types as well as the content: first the command as an unsigned
// number, then the route as an array, and no third field.
TEST(Routing, IdentityRequestHasCommandAndRouteOnly) {
    Answer a = get("/graphs/", NO_REPLIES);
    ASSERT_FALSE(a.requests.empty());
    const auto& fields = a.requests[0].fields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].key, fld::COMMAND.raw());
    EXPECT_EQ(fields[0].value, vorn::FieldValue(0xFE000Du));
    EXPECT_EQ(fields[1].key, fld::ROUTE.raw());
    EXPECT_EQ(fields[1].value, vorn::FieldValue(std::vector<unsigned int>{24, 1}));
}

TEST(Routing, RouterIdIsRewrittenByEveryRequest) {
    // An empty condition matches every question, so this reply also answers the identity request.
    Fixture named = fixtureFrom(R"({"replies": [{"when": {}, "reply": {"string 0xC": "R1"}}]})");
    get("/graphs/", named);
    // The identity is kept in a variable that outlives the request. The order of the two requests
    // matters: the first leaves a name there, and the second has to clear it rather than show the
    // old one.
    EXPECT_EQ(routerid, "R1");
    get("/graphs/", NO_REPLIES);
    EXPECT_EQ(routerid, "") << "a reply without 0xC leaves the identity empty";
}

// A web host may mount the plug-in below a path of its own (a fleet of
// routers, each at /fleet/NAME/graphs). The pages' one absolute link, the
// footer's way back to the main page, must lead to that mount; every other
// byte, and redirects relative to the path as received, stay as at /graphs.
TEST(Routing, AnotherMountKeepsThePagesAndLinksBackToItself) {
    Fixture router;
    std::string error;
    ASSERT_TRUE(loadFixture(testdata("fixtures/router.json"), router, error)) << error;
    // The mounts contain percent escapes that have to reach the link undecoded, and characters
    // that have to be escaped for an HTML attribute.
    struct Case {
        const char* mount;
        const char* link;  // as the footer writes it
    } CASES[] = {
        {"/fleet/10.0.0.1%3A9100/graphs", "/fleet/10.0.0.1%3A9100/graphs/"},
        {"/fleet/a%2Fb%25/graphs", "/fleet/a%2Fb%25/graphs/"},
        // The path as received may hold bytes that mean something in HTML.
        {"/fleet/x\"<y>'&/graphs", "/fleet/x&quot;&lt;y&gt;&#039;&amp;/graphs/"},
    };
    const std::string home = "<a href=\"/graphs/\">Main page</a>";
    for (const char* page : {"/iface/ether1/", "/iface/a%2Fb/"}) {
        const Answer atGraphs = get(std::string("/graphs") + page, router);
        // Without the link the search below would return npos and the replacement would throw, so
        // the test stops here first.
        ASSERT_NE(atGraphs.body.find(home), std::string::npos) << page;
        for (const Case& c : CASES) {
            SCOPED_TRACE(std::string(c.mount) + page);
            std::string expected = atGraphs.body;
            // The expected page is the one from /graphs with just this link exchanged, so any
            // other byte that depends on the mount fails the comparison.
            expected.replace(expected.find(home), home.size(), std::string("<a href=\"") + c.link + "\">Main page</a>");
            EXPECT_EQ(get(c.mount + std::string(page), router, 0, c.mount).body, expected);
        }
        // And back at /graphs on the same thread: the link is the request's.
        EXPECT_EQ(get(std::string("/graphs") + page, router).body, atGraphs.body);
    }
    const char* mount = CASES[0].mount;
    // A redirect repeats the mount as received, percent escapes included, both for the bare mount
    // and for a page below it.
    EXPECT_EQ(get(std::string(mount), NO_REPLIES, 0, mount).header("Location"), std::string(mount) + "/");
    EXPECT_EQ(get(std::string(mount) + "/cpu", NO_REPLIES, 0, mount).header("Location"), std::string(mount) + "/cpu/");
    // The main page links relative to itself: the same bytes at any mount.
    EXPECT_EQ(get(std::string(mount) + "/", router, 0, mount).body, get("/graphs/", router).body);
}

// The first part ends at the first slash. In the rows ending in ".gif" the last part is split off
// as well, and what lies between stays one part, slashes included: "/iface/a/b/c/daily.gif" gives
// "a/b/c" in the middle. Slashes at the end are dropped, but an empty middle is kept.
TEST(SplitURL, Table) {
    struct Case {
        const char* path;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", {}},
        {"///", {}},
        {"/cpu/", {"cpu"}},
        {"/cpu/daily.gif", {"cpu", "daily.gif"}},
        {"/cpu/daily.gif/", {"cpu", "daily.gif"}},
        {"/hdd//daily.gif", {"hdd", "", "daily.gif"}},
        {"/iface/a/b/", {"iface", "a/b"}},
        {"/iface/a/b/c/daily.gif", {"iface", "a/b/c", "daily.gif"}},
        {"/a/b", {"a", "b"}},  // shorter than 5: split at both ends
        {"/ab/cd/ef", {"ab", "cd/ef"}},
    };
    for (const Case& c : cases) {
        // The element put in beforehand shows that splitURL appends to the vector and does not
        // clear it.
        std::vector<std::string> parts{"kept"};
        splitURL(c.path, &parts);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected) << c.path;
    }
}

}  // namespace

namespace {

TEST(Routing, AThrowingHostOperationDoesNotEscapeDoGet) {
    // The lambda only throws, so its return type has to be written out; otherwise it would be
    // deduced as void and not match the callback.
    RecordingContext throwing([](const vorn::message&) -> vorn::message { throw std::bad_alloc(); });
    Request request("/graphs/cpu/daily.gif", "/graphs", 0);
    Response response;
    MyServlet servlet;
    // Only the absence of an exception is checked here, not what the response holds afterwards.
    EXPECT_NO_THROW(servlet.doGet(throwing, request, response));
}

}  // namespace
