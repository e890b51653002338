// The front page and /status.json for each kind of service behind the web
// host, and the export's index: the pages read back by libxml2, the JSON by
// nlohmann, both through WebHost::handle as a request gets them.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture/fixture.h"
#include "html_doc.h"
#include "server/front_door.h"
#include "server/services.h"
#include "server/usage_page.h"
#include "server/users.h"
#include "service/requests.h"
#include "stats_host.h"
#include "tests/support/fake_stats_socket.h"

using namespace webhost;
using Json = nlohmann::json;

namespace {

// Answers with a function of the question.
class ScriptedService : public StatsService {
public:
    // Takes the function by value and moves it in. What it captures by reference must outlive the
    // service, since it runs again at each question.
    explicit ScriptedService(std::function<vorn::message(const vorn::message&)> answer) : answer_(std::move(answer)) {}
    // The unnamed second argument is ignored: the function runs in the caller's thread and its
    // result is returned as it is, so a test stages "no answer" by returning an empty message.
    vorn::message ask(const vorn::message& request, unsigned int) override { return answer_(request); }

private:
    std::function<vorn::message(const vorn::message&)> answer_;
};

// The first header with exactly this name, case included. "<absent>" keeps a missing header apart
// from an empty one, and shows up readably when a comparison fails.
std::string headerOf(const HttpAnswer& a, const char* name) {
    for (const auto& h : a.headers)
        if (h.first == name) return h.second;
    return "<absent>";
}

// A socket file that nobody listens on: connecting is refused.
void deadSocket(const std::string& path) {
    // bind() creates the file and close() leaves it there. As listen() is never called, a later
    // connect() finds the path but gets "Connection refused", not "No such file or directory".
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // A failed socket() is caught here too, as bind() on -1 fails. ASSERT_EQ leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
}

// `socket` stays null unless the service is a socket client. The pointer is only borrowed: the
// caller keeps the client alive while the facts are in use.
ServiceFacts facts(ServiceFacts::Kind kind, const std::string& where, UnixSocketService* socket = nullptr) {
    ServiceFacts f;
    f.kind = kind;
    f.where = where;
    f.socket = socket;
    return f;
}

// The row of the state table named `name` ("<none>" without one).
std::string rowText(const Doc& doc, const std::string& name) {
    // The name goes into the XPath between single quotes, so it must not hold an apostrophe
    // itself.
    return doc.text("//table[@class='state']//tr[th[@scope='row']='" + name + "']/td");
}

// Six services, one set of checks: each is put behind a fresh WebHost, and its page and its
// /status.json must tell the same story about it. The services and clients are declared before the
// table of cases, which holds references to them.
TEST(FrontDoor, SaysWhatServiceIsBehindAndItsState) {
    statd::TempDir dir;
    const std::string stateDir = dir.path() + "/state";
    statd::StatdConfig config;
    config.stateDir = stateDir;
    statd::TestService statd(ROUTER_T0, config);
    ASSERT_TRUE(statd.statd) << statd.reportsError;
    statd.statd->collectOnce();
    StatsService& real = *statd.statd;

    // A service whose last save failed, with names that are markup.
    ScriptedService failedSave([](const vorn::message& q) {
        vorn::message r;
        // Only the status question gets fields; anything else gets an empty message.
        if (q.get(fld::COMMAND, 0) != CMD_STATUS) return r;
        r.insert(fld::SERVICE_VERSION, std::string("1.0.0"));
        r.insert(fld::SERVICE_SINCE, unsigned(ROUTER_T0));
        r.insert(fld::SERVICE_STATE_DIR, std::string("/var/lib/<b>&x"));
        r.insert(fld::SERVICE_SAVE_SECONDS, 300u);
        // Ten minutes after ROUTER_T0, which the page shows as 2024-03-10 00:00 UTC: so the page
        // must say 00:10 UTC, while the JSON carries the plain number.
        r.insert(fld::SERVICE_SAVE_TIME, unsigned(ROUTER_T0 + 600));
        r.insert(fld::SERVICE_SAVE_OK, 0u);
        r.insert(fld::SERVICE_SAVE_ERROR, std::string("write: No space left on device <script>"));
        return r;
    });
    // The braces matter: with parentheses around Fixture() this would declare a function, not an
    // object.
    FixtureService fixture{Fixture()};

    const std::string answering = dir.path() + "/answering.sock", hung = dir.path() + "/hung.sock",
                      dead = dir.path() + "/dead.sock";
    // Answers from the same statd as the embedded case, so both must show the same state directory
    // and start time, once directly and once over the socket.
    FakeStatsSocket live(answering, [&](const vorn::message& q) { return statd.statd->answer(q); });
    FakeStatsSocket hanging(hung, [](const vorn::message&) { return vorn::message(); });
    hanging.setMode(FakeStatsSocket::Mode::Hang);
    deadSocket(dead);
    std::string error;
    // Creating a client must succeed even for the hung and the dead path, as the assertion below
    // demands; their trouble shows only when a question is asked.
    std::unique_ptr<UnixSocketService> liveClient = UnixSocketService::create(answering, error),
                                       hungClient = UnixSocketService::create(hung, error),
                                       deadClient = UnixSocketService::create(dead, error);
    ASSERT_TRUE(liveClient && hungClient && deadClient) << error;

    using Kind = ServiceFacts::Kind;
    // `sentence` may stand anywhere in the page's sentence, while `saveRow` must begin its row.
    // `saveRow` and `dirRow` are read only where `table` is true, `problem` only where `answering`
    // is false.
    struct Case {
        std::string what;
        StatsService& service;
        ServiceFacts facts;
        bool answering;
        std::string sentence;  // in the page's sentence on the service
        std::string kind;
        bool table;
        std::string saveRow;  // the "Last save" row
        std::string dirRow, problem;
    } cases[] = {
        {"embedded", real, facts(Kind::Embedded, ""), true, "runs inside the web host and answers", "embedded", true,
         "none yet (every 300 s)", stateDir, ""},
        {"embedded, its last save failed", failedSave, facts(Kind::Embedded, ""), true, "answers", "embedded", true,
         "2024-03-10 00:10 UTC, failed: write: No space left on device <script>", "/var/lib/<b>&x", ""},
        {"a reply fixture", fixture, facts(Kind::Fixture, "router <1>.json"), true,
         "reply fixture router <1>.json: they are fixed", "fixture", false, "", "", ""},
        {"a socket service", *liveClient, facts(Kind::Socket, answering, liveClient.get()), true,
         "statistics service at unix:" + answering + " answers", "socket", true, "none yet (every 300 s)", stateDir,
         ""},
        {"a dead socket", *deadClient, facts(Kind::Socket, dead, deadClient.get()), false,
         "No answer from unix:" + dead + ": cannot connect to " + dead + ": Connection refused", "socket", false, "",
         "", "cannot connect to " + dead + ": Connection refused"},
        {"a hung socket", *hungClient, facts(Kind::Socket, hung, hungClient.get()), false,
         "No answer from unix:" + hung + ": no answer within the time-out", "socket", false, "", "",
         "no answer within the time-out"},
    };
    UnusedServlet servlet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebHost host(servlet, c.service, nullptr, nullptr, c.facts.kind == Kind::Socket);
        // The host is given a pointer to the facts, not a copy; they live in `cases`, which
        // outlasts the host made in each round.
        host.setServiceFacts(&c.facts);

        HttpAnswer page = host.handle(httpGet("/"));
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(headerOf(page, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(headerOf(page, "Content-Security-Policy"), USAGE_CSP);
        // The parser undoes the escaping, so the texts expected below are the raw ones. A
        // "<script>" written unescaped would become an element and be missing from the text.
        Doc doc(page.body);
        ASSERT_TRUE(doc.ok()) << doc.errors << "\n" << page.body;
        const std::string sentence = doc.text("//p[@id='answering']");
        EXPECT_NE(sentence.find(c.sentence), std::string::npos) << sentence;
        EXPECT_EQ(Doc::attr(doc.all("//p[@id='answering']")[0], "class"), c.answering ? "state" : "warn");
        // A position of 0 means that the text starts with this. It is the web host's own version,
        // shown with or without a table; the service's version is the "Version" row.
        EXPECT_EQ(doc.text("//header/p").find("Web host 1.0.0"), 0u);
        std::vector<std::string> links;
        for (xmlNodePtr a : doc.all("//nav//a")) links.push_back(Doc::attr(a, "href"));
        EXPECT_EQ(links, (std::vector<std::string>{"/graphs/", "/usage/", "/export/", "/metrics"}));
        EXPECT_EQ(doc.all("//table[@class='state']").size(), c.table ? 1u : 0u);
        if (c.table) {
            EXPECT_EQ(rowText(doc, "Version"), "1.0.0");
            EXPECT_EQ(rowText(doc, "Collecting since"), "2024-03-10 00:00 UTC");
            EXPECT_EQ(rowText(doc, "Last save").find(c.saveRow), 0u) << rowText(doc, "Last save");
            EXPECT_EQ(rowText(doc, "State directory"), c.dirRow);
        }

        HttpAnswer json = host.handle(httpGet("/status.json"));
        ASSERT_EQ(json.status, 200);
        EXPECT_EQ(headerOf(json, "Content-Type"), "application/json");
        const Json j = Json::parse(json.body);
        EXPECT_EQ(j["version"], "1.0.0");
        const Json& s = j["service"];
        EXPECT_EQ(s["kind"], c.kind);
        // Json() is null: an embedded service has no place to name, and that must be null rather
        // than an empty string. The same holds below for whatever a case cannot tell.
        EXPECT_EQ(s["where"], c.facts.kind == Kind::Embedded ? Json() : Json(c.facts.where));
        EXPECT_EQ(s["answering"], c.answering);
        EXPECT_EQ(s["problem"], c.answering ? Json() : Json(c.problem));
        EXPECT_EQ(s["version"], c.table ? Json("1.0.0") : Json());
        EXPECT_EQ(s["collecting_since"], c.table ? Json(ROUTER_T0) : Json());
        EXPECT_EQ(s["state_directory"], c.table ? Json(c.dirRow) : Json());
        // Only this service reports a save at all. The real one has made none yet ("none yet" on
        // the page), and the others show no state, so their last_save is null.
        if (c.what == "embedded, its last save failed") {
            EXPECT_EQ(s["last_save"]["time"], ROUTER_T0 + 600);
            EXPECT_EQ(s["last_save"]["ok"], false);
            EXPECT_EQ(s["last_save"]["error"], "write: No space left on device <script>");
        } else {
            EXPECT_TRUE(s["last_save"].is_null());
        }
        EXPECT_EQ(j["links"].size(), 4u);
    }
}

// The page is behind the login as the graphs are, and the question it asks
// carries the user's requesterId.
TEST(FrontDoor, NeedsTheLoginAndAsksWithTheRequester) {
    std::string error, hash;
    ASSERT_TRUE(hashPassword("pw", hash, error)) << error;
    UserTable users;
    // The last field is the requester id, 42, which each question must carry after the login.
    ASSERT_TRUE(users.parse("alice:" + hash + ":42\n", "users", error)) << error;
    std::vector<unsigned int> requesters;
    ScriptedService service([&](const vorn::message& q) {
        // The default differs from 42, so a question that lacks the field fails the check below
        // instead of passing unnoticed.
        requesters.push_back(q.get(fld::REQUESTER, 0xFFFFFFFFu));
        return vorn::message();
    });
    UnusedServlet servlet;
    WebHost host(servlet, service, nullptr, &users);
    for (const char* target : {"/", "/status.json", "/export/"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(host.handle(httpGet(target)).status, 401);
        // The 401 alone would not show this: the service must not have been asked anything for a
        // request without credentials.
        EXPECT_TRUE(requesters.empty()) << "asked before the login";
        HttpRequest r = httpGet(target);
        r.hasAuthorization = true;
        r.authorization = "Basic " + base64("alice:pw");
        host.handle(r);
        // Without this the loop below would pass on an empty list, that is, if the page asked
        // nothing.
        ASSERT_FALSE(requesters.empty());
        for (unsigned int id : requesters) EXPECT_EQ(id, 42u);
        // The next target's "asked before the login" check needs an empty list again.
        requesters.clear();
    }
}

// The export's index lists what the requester may see, each name escaped
// in the text and percent-encoded in the links, as the export decodes them.
TEST(ExportIndex, LinksEveryPeriodOfWhatTheRequesterMaySee) {
    // Builds an info reply; INFO_NAMES is left out altogether when there are no names, as for the
    // CPU and the sensors.
    auto info = [](unsigned int count, std::vector<std::string> names = {}) {
        vorn::message r;
        r.insert(fld::INFO_COUNT, count);
        if (!names.empty()) r.insert(fld::INFO_NAMES, std::move(names));
        return r;
    };
    // The service reads both flags at each question, so changing them between requests changes
    // what the same host is told.
    bool sensors = false, answer = true;
    ScriptedService service([&](const vorn::message& q) {
        if (!answer) return vorn::message();
        // A count of 0 means no section: queues never get a heading here, and voltage and
        // temperature get theirs only once `sensors` is set.
        switch (q.get(fld::COMMAND, 0)) {
        case CMD_CPUMEM_INFO: return info(1);
        case CMD_VOLTTEMP_INFO: return info(sensors ? 1 : 0);
        case CMD_IFACE_INFO: return info(2, {"ether1", "a/<b>&"});
        case CMD_QUEUE_INFO: return info(0);
        }
        return vorn::message();
    });
    UnusedServlet servlet;
    WebHost host(servlet, service, nullptr, nullptr);
    HttpAnswer redirect = host.handle(httpGet("/export"));
    EXPECT_EQ(redirect.status, 303);
    EXPECT_EQ(headerOf(redirect, "Location"), "/export/");

    HttpAnswer a = host.handle(httpGet("/export/"));
    ASSERT_EQ(a.status, 200);
    Doc doc(a.body);
    ASSERT_TRUE(doc.ok()) << doc.errors << "\n" << a.body;
    std::vector<std::string> headings;
    for (xmlNodePtr h : doc.all("//main//h2")) headings.push_back(Doc::content(h));
    EXPECT_EQ(headings, (std::vector<std::string>{"CPU", "Memory", "Disk", "Interface ether1", "Interface a/<b>&"}));
    std::vector<std::string> odd;
    for (xmlNodePtr l : doc.all("//section[h2='Interface a/<b>&']//a")) odd.push_back(Doc::attr(l, "href"));
    // Four periods, daily to yearly, in two formats make links 0 to 7; an interface has two more
    // for its usage, from link 8 on. The CPU has no usage, hence its 8 links below.
    ASSERT_EQ(odd.size(), 10u);
    // In a/<b>& the slash becomes %2F, < %3C, > %3E and & %26, while the letters stay. A bare
    // slash would split the name into two path segments.
    EXPECT_EQ(odd[0], "/export/iface/a%2F%3Cb%3E%26/daily.json");
    EXPECT_EQ(odd[7], "/export/iface/a%2F%3Cb%3E%26/yearly.csv");
    EXPECT_EQ(odd[8], "/export/iface/a%2F%3Cb%3E%26/usage.json");
    EXPECT_EQ(doc.all("//section[h2='CPU']//a").size(), 8u);

    sensors = true;
    Doc withSensors(host.handle(httpGet("/export/")).body);
    // One count covers both kinds of sensor, so a single 1 brings two sections.
    EXPECT_EQ(withSensors.all("//section[h2='Voltage' or h2='Temperature']").size(), 2u);

    answer = false;
    // With each reply empty the index must report a failure, not show a page without sections as
    // if there were nothing to export.
    EXPECT_EQ(host.handle(httpGet("/export/")).status, 503);
}

}  // namespace
