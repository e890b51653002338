// statgraph serve: the web host. Loads the plug-in, mounts it at /graphs,
// puts a statistics service behind its Context and answers HTTP until
// SIGINT or SIGTERM; SIGHUP reloads the configuration and the files it
// names.
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "daemon/log.h"
#include "fixture/fixture.h"
#include "host/looper.h"
#include "host/servlet.h"
#include "prom/prom_service.h"
#include "server/fleet.h"
#include "server/fleet_engine.h"
#include "server/fleet_policy.h"
#include "server/front_door.h"
#include "server/host_context.h"
#include "server/http_server.h"
#include "server/listen_address.h"
#include "server/plugin.h"
#include "server/services.h"
#include "server/users.h"
#include "server/web_host.h"
#include "statd/embedded.h"
#include "tools/commands.h"
#include "tools/conf_options.h"
#include "tools/service_loop.h"

using webhost::browserUrl;
using webhost::defaultPluginPath;
using webhost::FixtureService;
using webhost::Fleet;
using webhost::FleetEngine;
using webhost::FleetPolicy;
using webhost::HttpServer;
using webhost::ListenAddress;
using webhost::parseListenAddress;
using webhost::Plugin;
using webhost::PromEngine;
using webhost::RequestLog;
using webhost::ServerLimits;
using webhost::SilentService;
using webhost::UnixSocketService;
using webhost::UserTable;
using webhost::WebHost;

namespace {

const char USAGE[] =
    "usage: statgraph serve [OPTIONS]\n"
    "  --config FILE            read options from FILE first ([serve] and [service]; the command\n"
    "                           line wins); SIGHUP reads it again\n"
    "  --log-level LEVEL        error, warning, notice, info or debug (default info)\n"
    "  --listen ADDR:PORT       where to listen (default 127.0.0.1:8080; [ADDR]:PORT for IPv6;\n"
    "                           port 0 lets the system choose)\n"
    "  --users FILE             require HTTP Basic login; lines \"name:hash:requesterId\"\n"
    "                           (make them with statgraph passwd NAME ID)\n"
    "  --allow-anonymous        listen on an address other than loopback without --users\n"
    "  --plugin PATH            the plug-in to load (default libgraphs.so beside statgraph, or installed\n"
    "                           in ../lib/statgraph)\n"
    "  --replies FILE           answer from a reply fixture instead of the statistics service\n"
    "  --service unix:PATH      ask a statistics service on a Unix socket (statgraph statd)\n"
    "  --service prometheus:URL graph a machine that Prometheus (or an engine with its HTTP API)\n"
    "                           holds, e.g. prometheus:http://127.0.0.1:9090\n"
    "  --instance NAME          with prometheus: the instance label /graphs/ shows (default: the\n"
    "                           only instance that `up` knows; the whole fleet is at /fleet/)\n"
    "  --fleet-policy FILE      with prometheus: which instances each requesterId may see (JSON)\n"
    "  --mapping auto|statgraph|node  with prometheus: statgraph's metric names or node_exporter's\n"
    "                           (default auto: chosen by the series the instance has)\n"
    "  --memo-mib N             with prometheus: MiB of answers kept for 5 s, at most (default 16)\n"
    "  --name-label LABEL       with prometheus: the label of `up` that names a target in the lists\n"
    "                           (default: the router's own name, else the host name node_exporter gives)\n"
    "  --log-requests FILE      write every question to the statistics service, one JSON line each\n"
    "  --no-access-log          no access-log line per request on stderr\n"
    "  --max-connections N      open connections at most (default 256)\n"
    "  --max-per-address N      open connections from one client address at most (default 128)\n"
    "  --idle-timeout SECONDS   close a connection idle this long (default 15)\n"
    "  --check                  read the options and the configuration file, then exit (0: sound)\n"
    "Without --replies or --service the statistics service runs inside the web host; its options\n"
    "(under [service] in the configuration file):\n";

// For a wrong command line: prints the full usage and gives status 2, while fail() gives 1 for
// things that go wrong with valid options.
int usageError(const std::string& why) {
    fprintf(stderr, "statgraph serve: %s\n%s%s", why.c_str(), USAGE, statd::STATD_OPTIONS_USAGE);
    return 2;
}

int fail(const std::string& why) {
    ops::error("statgraph serve: " + why);
    return 1;
}

// Six digits at most keep stoul far from overflow, so the largest count is 999999. For "0" it
// returns false but has already stored 0 in out; the callers stop on false.
bool parseCount(const std::string& text, unsigned int& out) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = unsigned(std::stoul(text));
    return out > 0;
}

