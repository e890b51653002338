// A request path through splitting, decoding and doGet, against a
// scripted service that answers every question with the example router.
#include <cstdint>
#include <string>

#include "host/looper.h"
#include "servlet/myservlet.h"
#include "tools/fixture.h"
#include "tools/scripted_context.h"

namespace {
const Fixture& router() {
    static Fixture f = [] {
        Fixture fx;
        std::string error;
        loadFixture(STATGRAPH_FUZZ_DATA "/fixtures/router.json", fx, error);
        vorn::getLooper()->setFixedTime(fx.now);
        return fx;
    }();
    return f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = "/graphs" + std::string(reinterpret_cast<const char*>(data), size);
    ScriptedContext ctx(router());
    Request request(path, "/graphs", 0);
    Response response;
    MyServlet servlet;
    servlet.doGet(ctx, request, response);
    return 0;
}
