// The questions to the statistics service, built as the plug-in asks them:
// the head (command, route {25, handler}, requester, in that order), then
// the name of a named source, then the period. The web host builds its own
// questions here too, so the service applies the same access rules to them
// and they are the plug-in's byte for byte.
//
// Pure functions: each returns a new message.
#ifndef STATGRAPH_SERVICE_REQUESTS_H
#define STATGRAPH_SERVICE_REQUESTS_H

#include <string>

#include "host/message.h"
#include "service/sources.h"

// A new request with command, route {25, handler} and requester, inserted in
// that order.
vorn::message createRequest(unsigned int requesterId, unsigned int handler, unsigned int command);

// The identity question: command and route {24, 1}, no requester.
vorn::message identityQuestion();
// The source's Info question: the head alone.
vorn::message infoQuestion(const SourceKind& source, unsigned int requesterId);
// The Params question; a named source adds fld::PARAMS_NAME.
vorn::message paramsQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name);
// The Data question; a named source adds fld::DATA_NAME, then every one
// fld::PERIOD.
vorn::message dataQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name,
                           unsigned int period);
// The web host's Current question (fld::CURRENT_SOURCE, then the name of a
// named source in fld::DATA_NAME).
vorn::message currentQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name);

#endif
