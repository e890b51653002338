// Serves a statistics service on a Unix stream socket, in the wire form of
// host/wire.h: a request frame in, a reply frame out, as many as the client
// sends on one connection.
//
// The socket file gets mode 0660 (owner and group may ask), created with a
// restrictive umask so it is never wider in between. A stale socket file
// (nobody listening) is replaced; any other file at the path, or a live
// service, is refused. A frame that fails to decode closes that connection
// only. Each connection has its own thread; beyond maxConnections a new
// connection is closed at once.
//
// Replies go out with write(): the process ignores SIGPIPE (statgraph statd
// does), so a client that hangs up mid-reply ends only its connection.
//
// Threads: run() blocks in the accept loop; stop() may be called from any
// thread, and stopFd() written to from a signal handler. The destructor
// stops, closes every connection, waits for their threads and removes the
// socket file.
#ifndef STATGRAPH_STATD_SOCKET_SERVER_H
#define STATGRAPH_STATD_SOCKET_SERVER_H

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/service.h"

namespace statd {

class SocketServer {
public:
    static constexpr size_t DEFAULT_MAX_CONNECTIONS = 64;

    static std::unique_ptr<SocketServer> listen(const std::string& path, StatsService& service, std::string& error,
                                                size_t maxConnections = DEFAULT_MAX_CONNECTIONS);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Accepts and serves until stop().
    void run();
    void stop();
    // Writing one byte here stops run() (async-signal-safe).
    int stopFd() const { return wakeWrite_; }
    const std::string& path() const { return path_; }

private:
    SocketServer(std::string path, StatsService& service, int listenFd, int wakeRead, int wakeWrite, size_t max);
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void serve(Connection* c);
    // Joins the threads of connections that have ended. Called with mutex_.
    void reap();

    std::string path_;
    StatsService& service_;
    int listenFd_;
    int wakeRead_, wakeWrite_;
    size_t maxConnections_;

    std::mutex mutex_;  // guards connections_ and stopping_
    std::list<Connection> connections_;
    bool stopping_ = false;
};

}  // namespace statd

#endif
