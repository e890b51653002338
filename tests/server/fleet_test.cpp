// The fleet's own parts without sockets: the policy file, the retention
// notice, and the bounds of what the fleet keeps. (Over HTTP with the
// plug-in: tests/integration/fleet_http_test.cpp.)
#include "server/fleet.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_engine.h"
#include "server/fleet_policy.h"
#include "service/requests.h"

using namespace webhost;

namespace {

TEST(FleetPolicy, GrantsWhatItNames) {
    FleetPolicy p;
    std::string error;
    ASSERT_TRUE(FleetPolicy::parse(R"({"requesters": {
        "0": {"instances": ["*"]},
        "7": {"instances": ["10.0.0.1:9100", "a/b%"]},
        "4294967295": {"instances": []},
        "9": {},
        "0012": {"instances": ["*"]}}})",
                                   "fleet policy p.json", p, error))
        << error;
    EXPECT_FALSE(p.open());
    const struct {
        unsigned int requester;
        const char* instance;
        bool sees;
    } CASES[] = {
        {0, "anything", true},        {7, "10.0.0.1:9100", true}, {7, "a/b%", true},
        {7, "10.0.0.1:910", false},   {7, "10.0.0.1", false},     {7, "*", false},
        {4294967295u, "a/b%", false}, {9, "a/b%", false},         {8, "a/b%", false},  // not named: nothing
        {12, "anything", true},  // "0012" is 12, as in the users file and the access policy
    };
    for (const auto& c : CASES)
        EXPECT_EQ(p.maySee(c.requester, c.instance), c.sees) << c.requester << " " << c.instance;
    EXPECT_TRUE(FleetPolicy().maySee(8, "x")) << "without a file everyone sees everything";
}

TEST(FleetPolicy, RefusesWithFileKeyAndLine) {
    const struct {
        const char* text;
        const char* error;
    } CASES[] = {
        {"{\"requesters\": {\n \"7\": {\"instances\": [\"a\"]},\n \"7\": {\"instances\": [\"*\"]}}}",
         "fleet policy p.json: line 3, column 2: the key \"7\" is given twice in requesters (first at line 2, "
         "column 2)"},
        {"{\"requesters\": {\n \"7\": {\"instances\": [\"a\"],\n   \"instance\": [\"b\"]}}}",
         "fleet policy p.json: line 3, column 4: unknown key \"instance\" in requesters.7 (known: instances)"},
        {"{\"requesters\": {},\n \"users\": 1}",
         "fleet policy p.json: line 2, column 2: unknown key \"users\" (known: requesters)"},
        {"{\"requesters\": {\n  \"7\": {},\n  \"007\": {}}}",
         "fleet policy p.json: line 3, column 3: requesters.007: requester 7 named twice"},
        {"{\"requesters\": {\n  \"+7\": {}}}",
         "fleet policy p.json: line 2, column 3: requesters.+7: a requester id is a decimal number below 2^32"},
        {"{\"requesters\": {\n  \"4294967296\": {}}}",
         "fleet policy p.json: line 2, column 3: requesters.4294967296: a requester id is a decimal number below "
         "2^32"},
        {"{\"requesters\": {\"1\": {\"instances\": \"a\"}}}",
         "fleet policy p.json: line 1, column 23: requesters.1.instances: expected a list of instance names"},
        {"{\"requesters\": {\"1\": {\"instances\": [\"\"]}}}",
         "fleet policy p.json: line 1, column 23: requesters.1.instances: every entry must be a non-empty string"},
        {"{\"requesters\": {\"1\": {\"instances\": [7]}}}",
         "fleet policy p.json: line 1, column 23: requesters.1.instances: every entry must be a non-empty string"},
        {"{\"requesters\": {\"1\": [\"a\"]}}",
         "fleet policy p.json: line 1, column 17: requesters.1: expected an object with \"instances\""},
        {"{\"requesters\": []}",
         "fleet policy p.json: line 1, column 2: requesters: expected an object keyed by requester id"},
        {"[]", "fleet policy p.json: line 1, column 1: expected an object with \"requesters\""},
        {"{\"requesters\": {", "fleet policy p.json: not valid JSON at line 1, column 17: "},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.text);
        FleetPolicy p;
        std::string error;
        EXPECT_FALSE(FleetPolicy::parse(c.text, "fleet policy p.json", p, error));
        EXPECT_EQ(error.substr(0, strlen(c.error)), c.error);
        EXPECT_TRUE(p.open()) << "a refused file changes nothing";
    }
}

