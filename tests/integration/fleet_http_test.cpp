// The fleet over HTTP: the web host's server on 127.0.0.1 with the real
// plug-in, in front of an engine of the test's own (tests/server/
// fake_engine.h) whose instances answer as the reply fixture's router,
// named after themselves. The listing, the mounts, access per requester,
// encoded names, the engine down, and /graphs with one or many instances.
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "../server/fake_engine.h"
#include "../server/stats_host.h"
#include "http_client.h"
#include "server/fleet.h"
#include "server/front_door.h"
#include "server/http_server.h"
#include "server/listen_address.h"
#include "server/plugin.h"
#include "server/users.h"

using namespace webhost;
using Json = nlohmann::json;

namespace {

const char ALICE[] = "Basic YWxpY2U6cHcx";  // alice:pw1, requester 1
const char BOB[] = "Basic Ym9iOnB3Mg==";    // bob:pw2, requester 2
// How long the fleet keeps its list here, and a wait that outlasts it.
constexpr unsigned int KEEP_MS = 300;
void waitOutTheList() { std::this_thread::sleep_for(std::chrono::milliseconds(KEEP_MS + 50)); }

class FleetOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        plugin = Plugin::load(STATGRAPH_BUILD_DIR "/libgraphs.so", error);
        ASSERT_TRUE(plugin) << error;
        engine.set({instance("10.0.0.1:9100", "node", true, 1766573471.5), instance("a/b%", "statgraph", false, 0),
                    instance("r<&>\"'", "statgraph", true, 1766573400)});
    }
    void TearDown() override {
        server.reset();
        plugin.reset();
    }
    // Starts the server; with `policy` (JSON) the requesters log in.
    void start(const std::string& policy = "") {
        std::string error;
        FleetPolicy p;
        if (!policy.empty()) {
            ASSERT_TRUE(FleetPolicy::parse(policy, "policy", p, error)) << error;
            std::string alice, bob;
            ASSERT_TRUE(hashPassword("pw1", alice, error)) << error;
            ASSERT_TRUE(hashPassword("pw2", bob, error)) << error;
            ASSERT_TRUE(users.parse("alice:" + alice + ":1\nbob:" + bob + ":2\n", "users", error)) << error;
        }
        fleet = std::make_unique<Fleet>(engine, std::move(p), Fleet::Keep{KEEP_MS, KEEP_MS});
        host = std::make_unique<WebHost>(plugin->servlet(), unused, nullptr, policy.empty() ? nullptr : &users);
        host->setFleet(fleet.get());
        ListenAddress address;
        ASSERT_TRUE(parseListenAddress("127.0.0.1:0", address, error)) << error;
        server = HttpServer::start(address, ServerLimits(), *host, false, error);
        ASSERT_TRUE(server) << error;
    }
    HttpResponse get(const std::string& target, const std::string& authorization = "") {
        HeaderList headers;
        if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
        HttpResponse r = httpRequest(server->port(), "GET", target, headers);
        EXPECT_TRUE(r.ok) << target << ": " << r.error;
        return r;
    }
    // What the plug-in answers at /graphs for a router of that name,
    // without a fleet (on a thread of its own, as the server's workers).
    HttpAnswer direct(const std::string& name, const std::string& target) {
        NamedRouter router(name, routerFixture());
        WebHost plain(plugin->servlet(), router, nullptr, nullptr);
        HttpAnswer a;
        std::thread([&] { a = plain.handle(httpGet(target)); }).join();
        return a;
    }

    FakeEngine engine;
    SilentService unused;
    UserTable users;
    std::unique_ptr<Plugin> plugin;
    std::unique_ptr<Fleet> fleet;
    std::unique_ptr<WebHost> host;
    std::unique_ptr<HttpServer> server;
};

