// The HTTP server's admission: accepting, the connection and per-address
// limits and who is let go to make room, the idle and slow-read deadlines
// the monitor's sweep applies, and the descriptor limit.
#include "server/http_state.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "daemon/log.h"

namespace webhost {

using namespace http;

namespace {

// Descriptors kept for everything but client connections (the listener,
// epoll, service sockets, files the service and the plug-in open).
const unsigned int RESERVED_DESCRIPTORS = 64;

}  // namespace

namespace http {

ServerLimits fitDescriptors(ServerLimits limits) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return limits;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= rlim_t(limits.maxConnections) + RESERVED_DESCRIPTORS)
        return limits;
    const unsigned int fit = r.rlim_cur > 2 * RESERVED_DESCRIPTORS ? unsigned(r.rlim_cur) - RESERVED_DESCRIPTORS
                                                                   : unsigned(r.rlim_cur / 2 > 0 ? r.rlim_cur / 2 : 1);
    ops::warning("statgraph: http: at most " + std::to_string(fit) + " connections instead of " +
                 std::to_string(limits.maxConnections) + ": the process may open " + std::to_string(r.rlim_cur) +
                 " descriptors");
    limits.maxConnections = fit;
    if (limits.maxPerAddress > fit) limits.maxPerAddress = fit;
    return limits;
}

}  // namespace http

long long HttpServer::State::sweep(long long now) {
    const long long idleMs = (long long)limits.idleTimeoutSeconds * 1000;
    long long next = NEVER;
    std::lock_guard<std::mutex> hold(tableLock);
    for (Connection* c : connections) {
        if (c->handling || c->letGo) continue;
        // Idle: no byte read or sent for the time-out (while lingering, for
        // LINGER_MS).
        long long due = c->activityMs.load() + (c->lingering ? LINGER_MS : idleMs);
        // Sending: the answer must be taken at limits.minSendRate on
        // average once limits.sendGraceMs have passed, and be all sent
        // within limits.answerLimitMs.
        const long long stuckSince = c->stuckSinceMs.load(), answerSince = c->answerSinceMs.load();
        if (stuckSince && limits.minSendRate) {
            const long long took = (long long)(c->sentWhileStuck.load() * 1000 / limits.minSendRate);
            due = std::min(due, stuckSince + std::max<long long>(limits.sendGraceMs, took));
        }
        if (answerSince) due = std::min(due, answerSince + limits.answerLimitMs);
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        letGo(*c);
    }
    return next;
}