TEST(FleetPolicy, LoadNamesTheFile) {
    std::string error;
    FleetPolicy p;
    EXPECT_FALSE(FleetPolicy::load("/nonexistent/fleet.json", p, error));
    EXPECT_EQ(error, "cannot read the fleet policy /nonexistent/fleet.json: No such file or directory");
    // A writable array, since mkstemp replaces the X's in place; the name is then used to write,
    // load and remove the file.
    char name[] = "/tmp/sgfleet-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    writeFile(name, "{\"requesters\": {\"1\": {\"jobs\": []}}}");
    EXPECT_FALSE(FleetPolicy::load(name, p, error));
    EXPECT_EQ(error, std::string("fleet policy ") + name +
                         ": line 1, column 23: unknown key \"jobs\" in requesters.1 (known: instances)");
    writeFile(name, "{\"requesters\": {\"1\": {\"instances\": [\"a\"]}}}");
    // The same policy object has been through two failed loads by now, and a good file must still
    // fill it.
    EXPECT_TRUE(FleetPolicy::load(name, p, error)) << error;
    EXPECT_TRUE(p.maySee(1, "a"));
    // Reached even when a check above fails, as EXPECT does not leave the test.
    unlink(name);
}

// The fleet page says so when the engine keeps less than the graphs span,
// naming the graphs that fall short.
TEST(FleetPage, RetentionNotice) {
    // Spans round down to whole units: 383 * 86400 + 86399 is one second short of 384 days and
    // reads 383 days, 43200 seconds read 12 hours. Exactly the yearly span gives no notice. The
    // shorter the retention, the more graphs are named: 366 days leaves only the yearly ones
    // short, 1 day even the daily ones. An empty text drops the parenthesis, and a text with
    // markup comes out escaped.
    const struct {
        bool ok;
        long long seconds;
        const char* text;
        const char* notice;  // nullptr: none
    } CASES[] = {
        {true, 15 * 86400, "15d",
         "<p class=\"notice\"><strong>Prometheus keeps only 15 days of data (retention 15d): monthly and yearly "
         "graphs show only the last 15 days. A whole yearly graph needs a retention of 384 days "
         "(--storage.tsdb.retention.time=384d).</strong></p>\n"},
        {true, 366 * 86400, "1y1d",
         "only 366 days of data (retention 1y1d): yearly graphs show only the last 366 days."},
        {true, 383 * 86400 + 86399, "", "only 383 days of data: yearly graphs show only the last 383 days."},
        {true, 43200, "12h",
         "only 12 hours of data (retention 12h): daily, weekly, monthly and yearly graphs show only the last 12 "
         "hours."},
        {true, 7 * 86400, "1w", "only 7 days of data (retention 1w): weekly, monthly and yearly graphs"},
        {true, 86400, "1d", "only 1 day of data (retention 1d): daily, weekly, monthly and yearly"},
        {true, 600, "10m", "only 10 minutes of data"},
        {true, Fleet::YEARLY_SPAN_SECONDS, "384d", nullptr},
        {true, 0, "", nullptr},   // no time limit, or not said
        {false, 0, "", nullptr},  // not answered: the list still shows
        {true, 15 * 86400, "<b>", "(retention &lt;b&gt;)"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.seconds);
        FakeEngine engine;
        engine.set({instance("r1")});
        if (c.ok)
            engine.keep(c.seconds, c.text);
        else
            engine.retentionFails();
        // A new engine and fleet for each case, so that no answer a fleet has kept reaches the
        // next one.
        Fleet fleet(engine, FleetPolicy());
        FleetRoute r = fleet.route("/fleet/", 0);
        ASSERT_FALSE(r.service);
        EXPECT_EQ(r.page.status, 200);
        EXPECT_NE(r.page.body.find("<a href=\"/fleet/r1/graphs/\">r1</a>"), std::string::npos) << r.page.body;
        if (c.notice)
            EXPECT_NE(r.page.body.find(c.notice), std::string::npos) << r.page.body;
        else
            EXPECT_EQ(r.page.body.find("notice"), std::string::npos) << r.page.body;
    }
}

