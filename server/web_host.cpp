/*
 * Turns one request into one answer: limits on the request first, then the login, the method, and
 * the path, which leads to the front page, the fleet, the plug-in or the host's export, metrics
 * and usage pages. login() settles what needs no hash, and verify() or adopt() settles a login
 * left as ToCheck. handle() needs that settled Login, because with a users table it answers 401 to
 * any state but Verified. The answers of handle(), refusal() and loginBusy() pass through
 * finished(), which adds the common headers.
 */
#include "server/web_host.h"

#include <strings.h>
#include <zlib.h>

#include <cstring>
#include <exception>
#include <utility>

#include "server/etag.h"
#include "server/export.h"
#include "server/fleet.h"
#include "server/front_door.h"
#include "server/host_context.h"
#include "server/metrics.h"
#include "server/usage_page.h"
#include "server/users.h"

namespace webhost {

namespace {

// Header names are case-insensitive in HTTP, hence strcasecmp.
bool hasHeader(const Headers::List& headers, const char* name) {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name) == 0) return true;
    return false;
}

// The headers every answer of the host carries.
HttpAnswer finished(HttpAnswer a) {
    a.headers.reserve(a.headers.size() + 2);
    // Added only when absent, so a page that chose its own caching keeps it.
    if (!hasHeader(a.headers, "Cache-Control")) a.headers.emplace_back("Cache-Control", "no-cache");
    if (!hasHeader(a.headers, "X-Content-Type-Options")) a.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return a;
}

// These headers say how a message is delimited and whether the connection stays open, so
// servletAnswer() does not take them from the plug-in.
bool isFramingHeader(const std::string& name) {
    return strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0 ||
           strcasecmp(name.c_str(), "Connection") == 0;
}

// The path is `prefix` itself or below it.
bool below(const std::string& path, const char* prefix) {
    const size_t n = strlen(prefix);
    // With the prefix "/graphs", the paths "/graphs" and "/graphs/a" match, but "/graphsx" does
    // not, as path[7] is 'x'. A path shorter than the prefix already fails the compare, so path[n]
    // is not read for it.
    return path.compare(0, n, prefix) == 0 && (path.size() == n || path[n] == '/');
}

// The web host's own pages (the fleet's list, the usage page, ...) are
// the ones of "text/html; charset=utf-8" (the plug-in's are "text/html"):
// compressed for a client that accepts gzip once they are worth it.
constexpr size_t GZIP_FROM_BYTES = 1024;