// 11 is the length of "prometheus:". An empty string, meaning no --service was given, simply
// compares unequal.
bool isPrometheus(const std::string& service) { return service.compare(0, 11, "prometheus:") == 0; }

struct Options {
    std::string listen = "127.0.0.1:8080";
    std::string users, plugin, replies, service, requestLog, instance, fleetPolicy;
    prom::Mapping mapping = prom::Mapping::Automatic;
    unsigned int memoMiB = unsigned(prom::PromClient::DEFAULT_MEMO_BYTES >> 20);
    std::string nameLabel;
    bool promOptionGiven = false;
    bool allowAnonymous = false, accessLog = true, statdOptionGiven = false;
    ServerLimits limits;
    statd::StatdOptions statd;
    std::string configFile;
    bool check = false;  // --check: the options read, nothing started
    ops::Level logLevel = ops::Level::Info;
    // Every option given, in the file or on the command line, by name
    // without "--", and its value as text: what a reload compares.
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> serviceValues;  // the same of the service's options
};

// The keys of the file that take true or false.
const std::set<std::string> SERVE_FLAGS = {"allow-anonymous", "no-access-log"};
const std::set<std::string> SERVICE_FLAGS = {"demo"};
// What a reload applies at once; any other change waits for a restart.
const std::set<std::string> APPLIED_BY_RELOAD = {"users", "fleet-policy", "policy", "usage", "queues", "log-level"};

// One option of serve's own at argv[i] (statd's are parsed apart): 1
// taken, 0 none of serve's, -1 malformed (`error`). Notes the option in
// o.values.
int parseServeOption(int argc, char** argv, int& i, Options& o, std::string& error) {
    const int start = i;
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
        if (i + 1 >= argc) return false;
        into = argv[++i];
        return true;
    };
    auto count = [&](unsigned int& into) {
        std::string text;
        return value(text) && parseCount(text, into);
    };
    auto bad = [&](const char* why) {
        error = why;
        return -1;
    };
    if (arg == "--listen") {
        if (!value(o.listen)) return bad("--listen needs ADDR:PORT");
        ListenAddress address;
        std::string why;
        if (!parseListenAddress(o.listen, address, why)) {
            error = "--listen: " + why;
            return -1;
        }
    } else if (arg == "--users") {
        if (!value(o.users)) return bad("--users needs a file");
    } else if (arg == "--allow-anonymous") {
        o.allowAnonymous = true;
    } else if (arg == "--plugin") {
        if (!value(o.plugin)) return bad("--plugin needs a path");
    } else if (arg == "--replies") {
        if (!value(o.replies)) return bad("--replies needs a file");
    } else if (arg == "--service") {
        if (!value(o.service) || (o.service.compare(0, 5, "unix:") != 0 && !isPrometheus(o.service)))
            return bad("--service needs unix:PATH or prometheus:URL");
    } else if (arg == "--instance") {
        if (!value(o.instance) || o.instance.empty()) return bad("--instance needs a name");
        o.promOptionGiven = true;
    } else if (arg == "--fleet-policy") {
        if (!value(o.fleetPolicy)) return bad("--fleet-policy needs a file");
        o.promOptionGiven = true;
    } else if (arg == "--mapping") {
        std::string text;
        if (!value(text) || !prom::parseMapping(text, o.mapping)) return bad("--mapping needs auto, statgraph or node");
        // The default said out loud (as the example configuration does) asks for nothing.
        if (text != "auto") o.promOptionGiven = true;
    } else if (arg == "--name-label") {
        if (!value(o.nameLabel)) return bad("--name-label needs a label name");
        if (!o.nameLabel.empty()) o.promOptionGiven = true;
    } else if (arg == "--memo-mib") {
        const unsigned int before = o.memoMiB;
        if (!count(o.memoMiB) || o.memoMiB > 4096) return bad("--memo-mib needs a number from 1 to 4096");
        if (o.memoMiB != before) o.promOptionGiven = true;
    } else if (arg == "--log-requests") {
        if (!value(o.requestLog)) return bad("--log-requests needs a file");
    } else if (arg == "--no-access-log") {
        o.accessLog = false;
    } else if (arg == "--max-connections") {
        if (!count(o.limits.maxConnections)) return bad("--max-connections needs a number above 0");
    } else if (arg == "--max-per-address") {
        if (!count(o.limits.maxPerAddress)) return bad("--max-per-address needs a number above 0");
    } else if (arg == "--idle-timeout") {
        if (!count(o.limits.idleTimeoutSeconds)) return bad("--idle-timeout needs seconds above 0");
    } else if (arg == "--check") {
        o.check = true;
        return 1;
    } else if (arg == "--log-level") {
        std::string text;
        if (!value(text) || !ops::parseLevel(text, o.logLevel))
            return bad("--log-level needs error, warning, notice, info or debug");
    } else {
        return 0;
    }
    noteOption(argv, start, i, o.values);
    return 1;
}