// A service per instance, made on first use and kept up to a bound; the
// list of instances is asked once for many requests.
TEST(FleetRoutes, KeepsBoundedServicesAndAsksTheListOnce) {
    FakeEngine engine;
    std::vector<prom::Instance> many;
    // The <= makes one instance more than the fleet keeps services for, which forces one out.
    for (size_t i = 0; i <= Fleet::MAX_SERVICES; ++i) many.push_back(instance("r" + std::to_string(i)));
    engine.set(many);
    Fleet fleet(engine, FleetPolicy());
    // Holding this pointer to the end keeps the object's address in use, so a service made later
    // cannot be mistaken for it.
    std::shared_ptr<StatsService> first = fleet.route("/fleet/r0/graphs/", 0).service;
    ASSERT_TRUE(first);
    EXPECT_EQ(fleet.route("/fleet/r0/graphs/cpu/daily.gif", 0).service, first) << "one service per instance";
    // Visits the others once each and leaves r0 alone, which makes r0 the oldest when the last one
    // is added.
    for (size_t i = 1; i <= Fleet::MAX_SERVICES; ++i)
        ASSERT_TRUE(fleet.route("/fleet/r" + std::to_string(i) + "/graphs/", 0).service);
    EXPECT_EQ(engine.servicesMade, int(Fleet::MAX_SERVICES) + 1);
    EXPECT_EQ(engine.listings, 1) << "the list is kept for a few seconds";
    // r0 was the least recently used: it went when the bound was reached,
    // while the request that holds it keeps it working.
    std::shared_ptr<StatsService> again = fleet.route("/fleet/r0/graphs/", 0).service;
    EXPECT_NE(again, first);
    EXPECT_EQ(engine.servicesMade, int(Fleet::MAX_SERVICES) + 2);
    EXPECT_EQ(first->ask(identityQuestion(), 100).get(fld::IDENTITY, std::string()), "r0");
}

}  // namespace

namespace {

// serve --instance NAME: /graphs shows that instance to whoever may see
// it, without asking the list (so also while the engine is down).
TEST(FleetRoutes, APinnedInstanceIsGraphsForWhoMaySeeIt) {
    FakeEngine engine;
    engine.set({instance("a"), instance("b")});
    FleetPolicy policy;
    std::string error;
    ASSERT_TRUE(FleetPolicy::parse(R"({"requesters": {"1": {"instances": ["b"]}, "2": {"instances": ["a"]}}})", "p",
                                   policy, error))
        << error;
    Fleet fleet(engine, std::move(policy));
    fleet.pin("b");
    // From here a listing would fail, so a service can only come from the pin.
    engine.answering = false;
    FleetRoute r = fleet.route("/graphs/cpu/", 1);
    ASSERT_TRUE(r.service);
    EXPECT_EQ(r.mount, "/graphs");
    EXPECT_EQ(r.service->ask(identityQuestion(), 100).get(fld::IDENTITY, std::string()), "b");
    // The same pointer, not just the same name: sole() and route() share one kept service.
    EXPECT_EQ(fleet.sole(1), r.service);
    EXPECT_EQ(engine.listings, 0);
    // Requester 2 may see a but not the pinned b. The top of /graphs then offers a link to the
    // fleet's list, while a path below it is plainly not found.
    r = fleet.route("/graphs/", 2);
    EXPECT_FALSE(r.service);
    EXPECT_NE(r.page.body.find("<a href=\"/fleet/\">"), std::string::npos) << r.page.body;
    EXPECT_EQ(fleet.route("/graphs/cpu/", 2).page.status, 404);
    EXPECT_FALSE(fleet.sole(2));
}

}  // namespace

