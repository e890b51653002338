// statgraph statd: the statistics service on a Unix socket. SIGHUP reads
// its configuration and files again; SIGINT and SIGTERM stop it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/log.h"
#include "statd/embedded.h"
#include "statd/socket_server.h"
#include "tools/commands.h"
#include "tools/conf_options.h"
#include "tools/service_loop.h"

namespace {

// Goes to stdout when help was asked for and to stderr after a usage error.
void usage(FILE* to) {
    fprintf(to,
            "usage: statgraph statd --socket PATH [OPTIONS]\n"
            "Answers the graphing plug-in's questions on the Unix socket PATH (mode 0660).\n"
            "Options:\n"
            "  --config FILE         read options from FILE's [service] section first (the command\n"
            "                        line wins); SIGHUP reads it again\n"
            "  --log-level LEVEL     error, warning, notice, info or debug (default info)\n"
            "  --check               read the options and the configuration file, then exit (0: sound)\n"
            "%s",
            statd::STATD_OPTIONS_USAGE);
}

// One complete reading of the configuration file and command line. A reload fills a second one and
// compares its `values` with the running one's.
struct Options {
    statd::StatdOptions statd;
    std::string socketPath, configFile;
    bool check = false;  // --check: the options read, nothing started
    ops::Level logLevel = ops::Level::Info;
    std::map<std::string, std::string> values;  // every option given, as text
};

const std::set<std::string> FLAGS = {"demo"};
// Names listed here are left out of the restart warning, so each must really be put into effect by
// reload(): the three files through reloadServiceFiles, the level through ops::setLevel. A name
// added here alone would have its change go unreported.
const std::set<std::string> APPLIED_BY_RELOAD = {"policy", "usage", "queues", "log-level"};

// Returns a positive number when the option was taken, 0 when it is unknown and -1 with `error`
// set when it is bad. `i` is left on the last argument used, so the caller's ++i reaches the next
// option: for "--socket /run/s" at 0, `i` ends at 1 and the result is 1.
int parseOption(int argc, char** argv, int& i, Options& o, std::string& error) {
    // `i` moves on to the value below, so the option's own name must be looked up through `start`
    // from then on.
    const int start = i;
    int taken = 0;
    if (!strcmp(argv[i], "--socket") || !strcmp(argv[i], "--log-level")) {
        if (i + 1 >= argc) {
            error = std::string(argv[i]) + (!strcmp(argv[i], "--socket") ? " needs a path" : " needs a level");
            return -1;
        }
        const std::string value = argv[++i];
        if (!strcmp(argv[start], "--socket")) {
            o.socketPath = value;
        } else if (!ops::parseLevel(value, o.logLevel)) {
            error = std::string("--log-level needs ") + ops::LEVEL_NAMES;
            return -1;
        }
        taken = 1;
    } else {
        taken = statd::parseStatdOption(argc, argv, i, o.statd, error);
    }
    if (taken > 0) noteOption(argv, start, i, o.values);
    return taken;
}

// 0 to go on, else the exit status (-1: --help answered). With
// `reloadError`, errors are returned there and nothing is printed.
int parseOptions(int argc, char** argv, Options& o, std::string* reloadError = nullptr) {
    // Hands `status` back unchanged so callers can return it directly. Status 2 is a usage error
    // and prints the usage text too; another status is only logged.
    auto refuse = [&](const std::string& why, int status) {
        if (reloadError) {
            *reloadError = why;
        } else if (status == 2) {
            fprintf(stderr, "statgraph statd: %s\n", why.c_str());
            usage(stderr);
        } else {
            ops::error("statgraph statd: " + why);
        }
        return status;
    };
    if (!reloadError && asksForHelp(argc, argv)) {
        usage(stdout);
        return -1;
    }
    std::string error;
    // [serve] is the web host's.
    auto parse = [&o](int c, char** v, int& i, std::string& e) { return parseOption(c, v, i, o, e); };
    // The file is read before the command line, and both write into the same `o`, so the later one
    // wins: "log-level" as debug in the file and error in the arguments ends as error.
    if (int status = applyConfigFile(argc, argv, o.configFile, {{"service", FLAGS, parse}}, error))
        return refuse(error, status);
    for (int i = 0; i < argc; ++i) {
        if (skipCommonOption(argc, argv, i)) continue;
        if (!strcmp(argv[i], "--check")) {
            o.check = true;
            continue;
        }
        const int taken = parseOption(argc, argv, i, o, error);
        if (taken < 0) return refuse(error, 2);
        if (taken == 0) return refuse(std::string("unknown option \"") + argv[i] + "\"", 2);
    }
    // Tested only after both sources are read, since either may name the socket.
    if (o.socketPath.empty()) return refuse("--socket PATH is required", 2);
    return 0;
}

// Reads the startup arguments again into a fresh Options, so a failed read leaves `running` as it
// was, and an option dropped from the file falls back to its default instead of keeping its old
// value.
void reload(Options& running, int argc, char** argv, StatsService& service) {
    Options next;
    std::string error;
    if (parseOptions(argc, argv, next, &error) != 0) {
        logReloadRefused("statgraph statd", error);
        return;
    }
    // Set before the report is logged, so the new level already governs those lines.
    ops::setLevel(next.logLevel);
    ReloadReport report;
    reloadServiceFiles(service, running.statd, next.statd, report);
    // Must come before adoptOptions, while `running.values` still holds the old texts.
    report.later = changesNeedingRestart(running.values, next.values, APPLIED_BY_RELOAD);
    logReload("statgraph statd", running.configFile, report);
    running.logLevel = next.logLevel;
    // Only the names applied by a reload are adopted. A changed "socket" keeps its startup text
    // here, so each later reload warns of it again until a restart or until the file is changed
    // back.
    adoptOptions(APPLIED_BY_RELOAD, next.values, running.values);
}

}  // namespace

