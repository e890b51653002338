#include "service/requests.h"

#include "service/fields.h"

vorn::message createRequest(unsigned int requesterId, unsigned int handler, unsigned int command) {
    vorn::message request;
    // The head and the most extras a question adds (a name and a period).
    request.reserve(5);
    request.insert(fld::COMMAND, command);
    request.insert_vector(fld::ROUTE, STATS_RECEIVER, handler);
    request.insert(fld::REQUESTER, requesterId);
    return request;
}

vorn::message identityQuestion() {
    vorn::message request;
    request.reserve(2);
    request.insert(fld::COMMAND, IDENTITY_COMMAND);
    request.insert_vector(fld::ROUTE, IDENTITY_RECEIVER, IDENTITY_HANDLER);
    return request;
}

vorn::message infoQuestion(const SourceKind& source, unsigned int requesterId) {
    return createRequest(requesterId, source.infoHandler, source.infoCommand);
}

vorn::message paramsQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name) {
    vorn::message request = createRequest(requesterId, source.handler, source.paramsCommand);
    if (source.named) request.insert(fld::PARAMS_NAME, name);
    return request;
}

vorn::message dataQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name,
                           unsigned int period) {
    vorn::message request = createRequest(requesterId, source.handler, source.dataCommand);
    if (source.named) request.insert(fld::DATA_NAME, name);
    request.insert(fld::PERIOD, period);
    return request;
}

vorn::message currentQuestion(const SourceKind& source, unsigned int requesterId, const std::string& name) {
    vorn::message request = createRequest(requesterId, HANDLER_CURRENT, CMD_CURRENT);
    request.insert(fld::CURRENT_SOURCE, source.kind);
    if (source.named) request.insert(fld::DATA_NAME, name);
    return request;
}
