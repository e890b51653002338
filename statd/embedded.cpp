// Options of the statistics service, and starting it embedded.
#include "statd/embedded.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "statd/demo.h"
#include "statd/statd.h"

namespace statd {

// The defaults and ranges are written out by hand: keep them in step with StatdOptions and the
// checks in parseStatdOption.
const char STATD_OPTIONS_USAGE[] =
    "  --state DIR           keep the history in DIR (default $STATE_DIRECTORY under systemd,\n"
    "                        else $XDG_STATE_HOME/statgraph or ~/.local/state/statgraph)\n"
    "  --identity NAME       the router identity shown in every title (default: host name)\n"
    "  --policy FILE         what each requester may see (default: everything)\n"
    "  --queues FILE         pairs HTB classes into queues (default: one queue per class)\n"
    "  --usage FILE          billing cycle start day, time zone, quota and committed rate\n"
    "                        per interface (default: cycles from the 1st, UTC)\n"
    "  --disk MOUNT          the file system the disk graphs show (default /)\n"
    "  --demo                a synthetic router with a year of history, kept apart\n"
    "  --demo-interfaces N   interfaces of the demo router (default 4, at most 256)\n"
    "  --save-seconds N      save what changed every N seconds, appended to the journal;\n"
    "                        a power cut loses at most that much (default 300, 10 to 3600)\n"
    "  --fold-seconds N      write the whole snapshot every N seconds and start the journal\n"
    "                        afresh (default 86400, 600 to 604800; also at the stop)\n";

namespace {

// Returns false only for a matched option with a missing or empty value. With true, `matched`
// tells whether argv[i] was this option at all.
bool takeValue(int argc, char** argv, int& i, const char* name, std::string& value, bool& matched, std::string& error) {
    const size_t n = strlen(name);
    const char* arg = argv[i];
    matched = false;
    // The character after the name must end the argument or be '=', so "--stateful" is not taken
    // for "--state". A matching prefix guarantees that arg[n] can be read.
    if (strncmp(arg, name, n) != 0 || (arg[n] != '\0' && arg[n] != '=')) return true;
    matched = true;
    if (arg[n] == '=') {
        value = arg + n + 1;
    } else {
        if (i + 1 >= argc) {
            error = std::string(name) + " needs a value";
            return false;
        }
        // Leaves i on the value, so the caller's own step to the next argument passes it.
        value = argv[++i];
    }
    // An empty string in StatdOptions means "use the default", so "--state=" is refused and not
    // quietly read as that.
    if (value.empty()) {
        error = std::string(name) + " needs a non-empty value";
        return false;
    }
    return true;
}

std::string hostName() {
    char host[HOST_NAME_MAX + 1] = "";
    if (gethostname(host, sizeof host) != 0) return "";
    // gethostname need not terminate a name it had to cut, so the end is set here.
    host[HOST_NAME_MAX] = '\0';
    return host;
}

}  // namespace

int parseStatdOption(int argc, char** argv, int& i, StatdOptions& options, std::string& error) {
    if (i < 0 || i >= argc || !argv[i]) return 0;
    // Compared whole, so "--demo-interfaces" goes on to the table below, and "--demo=1" matches
    // nothing and returns 0.
    if (!strcmp(argv[i], "--demo")) {
        options.demo = true;
        return 1;
    }
    struct Valued {
        const char* name;
        std::string* into;
    };
    std::string demoCount, saveSeconds, foldSeconds;
    // The target pointer also marks the kind of option: the three that point to local strings are
    // numbers and go through number(), the others are copied as text.
    const Valued VALUED[] = {
        {"--state", &options.stateDir},     {"--identity", &options.identity}, {"--policy", &options.policyFile},
        {"--queues", &options.queueConfig}, {"--disk", &options.diskMount},    {"--demo-interfaces", &demoCount},
        {"--save-seconds", &saveSeconds},   {"--fold-seconds", &foldSeconds},  {"--usage", &options.usageConfig},
    };
    // A whole number in [low, high], or the error.
    auto number = [&error](const std::string& value, const char* name, unsigned long low, unsigned long high,
                           unsigned int& into) {
        char* end = nullptr;
        errno = 0;
        const unsigned long n = strtoul(value.c_str(), &end, 10);
        // errno catches overflow and *end trailing text such as "10x". The sign needs its own test
        // because strtoul accepts "-5" and wraps it to a large number.
        if (errno || *end || value[0] == '-' || n < low || n > high) {
            error = std::string(name) + " takes a number from " + std::to_string(low) + " to " + std::to_string(high);
            return -1;
        }
        into = unsigned(n);
        return 1;
    };
    for (const Valued& v : VALUED) {
        bool matched = false;
        std::string value;
        if (!takeValue(argc, argv, i, v.name, value, matched, error)) return -1;
        if (!matched) continue;
        if (v.into == &demoCount) return number(value, v.name, 1, DEMO_MAX_INTERFACES, options.demoInterfaces);
        if (v.into == &saveSeconds) return number(value, v.name, 10, 3600, options.saveSeconds);
        if (v.into == &foldSeconds) return number(value, v.name, 600, 604800, options.foldSeconds);
        *v.into = value;
        return 1;
    }
    return 0;
}

std::string stateDirectory(const StatdOptions& options) {
    std::string dir = options.stateDir;
    const char* systemd = getenv("STATE_DIRECTORY");
    // systemd separates several directories with colons and the first is used:
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a". A relative value is ignored, as it is for the
    // two variables below.
    if (dir.empty() && systemd && systemd[0] == '/')
        dir = std::string(systemd).substr(0, std::string(systemd).find(':'));
    if (dir.empty()) {
        const char* xdg = getenv("XDG_STATE_HOME");
        if (xdg && xdg[0] == '/') {
            dir = std::string(xdg) + "/statgraph";
        } else {
            const char* home = getenv("HOME");
            std::string h = home && home[0] == '/' ? home : "";
            if (h.empty()) {
                // Services can run without HOME, so the user database is asked before giving up
                // with "".
                struct passwd* pw = getpwuid(getuid());
                if (pw && pw->pw_dir) h = pw->pw_dir;
            }
            if (h.empty()) return "";
            dir = h + "/.local/state/statgraph";
        }
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Applies to an explicit --state as well: "--state /srv/x/" with --demo gives "/srv/x/demo",
    // so the demo never writes over the real history.
    return options.demo ? dir + "/demo" : dir;
}

// Reads each configuration file before creating the service, so an error in one returns null with
// nothing started. Only the last step starts the collecting loop.
std::unique_ptr<StatsService> startEmbeddedService(const StatdOptions& options, std::string& error) {
    StatdConfig config;
    config.stateDir = stateDirectory(options);
    if (config.stateDir.empty()) {
        error = "no state directory: give --state DIR (neither XDG_STATE_HOME nor a home directory is known)";
        return nullptr;
    }
    config.demo = options.demo;
    config.saveSeconds = int(options.saveSeconds);
    config.foldSeconds = int(options.foldSeconds);
    // An explicit name wins even in the demo. If the host name cannot be read, the identity is "".
    config.identity = !options.identity.empty() ? options.identity : options.demo ? DEMO_IDENTITY : hostName();
    if (!options.policyFile.empty() && !Policy::load(options.policyFile, config.policy, error)) return nullptr;
    // A named usage file takes the place of the demo's built-in settings; the two are not merged.
    if (!options.usageConfig.empty()) {
        if (!loadUsageConfig(options.usageConfig, config.usage, error)) return nullptr;
    } else if (options.demo) {
        config.usage = demoUsageConfig();
    }

    std::unique_ptr<ReadingSource> source;
    if (options.demo) {
        source = makeDemoReadings(options.demoInterfaces);
    } else {
        std::vector<QueueDefinition> queues;
        if (!options.queueConfig.empty() && !loadQueueConfig(options.queueConfig, queues, error)) return nullptr;
        source = makeSystemReadings("/proc", "/sys", options.diskMount, std::move(queues));
    }
    // Shared, because it is still needed below for the moment up to which the demo's history is
    // generated.
    auto clock = std::make_shared<SystemClock>();
    std::unique_ptr<Statd> statd = Statd::create(std::move(config), std::move(source), clock, error);
    if (!statd) return nullptr;
    // Has to come after create, so the generators see what was restored, and before startLoop, so
    // live readings continue from a filled history. Both use the same moment, and usage comes
    // second because it needs the interfaces the history adds.
    if (options.demo) {
        const unsigned int interfaces = options.demoInterfaces;
        const Moment now = clock->moment();
        statd->withHistory([&](History& h) {
            generateDemoHistory(h, now, interfaces);
            generateDemoUsage(h, wallSeconds(now.wallNs), interfaces);
        });
    }
    statd->startLoop();
    return statd;
}

void reloadEmbeddedService(StatsService& service, const StatdOptions& options, std::vector<std::string>& applied,
                           std::vector<std::string>& refused) {
    // A service of another class is left as it is, and both lists stay unchanged.
    Statd* statd = dynamic_cast<Statd*>(&service);
    if (!statd) return;
    std::string error;
    Policy policy;
    // The three files are handled one by one, so an error in one does not hold back the others.
    // With no file named, the default Policy is set but not listed in `applied`.
    if (options.policyFile.empty() || Policy::load(options.policyFile, policy, error)) {
        statd->setPolicy(std::move(policy));
        if (!options.policyFile.empty()) applied.push_back("the access policy " + options.policyFile);
    } else {
        refused.push_back(error);
    }
    // Starts from the same base as startEmbeddedService, so a reload without a usage file gives
    // the demo its own settings again.
    UsageConfig usage = options.demo ? demoUsageConfig() : UsageConfig();
    // Cleared so that a refusal reports its own message and not one from the policy file.
    error.clear();
    if (options.usageConfig.empty() || loadUsageConfig(options.usageConfig, usage, error)) {
        statd->setUsageConfig(std::move(usage));
        if (!options.usageConfig.empty()) applied.push_back("the usage file " + options.usageConfig);
    } else {
        refused.push_back(error);
    }
    if (options.demo) return;  // the demo router's queues are its own
    std::vector<QueueDefinition> queues;
    error.clear();
    if (options.queueConfig.empty() || loadQueueConfig(options.queueConfig, queues, error)) {
        statd->setQueueConfig(std::move(queues));
        if (!options.queueConfig.empty()) applied.push_back("the queues file " + options.queueConfig);
    } else {
        refused.push_back(error);
    }
}

bool stopEmbeddedService(std::unique_ptr<StatsService>& service) {
    // Stays true for a null pointer or a service of another class, where there is no snapshot to
    // fail.
    bool written = true;
    if (Statd* statd = dynamic_cast<Statd*>(service.get())) {
        std::string error;
        // Stopped explicitly because a destructor could not report whether the write succeeded.
        written = statd->stop(error);
    }
    // Runs after a failed write too, so the caller's pointer is null in either case.
    service.reset();
    return written;
}

}  // namespace statd