namespace {

// A label may hold any bytes: the page shows them as UTF-8 text (U+FFFD
// for what is not), the link encodes each, and the link leads back to it.
TEST(FleetPage, OddBytesInNamesAreShownSafelyAndStillReachable) {
    FakeEngine engine;
    // The literal is split because a hex escape takes in as many hex digits as follow, and b is
    // one. The bytes are 0xFF, which no UTF-8 text contains, a control character, a markup
    // character, a whole two-byte character, and the first two bytes of a three-byte one.
    const std::string odd =
        "a\xff"
        "b\x01<\xc3\xa9\xe2\x82";
    engine.set({instance(odd, "j\tk")});
    Fleet fleet(engine, FleetPolicy());
    const std::string body = fleet.route("/fleet/", 0).page.body;
    // Each byte of the cut-off character becomes its own U+FFFD, and so does the control character
    // 0x01, while the tab in the job passes unchanged.
    EXPECT_NE(body.find("<a href=\"/fleet/a%FFb%01%3C%C3%A9%E2%82/graphs/\">a\xEF\xBF\xBD"
                        "b\xEF\xBF\xBD&lt;\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD</a></td><td>j\tk</td>"),
              std::string::npos)
        << body;
    FleetRoute r = fleet.route("/fleet/a%FFb%01%3C%C3%A9%E2%82/graphs/", 0);
    ASSERT_TRUE(r.service);
    // Compares the raw bytes, so the replacements made for display must not have reached the name
    // used for lookup.
    EXPECT_EQ(r.service->ask(identityQuestion(), 100).get(fld::IDENTITY, std::string()), odd);
    EXPECT_EQ(r.mount, "/fleet/a%FFb%01%3C%C3%A9%E2%82/graphs");
}

}  // namespace