// Each early return leaves the body plain and still valid to send; compression is only an extra.
void gzipOwnPage(HttpAnswer& a, bool accepted) {
    bool own = false;
    for (const auto& h : a.headers)
        if (strcasecmp(h.first.c_str(), "Content-Type") == 0) own = h.second == "text/html; charset=utf-8";
    if (!own || a.status != 200 || hasHeader(a.headers, "Content-Encoding")) return;
    // Set even when the body stays plain: a shared cache must know that the answer depends on
    // Accept-Encoding, or it could hand a gzip copy to a client that cannot read it.
    a.headers.emplace_back("Vary", "Accept-Encoding");
    if (!accepted || a.body.size() < GZIP_FROM_BYTES) return;
    z_stream z{};
    // 15 bits of window, +16: a gzip wrapper; level 6, memory level 8.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can write the
    // whole stream.
    std::string out(deflateBound(&z, uLong(a.body.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(a.body.data());
    z.avail_in = uInt(a.body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Anything else is an incomplete stream. a.body has not been touched yet, so it goes out
    // uncompressed.
    if (done != Z_STREAM_END) return;
    a.body.swap(out);
    // Added only after the swap, so the header and the compressed bytes go together.
    a.headers.emplace_back("Content-Encoding", "gzip");
}

// The client sees a fixed text; the detail goes into `problem` only.
HttpAnswer serverError(const std::string& problem) {
    HttpAnswer a = hostPage(500, "Internal Server Error", "The graphing plug-in gave an answer that cannot be sent.");
    a.problem = problem;
    return a;
}

}  // namespace

HttpAnswer WebHost::refusal(int status) {
    struct Page {
        int status;
        const char* title;
        const char* text;
    };
    static const Page PAGES[] = {
        {400, "Bad Request", "The request address is malformed."},
        {413, "Content Too Large", "The request body is too large."},
        {414, "URI Too Long", "The request address is too long."},
        {431, "Request Header Fields Too Large", "The request headers are too large."},
        {501, "Not Implemented", "The request's transfer coding is not supported here."},
        {505, "HTTP Version Not Supported", "Only HTTP/1.0 and HTTP/1.1 are answered here."},
    };
    // A status that is not in the table falls back to the first row and is answered as 400.
    const Page* page = &PAGES[0];
    for (const Page& p : PAGES)
        if (p.status == status) page = &p;
    HttpAnswer a = hostPage(page->status, page->title, page->text);
    a.close = true;
    return finished(std::move(a));
}

// A 503 and not a 401, since the password has not been judged: a 401 would tell the client that
// its credentials were refused.
HttpAnswer WebHost::loginBusy(unsigned int retryAfterSeconds) {
    HttpAnswer a = hostPage(503, "Service Unavailable", "Too many logins are being checked. Try again in a moment.");
    a.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
    a.problem = "login not checked: too many waiting";
    a.close = true;
    return finished(std::move(a));
}

namespace {

// The refusals that come before the login.
int refusedFirst(const HttpRequest& request) {
    // The first limit exceeded decides the status, and 0 means none was. login() asks this too, so
    // a request that will be refused anyway costs no password hash.
    if (request.target.size() > WebHost::MAX_TARGET_BYTES) return 414;
    if (request.headerBytes > WebHost::MAX_HEADER_BYTES || request.headerLines > WebHost::MAX_HEADER_LINES) return 431;
    // Bytes from 0x80 up pass; as unsigned values they do not fall below 0x20.
    for (unsigned char c : request.target)
        if (c < 0x20 || c == 0x7F) return 400;
    return 0;
}

}  // namespace

Login WebHost::login(const HttpRequest& request) const {
    Login l;
    // The state stays Open here, and handle() repeats the same test and sends the refusal.
    if (!users_ || refusedFirst(request)) return l;
    // Refused is set before the tests, so missing or malformed credentials need no step of their
    // own.
    l.state = Login::State::Refused;
    if (!request.hasAuthorization) return l;
    if (users_->verified(request.authorization, l.user, l.requesterId)) {
        l.state = Login::State::Verified;
    } else if (parseBasicAuthorization(request.authorization, l.user, l.password)) {
        l.state = Login::State::ToCheck;
        l.key = users_->credentialKey(request.authorization);
    }
    return l;
}

// With verifiedMeanwhile, verify() looks in the cache first and hashes only if the entry is not
// there. Without it the login is refused with no hash of its own.
void WebHost::adopt(const HttpRequest& request, Login& login, bool verifiedMeanwhile) const {
    if (login.state != Login::State::ToCheck) return;
    if (verifiedMeanwhile) return verify(request, login);
    login.state = Login::State::Refused;
    wipe(login.password);
}

unsigned long long WebHost::loginHashes() const { return users_ ? users_->hashes() : 0; }

// Does nothing unless the state is ToCheck, so a second call is harmless. The password is wiped
// whether the login passed or not.
void WebHost::verify(const HttpRequest& request, Login& login) const {
    if (login.state != Login::State::ToCheck) return;
    // Checked meanwhile for another request with the same credentials.
    std::string user;
    // The name from the cache must equal the one parsed from the header before the cached
    // requesterId is accepted.
    if (users_->verified(request.authorization, user, login.requesterId) && user == login.user) {
        login.state = Login::State::Verified;
    } else if (std::string hash; std::optional<unsigned int> id = users_->check(login.user, login.password, &hash)) {
        login.state = Login::State::Verified;
        login.requesterId = *id;
        // The hash that was checked goes along, so remember() can drop the result if a reload has
        // changed the password since.
        users_->remember(request.authorization, login.user, *id, hash);
    } else {
        login.state = Login::State::Refused;
    }
    wipe(login.password);
}

// Does the login and the request in one call, so a password hash, if needed, runs on the calling
// thread.
HttpAnswer WebHost::handle(const HttpRequest& request) const {
    Login l = login(request);
    verify(request, l);
    return handle(request, l);
}

HttpAnswer WebHost::handle(const HttpRequest& request, const Login& login, ServiceWait* wait) const {
    // Must come before the login test: login() leaves such a request Open, which would otherwise
    // be answered with 401.
    if (int status = refusedFirst(request)) return refusal(status);
    // The fleet's engine and services are always behind a peer.
    ServiceWait* const peerWait = wait;
    // From here `wait` serves service_ only and is null unless that service waits on a peer. The
    // fleet's calls use peerWait.
    if (!serviceWaitsOnPeer_) wait = nullptr;

    unsigned int requesterId = 0;
    std::string user;
    if (users_) {
        // Open and ToCheck end here too, so a caller has to run verify() or adopt() first.
        if (login.state != Login::State::Verified) {
            HttpAnswer a = hostPage(401, "Unauthorized", "Log in to see the graphs.");
            a.headers.emplace_back("WWW-Authenticate", std::string("Basic realm=\"") + REALM + "\", charset=\"UTF-8\"");
            // A request without credentials is the normal first step of Basic login, so it is not
            // noted as a problem.
            a.problem = request.hasAuthorization ? "wrong login" : "";
            return finished(std::move(a));
        }
        requesterId = login.requesterId;
        user = login.user;
    }

    HttpAnswer a;
    if (request.method != "GET" && request.method != "HEAD") {
        a = hostPage(405, "Method Not Allowed", "Only GET and HEAD are answered here.");
        a.headers.emplace_back("Allow", "GET, HEAD");
    } else {
        size_t pathEnd = 0;
        // The path ends at the first '?' or '#'. It is compared as received, without
        // percent-decoding.
        while (pathEnd < request.target.size() && request.target[pathEnd] != '?' && request.target[pathEnd] != '#')
            ++pathEnd;
        std::string path = request.target.substr(0, pathEnd);
        if (path == FRONT_PATH || path == STATUS_JSON_PATH) {
            // Default facts for a host that was given none; static, so they outlive the call.
            static const ServiceFacts EMBEDDED;
            const FrontState state = askFrontState(service_, facts_ ? *facts_ : EMBEDDED, fleet_, requesterId, log_,
                                                   fleet_ ? peerWait : wait);
            a = frontAnswer(state, path == STATUS_JSON_PATH);
        } else if (fleet_ && (below(path, MOUNT) || below(path, Fleet::PREFIX))) {
            // For "/fleet/a?x=1#top" pathEnd is 8 and '#' is at 12, so 3 characters are taken:
            // "x=1". Without a '#' find gives npos, and substr cuts the huge count at the end of
            // the target.
            const std::string query = pathEnd < request.target.size() && request.target[pathEnd] == '?'
                                          ? request.target.substr(pathEnd + 1, request.target.find('#') - pathEnd - 1)
                                          : "";
            // The route brings either a service to ask, with `usage` choosing its usage page over
            // the plug-in, or a page that is ready to send.
            FleetRoute route = fleet_->route(path, requesterId, peerWait, query);
            if (route.service && route.usage) {
                HostContext ctx(*route.service, log_, HostContext::REQUEST_BUDGET_MS, peerWait);
                a = usageAnswer(ctx, path.substr(route.mount.size()), requesterId, UsageView{route.mount, true});
                applyValidators(request, a);
            } else if (route.service) {
                a = servletAnswer(*route.service, path, route.mount, requesterId, peerWait);
                // Runs before gzipOwnPage(), so the validators are applied to the uncompressed
                // answer.
                applyValidators(request, a);
            } else {
                a = std::move(route.page);
            }
        } else if (below(path, MOUNT)) {
            a = servletAnswer(service_, path, MOUNT, requesterId, wait);
            applyValidators(request, a);
        } else if (below(path, EXPORT_PREFIX) || path == METRICS_PATH || below(path, USAGE_PREFIX)) {
            // The shared pointer keeps the fleet's service alive while the answer is made. A fleet
            // without a sole service gives 503 if it is down, else 404; without a fleet service_
            // answers.
            std::shared_ptr<StatsService> sole;
            bool down = false;
            if (fleet_ && !(sole = fleet_->sole(requesterId, &down, peerWait)))
                a = down
                        ? hostPage(503, "Service Unavailable", "Prometheus does not answer at the moment.")
                        : hostPage(404, "Not Found", "The graphs of the fleet are at <a href=\"/fleet/\">/fleet/</a>.");
            else if (sole)
                a = hostAnswer(*sole, request, path, requesterId, peerWait, true);
            else
                a = hostAnswer(service_, request, path, requesterId, wait);
        } else {
            a = hostPage(404, "Not Found", "There is nothing at this address.");
        }
    }
    gzipOwnPage(a, request.acceptsGzip);
    // Set after the routing, because the branches above assign a whole new answer and would lose
    // it.
    a.user = user;
    return finished(std::move(a));
}

HttpAnswer WebHost::hostAnswer(StatsService& service, const HttpRequest& request, const std::string& path,
                               unsigned int requesterId, ServiceWait* wait, bool fromGauges) const {
    // A scrape keeps its own, longer budget for all its questions.
    HostContext ctx(service, log_, path == METRICS_PATH ? METRICS_BUDGET_MS : HostContext::REQUEST_BUDGET_MS, wait);
    HttpAnswer a;
    // The pages may throw; the client then gets a fixed 500 page and the exception's text goes
    // into `problem`.
    try {
        if (path == METRICS_PATH) {
            // The login counter is appended only to a 200 answer, as an error page is not in the
            // metrics format, and only when there is a users table.
            a = metricsAnswer(ctx, requesterId);
            // The web host's own family, after the service's.
            if (users_ && a.status == 200)
                a.body +=
                    "# HELP statgraph_login_hashes_total Password hashes the web host made to check logins.\n"
                    "# TYPE statgraph_login_hashes_total counter\n"
                    "statgraph_login_hashes_total " +
                    std::to_string(loginHashes()) + "\n";
        } else if (below(path, USAGE_PREFIX)) {
            a = usageAnswer(ctx, path, requesterId, UsageView{"", fromGauges});
            applyValidators(request, a);
        } else if (path == EXPORT_PREFIX || path == std::string(EXPORT_PREFIX) + "/") {
            a = exportIndexAnswer(ctx, path, requesterId);
        } else {
            a = exportAnswer(ctx, path, requesterId);
            applyValidators(request, a);
        }
    } catch (const std::exception& e) {
        a = hostPage(500, "Internal Server Error", "The answer could not be made.");
        a.problem = e.what();
    }
    return a;
}

// Nothing the plug-in sets is passed on unchecked: a status or header that breaks the rules below
// replaces its whole answer with a 500.
HttpAnswer WebHost::servletAnswer(StatsService& service, const std::string& path, const std::string& mount,
                                  unsigned int requesterId, ServiceWait* wait) const {
    HostContext ctx(service, log_, HostContext::REQUEST_BUDGET_MS, wait);
    Request request(path, mount, requesterId);
    Response response;
    try {
        servlet_.doGet(ctx, request, response);
    } catch (const std::exception& e) {
        return serverError(std::string("the plug-in failed: ") + e.what());
    } catch (...) {
        // A plug-in may throw something not derived from std::exception, which would otherwise
        // escape from handle().
        return serverError("the plug-in failed");
    }
    HttpAnswer a;
    // The host adds three headers of its own (ETag, and finished()'s two).
    a.headers.reserve(response.headers().size() + 3);
    // When the plug-in sets no status, the default 200 of HttpAnswer stands.
    if (response.hasStatus()) {
        // Codes below 200 are interim in HTTP and cannot be the final answer.
        if (response.status() < 200 || response.status() > 599)
            return serverError("the plug-in set the status " + std::to_string(response.status()));
        a.status = response.status();
    }
    for (const auto& h : response.headers()) {
        // The name is tested first because the next refusal puts it into the problem text. Both
        // tests come before the framing filter, so a malformed framing header is refused and not
        // just dropped.
        if (!isHeaderName(h.first)) return serverError("the plug-in set a header whose name is not a token");
        // A CR or LF would end the header line early and let the rest of the value pass as another
        // header or as the body.
        if (!isSafeHeaderValue(h.second))
            return serverError("the plug-in set the header " + h.first + " with CR, LF or NUL in its value");
        if (!isFramingHeader(h.first)) a.headers.push_back(h);
    }
    // Taken last, when no check is left that could refuse the answer.
    a.body = response.takeBody();
    return a;
}

}  // namespace webhost
