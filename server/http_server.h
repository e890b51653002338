// The HTTP/1.1 listener of the web host, on epoll: nonblocking sockets,
// workers that share one epoll instance, and hard limits on connections,
// connections per client address, idle time and the memory of a connection
// (which holds its request line and headers).
//
// Requests (server/http_request.h for what is refused, and how): GET and
// HEAD go to WebHost::handle once their head is in, and a body that came
// with them has been read and dropped (up to MAX_DROPPED_BODY; beyond, 413).
// Any other method goes to WebHost::handle at once (405, or 401 first when
// a login is missing) and the connection is closed without reading its
// body. The path reaches the host as received, never decoded. A head larger
// than the connection's memory is refused with 414 while its request line
// has not ended, with 431 after; a malformed one with 400. A refusal ends
// the connection ("Connection: close"); the server then reads and drops what
// the client still sends for a moment (so that the client sees the answer
// rather than a reset) before it closes.
//
// Answers: status line, the host's headers in their order, Content-Length
// (HEAD: the GET body's length, no body), Date, and "Connection: close" when
// the connection ends after it. HTTP/1.1 connections persist unless the
// client says "Connection: close"; HTTP/1.0 ones only with "Connection:
// keep-alive" (answered with the same). Pipelined requests are answered in
// order. A connection without activity for idleTimeoutSeconds is closed
// (a request being handled is exempt; an answer the client does not read
// is not).
//
// Threads: as many workers as CPUs this process may run on wait on the one
// epoll instance; a connection (registered edge-triggered, held by one
// worker at a time) is served by one worker from reading to writing the answer, so doGet
// runs in parallel with no hand-off between threads. A handler may wait up
// to 6 s for the statistics service: a monitor thread adds workers when
// every one is busy, one has been asleep in a question to a service behind
// a socket for 5 ms and no reply came meanwhile (up to maxConnections more), so other connections
// are not held up, and lets the extra ones go after 5 s of surplus. The
// monitor ticks only while handlers run and otherwise sleeps
// until a connection comes due (whatever brings an earlier time wakes it);
// workers wait for events without a time-out.
//
// Login (a host with a users file): what needs no password hash is done on
// the worker (WebHost::login: the cache of verified logins); a login that
// needs the hash parks its connection, the hash runs on a HashPool
// (server/hash_pool.h), and the next worker takes the connection up again
// when it is done. A full pool is a 503 with Retry-After.
//
// One access-log line per answered request on stderr (address, user or "-",
// time, request line, status, body bytes, milliseconds). Authorization
// headers and passwords never reach it; the path is logged with control
// bytes, quotes and backslashes escaped. The listener's own failures are
// reported on stderr, prefixed "statgraph: http: ".
//
// Limits: at most maxConnections connections, and maxPerAddress from one
// client address, lingering ones included (the soft descriptor limit is
// raised to the hard one at start, and maxConnections lowered to fit under
// it). A newcomer that would go beyond one takes the place of a connection
// within that limit (from the same address for the per-address limit):
// one that lingers after its last answer first, else the one that has
// waited or trickled longest, so slow clients that never finish a request,
// or never read their answers, cannot lock out a normal one. A connection
// counts as waiting from its start, and again from the moment its last
// answer was made; as trickling from the moment an answer first waited for
// the client, until it waits for the client's bytes again. A connection
// whose handler runs (or whose login waits for its hash) is never let go;
// when every one in the group is, the newcomer is closed at once. An answer
// that waits for its client must be taken at minSendRate after sendGraceMs
// and be sent within answerLimitMs, or the connection is closed.
//
// Stopping: stopAccepting() closes the listening socket, and every answer
// from then on carries "Connection: close"; waitIdle() waits until no
// request is being answered; the destructor then stops the workers (after
// the requests they are handling) and cuts the connections left.
#ifndef STATGRAPH_SERVER_HTTP_SERVER_H
#define STATGRAPH_SERVER_HTTP_SERVER_H

#include <cstddef>
#include <memory>
#include <string>

#include "server/listen_address.h"

namespace webhost {

class WebHost;

struct ServerLimits {
    unsigned int maxConnections = 256;
    unsigned int maxPerAddress = 128;
    unsigned int idleTimeoutSeconds = 15;
    // Per connection: the request line and the headers must fit. A request
    // at WebHost's own limits (8 KiB target, 16 KiB of headers) still fits,
    // so those limits answer first and this one only beyond them (with the
    // same 414 / 431).
    size_t connectionMemory = 32 * 1024;
    // Sending: once an answer waits for its client, the client must take
    // it at minSendRate bytes a second on average after sendGraceMs (0: no
    // minimum), and a whole answer must be sent within answerLimitMs.
    unsigned int sendGraceMs = 5000;
    unsigned int minSendRate = 1024;
    unsigned int answerLimitMs = 60000;
};

class HttpServer {
public:
    // A body that comes with a GET or HEAD is read and dropped up to this.
    static constexpr size_t MAX_DROPPED_BODY = 1 << 20;

    static std::unique_ptr<HttpServer> start(const ListenAddress& address, const ServerLimits& limits,
                                             const WebHost& host, bool accessLog, std::string& error);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    unsigned int port() const;
    void stopAccepting();
    // True when no request is in flight; waits at most `ms` milliseconds.
    bool waitIdle(int ms);

    struct State;

private:
    explicit HttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Text as the access log shows it: printable ASCII kept, other bytes, '"'
// and '\\' as \xHH; cut after 1024 bytes, marked by "...".
std::string logSafe(const std::string& text);

}  // namespace webhost

#endif
