// The HTTP listener of the web host, on libmicrohttpd: one thread per
// connection (a request may wait up to 6 s for the statistics service
// without holding up the others), poll() rather than select(), and hard
// limits on connections, connections per client address, idle time and the
// memory of a connection (which holds its request line and headers).
//
// The library decodes %XX in the path unless told otherwise: the server
// installs an unescape callback that leaves the path as it came, so the
// plug-in sees it raw. Every request goes to WebHost::handle; the answer is
// queued whole, with Content-Length. HEAD requests get the GET answer
// without its body (the library leaves the body out and keeps the length).
//
// One access-log line per answered request on stderr (address, user or "-",
// time, request line, status, body bytes, milliseconds). Authorization
// headers and passwords never reach it; the path is logged with control
// bytes, quotes and backslashes escaped.
//
// Stopping: stopAccepting() closes the listening socket, and every answer
// from then on carries "Connection: close"; waitIdle() waits until no
// request is being answered; the destructor then stops the library, cutting
// idle keep-alive connections. The destructor alone stops at once.
#ifndef STATGRAPH_SERVER_HTTP_SERVER_H
#define STATGRAPH_SERVER_HTTP_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "server/listen_address.h"

class WebHost;
struct MHD_Daemon;
struct MHD_Connection;

struct ServerLimits {
    unsigned int maxConnections = 256;
    unsigned int maxPerAddress = 128;
    unsigned int idleTimeoutSeconds = 15;
    // Per connection: the request line and the headers must fit, with room
    // to build the answer's header. A request at WebHost's own limits (8 KiB
    // target, 16 KiB of headers) still fits, so those limits answer first
    // and this one only beyond them (with the same 414 / 431).
    size_t connectionMemory = 32 * 1024;
};

class HttpServer {
public:
    static std::unique_ptr<HttpServer> start(const ListenAddress& address, const ServerLimits& limits,
                                             const WebHost& host, bool accessLog, std::string& error);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    unsigned int port() const { return port_; }
    void stopAccepting();
    // True when no request is in flight; waits at most `ms` milliseconds.
    bool waitIdle(int ms);

    // libmicrohttpd callbacks.
    struct Callbacks;

private:
    HttpServer(const WebHost& host, bool accessLog) : host_(host), accessLog_(accessLog) {}

    const WebHost& host_;
    const bool accessLog_;
    MHD_Daemon* daemon_ = nullptr;
    unsigned int port_ = 0;
    int quiescedFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex flightLock_;
    std::condition_variable landed_;
    int inFlight_ = 0;
};

// Text as the access log shows it: printable ASCII kept, other bytes, '"'
// and '\\' as \xHH; cut after 1024 bytes, marked by "...".
std::string logSafe(const std::string& text);

#endif
