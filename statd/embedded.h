// Starting the statistics service: embedded in the web host (the default)
// or behind a Unix socket (statgraph statd). The web host knows the service
// only through this header and host/service.h.
#ifndef STATGRAPH_STATD_EMBEDDED_H
#define STATGRAPH_STATD_EMBEDDED_H

#include <memory>
#include <string>
#include <vector>

#include "host/service.h"

namespace statd {

struct StatdOptions {
    std::string stateDir;     // "" = the default under the user's state home
    std::string identity;     // "" = this machine's host name
    std::string policyFile;   // "" = every requester sees everything
    std::string queueConfig;  // "" = every HTB class is its own queue
    std::string usageConfig;  // "" = every interface's cycle starts on the 1st, UTC
    std::string diskMount = "/";
    bool demo = false;                 // synthetic router with a year of history, own state dir
    unsigned int demoInterfaces = 4;   // interfaces of the demo router
    unsigned int saveSeconds = 300;    // between journal records
    unsigned int foldSeconds = 86400;  // between snapshots
};

// Parses one statd option at argv[i] ("--state DIR", "--identity NAME",
// "--policy FILE", "--queues FILE", "--usage FILE", "--disk MOUNT", "--demo",
// "--demo-interfaces N", "--save-seconds N", "--fold-seconds N";
// "--option=VALUE" works too), advancing i past its
// value. Returns 1 when taken, 0 when argv[i] is no statd option,
// -1 (with `error`) when it is one but malformed.
int parseStatdOption(int argc, char** argv, int& i, StatdOptions& options, std::string& error);

// Usage lines of those options, for --help texts.
extern const char STATD_OPTIONS_USAGE[];

// The state directory the options name: --state, else the first of
// $STATE_DIRECTORY (the one systemd makes for a unit's StateDirectory=),
// else $XDG_STATE_HOME/statgraph, else ~/.local/state/statgraph; the demo router
// keeps its history apart, in the subdirectory "demo" of it.
std::string stateDirectory(const StatdOptions& options);

// Starts collecting (restoring the snapshot first) and returns the running
// service; null with `error` when it cannot start. Destroying it stops the
// collector and writes the final snapshot.
std::unique_ptr<StatsService> startEmbeddedService(const StatdOptions& options, std::string& error);

// Reads the files of `options` again into a service that
// startEmbeddedService started: the access policy, the usage
// configuration and the queues file (files not named mean their
// defaults). A file with an error is refused whole and what it set stays;
// its error goes into `refused`, and `applied` names what was read. The
// history stays as it is.
void reloadEmbeddedService(StatsService& service, const StatdOptions& options, std::vector<std::string>& applied,
                           std::vector<std::string>& refused);

// Stops the service and writes its final snapshot: false when that failed
// (the reason is logged), so the command can exit with an error.
bool stopEmbeddedService(std::unique_ptr<StatsService>& service);

}  // namespace statd

#endif
