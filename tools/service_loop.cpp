/*
 * Turns signals into the life cycle of a long-running command. The caller blocks the signals first
 * and passes the returned set to the wait, which runs the caller's reload in the waiting thread
 * for SIGHUP and returns on the other two. A reload compares and adopts options as name-to-text
 * maps and gathers its outcome in a ReloadReport, which is logged last.
 */
#include "tools/service_loop.h"

#include <cerrno>
#include <ctime>

#include "daemon/log.h"
#include "daemon/notify.h"

sigset_t blockServiceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

std::string changesNeedingRestart(const std::map<std::string, std::string>& running,
                                  const std::map<std::string, std::string>& read,
                                  const std::set<std::string>& applicable) {
    std::set<std::string> names;
    for (const auto& kv : running) names.insert(kv.first);
    for (const auto& kv : read) names.insert(kv.first);
    std::string out;
    for (const std::string& name : names) {
        if (applicable.count(name)) continue;
        auto a = running.find(name), b = read.find(name);
        // Same means present in both with equal text, or absent from both. The presence test comes
        // first and short-circuits, so an end iterator is not dereferenced: with "demo" in `read`
        // only, it is false and the name is listed.
        const bool same = (a == running.end()) == (b == read.end()) && (a == running.end() || a->second == b->second);
        if (!same) out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

int waitForStop(const sigset_t& signals, const std::function<void()>& reload) {
    ops::Notifier notifier;
    notifier.ready();
    const long long watchdogMs = notifier.watchdogIntervalMs();
    int sig = 0;
    for (;;) {
        if (watchdogMs > 0) {
            // Seconds and nanoseconds are split because tv_nsec must stay below one billion: 1500
            // ms gives 1 s and 500000000 ns.
            const timespec every{time_t(watchdogMs / 1000), long(watchdogMs % 1000) * 1000000L};
            sig = sigtimedwait(&signals, nullptr, &every);
            if (sig < 0) {
                // EAGAIN means the interval passed without a signal, so the watchdog is due; after
                // another failure, such as EINTR, the wait just starts again.
                if (errno == EAGAIN) notifier.watchdog();
                continue;
            }
        } else if (sigwait(&signals, &sig) != 0) {
            continue;
        }
        if (sig != SIGHUP) break;
        notifier.reloading();
        // Runs here, not in a signal handler, so it may lock and allocate. A SIGHUP arriving
        // meanwhile stays pending, and several merge into one further reload.
        reload();
        notifier.ready();
    }
    notifier.stopping();
    return sig;
}

void logReloadRefused(const std::string& who, const std::string& error) {
    ops::error(who + ": reload refused, the running settings stay: " + error);
}

void logReload(const std::string& who, const std::string& configFile, const ReloadReport& report) {
    for (const std::string& why : report.refused)
        ops::error(who + ": reload: refused, the running settings stay: " + why);
    if (!report.later.empty()) ops::warning(who + ": reload: these options need a restart to change: " + report.later);
    std::string done;
    for (const std::string& a : report.applied) done += (done.empty() ? "" : ", ") + a;
    ops::notice(who + ": reloaded" + (configFile.empty() ? std::string() : " " + configFile) +
                (done.empty() ? std::string() : ": " + done));
}

void adoptOptions(const std::set<std::string>& names, const std::map<std::string, std::string>& read,
                  std::map<std::string, std::string>& running) {
    for (const std::string& name : names) {
        auto it = read.find(name);
        if (it != read.end())
            running[name] = it->second;
        else
            running.erase(name);
    }
}

void reloadServiceFiles(StatsService& service, statd::StatdOptions& running, const statd::StatdOptions& next,
                        ReloadReport& report) {
    // Starts from the running options so that only the three file names can change.
    statd::StatdOptions files = running;
    files.policyFile = next.policyFile;
    files.usageConfig = next.usageConfig;
    files.queueConfig = next.queueConfig;
    // The report may already hold refusals, so only growth past this count marks a refusal from
    // this call.
    const size_t before = report.refused.size();
    statd::reloadEmbeddedService(service, files, report.applied, report.refused);
    if (report.refused.size() == before) running = files;
}
