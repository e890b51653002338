/*
 * Brings the listener up and takes it down: the listening socket, the epoll set with its eventfds,
 * the hash pool, the workers and the monitor. HttpServer is a thin shell over State, which the
 * threads share. start() hands out a server once State::open has succeeded; on failure the State
 * is destroyed, and its destructor releases whatever had been made by then. An orderly stop runs
 * stopAccepting(), then waitIdle(), then the destructor.
 */
#include "server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/http_state.h"

namespace webhost {

using namespace http;

// Each early return leaves its cleanup to ~State, which tells what exists by descriptors other
// than -1, joinable threads and the worker list.
bool HttpServer::State::open(const ListenAddress& address, std::string& error) {
    const std::string cannot = "cannot listen on " + address.host + ":" + std::to_string(address.port);
    listenFd = socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        error = cannot + ": " + strerror(errno);
        return false;
    }
    int one = 1;
    // Lets a restarted server bind while connections of the previous one are still in TIME_WAIT.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keeps an IPv6 wildcard socket off IPv4, so that a separate IPv4 listener can use the same
    // port.
    if (address.ipv6) setsockopt(listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(listenFd, address.addr(), address.length) != 0 || listen(listenFd, SOMAXCONN) != 0) {
        error = cannot + " (address in use, not this machine's, or not allowed)";
        return false;
    }
    // Asked for port 0, the kernel picks a free one; reading the bound address back gives port()
    // the real number.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    epfd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    retireFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    resumeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epfd < 0 || wakeFd < 0 || retireFd < 0 || resumeFd < 0) {
        error = cannot + ": no event loop: " + strerror(errno);
        return false;
    }
    // The wake descriptor stays readable once written: every worker sees it.
    epoll_event wake{};
    wake.events = EPOLLIN;
    // The address of a tag, not its value, tells this event from those that carry a connection.
    wake.data.ptr = &WAKE_TAG;
    epoll_event accept{};
    // One-shot: an event goes to one worker, and the descriptor then stays silent until it is
    // armed again.
    accept.events = EPOLLIN | EPOLLONESHOT;
    accept.data.ptr = &LISTEN_TAG;
    // The retire descriptor wakes one worker at a time (each passes it on).
    epoll_event retire{};
    retire.events = EPOLLIN | EPOLLONESHOT;
    retire.data.ptr = &RETIRE_TAG;
    epoll_event resume{};
    resume.events = EPOLLIN | EPOLLONESHOT;
    resume.data.ptr = &RESUME_TAG;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, wakeFd, &wake) != 0 || epoll_ctl(epfd, EPOLL_CTL_ADD, listenFd, &accept) != 0 ||
        epoll_ctl(epfd, EPOLL_CTL_ADD, retireFd, &retire) != 0 ||
        epoll_ctl(epfd, EPOLL_CTL_ADD, resumeFd, &resume) != 0) {
        error = cannot + ": no event loop: " + strerror(errno);
        return false;
    }
    // Made before the first worker starts. Without a login the pointer stays null, hence the test
    // in stopAccepting().
    if (host.requiresLogin()) {
        try {
            hashPool = std::make_unique<HashPool>();
        } catch (const std::exception&) {
            error = cannot + ": cannot start its threads";
            return false;
        }
    }
    // With 4 CPUs and 256 connections, the ceiling is 260 workers.
    baseWorkers = cpusAllowed();
    // Every connection may have one request waiting for the service.
    maxWorkers = baseWorkers + limits.maxConnections;
    for (unsigned int i = 0; i < baseWorkers; ++i)
        if (!spawn()) {
            error = cannot + ": cannot start its threads";
            return false;
        }
    try {
        monitorThread = std::thread([this] { monitor(); });
    } catch (const std::exception&) {
        error = cannot + ": cannot start its threads";
        return false;
    }
    return true;
}

