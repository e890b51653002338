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
#include "service/fields.h"
#include "service/sources.h"

// A new request with command, route {25, handler} and requester, inserted in
// that order.
vorn::message createRequest(unsigned int requesterId, unsigned int handler, unsigned int command);

// The builders below are inline, createRequest's work among them: the
// plug-in asks up to five questions a page, and a call and an out-of-line
// reserve for each cost about what building them does.
inline vorn::message requestHead(unsigned int requesterId, unsigned int handler, unsigned int command) {
    vorn::message request;
    // The head and the most extras a question adds (a name and a period).
    request.reserve(5);
    request.insert(fld::COMMAND, command);
    request.insert_vector(fld::ROUTE, STATS_RECEIVER, handler);
    request.insert(fld::REQUESTER, requesterId);
    return request;
}

// The identity question: command and route {24, 1}, no requester.
inline vorn::message identityQuestion() {
    vorn::message request;
    request.reserve(2);
    request.insert(fld::COMMAND, IDENTITY_COMMAND);
    request.insert_vector(fld::ROUTE, IDENTITY_RECEIVER, IDENTITY_HANDLER);
    return request;
}
// The source's Info question: the head alone.
inline vorn::message infoQuestion(const SourceKind& source, unsigned int requesterId) {
    return requestHead(requesterId, source.infoHandler, source.infoCommand);
}
// The Params question; a named source adds fld::PARAMS_NAME.
inline vorn::message paramsQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name) {
    vorn::message request = requestHead(requesterId, source.handler, source.paramsCommand);
    if (source.named) request.insert(fld::PARAMS_NAME, name);
    return request;
}
// The Data question; a named source adds fld::DATA_NAME, then every one
// fld::PERIOD.
inline vorn::message dataQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name,
                                  unsigned int period) {
    vorn::message request = requestHead(requesterId, source.handler, source.dataCommand);
    if (source.named) request.insert(fld::DATA_NAME, name);
    request.insert(fld::PERIOD, period);
    return request;
}
// The web host's Current question (fld::CURRENT_SOURCE, then the name of a
// named source in fld::DATA_NAME).
inline vorn::message currentQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name) {
    vorn::message request = requestHead(requesterId, HANDLER_CURRENT, CMD_CURRENT);
    request.insert(fld::CURRENT_SOURCE, source.kind);
    if (source.named) request.insert(fld::DATA_NAME, name);
    return request;
}
// The web host's Status question: the head alone.
inline vorn::message statusQuestion(unsigned int requesterId) {
    return requestHead(requesterId, HANDLER_STATUS, CMD_STATUS);
}

#endif
