// Placeholder source pages: each asks its Params question and answers with
// the routing error page until the page writers land.
#include "servlet/myservlet.h"

namespace {
// One text for all seven placeholders, whichever source was asked for.
const char PENDING[] = "page not available";
}

// The name comes first here but last in the question. The question runs to its end before the
// error page is written, and its reply does not affect that page.
void MyServlet::singleQueuePage(const char* name, unsigned int requesterId, Context& ctx, Response& response) {
    getQueueParams(ctx, requesterId, name);
    reportError(response, PENDING);
}
void MyServlet::singleIfacePage(const char* name, unsigned int requesterId, Context& ctx, Response& response) {
    getIfaceParams(ctx, requesterId, name);
    reportError(response, PENDING);
}
// The system resources have no name to pass on; context and requester id are the whole question,
// here and in the four methods that follow.
void MyServlet::singleCpuPage(unsigned int requesterId, Context& ctx, Response& response) {
    getCpuParams(ctx, requesterId);
    reportError(response, PENDING);
}
void MyServlet::singleRamPage(unsigned int requesterId, Context& ctx, Response& response) {
    getRamParams(ctx, requesterId);
    reportError(response, PENDING);
}
void MyServlet::singleHddPage(unsigned int requesterId, Context& ctx, Response& response) {
    getHddParams(ctx, requesterId);
    reportError(response, PENDING);
}
void MyServlet::singleVoltPage(unsigned int requesterId, Context& ctx, Response& response) {
    getVoltParams(ctx, requesterId);
    reportError(response, PENDING);
}
void MyServlet::singleTempPage(unsigned int requesterId, Context& ctx, Response& response) {
    getTempParams(ctx, requesterId);
    reportError(response, PENDING);
}
