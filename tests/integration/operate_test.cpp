// statgraph serve run as a service manager runs it: the configuration
// file, SIGHUP, the notifications, the journal's prefixes and the exit
// status of a stop whose final save failed; each against a real
// `statgraph serve` process over HTTP.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
// GCC 12 warns of its own <regex> internals as maybe uninitialized when
// built with the sanitizers and optimisation: not this file's code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "http_client.h"
#include "serve_process.h"
#include "server/users.h"

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The reloads that have finished, by their last line.
int reloadsDone(const ServeProcess& p) {
    const std::string err = p.err();
    return count(err, "statgraph: reloaded") + count(err, "statgraph: reload refused");
}

bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string userLine(const std::string& name, const std::string& password, unsigned int id) {
    std::string hash, error;
    EXPECT_TRUE(webhost::hashPassword(password, hash, error)) << error;
    return name + ":" + hash + ":" + std::to_string(id) + "\n";
}

int statusAs(unsigned int port, const std::string& user, const std::string& target) {
    return httpRequest(port, "GET", target, {{"Authorization", basicAuthorization(user, "pw-" + user)}}).status;
}

const char EVERYTHING[] = R"({ "requesters": { "1": { "resources": true, "interfaces": ["*"] },
                                                "2": { "interfaces": ["*"] }, "3": { "interfaces": ["*"] } } })";
const char ETHER1_FOR_1[] = R"({ "requesters": { "1": { "resources": true, "interfaces": ["ether1"] },
                                                  "2": { "interfaces": ["*"] }, "3": { "interfaces": ["*"] } } })";

