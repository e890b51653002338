// A Context whose statistics service is a reply fixture, with an optional
// request log (one JSON line per request that reached request()).
//
// Threads: request() may be called from several threads at once; the
// fixture is read-only and log lines are written whole, under a lock.
#ifndef STATGRAPH_TOOLS_SCRIPTED_CONTEXT_H
#define STATGRAPH_TOOLS_SCRIPTED_CONTEXT_H

#include <mutex>
#include <ostream>

#include "host/servlet.h"
#include "tools/fixture.h"

class ScriptedContext : public Context {
public:
    explicit ScriptedContext(const Fixture& fixture, std::ostream* log = nullptr) : fixture_(fixture), log_(log) {}
    vorn::message request(const vorn::message& request, unsigned int timeoutMs) override;

private:
    const Fixture& fixture_;
    std::ostream* log_;
    std::mutex logLock_;
};

#endif