TEST_F(FleetOverHttp, ListsTheInstancesEachLinkedToItsMount) {
    start();
    HttpResponse r = get("/fleet/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    // Down first, then by name; each row links the instance's mount.
    const size_t down = r.body.find(
        "<tr><td><a href=\"/fleet/a%2Fb%25/graphs/\">a/b%</a></td><td>statgraph</td>"
        "<td><span class=\"down\">down since before ");
    const size_t up1 = r.body.find(
        "<tr><td><a href=\"/fleet/10.0.0.1%3A9100/graphs/\">10.0.0.1:9100</a></td><td>node</td><td>up</td>"
        "<td>2025-12-24 10:51:11 UTC</td><td>");
    const size_t up2 = r.body.find(
        "<tr><td><a href=\"/fleet/r%3C%26%3E%22%27/graphs/\">r&lt;&amp;&gt;&quot;&#39;</a></td>"
        "<td>statgraph</td><td>up</td><td>2025-12-24 10:50:00 UTC</td><td>");
    ASSERT_NE(down, std::string::npos) << r.body;
    ASSERT_NE(up1, std::string::npos) << r.body;
    ASSERT_NE(up2, std::string::npos) << r.body;
    EXPECT_LT(down, up1);
    EXPECT_LT(up1, up2);
    EXPECT_NE(r.body.find("<p>3 targets: 2 up, 1 down.</p>"), std::string::npos) << r.body;
    EXPECT_EQ(get("/fleet").header("Location"), "/fleet/");
}

// Each link of the list leads to the plug-in answering for that instance,
// byte for byte as it answers at /graphs, but for the footer's link home.
TEST_F(FleetOverHttp, EachMountIsThePlugInForItsInstance) {
    start();
    const struct {
        const char* name;
        const char* mount;
    } CASES[] = {
        {"10.0.0.1:9100", "/fleet/10.0.0.1%3A9100/graphs"},
        {"10.0.0.1:9100", "/fleet/10.0.0.1:9100/graphs"},  // a colon need not be encoded
        {"a/b%", "/fleet/a%2Fb%25/graphs"},
        {"r<&>\"'", "/fleet/r%3C%26%3E%22%27/graphs"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.mount);
        const std::string mount = c.mount;
        HttpResponse main = get(mount + "/");
        EXPECT_EQ(main.status, 200);
        EXPECT_EQ(main.body, direct(c.name, "/graphs/").body);
        HttpResponse page = get(mount + "/iface/ether1/");
        std::string expected = direct(c.name, "/graphs/iface/ether1/").body;
        const std::string home = "<a href=\"/graphs/\">Main page</a>";
        ASSERT_NE(expected.find(home), std::string::npos);
        expected.replace(expected.find(home), home.size(), "<a href=\"" + mount + "/\">Main page</a>");
        EXPECT_EQ(page.body, expected);
        for (const char* gif : {"/iface/ether1/daily.gif", "/iface/a%2Fb/yearly.gif"}) {
            HttpResponse image = get(mount + gif);
            const HttpAnswer plain = direct(c.name, std::string("/graphs") + gif);
            EXPECT_EQ(image.header("Content-Type"), "image/gif");
            EXPECT_EQ(image.body, plain.body) << gif;
            EXPECT_EQ(image.header("ETag"), headerOf(plain, "ETag"));
        }
        // The plug-in's redirects stay within the mount.
        EXPECT_EQ(get(mount).header("Location"), mount + "/");
        EXPECT_EQ(get(mount + "/iface/ether1").header("Location"), mount + "/iface/ether1/");
    }
    const struct {
        const char* target;
        const char* location;
    } REDIRECTS[] = {
        {"/fleet/10.0.0.1%3A9100", "/fleet/10.0.0.1%3A9100/"},
        {"/fleet/10.0.0.1:9100", "/fleet/10.0.0.1%3A9100/"},
        {"/fleet/a%2fb%25?x=1", "/fleet/a%2Fb%25/"},
    };
    for (const auto& c : REDIRECTS) {
        HttpResponse r = get(c.target);
        EXPECT_EQ(r.status, 303) << c.target;
        EXPECT_EQ(r.header("Location"), c.location) << c.target;
    }
}

// Unknown instances, forbidden ones and paths that are no mount get one
// and the same 404 page; the requester's list holds only what it may see.
TEST_F(FleetOverHttp, RequestersSeeOnlyTheirInstances) {
    start(R"({"requesters": {"1": {"instances": ["10.0.0.1:9100"]}, "2": {"instances": ["*"]}}})");
    EXPECT_EQ(get("/fleet/").status, 401) << "the fleet needs the same login as the graphs";
    EXPECT_EQ(get("/fleet/10.0.0.1%3A9100/graphs/").status, 401);

    HttpResponse alices = get("/fleet/", ALICE);
    EXPECT_EQ(alices.status, 200);
    EXPECT_NE(alices.body.find("10.0.0.1%3A9100"), std::string::npos);
    EXPECT_EQ(alices.body.find("a%2Fb"), std::string::npos) << alices.body;
    EXPECT_EQ(alices.body.find("r%3C"), std::string::npos) << alices.body;
    HttpResponse bobs = get("/fleet/", BOB);
    for (const char* link : {"10.0.0.1%3A9100", "a%2Fb%25", "r%3C%26%3E%22%27"})
        EXPECT_NE(bobs.body.find(link), std::string::npos) << link;

    EXPECT_EQ(get("/fleet/10.0.0.1%3A9100/graphs/", ALICE).status, 200);
    EXPECT_EQ(get("/fleet/a%2Fb%25/graphs/", BOB).status, 200);
    const HttpResponse unknown = get("/fleet/nobody/graphs/", ALICE);
    EXPECT_EQ(unknown.status, 404);
    const char* const REFUSED[] = {
        "/fleet/a%2Fb%25/graphs/",
        "/fleet/a%2Fb%25/graphs/iface/ether1/daily.gif",
        "/fleet/a%2Fb%25",
        "/fleet/r%3C%26%3E%22%27/graphs/cpu/",
        "/fleet/10.0.0.1%3A9100/elsewhere",
        "/fleet//graphs/",
        "/fleet/a/b%25/graphs/",             // a raw slash ends the name: "a" is no instance
        "/fleet/10.0.0.1%253A9100/graphs/",  // decoded once only
    };
    for (const char* target : REFUSED) {
        HttpResponse r = get(target, ALICE);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, unknown.body) << target;
    }
    // With several instances /graphs points to the fleet; with one it is
    // that instance, but only for a requester who may see it.
    EXPECT_EQ(get("/graphs/", BOB).body.find("<a href=\"/fleet/\">"), get("/graphs/", BOB).body.find("<a href"));
    engine.set({instance("a/b%")});
    waitOutTheList();
    EXPECT_EQ(get("/graphs/", BOB).body, direct("a/b%", "/graphs/").body);
    EXPECT_EQ(get("/graphs/iface/ether1/daily.gif", BOB).body, direct("a/b%", "/graphs/iface/ether1/daily.gif").body);
    EXPECT_NE(get("/graphs/", ALICE).body.find("<a href=\"/fleet/\">"), std::string::npos);
    EXPECT_EQ(get("/graphs/iface/ether1/daily.gif", ALICE).status, 404);
    EXPECT_EQ(get("/export/iface/ether1/daily.json", ALICE).status, 404);
}