namespace {

// One instance label in two jobs is two targets: two rows, two mounts,
// each asking its own job's series; the bare name links both.
TEST(FleetRoutes, AnInstanceInTwoJobsIsTwoTargets) {
    FakeEngine engine;
    engine.set({instance("10.0.0.1:9100", "node"), instance("10.0.0.1:9100", "statgraph"), instance("r2")});
    Fleet fleet(engine, FleetPolicy());
    const std::string body = fleet.route("/fleet/", 0).page.body;
    EXPECT_NE(body.find("<a href=\"/fleet/10.0.0.1%3A9100%40node/graphs/\">10.0.0.1:9100</a></td><td>node</td>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<a href=\"/fleet/10.0.0.1%3A9100%40statgraph/graphs/\">10.0.0.1:9100</a></td><td>statgraph"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<a href=\"/fleet/r2/graphs/\">"), std::string::npos) << "an unshared name stays bare";
    FleetRoute node = fleet.route("/fleet/10.0.0.1%3A9100%40node/graphs/", 0);
    FleetRoute statgraph = fleet.route("/fleet/10.0.0.1%3A9100%40statgraph/graphs/cpu/", 0);
    ASSERT_TRUE(node.service);
    ASSERT_TRUE(statgraph.service);
    EXPECT_NE(node.service, statgraph.service);
    EXPECT_EQ(node.mount, "/fleet/10.0.0.1%3A9100%40node/graphs");
    EXPECT_EQ(engine.jobsMade, (std::vector<std::string>{"node", "statgraph"}));
    FleetRoute bare = fleet.route("/fleet/10.0.0.1%3A9100/", 0);
    EXPECT_FALSE(bare.service);
    EXPECT_EQ(bare.page.status, 200);
    EXPECT_NE(bare.page.body.find("<a href=\"/fleet/10.0.0.1%3A9100%40statgraph/graphs/\">statgraph</a>"),
              std::string::npos)
        << bare.page.body;
    EXPECT_EQ(fleet.route("/fleet/10.0.0.1%3A9100%40nojob/graphs/", 0).page.status, 404);
    // /graphs cannot be two targets at once.
    Fleet two(engine, FleetPolicy());
    engine.set({instance("a", "node"), instance("a", "statgraph")});
    EXPECT_FALSE(two.sole(0));
}

// Down: a target whose up is 0, or whose scrape is stale on the engine's
// clock, says since when; one first seen down says "since before".
TEST(FleetPage, DownTargetsSaySinceWhenAndComeFirst) {
    FakeEngine engine;
    const double t = 1766573471;
    engine.set({instance("a", "node", true, t), instance("b", "node", true, t), instance("c", "node", false, t)});
    Fleet fleet(engine, FleetPolicy(), Fleet::Keep{0, 0});
    std::string body = fleet.route("/fleet/", 0).page.body;
    EXPECT_NE(body.find("<p>3 targets: 2 up, 1 down.</p>"), std::string::npos) << body;
    const size_t c = body.find(">c</a></td><td>node</td><td><span class=\"down\">down since before ");
    ASSERT_NE(c, std::string::npos) << body;
    EXPECT_LT(c, body.find(">a</a>")) << "down first";
    // a fails its next scrape; b's last scrape is 10 minutes older than
    // the newest: stale.
    engine.set({instance("a", "node", false, t + 30), instance("b", "node", true, t - 600 + 30),
                instance("c", "node", false, t + 30)});
    body = fleet.route("/fleet/", 0).page.body;
    EXPECT_NE(body.find(">a</a></td><td>node</td><td><span class=\"down\">down since 2025-12-24 10:51:41 UTC"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(">b</a></td><td>node</td><td><span class=\"down\">down since "), std::string::npos) << body;
    EXPECT_NE(body.find(">c</a></td><td>node</td><td><span class=\"down\">down since before "), std::string::npos)
        << "still the first sighting: " << body;
    EXPECT_NE(body.find("<p>3 targets: 0 up, 3 down.</p>"), std::string::npos) << body;
}

// Thousands of targets: pages of PAGE_ROWS rows whose links keep the
// query; a search and filters narrow the list, the counts stay whole.
TEST(FleetPage, SearchFilterAndPagesForThousands) {
    FakeEngine engine;
    std::vector<prom::Instance> many;
    for (int i = 0; i < 450; ++i) {
        char name[32];
        snprintf(name, sizeof name, "r%03d", i);
        many.push_back(instance(name, i % 2 ? "odd" : "even", i % 10 != 0));
    }
    engine.set(many);
    Fleet fleet(engine, FleetPolicy());
    auto rows = [](const std::string& body) {
        size_t n = 0;
        for (size_t at = body.find("<tr><td>"); at != std::string::npos; at = body.find("<tr><td>", at + 1)) ++n;
        return n;
    };
    std::string body = fleet.route("/fleet/", 0, nullptr, "sort=name").page.body;
    EXPECT_EQ(rows(body), Fleet::PAGE_ROWS);
    EXPECT_NE(body.find("<p>450 targets: 405 up, 45 down.</p>"), std::string::npos) << body;
    EXPECT_NE(body.find("Showing 1-200 of 450. <a rel=\"next\" "
                        "href=\"/fleet/?q=&amp;job=&amp;state=all&amp;sort=name&amp;page=2\">"),
              std::string::npos)
        << body;
    body = fleet.route("/fleet/", 0, nullptr, "sort=name&page=3").page.body;
    EXPECT_EQ(rows(body), 50u);
    EXPECT_NE(body.find(">r449</a>"), std::string::npos);
    // A search, a job and a state: r1x0 .. r4x0 that are even and down.
    body = fleet.route("/fleet/", 0, nullptr, "q=R1&job=even&state=down").page.body;
    EXPECT_EQ(rows(body), 10u) << body;  // r100, r110, ..., r190
    EXPECT_NE(body.find("<option value=\"even\" selected>"), std::string::npos);
    EXPECT_NE(body.find("value=\"R1\""), std::string::npos);
    // A search is text in the page, escaped; an odd page number is the last.
    body = fleet.route("/fleet/", 0, nullptr, "q=%3Cb%3E&page=999999").page.body;
    EXPECT_NE(body.find("value=\"&lt;b&gt;\""), std::string::npos) << body;
    EXPECT_NE(body.find("There are no instances to show."), std::string::npos);
}

// A failing list is logged once, again at most once a minute, and its
// recovery once.
TEST(FleetRoutes, AFailingListIsLoggedOnceAndItsRecovery) {
    FakeEngine engine;
    engine.set({instance("a")});
    engine.answering = false;
    Fleet fleet(engine, FleetPolicy(), Fleet::Keep{0, 0});
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fleet.route("/fleet/", 0).page.status, 503);
    engine.answering = true;
    EXPECT_EQ(fleet.route("/fleet/", 0).page.status, 200);
    EXPECT_EQ(fleet.route("/fleet/", 0).page.status, 200);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "statgraph: the fleet's list from Prometheus fails: Connection refused\n"
              "statgraph: the fleet's list from Prometheus answers again\n");
}

}  // namespace