// One option of the statistics service at argv[i], noted in o.values.
int parseServiceOption(int argc, char** argv, int& i, Options& o, std::string& error) {
    const int start = i;
    const int taken = statd::parseStatdOption(argc, argv, i, o.statd, error);
    if (taken > 0) noteOption(argv, start, i, o.serviceValues);
    return taken;
}

// The options of the configuration file and then of the command line; 0
// to go on, otherwise the exit status (-1: --help was answered). With
// `reloadError` (a reload), errors are returned there, not printed.
int parseOptions(int argc, char** argv, Options& o, std::string* reloadError = nullptr) {
    auto refuse = [&](const std::string& why, int status) {
        if (reloadError) {
            *reloadError = why;
            return status;
        }
        return status == 2 ? usageError(why) : fail(why);
    };
    if (!reloadError && asksForHelp(argc, argv)) {
        printf("%s%s", USAGE, statd::STATD_OPTIONS_USAGE);
        return -1;
    }
    std::string error;
    auto serve = [&o](int c, char** v, int& i, std::string& e) { return parseServeOption(c, v, i, o, e); };
    auto service = [&o](int c, char** v, int& i, std::string& e) {
        // statd's own: its socket and its log's level.
        if (!strcmp(v[i], "--socket") || !strcmp(v[i], "--log-level")) return i + 1 < c ? (++i, 1) : 1;
        return parseServiceOption(c, v, i, o, e);
    };
    if (int status = applyConfigFile(argc, argv, o.configFile,
                                     {{"serve", SERVE_FLAGS, serve}, {"service", SERVICE_FLAGS, service}}, error))
        return refuse(error, status);
    const bool fileService = !o.service.empty(), fileReplies = !o.replies.empty();
    bool lineService = false, lineReplies = false;
    for (int i = 0; i < argc; ++i) {
        if (skipCommonOption(argc, argv, i)) continue;
        const std::string arg = argv[i];
        int taken = parseServeOption(argc, argv, i, o, error);
        if (taken == 0) {
            taken = parseServiceOption(argc, argv, i, o, error);
            if (taken > 0) o.statdOptionGiven = true;
        }
        if (taken < 0) return refuse(error, 2);
        if (taken == 0) return refuse("unknown option " + arg, 2);
        lineService = lineService || arg == "--service";
        lineReplies = lineReplies || arg == "--replies";
    }
    // The command line's backend replaces the file's.
    if (lineReplies && !lineService && fileService) {
        o.service.clear();
        o.values.erase("service");
    }
    if (lineService && !lineReplies && fileReplies) {
        o.replies.clear();
        o.values.erase("replies");
    }
    if (!o.replies.empty() && !o.service.empty()) return refuse("--replies and --service exclude each other", 2);
    if (o.promOptionGiven && !isPrometheus(o.service))
        return refuse("--instance, --mapping, --memo-mib and --fleet-policy apply only with --service prometheus:URL",
                      2);
    if (o.statdOptionGiven && (!o.replies.empty() || !o.service.empty()))
        return refuse("the statistics service's options apply only when it runs inside the web host", 2);
    // A [service] meant for a statd of its own is no business of this one.
    if (o.replies.empty() && o.service.empty()) o.values.insert(o.serviceValues.begin(), o.serviceValues.end());
    return 0;
}