int statdMain(int argc, char** argv) {
    ops::useJournalIfConnected();
    Options options;
    // The -1 of an answered --help becomes exit status 0; other nonzero statuses pass through.
    if (int status = parseOptions(argc, argv, options)) return status < 0 ? 0 : status;
    ops::setLevel(options.logLevel);
    if (options.check) return 0;

    // Taken by waitForStop below, in every thread's mask before any starts. A
    // client that hangs up mid-reply must not end the service.
    const sigset_t signals = blockServiceSignals();
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    std::unique_ptr<StatsService> service = statd::startEmbeddedService(options.statd, error);
    if (!service) {
        ops::error("statgraph statd: " + error);
        return 1;
    }
    // The server is given a reference to the service, so the service has to outlive it, here and
    // in the shutdown below.
    std::unique_ptr<statd::SocketServer> server = statd::SocketServer::listen(options.socketPath, *service, error);
    if (!server) {
        ops::error("statgraph statd: " + error);
        // The service is already running at this point and has to be stopped before leaving.
        statd::stopEmbeddedService(service);
        return 1;
    }
    ops::info("statgraph statd: answering on " + options.socketPath);
    // run() gets its own thread because this one stays in waitForStop, where it also carries out
    // reloads.
    std::thread accepting([&server] { server->run(); });

    waitForStop(signals, [&] { reload(options, argc, argv, *service); });
    // stop() goes before join(), which waits for run() to return; the server is destroyed only
    // after that, as the thread uses it by reference.
    server->stop();
    accepting.join();
    // Connections first, then the service (which writes its final snapshot).
    server.reset();
    // A snapshot that could not be written makes the exit status 1, even though the stop was asked
    // for.
    const bool saved = statd::stopEmbeddedService(service);
    ops::notice(saved ? "statgraph statd: stopped" : "statgraph statd: stopped; the final snapshot was not written");
    return saved ? 0 : 1;
}