namespace {

// The key figures of each row come with the list and sort it; a target
// without them shows a dash, never a zero.
TEST(FleetPage, KeyFiguresPerRowAndSortedByThem) {
    FakeEngine engine;
    engine.set({instance("a"), instance("b"), instance("c")});
    engine.figured.figures[{"a", "node"}] = {0.124, 0.5, 12345678, ""};
    engine.figured.figures[{"b", "node"}] = {0.9, NAN, 999, ""};
    Fleet fleet(engine, FleetPolicy());
    std::string body = fleet.route("/fleet/", 0, nullptr, "sort=cpu").page.body;
    const size_t a = body.find(
        ">a</a></td><td>node</td><td>up</td><td>2025-12-24 10:51:11 UTC</td>"
        "<td>12 %</td><td>50 %</td><td>12.3 Mbit/s</td></tr>");
    const size_t b = body.find(
        ">b</a></td><td>node</td><td>up</td><td>2025-12-24 10:51:11 UTC</td>"
        "<td>90 %</td><td>-</td><td>999 bit/s</td></tr>");
    const size_t c = body.find(
        ">c</a></td><td>node</td><td>up</td><td>2025-12-24 10:51:11 UTC</td>"
        "<td>-</td><td>-</td><td>-</td></tr>");
    ASSERT_NE(a, std::string::npos) << body;
    ASSERT_NE(b, std::string::npos) << body;
    ASSERT_NE(c, std::string::npos) << body;
    EXPECT_LT(b, a);
    EXPECT_LT(a, c);
    body = fleet.route("/fleet/", 0, nullptr, "sort=traffic").page.body;
    EXPECT_LT(body.find(">a</a>"), body.find(">b</a>"));
}

// The fleet's usage: a row per interface of the targets one may see, from
// one question for the whole fleet, by bytes, with the quota's state in
// words; filtered, sorted and paged as the list.
TEST(FleetUsage, InterfacesByBytesWithTheirQuotaState) {
    FakeEngine engine;
    std::vector<prom::Instance> many = {instance("a", "statgraph"), instance("b", "statgraph"), instance("n", "node")};
    for (int i = 0; i < 250; ++i) many.push_back(instance("r" + std::to_string(1000 + i), "statgraph"));
    engine.set(many);
    const double none = NAN;
    engine.cycles.targets[{"a", "statgraph"}] = {{"ether1", 6e9, 5e9, 7e9, 8001}, {"ether2", 1e9, 4e9, 4.5e9, none}};
    engine.cycles.targets[{"b", "statgraph"}] = {{"wan", 2e9, none, 3e9, 1200}};
    engine.cycles.targets[{"hidden", "statgraph"}] = {{"x", 9e12, none, none, none}};  // not listed
    for (int i = 0; i < 250; ++i)
        engine.cycles.targets[{"r" + std::to_string(1000 + i), "statgraph"}] = {{"lan", double(i), none, none, none}};
    FleetPolicy policy;
    std::string error;
    ASSERT_TRUE(FleetPolicy::parse(R"({"requesters": {"1": {"instances": ["*"]}, "2": {"instances": ["b"]}}})", "test",
                                   policy, error))
        << error;
    Fleet fleet(engine, policy);
    const FleetRoute r = fleet.route("/fleet/usage/", 1, nullptr, "");
    ASSERT_EQ(r.page.status, 200);
    const std::string& body = r.page.body;
    EXPECT_EQ(engine.usageAsked.load(), 1);
    EXPECT_NE(body.find("of 253 interfaces of 252 targets, as each last exported it: 2 over their quota or heading "
                        "over it."),
              std::string::npos)
        << body;
    const size_t over = body.find(
        "<tr data-instance=\"a\" data-interface=\"ether1\"><td><a href=\"/fleet/a/usage/\">a</a></td><td>statgraph</td>"
        "<td>ether1</td><td><data value=\"6000000000\">6.00 GB</data></td><td><span class=\"over\">over: 120 % of "
        "<data value=\"5000000000\">5.00 GB</data></span></td><td><data value=\"7000000000\">7.00 GB</data></td>"
        "<td><data value=\"8001\">8.00 kbit/s</data></td></tr>");
    const size_t heading = body.find(
        "<td>ether2</td><td><data value=\"1000000000\">1.00 GB</data></td><td><span class=\"warn\">25 % of <data "
        "value=\"4000000000\">4.00 GB</data>, projected over</span></td><td><data value=\"4500000000\">4.50 "
        "GB</data></td><td>-</td></tr>");
    const size_t wan = body.find("<td>wan</td><td><data value=\"2000000000\">2.00 GB</data></td><td>no quota</td>");
    ASSERT_NE(over, std::string::npos) << body;
    ASSERT_NE(heading, std::string::npos) << body;
    ASSERT_NE(wan, std::string::npos) << body;
    EXPECT_LT(over, wan);  // most bytes first
    EXPECT_LT(wan, heading);
    EXPECT_EQ(body.find("hidden"), std::string::npos);
    EXPECT_NE(body.find("Showing 1-200 of 253. <a rel=\"next\" "
                        "href=\"/fleet/usage/?q=&amp;job=&amp;state=all&amp;sort=bytes&amp;page=2\">"),
              std::string::npos);
    // Filters and sorts of its own.
    std::string only = fleet.route("/fleet/usage/", 1, nullptr, "state=over&sort=quota").page.body;
    EXPECT_LT(only.find("data-interface=\"ether1\""), only.find("data-interface=\"ether2\"")) << only;
    EXPECT_EQ(only.find("data-interface=\"wan\""), std::string::npos);
    only = fleet.route("/fleet/usage/", 1, nullptr, "sort=p95&q=ETHER").page.body;
    EXPECT_LT(only.find("data-interface=\"ether1\""), only.find("data-interface=\"ether2\"")) << only;
    EXPECT_EQ(only.find("data-interface=\"wan\""), std::string::npos);
    EXPECT_NE(fleet.route("/fleet/usage/", 1, nullptr, "page=2").page.body.find("Showing 201-253 of 253."),
              std::string::npos);
    // A requester sees only its own targets.
    only = fleet.route("/fleet/usage/", 2, nullptr, "").page.body;
    EXPECT_NE(only.find("of 1 interfaces of 1 targets"), std::string::npos) << only;
    EXPECT_EQ(only.find("data-instance=\"a\""), std::string::npos);
    EXPECT_EQ(fleet.route("/fleet/usage/", 3, nullptr, "").page.body.find("<tr data-"), std::string::npos);
    EXPECT_EQ(fleet.route("/fleet/usage", 1, nullptr, "").page.status, 303);
    // The list links it; the engine failing is the fleet's 503.
    EXPECT_NE(fleet.route("/fleet/", 1, nullptr, "").page.body.find("<a href=\"/fleet/usage/\">"), std::string::npos);
    engine.cycles = prom::CycleUsageResult();
    engine.cycles.error = "HTTP status 422: query processing would load too many samples";
    const FleetRoute failed = fleet.route("/fleet/usage/", 1, nullptr, "");
    EXPECT_EQ(failed.page.status, 503);
    EXPECT_NE(failed.page.problem.find("too many samples"), std::string::npos);
}

}  // namespace