TEST_F(FleetOverHttp, SaysSoWhenPrometheusIsDown) {
    start();
    engine.answering = false;
    for (const char* target : {"/fleet/", "/fleet/10.0.0.1%3A9100/graphs/", "/fleet/nobody/graphs/", "/graphs/",
                               "/export/cpu/daily.json", "/metrics"}) {
        HttpResponse r = get(target);
        EXPECT_EQ(r.status, 503) << target;
        EXPECT_NE(r.body.find("Prometheus does not answer at the moment"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("refused"), std::string::npos) << "the engine's error is for the log, not the page";
    }
    EXPECT_EQ(engine.listings, 1) << "a failure is kept a moment too";
    // It answers again: the list comes back once the failure is old.
    engine.answering = true;
    waitOutTheList();
    EXPECT_EQ(get("/fleet/").status, 200);
}

// The front page of a fleet links the fleet and says whether Prometheus
// answers.
TEST_F(FleetOverHttp, TheFrontPageSaysWhetherPrometheusAnswers) {
    start();
    ServiceFacts facts;
    facts.kind = ServiceFacts::Kind::Prometheus;
    facts.where = "http://prometheus.test:9090";
    host->setServiceFacts(&facts);
    HttpResponse page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<a href=\"/fleet/\">Fleet</a>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Prometheus at <code>http://prometheus.test:9090</code>, which answers"),
              std::string::npos)
        << page.body;
    Json j = Json::parse(get("/status.json").body);
    EXPECT_EQ(j["service"]["kind"], "prometheus");
    EXPECT_EQ(j["service"]["answering"], true);
    EXPECT_EQ(j["links"]["fleet"], "/fleet/");
    engine.answering = false;
    waitOutTheList();
    j = Json::parse(get("/status.json").body);
    EXPECT_EQ(j["service"]["answering"], false);
    EXPECT_EQ(j["service"]["problem"], "its instances could not be listed");
}

}  // namespace

namespace {

std::string gunzip(const std::string& in) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out;
    char buf[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    EXPECT_EQ(r, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// The web host's own pages go gzip-compressed to a client that accepts
// it; the plug-in's answers, and answers to other clients, as they are.
TEST_F(FleetOverHttp, OwnPagesAreGzippedForClientsThatAcceptIt) {
    start();
    const HttpResponse plain = get("/fleet/");
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Encoding"), "<absent>");
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    HttpResponse zipped = httpRequest(server->port(), "GET", "/fleet/", {{"Accept-Encoding", "gzip, deflate"}});
    ASSERT_EQ(zipped.status, 200);
    EXPECT_EQ(zipped.header("Content-Encoding"), "gzip");
    EXPECT_LT(zipped.body.size(), plain.body.size());
    EXPECT_EQ(gunzip(zipped.body), plain.body);
    HttpResponse refused = httpRequest(server->port(), "GET", "/fleet/", {{"Accept-Encoding", "gzip;q=0"}});
    EXPECT_EQ(refused.body, plain.body);
    HttpResponse plugin =
        httpRequest(server->port(), "GET", "/fleet/10.0.0.1%3A9100/graphs/", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(plugin.status, 200);
    EXPECT_EQ(plugin.header("Content-Encoding"), "<absent>");
}

}  // namespace
