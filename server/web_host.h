// What the web host answers to one HTTP request, apart from the HTTP
// library: limits, login, methods, the host's own paths, and the plug-in
// mounted at /graphs.
//
//   request target longer than MAX_TARGET_BYTES          414
//   header lines larger than MAX_HEADER_BYTES in all,
//     or more than MAX_HEADER_LINES of them              431
//   control byte in the request target                   400
//     (these three end the connection: a client that sends such requests
//     gets no second chance on it)
//   login required (users file) and missing or wrong     401 with WWW-Authenticate
//   method other than GET or HEAD                        405 with Allow: GET, HEAD
//   "/"                                                  the front page (server/front_door.h)
//   "/status.json"                                       the state it shows, as JSON
//   "/graphs" and below                                  the plug-in's answer
//   "/export" and below                                  data export (server/export.h); "/export/"
//                                                        its index (server/front_door.h)
//   "/metrics"                                           the metrics (server/metrics.h)
//   "/usage" and below                                   the usage page (server/usage_page.h)
//   "/fleet" and below (with a fleet)                    the fleet (server/fleet.h)
//   anything else                                        404, the host's own page
//
// Login and requesterId apply to the export and the metrics exactly as to
// the plug-in: the service decides from the same requesterId what each sees.
//
// The query string is cut off before the path reaches the plug-in; the path
// is otherwise passed as received, still percent-encoded, because the
// plug-in splits it first and decodes each component itself (an encoded
// slash stays inside its component).
//
// The plug-in's answer: its status (200 when it set none), its headers in
// the order it added them, its body. The host owns the framing, so a
// Content-Length, Transfer-Encoding or Connection header of the plug-in is
// not passed on. A header whose name is not an HTTP token or whose value
// holds CR, LF or NUL is never sent: the whole answer becomes a 500, since a
// page without one of its headers could be taken for something else. Every
// answer carries "Cache-Control: no-cache" and "X-Content-Type-Options:
// nosniff" (unless the plug-in set those names itself).
//
// Every 200 answer of the plug-in and of the export carries a strong ETag
// of its bytes, and a request whose If-None-Match names it gets 304 Not
// Modified without a body instead (server/etag.h); with no-cache, browsers
// ask again each time and are spared the bytes they hold.
//
// The request, the answer, the login and the host's small pages are
// server/vocabulary.h's: the pages below include that, not this.
//
// Threads: handle() runs on many connection threads at once; it keeps no
// state of its own, and the plug-in may answer several requests in parallel.
#ifndef STATGRAPH_SERVER_WEB_HOST_H
#define STATGRAPH_SERVER_WEB_HOST_H

#include <cstddef>
#include <string>

#include "host/service.h"
#include "host/servlet.h"
#include "server/vocabulary.h"

namespace webhost {

class Fleet;
class RequestLog;
struct ServiceFacts;
struct ServiceWait;
class UserTable;

class WebHost {
public:
    static constexpr size_t MAX_TARGET_BYTES = 8192;
    static constexpr size_t MAX_HEADER_BYTES = 16384;
    static constexpr size_t MAX_HEADER_LINES = 100;
    static constexpr const char* MOUNT = PLUGIN_MOUNT;
    static constexpr const char* REALM = "statgraph";

    // `log` and `users` may be null (no request log; anonymous access with
    // requesterId 0). All four outlive the WebHost. `serviceWaitsOnPeer`:
    // the service's questions may wait on another process (a service behind
    // a socket), so the waits of the server's workers are noted in the
    // ServiceWait they hand to handle() (server/host_context.h).
    WebHost(Servlet& servlet, StatsService& service, RequestLog* log, const UserTable* users,
            bool serviceWaitsOnPeer = false)
        : servlet_(servlet), service_(service), log_(log), users_(users), serviceWaitsOnPeer_(serviceWaitsOnPeer) {}

    // All of it on this thread: login(), verify() when needed, handle().
    HttpAnswer handle(const HttpRequest& request) const;
    // The steps, for a server that runs the hash elsewhere.
    bool requiresLogin() const { return users_ != nullptr; }
    Login login(const HttpRequest& request) const;
    void verify(const HttpRequest& request, Login& login) const;
    // For a login that waited for the check of the same credentials (same
    // key) instead of a hash of its own: Refused when that check failed,
    // else verify() (which finds them in the login cache, without a hash).
    void adopt(const HttpRequest& request, Login& login, bool verifiedMeanwhile) const;
    // A handler may wait for another process: the service is behind a
    // socket, or a fleet's (set before the server starts).
    bool waitsOnPeer() const { return serviceWaitsOnPeer_ || fleet_ != nullptr; }
    // The password hashes the logins cost so far (0 without a users file).
    unsigned long long loginHashes() const;
    // `wait`: the serving worker's own (null: none), noted in only when the
    // service waits on a peer, and always for the fleet's questions.
    HttpAnswer handle(const HttpRequest& request, const Login& login, ServiceWait* wait = nullptr) const;
    // A fleet of machines (server/fleet.h): /fleet and /graphs are then
    // the fleet's, and /export and /metrics answer for the fleet's one
    // instance when it has exactly one the requester may see (404
    // otherwise, 503 while Prometheus does not answer). The service given
    // to the constructor is not asked. Set before the first request; the
    // fleet outlives the WebHost.
    void setFleet(Fleet* fleet) { fleet_ = fleet; }
    // What the front page says the service is (null: the embedded one).
    // Set before the first request; it outlives the WebHost.
    void setServiceFacts(const ServiceFacts* facts) { facts_ = facts; }
    // 503 for a login that cannot be checked now (too many waiting), with
    // Retry-After; it ends the connection.
    static HttpAnswer loginBusy(unsigned int retryAfterSeconds);
    // The host's page for a request refused before it could be handled, with
    // close set: 400 (malformed), 413 (body too large to drop), 414, 431,
    // 501 (a transfer coding other than chunked), 505 (not HTTP/1.x). Any
    // other status gives the 400 page.
    static HttpAnswer refusal(int status);

private:
    HttpAnswer servletAnswer(StatsService& service, const std::string& path, const std::string& mount,
                             unsigned int requesterId, ServiceWait* wait) const;
    // fromGauges: the service is a fleet's target (the usage page says
    // what its exported gauges leave out).
    HttpAnswer hostAnswer(StatsService& service, const HttpRequest& request, const std::string& path,
                          unsigned int requesterId, ServiceWait* wait, bool fromGauges = false) const;

    Servlet& servlet_;
    StatsService& service_;
    RequestLog* log_;
    const UserTable* users_;
    const bool serviceWaitsOnPeer_;
    Fleet* fleet_ = nullptr;
    const ServiceFacts* facts_ = nullptr;
};

}  // namespace webhost

#endif