// Each step changes files, sends SIGHUP, and says what the next requests
// see and which line the log holds.
TEST(Reload, EachCaseShowsInTheNextRequest) {
    ServeProcess serve;
    const std::string conf = serve.path("statgraph.conf"), users = serve.path("users"),
                      policy = serve.path("policy.json");
    const std::string alice = userLine("alice", "pw-alice", 1), bob = userLine("bob", "pw-bob", 2),
                      carol = userLine("carol", "pw-carol", 3);
    auto config = [&](const std::string& identity) {
        return "# the test's\n[serve]\nusers = " + users + "\n[service]\ndemo = true\nstate = " + serve.path("state") +
               "\npolicy = " + policy + "\nidentity = " + identity + "\n";
    };
    writeFile(conf, config("before"));
    writeFile(users, alice + bob);
    writeFile(policy, EVERYTHING);
    std::string error;
    ASSERT_TRUE(serve.start({"--config", conf, "--no-access-log"}, error)) << error;
    const unsigned int port = serve.port();
    const std::string ether2 = "/export/iface/ether2/daily.json";
    ASSERT_EQ(statusAs(port, "bob", "/graphs/"), 200);  // bob's login is now remembered
    ASSERT_EQ(statusAs(port, "alice", ether2), 200);

    struct Request {
        std::string user, target;
        int status;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<Request> then;
        std::string logLine;
    };
    const std::vector<Step> steps = {
        {"user removed",
         [&] { writeFile(users, alice); },
         {{"bob", "/graphs/", 401}, {"alice", "/graphs/", 200}},
         "reloaded " + conf + ": the users file " + users},
        {"user added",
         [&] { writeFile(users, alice + carol); },
         {{"carol", "/graphs/", 200}, {"bob", "/graphs/", 401}},
         "reloaded"},
        {"policy narrowed",
         [&] { writeFile(policy, ETHER1_FOR_1); },
         {{"alice", ether2, 403}, {"alice", "/export/iface/ether1/daily.json", 200}, {"carol", ether2, 200}},
         "the access policy " + policy},
        {"users file with an error refused whole",
         [&] { writeFile(users, carol + "bob:not-a-hash:2\n"); },
         {{"alice", "/graphs/", 200}, {"carol", "/graphs/", 200}, {"bob", "/graphs/", 401}},
         "reload: refused, the running settings stay: " + users + ":2:"},
        {"configuration file with an error refused whole",
         [&] {
             writeFile(users, carol);
             writeFile(conf, config("after") + "users = in the wrong section\n");
         },
         {{"alice", "/graphs/", 200}, {"carol", "/graphs/", 200}},
         "reload refused, the running settings stay: " + conf + ":9: unknown key users in [service]"},
        {"option that needs a restart",
         [&] {
             writeFile(users, alice + carol);
             writeFile(conf, config("after"));
         },
         {{"alice", "/graphs/", 200}},
         "these options need a restart to change: identity"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const int before = reloadsDone(serve);
        ASSERT_EQ(kill(serve.pid(), SIGHUP), 0);
        ASSERT_TRUE(waitUntil([&] { return reloadsDone(serve) > before; })) << serve.err();
        for (const Request& r : step.then)
            EXPECT_EQ(statusAs(port, r.user, r.target), r.status) << r.user << " " << r.target;
        EXPECT_NE(serve.err().find(step.logLine), std::string::npos) << serve.err();
    }
    // The identity waits for the restart; the history was never lost.
    HttpResponse page =
        httpRequest(port, "GET", "/graphs/", {{"Authorization", basicAuthorization("alice", "pw-alice")}});
    EXPECT_NE(page.body.find("before"), std::string::npos);
    EXPECT_EQ(statusAs(port, "alice", "/export/iface/ether1/daily.json"), 200);
    EXPECT_EQ(serve.stop(SIGTERM), 0) << serve.err();
    EXPECT_EQ(count(serve.err(), "statgraph: reloaded"), 5) << serve.err();
}

// Errors of the file at start: the command names the file, the line and
// the key, and does not start.
TEST(ConfigFile, ErrorsNameTheFileLineAndKeyAndNothingStarts) {
    ServeProcess scratch;
    const std::string conf = scratch.path("bad.conf");
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"[serve]\nlisten = 127.0.0.1:0\nlisten = 127.0.0.1:1\n", conf + ":3: key listen is given twice in [serve]"},
        {"[serve]\nlisten = 127.0.0.1:0\nlisen = 1\n", conf + ":3: unknown key lisen in [serve]"},
        {"[service]\nsave-seconds = 5\n", conf + ":2: key save-seconds: --save-seconds takes a number from 10 to 3600"},
        {"[serve]\nlisten = here\n", conf + ":2: key listen: --listen:"},
        {"[serve]\nallow-anonymous = yes\n", conf + ":2: key allow-anonymous: takes true or false"},
        {"listen = 127.0.0.1:0\n", conf + ":1: key listen comes before any section"},
        {"[server]\n", conf + ":1: unknown section [server]"},
        {"[serve]\nlisten 127.0.0.1:0\n", conf + ":2: not a line \"key = value\""},
        {"[serve]\nconfig = other\n", conf + ":2: unknown key config in [serve]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(conf, c.text);
        std::string out, err;
        EXPECT_EQ(runStatgraphWithInput({"serve", "--config", conf, "--state", scratch.path("state")}, "", out, err),
                  1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(out.find("serving"), std::string::npos) << out;
    }
    std::string out, err;
    EXPECT_NE(runStatgraphWithInput({"serve", "--config", scratch.path("none.conf")}, "", out, err), 0);
    EXPECT_NE(err.find("cannot read the configuration file " + scratch.path("none.conf")), std::string::npos) << err;
}

// The command line wins over the file; a flag set true there stays.
TEST(ConfigFile, TheCommandLineWinsOverTheFile) {
    ServeProcess serve;
    const std::string conf = serve.path("statgraph.conf");
    writeFile(conf,
              "[serve]\nlisten = 127.0.0.1:1\nno-access-log = true\n[service]\ndemo = true\nidentity = from-file\n"
              "state = " +
                  serve.path("state") + "\n");
    std::string error;
    ASSERT_TRUE(serve.start({"--config", conf, "--identity", "from-the-line"}, error)) << error;
    EXPECT_NE(serve.port(), 1u);  // ServeProcess gives --listen 127.0.0.1:0
    HttpResponse page = httpRequest(serve.port(), "GET", "/graphs/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("from-the-line"), std::string::npos);
    EXPECT_EQ(serve.stop(), 0);
    EXPECT_EQ(serve.err().find("GET /graphs/"), std::string::npos) << "the file's no-access-log holds";
}

// Every option of serve's and statd's --help is in the example file, in its
// section, and the example with every line in force is sound.
TEST(ConfigFile, TheExampleHoldsEveryOptionAndParses) {
    const std::string example = std::string(STATGRAPH_SOURCE_DIR) + "/examples/statgraph.conf";
    const std::string text = readFile(example);
    std::map<std::string, std::set<std::string>> keys;  // section -> keys, in force or commented out
    std::string section;
    std::istringstream lines(text);
    std::string line;
    const std::regex header(R"(^\[([a-z]+)\]$)"), key(R"(^#?([a-z-]+) =( .*)?$)");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, header)) section = m[1];
        if (std::regex_match(line, m, key)) keys[section].insert(m[1]);
    }
    const std::set<std::string> notInTheFile = {"help", "config", "check", "version"};
    auto optionsOf = [&](const std::vector<std::string>& args, size_t from, size_t to) {
        std::string out, err;
        EXPECT_EQ(runStatgraphWithInput(args, "", out, err), 0) << err;
        std::set<std::string> names;
        const std::regex option(R"(^  --([a-z-]+))");
        std::istringstream help(out.substr(from == 0 ? 0 : out.find("Without --replies"), to));
        for (std::string l; std::getline(help, l);)
            if (std::regex_search(l, m, option) && !notInTheFile.count(m[1])) names.insert(m[1]);
        return names;
    };
    std::string serveHelp, err;
    ASSERT_EQ(runStatgraphWithInput({"serve", "--help"}, "", serveHelp, err), 0);
    const size_t split = serveHelp.find("Without --replies");
    ASSERT_NE(split, std::string::npos);
    const std::set<std::string> serveOwn = optionsOf({"serve", "--help"}, 0, split);
    const std::set<std::string> service = optionsOf({"serve", "--help"}, 1, std::string::npos);
    const std::set<std::string> statd = optionsOf({"statd", "--help"}, 0, std::string::npos);
    ASSERT_GT(serveOwn.size(), 10u);
    ASSERT_GT(service.size(), 8u);
    for (const std::string& name : serveOwn) EXPECT_TRUE(keys["serve"].count(name)) << "[serve] lacks " << name;
    for (const std::string& name : service) EXPECT_TRUE(keys["service"].count(name)) << "[service] lacks " << name;
    for (const std::string& name : statd) EXPECT_TRUE(keys["service"].count(name)) << "[service] lacks " << name;

    // Every key in force, at the default the example gives it.
    ServeProcess scratch;
    const std::string all = scratch.path("all.conf");
    writeFile(all, std::regex_replace(text, std::regex(R"(^#([a-z-]+ =))", std::regex::multiline), "$1"));
    std::string out;
    EXPECT_EQ(runStatgraphWithInput({"serve", "--config", all, "--check"}, "", out, err), 0) << err;
    EXPECT_EQ(runStatgraphWithInput({"statd", "--config", all, "--socket", scratch.path("s"), "--check"}, "", out, err),
              0)
        << err;
}