// malloc gives each new thread an arena of its own, up to 8 per CPU, and
// each holds what its thread allocated and freed at its peak. The threads
// here are a request worker per CPU the process may run on, the monitor,
// the statistics service's and the main thread, which only waits for
// signals: an arena per CPU serves the workers as fast (one takes the idle
// main thread's) with one or two arenas fewer. Set before any thread
// starts; a limit the user gave malloc stays.
void limitMallocArenas() {
    // The user can set the limit in two ways, through MALLOC_ARENA_MAX or through the arena_max
    // tunable, and either one leaves malloc alone.
    const char* tunables = getenv("GLIBC_TUNABLES");
    if (getenv("MALLOC_ARENA_MAX") || (tunables && strstr(tunables, "arena_max"))) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the CPU set cannot be read, malloc keeps its default.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    // Never below 1, because 0 does not act as a limit for M_ARENA_MAX. A process restricted to 2
    // CPUs gets 2 arenas even on a larger machine.
    mallopt(M_ARENA_MAX, CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1);
}

// What a thread's arena frees at its top goes back to the system once more
// than 256 KiB is free there (and what grows it, in steps of 16 KiB more
// than asked); blocks of 256 KiB or more are mapped apart (a coder's
// tables, 150 KiB, are not: mapping and unmapping them for every image
// drawn beside another cost a third more CPU a request under a mixed
// load, as did trimming tops above 64 KiB). By default
// malloc raises these bounds after the first large block it frees, up to
// 32 MiB, and the top of each arena then keeps what its thread freed at
// its peak: after a burst of 64 connections, 0.2 to 0.3 MiB an arena,
// beyond what the web host's trim after the burst can hand back (it
// reaches the free blocks inside an arena, not its top). A bound the user
// gave malloc stays.
void boundMallocTops() {
    const char* tunables = getenv("GLIBC_TUNABLES");
    if (getenv("MALLOC_TRIM_THRESHOLD_") || getenv("MALLOC_TOP_PAD_") || getenv("MALLOC_MMAP_THRESHOLD_") ||
        (tunables &&
         (strstr(tunables, "trim_threshold") || strstr(tunables, "top_pad") || strstr(tunables, "mmap_threshold"))))
        return;
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

// What runs, for a reload to change.
struct Running {
    Options options;
    int argc = 0;
    char** argv = nullptr;
    UserTable* users = nullptr;
    Fleet* fleet = nullptr;
    StatsService* embedded = nullptr;  // the statistics service inside the web host
};

// SIGHUP: the configuration file and the files it names read again. What
// can change at once changes; what needs a restart is named in one line; a
// configuration file with an error is refused whole, and so is each other
// file with one, the running settings staying.
void reload(Running& r) {
    Options next;
    std::string error;
    if (parseOptions(r.argc, r.argv, next, &error) != 0) {
        logReloadRefused("statgraph", error);
        return;
    }
    ReloadReport report;
    report.later = changesNeedingRestart(r.options.values, next.values, APPLIED_BY_RELOAD);
    // A login that starts or ends changes what every request needs.
    const bool loginToggled = next.users.empty() != r.options.users.empty();
    if (loginToggled) report.later += (report.later.empty() ? "" : ", ") + std::string("users");
    ops::setLevel(next.logLevel);
    r.options.logLevel = next.logLevel;
    if (r.users && !next.users.empty()) {
        if (r.users->reload(next.users, error)) {
            report.applied.push_back("the users file " + next.users);
            r.options.users = next.users;
        } else {
            report.refused.push_back(error);
        }
    }
    if (r.fleet) {
        FleetPolicy policy;
        if (next.fleetPolicy.empty() || FleetPolicy::load(next.fleetPolicy, policy, error)) {
            r.fleet->setPolicy(std::move(policy));
            if (!next.fleetPolicy.empty()) report.applied.push_back("the fleet policy " + next.fleetPolicy);
            r.options.fleetPolicy = next.fleetPolicy;
        } else {
            report.refused.push_back(error);
        }
    }
    if (r.embedded) reloadServiceFiles(*r.embedded, r.options.statd, next.statd, report);
    logReload("statgraph", r.options.configFile, report);
    // What was applied now counts as running; a login toggled still
    // waits for the restart.
    std::set<std::string> adopted = APPLIED_BY_RELOAD;
    if (loginToggled) adopted.erase("users");
    adoptOptions(adopted, next.values, r.options.values);
}

}  // namespace

