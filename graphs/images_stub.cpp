// Placeholder image handlers: each asks its Data question and hands the
// reply to drawImage, which answers with an empty GIF body until the image
// pipeline lands.
#include "servlet/myservlet.h"

// The seven handlers run the same two steps: the source's own get...Data call fetches a reply into
// a local, then drawImage takes it by reference with a fixed source number, 1 to 7.
// image_pipeline.cpp defines these same MyServlet members, so a program can link one of the two
// files, not both.
void MyServlet::drawQueueImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                               Context& ctx) {
    vorn::message reply = getQueueData(ctx, name, requesterId, period);
    drawImage(name, period, requesterId, 1, response, ctx, reply);
}
void MyServlet::drawIfaceImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                               Context& ctx) {
    // The reply is held in a local because drawImage takes a non-const reference, to which a
    // returned temporary could not bind.
    vorn::message reply = getIfaceData(ctx, name, requesterId, period);
    drawImage(name, period, requesterId, 2, response, ctx, reply);
}
void MyServlet::drawCpuImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                             Context& ctx) {
    // The name is not part of this question, unlike in getQueueData and getIfaceData; it is only
    // passed on to drawImage, which leaves it unused.
    vorn::message reply = getCpuData(ctx, requesterId, period);
    drawImage(name, period, requesterId, 3, response, ctx, reply);
}
void MyServlet::drawRamImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                             Context& ctx) {
    vorn::message reply = getRamData(ctx, requesterId, period);
    drawImage(name, period, requesterId, 4, response, ctx, reply);
}
void MyServlet::drawHddImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                             Context& ctx) {
    vorn::message reply = getHddData(ctx, requesterId, period);
    drawImage(name, period, requesterId, 5, response, ctx, reply);
}
void MyServlet::drawVoltImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                              Context& ctx) {
    vorn::message reply = getVoltData(ctx, requesterId, period);
    drawImage(name, period, requesterId, 6, response, ctx, reply);
}
void MyServlet::drawTempImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                              Context& ctx) {
    vorn::message reply = getTempData(ctx, requesterId, period);
    drawImage(name, period, requesterId, 7, response, ctx, reply);
}
// Only the response is used: a reply that reports an error, or an unknown period, gets the same
// answer as a good one.
void MyServlet::drawImage(char*, unsigned int, unsigned int, unsigned int, Response& response, Context&,
                          vorn::message&) {
    response.addHeader("Content-Type", "image/gif", false);
    // The returned stream is dropped, so no byte is written through it here.
    response.getBufferedOutput(true);
}
