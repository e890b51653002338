// get(): one GET through an in-process MyServlet (needs libgraphs.so).
#include "servlet/myservlet.h"
#include "support/harness.h"

// Context and servlet are new for each call, so no state held in them passes between GETs. The
// requests are copied out because ctx ends with this function.
Answer get(const std::string& absolutePath, const Fixture& fixture, unsigned int requesterId,
           const std::string& mount) {
    RecordingContext ctx(fixture);
    Request request(absolutePath, mount, requesterId);
    Response response;
    MyServlet servlet;
    servlet.doGet(ctx, request, response);
    Answer a;
    a.hasStatus = response.hasStatus();
    a.status = response.status();
    a.reason = response.reason();
    a.headers = response.headers();
    a.body = response.body();
    a.requests = ctx.requests;
    return a;
}