// A datagram socket of the test's own stands in for the service manager.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& name) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, name.data(), name.size());
        if (name[0] == '@') a.sun_path[0] = '\0';
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '@' ? 0 : 1));
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0;
        timeval t{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~NotifySocket() { close(fd_); }
    bool bound() const { return bound_; }
    // The next message other than WATCHDOG=1 (counted), "" after 5 s.
    std::string next() {
        for (;;) {
            char b[512];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n < 0) return "";
            const std::string m(b, size_t(n));
            if (m != "WATCHDOG=1") return m;
            ++watchdogs;
        }
    }
    int watchdogs = 0;

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(Notify, ReadyReloadingStoppingAndTheWatchdog) {
    // The server's environment is the test's and then these: a service
    // manager of the test's own would come second.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract name" : "path");
        ServeProcess serve;
        const std::string name =
            abstract ? "@statgraph-notify-test-" + std::to_string(getpid()) : serve.path("notify.socket");
        NotifySocket manager(name);
        ASSERT_TRUE(manager.bound()) << strerror(errno);
        std::string error;
        ASSERT_TRUE(serve.start({"--demo", "--state", serve.path("state"), "--no-access-log"}, error,
                                {"NOTIFY_SOCKET=" + name, "WATCHDOG_USEC=100000"}))
            << error;
        EXPECT_EQ(manager.next(), "READY=1");
        ASSERT_EQ(kill(serve.pid(), SIGHUP), 0);
        const std::string reloading = manager.next();
        EXPECT_TRUE(std::regex_match(reloading, std::regex("RELOADING=1\nMONOTONIC_USEC=[0-9]+"))) << reloading;
        EXPECT_EQ(manager.next(), "READY=1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(httpRequest(serve.port(), "GET", "/graphs/").status, 200) << "SIGHUP did not stop it";
        ASSERT_EQ(kill(serve.pid(), SIGTERM), 0);
        EXPECT_EQ(manager.next(), "STOPPING=1");
        EXPECT_GE(manager.watchdogs, 3) << "every 50 ms for 300 ms";
        EXPECT_EQ(serve.waitExit(10000), 0) << serve.err();
    }
}

