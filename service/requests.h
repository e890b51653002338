// Building service questions: the common head of every statistics request.
// The per-source builders are members of MyServlet (servlet/myservlet.h).
#ifndef STATGRAPH_SERVICE_REQUESTS_H
#define STATGRAPH_SERVICE_REQUESTS_H

#include "host/message.h"

// A new request with command, route {25, handler} and requester, inserted in
// that order.
vorn::message createRequest(unsigned int requesterId, unsigned int handler, unsigned int command);

#endif