int serveMain(int argc, char** argv) {
    ops::useJournalIfConnected();
    Options o;
    if (int status = parseOptions(argc, argv, o)) return status < 0 ? 0 : status;
    ops::setLevel(o.logLevel);
    limitMallocArenas();
    boundMallocTops();

    std::string error;
    ListenAddress address;
    if (!parseListenAddress(o.listen, address, error)) return usageError("--listen: " + error);
    if (o.check) return 0;

    std::unique_ptr<UserTable> users;
    if (!o.users.empty()) {
        users = std::make_unique<UserTable>();
        if (!users->load(o.users, error)) return fail(error);
        if (users->size() == 0) return fail("the users file " + o.users + " names no user, so nobody could log in");
    }
    if (!users && !address.isLoopback() && !o.allowAnonymous)
        return fail("refusing to serve " + o.listen +
                    " without a login: give --users FILE, or --allow-anonymous to let anyone there see the graphs");

    // The signals are taken by sigwait below: block them before any thread
    // starts, so every thread inherits the mask.
    const sigset_t signals = blockServiceSignals();
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<StatsService> service;
    std::unique_ptr<FleetEngine> engine;
    std::unique_ptr<Fleet> fleet;
    std::string serviceText;
    // Questions to a service behind a socket or to Prometheus wait on
    // another process: the HTTP server's workers asleep in them get
    // company.
    bool serviceWaitsOnPeer = false;
    if (!o.replies.empty()) {
        Fixture fixture;
        if (!loadFixture(o.replies, fixture, error)) return fail(error);
        if (fixture.hasNow) vorn::getLooper()->setFixedTime(fixture.now);
        service = std::make_unique<FixtureService>(std::move(fixture));
        serviceText = "reply fixture " + o.replies;
    } else if (isPrometheus(o.service)) {
        // The fleet: every instance at /fleet/NAME/graphs/, and /graphs/
        // the named one or the only one. Prometheus need not answer yet:
        // the pages say so until it does.
        FleetPolicy policy;
        if (!o.fleetPolicy.empty() && !FleetPolicy::load(o.fleetPolicy, policy, error)) return fail(error);
        std::shared_ptr<prom::PromClient> client =
            prom::PromClient::create(o.service.substr(11), error, 5000, size_t(o.memoMiB) << 20);
        if (!client) return fail("--service: " + error);
        prom::ServiceOptions options;
        options.mapping = o.mapping;
        engine = std::make_unique<PromEngine>(client, options);
        fleet = std::make_unique<Fleet>(*engine, std::move(policy));
        if (!o.instance.empty()) fleet->pin(o.instance);
        if (!o.nameLabel.empty()) fleet->nameBy(o.nameLabel);
        service = std::make_unique<SilentService>();
        serviceWaitsOnPeer = true;
        serviceText = "the fleet of Prometheus at " + client->baseUrl() +
                      (o.instance.empty() ? std::string() : ", /graphs/ for instance " + o.instance);
    } else if (!o.service.empty()) {
        std::string path = o.service.substr(5);
        service = UnixSocketService::create(path, error);
        if (!service) return fail("--service: " + error);
        serviceText = "statistics service at " + path;
        serviceWaitsOnPeer = true;
    } else {
        service = statd::startEmbeddedService(o.statd, error);
        if (!service) return fail("cannot start the statistics service: " + error);
        serviceText = "embedded statistics service";
    }

    std::unique_ptr<RequestLog> requestLog;
    if (!o.requestLog.empty()) {
        requestLog = RequestLog::open(o.requestLog, error);
        if (!requestLog) return fail(error);
    }
    std::unique_ptr<Plugin> plugin = Plugin::load(o.plugin.empty() ? defaultPluginPath() : o.plugin, error);
    if (!plugin) return fail(error);

    WebHost host(plugin->servlet(), *service, requestLog.get(), users.get(), serviceWaitsOnPeer);
    host.setFleet(fleet.get());
    // What the front page says the service is.
    webhost::ServiceFacts facts;
    using Kind = webhost::ServiceFacts::Kind;
    if (!o.replies.empty())
        facts = {Kind::Fixture, o.replies, nullptr};
    else if (isPrometheus(o.service))
        facts = {Kind::Prometheus, o.service.substr(11), nullptr};
    else if (!o.service.empty())
        facts = {Kind::Socket, o.service.substr(5), dynamic_cast<UnixSocketService*>(service.get())};
    host.setServiceFacts(&facts);
    std::unique_ptr<HttpServer> server = HttpServer::start(address, o.limits, host, o.accessLog, error);
    if (!server) return fail(error);

    ops::info("statgraph: plug-in " + plugin->path() + ", " + serviceText + (users ? ", login required" : "") +
              (o.configFile.empty() ? std::string() : ", configuration " + o.configFile));
    printf("statgraph: serving %s\n", browserUrl(address, server->port(), "/graphs/").c_str());
    fflush(stdout);

    const bool embedded = o.replies.empty() && o.service.empty();
    Running running;
    running.options = o;
    running.argc = argc;
    running.argv = argv;
    running.users = users.get();
    running.fleet = fleet.get();
    running.embedded = embedded ? service.get() : nullptr;

    const int sig = waitForStop(signals, [&running] { reload(running); });
    // New clients are refused before the line says so (a client that reads
    // it may rely on that).
    server->stopAccepting();
    ops::notice(std::string("statgraph: ") + signalName(sig) + ": finishing the requests in flight");
    // Wait for the requests in flight (a service question takes up to 6 s);
    // a second signal stops at once (a SIGHUP now is let be).
    const timespec step{0, 100 * 1000 * 1000};
    for (int waited = 0; !server->waitIdle(0) && waited < 15000; waited += 100) {
        const int again = sigtimedwait(&signals, nullptr, &step);
        if (again > 0 && again != SIGHUP) {
            ops::notice("statgraph: second signal: stopping now");
            break;
        }
    }
    server.reset();
    plugin.reset();
    requestLog.reset();
    fleet.reset();
    engine.reset();
    // The embedded service writes its final snapshot here: a supervisor
    // sees in the exit status when it was not written.
    const bool saved = statd::stopEmbeddedService(service);
    ops::notice(saved ? "statgraph: stopped" : "statgraph: stopped; the final snapshot was not written");
    return saved ? 0 : 1;
}
