// statgraph serve: the web host. Loads the plug-in, mounts it at /graphs,
// puts a statistics service behind its Context and answers HTTP until
// SIGINT or SIGTERM.
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "fixture/fixture.h"
#include "host/looper.h"
#include "host/servlet.h"
#include "prom/prom_service.h"
#include "server/fleet.h"
#include "server/fleet_engine.h"
#include "server/fleet_policy.h"
#include "server/host_context.h"
#include "server/http_server.h"
#include "server/listen_address.h"
#include "server/plugin.h"
#include "server/services.h"
#include "server/users.h"
#include "server/web_host.h"
#include "statd/embedded.h"
#include "tools/commands.h"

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
    "  --log-requests FILE      write every question to the statistics service, one JSON line each\n"
    "  --no-access-log          no access-log line per request on stderr\n"
    "  --max-connections N      open connections at most (default 256)\n"
    "  --max-per-address N      open connections from one client address at most (default 128)\n"
    "  --idle-timeout SECONDS   close a connection idle this long (default 15)\n"
    "Without --replies or --service the statistics service runs inside the web host; its options:\n";

int usageError(const std::string& why) {
    fprintf(stderr, "statgraph serve: %s\n%s%s", why.c_str(), USAGE, statd::STATD_OPTIONS_USAGE);
    return 2;
}

int fail(const std::string& why) {
    fprintf(stderr, "statgraph serve: %s\n", why.c_str());
    return 1;
}

bool parseCount(const std::string& text, unsigned int& out) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = unsigned(std::stoul(text));
    return out > 0;
}

bool isPrometheus(const std::string& service) { return service.compare(0, 11, "prometheus:") == 0; }

struct Options {
    std::string listen = "127.0.0.1:8080";
    std::string users, plugin, replies, service, requestLog, instance, fleetPolicy;
    prom::Mapping mapping = prom::Mapping::Automatic;
    bool promOptionGiven = false;
    bool allowAnonymous = false, accessLog = true, statdOptionGiven = false;
    ServerLimits limits;
    statd::StatdOptions statd;
};

// 0 to go on, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        auto count = [&](unsigned int& into) {
            std::string text;
            return value(text) && parseCount(text, into);
        };
        if (arg == "--help" || arg == "-h") {
            printf("%s%s", USAGE, statd::STATD_OPTIONS_USAGE);
            return -1;
        } else if (arg == "--listen") {
            if (!value(o.listen)) return usageError("--listen needs ADDR:PORT");
        } else if (arg == "--users") {
            if (!value(o.users)) return usageError("--users needs a file");
        } else if (arg == "--allow-anonymous") {
            o.allowAnonymous = true;
        } else if (arg == "--plugin") {
            if (!value(o.plugin)) return usageError("--plugin needs a path");
        } else if (arg == "--replies") {
            if (!value(o.replies)) return usageError("--replies needs a file");
        } else if (arg == "--service") {
            if (!value(o.service) || (o.service.compare(0, 5, "unix:") != 0 && !isPrometheus(o.service)))
                return usageError("--service needs unix:PATH or prometheus:URL");
        } else if (arg == "--instance") {
            if (!value(o.instance) || o.instance.empty()) return usageError("--instance needs a name");
            o.promOptionGiven = true;
        } else if (arg == "--fleet-policy") {
            if (!value(o.fleetPolicy)) return usageError("--fleet-policy needs a file");
            o.promOptionGiven = true;
        } else if (arg == "--mapping") {
            std::string text;
            if (!value(text) || !prom::parseMapping(text, o.mapping))
                return usageError("--mapping needs auto, statgraph or node");
            o.promOptionGiven = true;
        } else if (arg == "--log-requests") {
            if (!value(o.requestLog)) return usageError("--log-requests needs a file");
        } else if (arg == "--no-access-log") {
            o.accessLog = false;
        } else if (arg == "--max-connections") {
            if (!count(o.limits.maxConnections)) return usageError("--max-connections needs a number above 0");
        } else if (arg == "--max-per-address") {
            if (!count(o.limits.maxPerAddress)) return usageError("--max-per-address needs a number above 0");
        } else if (arg == "--idle-timeout") {
            if (!count(o.limits.idleTimeoutSeconds)) return usageError("--idle-timeout needs seconds above 0");
        } else {
            std::string error;
            int taken = statd::parseStatdOption(argc, argv, i, o.statd, error);
            if (taken < 0) return usageError(error);
            if (taken == 0) return usageError("unknown option " + arg);
            o.statdOptionGiven = true;
        }
    }
    if (!o.replies.empty() && !o.service.empty()) return usageError("--replies and --service exclude each other");
    if (o.promOptionGiven && !isPrometheus(o.service))
        return usageError("--instance, --mapping and --fleet-policy apply only with --service prometheus:URL");
    if (o.statdOptionGiven && (!o.replies.empty() || !o.service.empty()))
        return usageError("the statistics service's options apply only when it runs inside the web host");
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
    const char* tunables = getenv("GLIBC_TUNABLES");
    if (getenv("MALLOC_ARENA_MAX") || (tunables && strstr(tunables, "arena_max"))) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    mallopt(M_ARENA_MAX, CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1);
}

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

int serveMain(int argc, char** argv) {
    Options o;
    if (int status = parseOptions(argc, argv, o)) return status < 0 ? 0 : status;
    limitMallocArenas();

    std::string error;
    ListenAddress address;
    if (!parseListenAddress(o.listen, address, error)) return usageError("--listen: " + error);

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
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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
        std::shared_ptr<prom::PromClient> client = prom::PromClient::create(o.service.substr(11), error);
        if (!client) return fail("--service: " + error);
        prom::ServiceOptions options;
        options.mapping = o.mapping;
        engine = std::make_unique<PromEngine>(client, options);
        fleet = std::make_unique<Fleet>(*engine, std::move(policy));
        if (!o.instance.empty()) fleet->pin(o.instance);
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
    std::unique_ptr<HttpServer> server = HttpServer::start(address, o.limits, host, o.accessLog, error);
    if (!server) return fail(error);

    fprintf(stderr, "statgraph: plug-in %s, %s%s\n", plugin->path().c_str(), serviceText.c_str(),
            users ? ", login required" : "");
    printf("statgraph: serving %s\n", browserUrl(address, server->port(), "/graphs/").c_str());
    fflush(stdout);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    // New clients are refused before the line says so (a client that reads
    // it may rely on that).
    server->stopAccepting();
    fprintf(stderr, "statgraph: %s: finishing the requests in flight\n", signalName(sig));
    // Wait for the requests in flight (a service question takes up to 6 s);
    // a second signal stops at once.
    const timespec step{0, 100 * 1000 * 1000};
    for (int waited = 0; !server->waitIdle(0) && waited < 15000; waited += 100) {
        if (sigtimedwait(&stopSignals, nullptr, &step) > 0) {
            fprintf(stderr, "statgraph: second signal: stopping now\n");
            break;
        }
    }
    server.reset();
    plugin.reset();
    requestLog.reset();
    fleet.reset();
    engine.reset();
    service.reset();  // the embedded service writes its snapshot here
    fprintf(stderr, "statgraph: stopped\n");
    return 0;
}
