// The service questions: one builder per source and kind of question. The
// builders only build, send and return; readers apply the defaults.
#include "service/requests.h"

#include "service/fields.h"
#include "servlet/myservlet.h"

vorn::message createRequest(unsigned int requesterId, unsigned int handler, unsigned int command) {
    vorn::message request;
    // The head and the most extras a question adds (a name and a period).
    request.reserve(5);
    request.insert(fld::COMMAND, command);
    request.insert_vector(fld::ROUTE, STATS_RECEIVER, handler);
    request.insert(fld::REQUESTER, requesterId);
    return request;
}

namespace {

vorn::message ask(Context& ctx, const vorn::message& request) { return ctx.request(request, SERVICE_TIMEOUT_MS); }

// Info questions and the Params questions of unnamed sources: the head alone.
vorn::message headOnly(Context& ctx, unsigned int requesterId, unsigned int handler, unsigned int command) {
    return ask(ctx, createRequest(requesterId, handler, command));
}

vorn::message namedParams(Context& ctx, unsigned int requesterId, const char* name, unsigned int handler,
                          unsigned int command) {
    vorn::message request = createRequest(requesterId, handler, command);
    request.insert(fld::PARAMS_NAME, std::string(name));
    return ask(ctx, request);
}

vorn::message data(Context& ctx, unsigned int requesterId, unsigned int period, unsigned int handler,
                   unsigned int command) {
    vorn::message request = createRequest(requesterId, handler, command);
    request.insert(fld::PERIOD, period);
    return ask(ctx, request);
}

vorn::message namedData(Context& ctx, const char* name, unsigned int requesterId, unsigned int period,
                        unsigned int handler, unsigned int command) {
    vorn::message request = createRequest(requesterId, handler, command);
    request.insert(fld::DATA_NAME, std::string(name));
    request.insert(fld::PERIOD, period);
    return ask(ctx, request);
}

}  // namespace

vorn::message MyServlet::getQueueInfo(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_QUEUE_LIST, CMD_QUEUE_INFO);
}
vorn::message MyServlet::getQueueData(Context& ctx, const char* name, unsigned int requesterId, unsigned int period) {
    return namedData(ctx, name, requesterId, period, HANDLER_QUEUE, CMD_QUEUE_DATA);
}
vorn::message MyServlet::getQueueParams(Context& ctx, unsigned int requesterId, const char* name) {
    return namedParams(ctx, requesterId, name, HANDLER_QUEUE, CMD_QUEUE_PARAMS);
}
vorn::message MyServlet::getIfaceInfo(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_IFACE_LIST, CMD_IFACE_INFO);
}
vorn::message MyServlet::getIfaceData(Context& ctx, const char* name, unsigned int requesterId, unsigned int period) {
    return namedData(ctx, name, requesterId, period, HANDLER_IFACE, CMD_IFACE_DATA);
}
vorn::message MyServlet::getIfaceParams(Context& ctx, unsigned int requesterId, const char* name) {
    return namedParams(ctx, requesterId, name, HANDLER_IFACE, CMD_IFACE_PARAMS);
}
unsigned int MyServlet::getCpuMemInfo(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_CPUMEM_INFO, CMD_CPUMEM_INFO).get(fld::INFO_COUNT, STATUS_NO_ACCESS);
}
vorn::message MyServlet::getCpuData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, HANDLER_CPUMEM, CMD_CPU_DATA);
}
vorn::message MyServlet::getCpuParams(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_CPUMEM, CMD_CPU_PARAMS);
}
vorn::message MyServlet::getRamData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, HANDLER_CPUMEM, CMD_RAM_DATA);
}
vorn::message MyServlet::getRamParams(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_CPUMEM, CMD_RAM_PARAMS);
}
vorn::message MyServlet::getHddData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, HANDLER_CPUMEM, CMD_HDD_DATA);
}
vorn::message MyServlet::getHddParams(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_CPUMEM, CMD_HDD_PARAMS);
}
unsigned int MyServlet::getVoltTempInfo(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_VOLTTEMP_INFO, CMD_VOLTTEMP_INFO).get(fld::INFO_COUNT, STATUS_NO_ACCESS);
}
vorn::message MyServlet::getVoltData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, HANDLER_VOLT, CMD_VOLT_DATA);
}
vorn::message MyServlet::getVoltParams(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_VOLT, CMD_VOLT_PARAMS);
}
vorn::message MyServlet::getTempData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, HANDLER_TEMP, CMD_TEMP_DATA);
}
vorn::message MyServlet::getTempParams(Context& ctx, unsigned int requesterId) {
    return headOnly(ctx, requesterId, HANDLER_TEMP, CMD_TEMP_PARAMS);
}
