// A request path through splitting, decoding and doGet, against a scripted
// service that answers every question with the example router; and the same
// bytes as a whole request target through the web host (limits, control
// bytes, the query, the host's own paths) in front of the same plug-in,
// also with a fleet of two instances (/fleet and its mounts).
//
// The plug-in's answer must be a redirect to the path plus "/" (Location
// and nothing else), a whole page, or a GIF that giflib decodes. The web
// host must answer with one of its statuses and only headers that can be
// sent, and never a 500: the plug-in gives nothing the host cannot pass on.
// The bytes also go through the Basic credentials parser and the access
// log's escaping.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture/fixture.h"
#include "fixture/scripted_context.h"
#include "host/looper.h"
#include "server/fleet.h"
#include "server/http_server.h"
#include "server/services.h"
#include "server/users.h"
#include "server/web_host.h"
#include "servlet/myservlet.h"
#include "tests/support/gif_decode.h"

using namespace webhost;

namespace {

const Fixture& router() {
    static Fixture f = [] {
        Fixture fx;
        std::string error;
        if (!loadFixture(STATGRAPH_FUZZ_DATA "/fixtures/router.json", fx, error)) {
            fprintf(stderr, "path: %s\n", error.c_str());
            abort();
        }
        vorn::getLooper()->setFixedTime(fx.now);
        return fx;
    }();
    return f;
}

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "path: %s\n", what.c_str());
    abort();
}

void checkPluginAnswer(const std::string& path, Response& response) {
    const std::string& body = response.body();
    if (response.hasStatus()) {
        if (response.status() != 303) fail("status " + std::to_string(response.status()));
        if (response.headers().size() != 1 || response.header("Location") != path + "/" || !body.empty())
            fail("a redirect that is not only Location: " + path + "/");
        return;
    }
    const std::string type = response.header("Content-Type");
    if (type == "image/gif") {
        DecodedGif gif = decodeGif(body);
        if (!gif.ok) fail("giflib: " + gif.error);
    } else if (type == "text/html") {
        size_t end = body.rfind("</html>");
        if (end == std::string::npos || body.size() - end > 8) fail("a page that does not end with </html>");
    } else {
        fail("content type " + type);
    }
}

void checkHostAnswer(const HttpAnswer& a) {
    // 403, 502 and 503 come from the data export and the metrics.
    static const int STATUSES[] = {200, 303, 400, 403, 404, 414, 502, 503};
    bool known = false;
    for (int s : STATUSES) known = known || a.status == s;
    if (!known) fail("the web host answered " + std::to_string(a.status) + " (" + a.problem + ")");
    for (const auto& h : a.headers)
        if (!isHeaderName(h.first) || !isSafeHeaderValue(h.second)) fail("a header that cannot be sent: " + h.first);
}

// Two instances, both answered by the example router.
class RouterFleet : public FleetEngine {
public:
    prom::InstancesResult instances(unsigned int) override {
        prom::InstancesResult r;
        r.ok = true;
        for (const char* name : {"10.0.0.1:9100", "a/b%"}) {
            prom::Instance i;
            i.instance = name;
            i.job = "node";
            i.up = true;
            r.instances.push_back(i);
        }
        return r;
    }
    prom::RetentionResult retention(unsigned int) override { return {true, "", 86400 * 15, "15d"}; }
    std::shared_ptr<StatsService> service(const std::string&, const std::string&) override {
        return std::make_shared<FixtureService>(router());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = "/graphs" + bytes;
    {
        ScriptedContext ctx(router());
        Request request(path, "/graphs", 0);
        Response response;
        MyServlet servlet;
        servlet.doGet(ctx, request, response);
        checkPluginAnswer(path, response);
    }
    static MyServlet servlet;
    static FixtureService service(router());
    static WebHost host(servlet, service, nullptr, nullptr);
    for (const std::string& target : {path, bytes}) {
        HttpRequest request;
        request.method = "GET";
        request.target = target;
        checkHostAnswer(host.handle(request));
    }
    // And below the fleet's mounts, which hand the plug-in a mount of their
    // own.
    static RouterFleet engine;
    static Fleet fleet(engine, FleetPolicy());
    static WebHost fleetHost = [] {
        WebHost h(servlet, service, nullptr, nullptr);
        h.setFleet(&fleet);
        return h;
    }();
    for (const std::string& target : {"/fleet" + bytes, "/fleet/10.0.0.1%3A9100/graphs" + bytes, path}) {
        HttpRequest request;
        request.method = "GET";
        request.target = target;
        checkHostAnswer(fleetHost.handle(request));
    }
    // The same bytes as the credentials of a request, and as a target in the
    // access log, where they may not forge a line or a field.
    std::string name, password;
    parseBasicAuthorization(bytes, name, password);
    for (unsigned char c : logSafe(bytes))
        if (c < 0x20 || c > 0x7E || c == '"') fail("the access log would carry a raw byte " + std::to_string(c));
    return 0;
}
