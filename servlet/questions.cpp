// The plug-in's questions to the statistics service: one member per source
// and kind of question, each built by the protocol's builders
// (service/requests.h), sent with the service time-out and returned as
// the reply. The members only build, send and return; readers apply the
// defaults.
#include "service/fields.h"
#include "service/requests.h"
#include "service/sources.h"
#include "servlet/myservlet.h"

namespace {

// All questions below go out through here, so info, params and data share one time-out. The
// caller's thread waits for the reply.
vorn::message ask(Context& ctx, const vorn::message& request) { return ctx.request(request, SERVICE_TIMEOUT_MS); }

// Kinds count from 1 and the table from 0, so kind 1 reads entry 0. There is no range check: kind
// 0 would wrap to a huge index, so pass only the SOURCE_ constants.
const SourceKind& source(unsigned int kind) { return SOURCE_KINDS[kind - 1]; }

vorn::message info(Context& ctx, unsigned int requesterId, unsigned int kind) {
    return ask(ctx, infoQuestion(source(kind), requesterId));
}

// The default name is for kinds without one; the service reads a name only where its table marks
// the kind as named.
vorn::message params(Context& ctx, unsigned int requesterId, unsigned int kind, const char* name = "") {
    return ask(ctx, paramsQuestion(source(kind), requesterId, name));
}

// period and kind are both unsigned int, so swapping them still compiles. A period outside 1 to
// PERIOD_COUNT is refused by the service, not here.
vorn::message data(Context& ctx, unsigned int requesterId, unsigned int period, unsigned int kind,
                   const char* name = "") {
    return ask(ctx, dataQuestion(source(kind), requesterId, name, period));
}

}  // namespace

// The reply lists only the queues this requester may see.
vorn::message MyServlet::getQueueInfo(Context& ctx, unsigned int requesterId) {
    return info(ctx, requesterId, SOURCE_QUEUE);
}
// A refusal arrives as a status in SAMPLE_COUNT, the field that otherwise holds the number of
// samples, so readers must tell the two apart.
vorn::message MyServlet::getQueueData(Context& ctx, const char* name, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, SOURCE_QUEUE, name);
}
// Here a refusal has its own STATUS field, and the limits and statistics are then absent.
vorn::message MyServlet::getQueueParams(Context& ctx, unsigned int requesterId, const char* name) {
    return params(ctx, requesterId, SOURCE_QUEUE, name);
}
vorn::message MyServlet::getIfaceInfo(Context& ctx, unsigned int requesterId) {
    return info(ctx, requesterId, SOURCE_IFACE);
}
vorn::message MyServlet::getIfaceData(Context& ctx, const char* name, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, SOURCE_IFACE, name);
}
vorn::message MyServlet::getIfaceParams(Context& ctx, unsigned int requesterId, const char* name) {
    return params(ctx, requesterId, SOURCE_IFACE, name);
}
// Reduces the reply to its count. If the field is absent, as in the empty reply to a failed
// request, the result is STATUS_NO_ACCESS.
unsigned int MyServlet::getCpuMemInfo(Context& ctx, unsigned int requesterId) {
    return info(ctx, requesterId, SOURCE_CPU).get(fld::INFO_COUNT, STATUS_NO_ACCESS);
}
vorn::message MyServlet::getCpuData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, SOURCE_CPU);
}
vorn::message MyServlet::getCpuParams(Context& ctx, unsigned int requesterId) {
    return params(ctx, requesterId, SOURCE_CPU);
}
vorn::message MyServlet::getRamData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, SOURCE_RAM);
}
// The reply also carries the memory total in KiB as REFERENCE, capped at 4294967295.
vorn::message MyServlet::getRamParams(Context& ctx, unsigned int requesterId) {
    return params(ctx, requesterId, SOURCE_RAM);
}
vorn::message MyServlet::getHddData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, SOURCE_HDD);
}
vorn::message MyServlet::getHddParams(Context& ctx, unsigned int requesterId) {
    return params(ctx, requesterId, SOURCE_HDD);
}
// One question serves both sensor kinds: under the sensors grant the service looks at voltages and
// temperatures together, so a temperature sensor alone is enough for a count of 1.
unsigned int MyServlet::getVoltTempInfo(Context& ctx, unsigned int requesterId) {
    return info(ctx, requesterId, SOURCE_VOLT).get(fld::INFO_COUNT, STATUS_NO_ACCESS);
}
vorn::message MyServlet::getVoltData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, SOURCE_VOLT);
}
vorn::message MyServlet::getVoltParams(Context& ctx, unsigned int requesterId) {
    return params(ctx, requesterId, SOURCE_VOLT);
}
vorn::message MyServlet::getTempData(Context& ctx, unsigned int requesterId, unsigned int period) {
    return data(ctx, requesterId, period, SOURCE_TEMP);
}
vorn::message MyServlet::getTempParams(Context& ctx, unsigned int requesterId) {
    return params(ctx, requesterId, SOURCE_TEMP);
}