void HttpServer::State::letGo(Connection& c) {
    // An answer that waits for its client is dropped with a reset when
    // the descriptor closes: the kernel would otherwise go on feeding a
    // client that does not read (the socket buffer grows to megabytes).
    if (c.stuckSinceMs.load()) {
        ::linger reset{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // The worker that takes the event this makes closes the connection;
    // the descriptor stays the connection's until destroy(), which takes
    // the table's lock first.
    shutdown(c.fd, SHUT_RDWR);
    c.letGo = true;
}

void HttpServer::State::acceptAll() {
    std::lock_guard<std::mutex> hold(listenLock);
    if (listenFd < 0) return;
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // At most one line a second, with the count since the last one.
            ++acceptFailures;
            const long long now = nowMs();
            if (now - acceptReportMs >= 1000) {
                report(std::string("cannot accept a connection: ") + strerror(errno) +
                       (acceptFailures > 1 ? " (" + std::to_string(acceptFailures) + " times since the last report)"
                                           : ""));
                acceptReportMs = now;
                acceptFailures = 0;
            }
            // Out of descriptors or memory: give the others a moment to close.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        admit(fd, peer);
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = &LISTEN_TAG;
    if (epoll_ctl(epfd, EPOLL_CTL_MOD, listenFd, &ev) != 0)
        report(std::string("cannot wait for connections: ") + strerror(errno));
}

void HttpServer::State::admit(int fd, const sockaddr_storage& peer) {
    Connection* c = obtain();
    if (!c) {
        close(fd);
        return;
    }
    c->fd = fd;
    c->peer = peer;
    c->address = addressBytes(peer);
    const long long now = nowMs();
    c->activityMs = now;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        c->waitingSince = ++waitOrder;
        unsigned int total = 0, fromAddress = 0;
        for (const Connection* h : connections) {
            if (h->letGo) continue;
            ++total;
            fromAddress += h->address == c->address;
        }
        // The group whose limit the newcomer would pass: the same address first.
        bool sameAddress = fromAddress >= limits.maxPerAddress;
        if (sameAddress || total >= limits.maxConnections) {
            // The first to go: one that lingers after its last answer, then
            // the one that has waited or trickled longest. Never one whose
            // handler runs.
            auto order = [](const Connection* h) { return h->tricklingSince ? h->tricklingSince : h->waitingSince; };
            Connection* first = nullptr;
            for (Connection* h : connections) {
                if (h->letGo || h->busy || (sameAddress && h->address != c->address)) continue;
                if (!first || (h->closing != first->closing ? h->closing : order(h) < order(first))) first = h;
            }
            if (!first) {
                close(fd);
                spareLocked(c);
                return;
            }
            letGo(*first);
        }
        connections.insert(c);
    }
    sweepBy(now + (long long)limits.idleTimeoutSeconds * 1000);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.ptr = c;
    bool added;
    {
        // As in run(): the first worker to take it locks it first.
        std::lock_guard<std::mutex> hold(c->lock);
        added = epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) == 0;
        if (added) c->registered = ev.events;
    }
    if (!added) {
        report(std::string("cannot wait for a connection: ") + strerror(errno));
        destroy(c);
        return;
    }
    // Held until here; an event that came meanwhile was dropped by its
    // worker: still held, the connection goes to the next worker free, as
    // a login's does after its check.
    int held = Connection::HELD;
    if (c->owner.compare_exchange_strong(held, Connection::FREE, std::memory_order_acq_rel)) return;
    c->owner.store(Connection::HELD, std::memory_order_relaxed);
    resume(c);
}

http::Connection* HttpServer::State::obtain() {
    Connection* c = nullptr;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        if (!spare.empty()) {
            c = spare.back();
            spare.pop_back();
        }
    }
    if (!c) return new (std::nothrow) Connection;
    // A worker may still look at the owner of the one before (an event it
    // took before that one closed): it finds the new connection held.
    c->owner.store(Connection::HELD, std::memory_order_release);
    return c;
}

void HttpServer::State::spareLocked(Connection* c) {
    c->reset();
    c->owner.store(Connection::SPARE, std::memory_order_release);
    spare.push_back(c);
}

void HttpServer::State::destroy(Connection* c) {
    {
        std::lock_guard<std::mutex> hold(tableLock);
        connections.erase(c);
    }
    // Out of the table, nobody else refers to the descriptor: closing it
    // also takes it out of the epoll set. The object waits for the next
    // connection (Connection::owner).
    close(c->fd);
    std::lock_guard<std::mutex> hold(tableLock);
    spareLocked(c);
}

void HttpServer::State::stuck(Connection& c) {
    const long long now = nowMs();
    if (!c.answerSinceMs.load(std::memory_order_relaxed)) {
        c.answerSinceMs = now;
        sweepBy(now + limits.answerLimitMs);
    }
    if (c.stuckSinceMs.load(std::memory_order_relaxed)) return;
    c.sentWhileStuck = 0;
    c.stuckSinceMs = now;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        c.tricklingSince = ++waitOrder;
    }
    sweepBy(now + limits.sendGraceMs);
}

void HttpServer::State::unstuck(Connection& c) {
    if (!c.stuckSinceMs.load(std::memory_order_relaxed)) return;
    c.stuckSinceMs = 0;
    std::lock_guard<std::mutex> hold(tableLock);
    c.tricklingSince = 0;
}

void HttpServer::State::setBusy(Connection& c, bool busy) {
    std::lock_guard<std::mutex> hold(tableLock);
    c.busy = busy;
    c.waitingSince = ++waitOrder;
}

}  // namespace webhost