namespace {

// A target whose graphs' questions fail says why in the list, escaped; one
// whose graphs were never asked says nothing.
TEST(FleetPage, ATargetWhoseQuestionsFailSaysWhy) {
    FakeEngine engine;
    engine.set({instance("a"), instance("b")});
    Fleet fleet(engine, FleetPolicy());
    ASSERT_TRUE(fleet.route("/fleet/a/graphs/", 0).service);
    engine.failing = "query processing would load too many samples <50000000>";
    const std::string body = fleet.route("/fleet/", 0).page.body;
    EXPECT_NE(body.find(">a</a></td><td>node</td><td>up<br><small class=\"problem\">graphs fail: query processing "
                        "would load too many samples &lt;50000000&gt;</small></td>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(">b</a></td><td>node</td><td>up</td>"), std::string::npos) << body;
}

}  // namespace

namespace {

// Each target's own page at /fleet/NAME/: its state in words and links to
// its graphs; a down one says since when.
TEST(FleetPage, TheMountsOwnPageSaysItsState) {
    FakeEngine engine;
    engine.set({instance("r<1>"), instance("r2", "node", false)});
    Fleet fleet(engine, FleetPolicy());
    FleetRoute up = fleet.route("/fleet/r%3C1%3E/", 0);
    ASSERT_FALSE(up.service);
    EXPECT_EQ(up.page.status, 200);
    EXPECT_NE(up.page.body.find("<title>Fleet: r&lt;1&gt;</title>"), std::string::npos) << up.page.body;
    EXPECT_NE(up.page.body.find("<tr><th>State</th><td>up</td></tr>"), std::string::npos) << up.page.body;
    EXPECT_NE(up.page.body.find("<a href=\"/fleet/r%3C1%3E/graphs/\">Graphs of r&lt;1&gt;</a>"), std::string::npos);
    EXPECT_NE(up.page.body.find("<a href=\"/fleet/r%3C1%3E/usage/\">Billing cycles</a>"), std::string::npos);
    const std::string down = fleet.route("/fleet/r2/", 0).page.body;
    EXPECT_NE(down.find("<tr><th>State</th><td><span class=\"down\">down since before "), std::string::npos) << down;
    EXPECT_EQ(fleet.route("/fleet/r2", 0).page.headers.front().second, "/fleet/r2/");
}

}  // namespace

namespace {

// A target's name: the label of `up` that nameBy() names, else the one its
// figures carry (the router's own or the host's); searched as well.
TEST(FleetPage, TargetsAreNamedAndFoundByName) {
    FakeEngine engine;
    prom::Instance relabelled = instance("10.0.0.2:9100");
    relabelled.labels["hostname"] = "branch-7";
    engine.set({instance("10.0.0.1:8080"), relabelled, instance("10.0.0.3:9100")});
    engine.figured.figures[{"10.0.0.1:8080", "node"}] = {NAN, NAN, NAN, "core <1>"};
    engine.figured.figures[{"10.0.0.2:9100", "node"}] = {NAN, NAN, NAN, "host-2"};
    Fleet fleet(engine, FleetPolicy());
    fleet.nameBy("hostname");
    std::string body = fleet.route("/fleet/", 0, nullptr, "sort=name").page.body;
    EXPECT_NE(body.find(">10.0.0.1:8080</a> <small class=\"name\">core &lt;1&gt;</small></td>"), std::string::npos)
        << body;
    EXPECT_NE(body.find(">10.0.0.2:9100</a> <small class=\"name\">branch-7</small></td>"), std::string::npos) << body;
    EXPECT_NE(body.find(">10.0.0.3:9100</a></td>"), std::string::npos) << body;
    body = fleet.route("/fleet/", 0, nullptr, "q=BRANCH").page.body;
    EXPECT_NE(body.find(">10.0.0.2:9100</a>"), std::string::npos) << body;
    EXPECT_EQ(body.find(">10.0.0.1:8080</a>"), std::string::npos) << body;
    EXPECT_NE(fleet.route("/fleet/10.0.0.1%3A8080/", 0).page.body.find("<tr><th>Name</th><td>core &lt;1&gt;</td></tr>"),
              std::string::npos);
}

}  // namespace
