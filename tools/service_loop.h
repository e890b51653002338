// The long-running commands (serve, statd) as services of the service
// manager: the signals they wait for, and what a reload reports.
#ifndef STATGRAPH_TOOLS_SERVICE_LOOP_H
#define STATGRAPH_TOOLS_SERVICE_LOOP_H

#include <signal.h>

#include <map>
#include <set>
#include <string>

// Blocks the signals the commands wait for (SIGHUP, SIGINT, SIGTERM) in
// the calling thread, before any other starts, so all inherit the mask.
sigset_t blockServiceSignals();

// The option names whose values differ between two reads of the options
// (each a map from option name to its value as text), of those not in
// `applicable`, joined with ", "; "" when none.
std::string changesNeedingRestart(const std::map<std::string, std::string>& running,
                                  const std::map<std::string, std::string>& read,
                                  const std::set<std::string>& applicable);

#endif
