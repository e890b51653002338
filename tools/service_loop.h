// The long-running commands (serve, statd) as services of the service
// manager: the signals they wait for, the wait itself (the watchdog fed,
// SIGHUP a reload between RELOADING and READY), and a reload's report, in
// the same words for both.
#ifndef STATGRAPH_TOOLS_SERVICE_LOOP_H
#define STATGRAPH_TOOLS_SERVICE_LOOP_H

#include <signal.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/service.h"
#include "statd/embedded.h"

// Blocks the signals the commands wait for (SIGHUP, SIGINT, SIGTERM) in
// the calling thread, before any other starts, so all inherit the mask.
sigset_t blockServiceSignals();

// The option names whose values differ between two reads of the options
// (each a map from option name to its value as text), of those not in
// `applicable`, joined with ", "; "" when none.
std::string changesNeedingRestart(const std::map<std::string, std::string>& running,
                                  const std::map<std::string, std::string>& read,
                                  const std::set<std::string>& applicable);

// Says READY to the service manager, then waits for the signals that
// blockServiceSignals() blocked: SIGHUP runs `reload` between RELOADING
// and READY; SIGINT or SIGTERM ends the wait with STOPPING and is
// returned. While it waits the watchdog is fed, when the service manager
// keeps one.
int waitForStop(const sigset_t& signals, const std::function<void()>& reload);

// What one reload did: the files it applied at once, why it refused
// others (their running settings stay), and the options that wait for a
// restart (names joined with ", ", as changesNeedingRestart gives them).
struct ReloadReport {
    std::vector<std::string> applied;
    std::vector<std::string> refused;
    std::string later;
};

// A reload whose options could not be read at all: "WHO: reload refused,
// the running settings stay: ERROR".
void logReloadRefused(const std::string& who, const std::string& error);

// The report's lines: an error for each refusal, a warning naming what
// waits for a restart, and "WHO: reloaded [FILE][: APPLIED, ...]".
void logReload(const std::string& who, const std::string& configFile, const ReloadReport& report);

// After a reload, each option of `names` now runs as `read` has it: its
// value, or none when `read` lacks it.
void adoptOptions(const std::set<std::string>& names, const std::map<std::string, std::string>& read,
                  std::map<std::string, std::string>& running);

// The statistics service's files (policy, usage, queues) read again as
// `next` names them; its other options wait for a restart. `running`
// takes the new names when none of the files was refused.
void reloadServiceFiles(StatsService& service, statd::StatdOptions& running, const statd::StatdOptions& next,
                        ReloadReport& report);

#endif
