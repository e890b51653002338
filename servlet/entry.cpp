// The plug-in's front door: the factory, the servlet, path splitting and
// dispatch, and the identity question. The pages it dispatches to, the
// routing error page among them, live in pages/, the images in graphs/.
#include <cstring>

#include "pages/escape.h"
#include "service/fields.h"
#include "service/percent.h"
#include "service/periods.h"
#include "service/requests.h"
#include "service/sources.h"
#include "servlet/myservlet.h"

thread_local std::string routerid;
thread_local std::string mountlink = "/graphs";

extern "C" Servlet* createServlet() { return new MyServlet(); }

MyServlet::MyServlet() = default;
MyServlet::~MyServlet() = default;

bool MyServlet::isDirectory() { return true; }

namespace {

const char ROUTING_ERROR[] = "incorrect graph address";

bool endsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

void redirect(Response& response, const std::string& absolutePath) {
    response.setStatus(303, "Redirected");
    response.addHeader("Location", absolutePath + "/", false);
}

// The absolute path without the path below the mount point: the mount
// point as the request named it. /graphs when the host set no mount (the
// path below it is then the whole path).
std::string mountOf(const std::string& absolute, const std::string& path) {
    if (path.size() >= absolute.size() || absolute.compare(absolute.size() - path.size(), path.size(), path) != 0)
        return "/graphs";
    return absolute.substr(0, absolute.size() - path.size());
}

}  // namespace

void splitURL(const std::string& path, std::vector<std::string>* parts) {
    size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) return;
    size_t last = path.find_last_not_of('/');
    std::string s = path.substr(first, last - first + 1);
    size_t i = s.find('/');
    if (i == std::string::npos) {
        parts->push_back(s);
        return;
    }
    size_t j = s.rfind('/');
    if (s.size() >= 5 && !hasSufix(s.c_str(), ".gif")) {
        parts->push_back(s.substr(0, i));
        parts->push_back(s.substr(i + 1));
        return;
    }
    parts->push_back(s.substr(0, i));
    if (j != i) parts->push_back(s.substr(i + 1, j - i - 1));
    parts->push_back(s.substr(j + 1));
}

std::string getRouterId(Context& ctx) {
    vorn::message reply = ctx.request(identityQuestion(), SERVICE_TIMEOUT_MS);
    return reply.get(fld::IDENTITY, std::string());
}

void MyServlet::doGet(Context& ctx, const Request& request, Response& response) {
    // Nothing may escape into the host: an allocation that fails on a huge
    // reply, or a host operation that throws, ends this answer where it is.
    try {
        dispatch(ctx, request, response);
    } catch (...) {
    }
}

void MyServlet::dispatch(Context& ctx, const Request& request, Response& response) {
    const std::string absolute = request.getAbsolutePath();
    const std::string path = request.getPath();
    if (path.empty() && !endsWithSlash(absolute)) {
        redirect(response, absolute);
        return;
    }
    routerid = str2html(getRouterId(ctx));
    mountlink = str2html(mountOf(absolute, path));

    std::vector<std::string> parts;
    splitURL(path, &parts);
    for (std::string& p : parts) p = esc2str(p);
    if (parts.empty()) {
        mainPage(request.requesterId, response, ctx);
        return;
    }

    // The first component is a source's keyword (service/sources.h), an
    // image file's base name a period's name (service/periods.h).
    const SourceKind* keyword = findSource(parts[0]);
    if (!keyword || (keyword->named && parts.size() < 2)) {
        reportError(response, ROUTING_ERROR);
        return;
    }
    std::string name = keyword->named ? parts[1] : std::string();
    const size_t imageCount = keyword->named ? 3 : 2;
    const unsigned int requester = request.requesterId;

    if (parts.size() < imageCount) {
        if (!endsWithSlash(absolute)) {
            redirect(response, absolute);
            return;
        }
        switch (keyword->kind) {
        case SOURCE_QUEUE: singleQueuePage(name.c_str(), requester, ctx, response); break;
        case SOURCE_IFACE: singleIfacePage(name.c_str(), requester, ctx, response); break;
        case SOURCE_CPU: singleCpuPage(requester, ctx, response); break;
        case SOURCE_RAM: singleRamPage(requester, ctx, response); break;
        case SOURCE_HDD: singleHddPage(requester, ctx, response); break;
        case SOURCE_VOLT: singleVoltPage(requester, ctx, response); break;
        case SOURCE_TEMP: singleTempPage(requester, ctx, response); break;
        }
        return;
    }

    const std::string& file = parts.back();
    unsigned int period = 0;
    if (parts.size() == imageCount && hasSufix(file.c_str(), ".gif")) {
        if (const Period* p = findPeriod(file.substr(0, file.size() - 4))) period = p->id;
    }
    if (period == 0) {
        reportError(response, ROUTING_ERROR);
        return;
    }
    // The handlers take the name as a mutable C string.
    std::vector<char> cname(name.begin(), name.end());
    cname.push_back('\0');
    switch (keyword->kind) {
    case SOURCE_QUEUE: drawQueueImage(cname.data(), period, requester, response, ctx); break;
    case SOURCE_IFACE: drawIfaceImage(cname.data(), period, requester, response, ctx); break;
    case SOURCE_CPU: drawCpuImage(cname.data(), period, requester, response, ctx); break;
    case SOURCE_RAM: drawRamImage(cname.data(), period, requester, response, ctx); break;
    case SOURCE_HDD: drawHddImage(cname.data(), period, requester, response, ctx); break;
    case SOURCE_VOLT: drawVoltImage(cname.data(), period, requester, response, ctx); break;
    case SOURCE_TEMP: drawTempImage(cname.data(), period, requester, response, ctx); break;
    }
}