// The order matters: quitting is set before anyone is woken, threads are joined before what they
// use is freed, and the epoll and event descriptors are closed last.
HttpServer::State::~State() {
    quitting = true;
    {
        std::lock_guard<std::mutex> hold(listenLock);
        if (listenFd >= 0) close(listenFd);
        listenFd = -1;
    }
    if (wakeFd >= 0) {
        uint64_t one = 1;
        if (write(wakeFd, &one, sizeof one) < 0) report(std::string("cannot wake the workers: ") + strerror(errno));
    }
    {
        // Under the lock, the notification cannot fall between a check made while holding it and
        // the wait that follows.
        std::lock_guard<std::mutex> hold(monitorLock);
        monitorWake.notify_all();
    }
    // The monitor adds workers, so it must end before the list is taken.
    if (monitorThread.joinable()) monitorThread.join();
    std::vector<Worker*> all;
    {
        std::lock_guard<std::mutex> hold(workersLock);
        // Taken out under the lock but joined without it, so a worker that needs workersLock on
        // its way out cannot deadlock with the join.
        all.swap(workers);
    }
    for (Worker* w : all) {
        if (w->thread.joinable()) w->thread.join();
        delete w;
    }
    // The workers are gone: the hashes that run end (their resume() reaches
    // nobody), those that wait are dropped, before their connections go.
    hashPool.reset();
    for (Connection* c : connections) {
        close(c->fd);
        delete c;
    }
    for (Connection* c : spare) delete c;
    if (epfd >= 0) close(epfd);
    if (wakeFd >= 0) close(wakeFd);
    if (retireFd >= 0) close(retireFd);
    if (resumeFd >= 0) close(resumeFd);
}

// Swapping with an empty string gives the buffer's memory back, where clear() would keep its
// capacity. The descriptor is only forgotten here, so it must already be closed.
void http::Connection::reset() {
    fd = -1;
    peer = sockaddr_storage{};
    std::string().swap(address);
    busy = letGo = closing = false;
    waitingSince = tricklingSince = 0;
    activityMs = 0;
    handling = false;
    lingering = false;
    stuckSinceMs = 0;
    answerSinceMs = 0;
    sentWhileStuck = 0;
    phase = Phase::Head;
    std::string().swap(in);
    scanner = HeadScanner();
    chunked = ChunkedReader();
    bodyLeft = 0;
    head = RequestHead();
    request = HttpRequest();
    login = Login();
    std::string().swap(out);
    std::string().swap(body);
    sent = 0;
    closeAfter = interim = inFlight = false;
    interimThen = Phase::Body;
    started = Clock::time_point();
    lingerUntilMs = 0;
    registered = 0;
}

std::unique_ptr<HttpServer> HttpServer::start(const ListenAddress& address, const ServerLimits& limits,
                                              const WebHost& host, bool accessLog, std::string& error) {
    auto state = std::make_unique<State>(host, limits, accessLog);
    if (!state->open(address, error)) return nullptr;
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying the unique_ptr needs the complete State, which the public header
// only declares.
HttpServer::~HttpServer() = default;

unsigned int HttpServer::port() const { return state_->port; }

void HttpServer::stopAccepting() {
    state_->stopping = true;
    // Logins that wait for a check (a guesser's, for its delay) are
    // answered now rather than holding the stop up.
    if (state_->hashPool) state_->hashPool->dropWaiting();
    std::lock_guard<std::mutex> hold(state_->listenLock);
    // A second call finds -1 and returns.
    if (state_->listenFd < 0) return;
    epoll_ctl(state_->epfd, EPOLL_CTL_DEL, state_->listenFd, nullptr);
    close(state_->listenFd);
    state_->listenFd = -1;
}

// Tests the count before sleeping, so 0 ms just polls; false means time ran out. Idle keep-alive
// connections do not count.
bool HttpServer::waitIdle(int ms) {
    std::unique_lock<std::mutex> hold(state_->flightLock);
    return state_->landed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return state_->inFlight == 0; });
}

}  // namespace webhost