// Under the journal (JOURNAL_STREAM names stderr) every line of the log
// begins with its priority; elsewhere lines are as they were; the level
// drops what is less severe.
TEST(Log, JournalPrefixesAndTheLevel) {
    unsetenv("JOURNAL_STREAM");  // a journal the tests themselves run under
    struct Case {
        bool journal;
        std::string level;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {true,
         "info",
         {"<6>statgraph: plug-in ", "<6>statgraph statd: first sample collected: ", "<5>statgraph: stopped"},
         {}},
        {false, "info", {"\nstatgraph: plug-in ", "statgraph: stopped"}, {"<6>", "<5>"}},
        {true, "notice", {"<5>statgraph: SIGTERM: finishing the requests in flight"}, {"<6>", "plug-in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journal ? "journal, " : "no journal, ") + c.level);
        ServeProcess serve;
        // The file the server's stderr will be (opened with O_TRUNC, so the
        // same inode).
        writeFile(serve.path("stderr"), "");
        struct stat st;
        ASSERT_EQ(stat(serve.path("stderr").c_str(), &st), 0);
        const std::string stream =
            std::to_string(st.st_dev) + ":" + std::to_string(c.journal ? st.st_ino : st.st_ino + 1);
        std::string error;
        ASSERT_TRUE(serve.start({"--demo", "--state", serve.path("state"), "--log-level", c.level}, error,
                                {"JOURNAL_STREAM=" + stream}))
            << error;
        if (c.level == "info") {
            ASSERT_TRUE(serve.waitForErr("first sample collected")) << serve.err();
        }
        EXPECT_EQ(serve.stop(), 0);
        const std::string err = "\n" + serve.err();
        for (const std::string& p : c.present) EXPECT_NE(err.find(p), std::string::npos) << p << " in" << err;
        for (const std::string& a : c.absent) EXPECT_EQ(err.find(a), std::string::npos) << a << " in" << err;
    }
}

// A save that fails is logged, and so is the first one that works again
// (saves come every 10 s at the least, on a sample: the test takes 25 s);
// a stop whose final snapshot could not be written exits with 1.
TEST(Exit, AFinalSaveThatFailedIsAnErrorStatus) {
    ServeProcess serve;
    const std::string state = serve.path("state");
    std::string error;
    ASSERT_TRUE(serve.start({"--demo", "--state", state, "--save-seconds", "10", "--no-access-log"}, error)) << error;
    // The demo keeps its history in state/demo: a file where it was
    // cannot be made a directory again.
    const std::string dir = state + "/demo";
    auto breakIt = [&] {
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        writeFile(dir, "in the way\n");
    };
    breakIt();
    ASSERT_TRUE(serve.waitForErr("not written: ", 30000)) << serve.err();
    ASSERT_EQ(unlink(dir.c_str()), 0);
    ASSERT_TRUE(serve.waitForErr("the history is saved again, after 1 failed save", 30000)) << serve.err();
    breakIt();
    EXPECT_EQ(serve.stop(SIGTERM), 1) << serve.err();
    EXPECT_NE(serve.err().find("the final snapshot was not written"), std::string::npos) << serve.err();
}

}  // namespace

namespace {

// statd reloads its own files: a narrowed policy holds for the web host's
// next request through the socket, a policy with an error is refused.
TEST(Reload, StatdReadsItsPolicyAgain) {
    ServeProcess serve;
    const std::string conf = serve.path("statd.conf"), policy = serve.path("policy.json");
    writeFile(conf, "[serve]\nignored-here = by statd\n[service]\ndemo = true\nstate = " + serve.path("state") +
                        "\npolicy = " + policy + "\n");
    writeFile(policy, R"({ "requesters": { "0": { "interfaces": ["*"] } } })");
    StatdProcess statd(serve.path("statd.socket"), serve.path("statd.log"));
    std::string error;
    ASSERT_TRUE(statd.start({"--config", conf}, error)) << error;
    ASSERT_TRUE(serve.start({"--service", "unix:" + serve.path("statd.socket"), "--no-access-log"}, error)) << error;
    const std::string ether2 = "/export/iface/ether2/daily.json";
    EXPECT_EQ(httpRequest(serve.port(), "GET", ether2).status, 200);

    auto reload = [&](const std::string& line) {
        ASSERT_EQ(kill(statd.pid(), SIGHUP), 0);
        EXPECT_TRUE(waitUntil([&] { return statd.err().find(line) != std::string::npos; })) << statd.err();
    };
    writeFile(policy, R"({ "requesters": { "0": { "interfaces": ["ether1"] } } })");
    reload("statgraph statd: reloaded " + conf + ": the access policy " + policy);
    EXPECT_EQ(httpRequest(serve.port(), "GET", ether2).status, 403);
    writeFile(policy, R"({ "requesters": { "0": { "interfaces": "*" } } })");
    reload("statgraph statd: reload: refused, the running settings stay: ");
    EXPECT_EQ(httpRequest(serve.port(), "GET", ether2).status, 403) << "the narrowed policy stays";
    EXPECT_EQ(httpRequest(serve.port(), "GET", "/export/iface/ether1/daily.json").status, 200);
    EXPECT_EQ(statd.stop(SIGTERM), 0) << statd.err();
}

}  // namespace
