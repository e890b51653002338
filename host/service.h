// A statistics service as the web host reaches it: the fixture service of
// the probe and tests, the embedded collector service, or a client of a
// service on a Unix socket. The web host's Context hands every request to
// one of these.
//
// Threads: ask() is called from many request threads at once and must be
// safe for that. It blocks for at most timeoutMs and returns a message
// without fields on failure, refusal of the frame or time-out.
#ifndef STATGRAPH_HOST_SERVICE_H
#define STATGRAPH_HOST_SERVICE_H

#include "host/message.h"

class StatsService {
public:
    virtual ~StatsService();
    virtual vorn::message ask(const vorn::message& request, unsigned int timeoutMs) = 0;
};

#endif
