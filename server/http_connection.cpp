// The HTTP server's connection state machine (server/http_state.h): what
// one worker does with a connection it holds, from the bytes read to the
// request handed to the WebHost, the login parked for the hash pool and
// resumed, and the linger after a last answer.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/http_state.h"
#include "server/users.h"

namespace webhost {

using namespace http;

namespace {

// Requests answered on one event before the connection goes to the back of
// the queue (a client that pipelines without end must not keep its worker).
const int REQUESTS_PER_EVENT = 16;
// Bytes asked of one recv().
const size_t READ_CHUNK = 16384;

}  // namespace

void HttpServer::State::handleEvent(Connection* c, ServiceWait& wait) {
    // Taken from FREE: this worker serves it. Held by another: that one
    // serves it once more. SPARE: closed after this event was taken.
    int s = c->owner.load(std::memory_order_acquire);
    while (true) {
        if (s == Connection::SPARE || s == Connection::HELD_AGAIN) return;
        const int to = s == Connection::FREE ? Connection::HELD : Connection::HELD_AGAIN;
        if (c->owner.compare_exchange_weak(s, to, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
    if (s == Connection::FREE) run(c, wait);
}

void HttpServer::State::run(Connection* c, ServiceWait& wait) {
    while (true) {
        bool closing;
        {
            // The next holder locks it first, and so comes after everything
            // done here (the thread sanitizer does not see epoll order things).
            std::lock_guard<std::mutex> hold(c->lock);
            Next next = serve(*c, wait);
            // Parked: still held; served again when its login's hash is done.
            if (next == Next::Park) return;
            closing = next == Next::Close || !arm(c, next);
            if (closing && c->inFlight) endFlight(*c);
        }
        if (closing) {
            destroy(c);
            return;
        }
        int held = Connection::HELD;
        if (c->owner.compare_exchange_strong(held, Connection::FREE, std::memory_order_acq_rel)) return;
        // An event came while it was served: its bytes may be read already,
        // or not; served once more.
        c->owner.store(Connection::HELD, std::memory_order_relaxed);
    }
}

bool HttpServer::State::arm(Connection* c, Next next) {
    // Edge-triggered: what is registered brings the next event by itself.
    // Yield: writable at once, so the event comes back after the others
    // queued; the modification queues it, so a yield always modifies.
    const uint32_t wanted = EPOLLET | (next == Next::Write   ? EPOLLOUT
                                       : next == Next::Yield ? EPOLLOUT | EPOLLIN
                                                             : EPOLLIN);
    if (wanted == c->registered && next != Next::Yield) return true;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.ptr = c;
    if (epoll_ctl(epfd, EPOLL_CTL_MOD, c->fd, &ev) == 0) {
        c->registered = wanted;
        return true;
    }
    report(std::string("cannot wait for a connection: ") + strerror(errno));
    return false;
}

void HttpServer::State::beginFlight(Connection& c) {
    c.inFlight = true;
    // Read for the access log alone.
    if (accessLog) c.started = Clock::now();
    ++inFlight;
}

void HttpServer::State::endFlight(Connection& c) {
    c.inFlight = false;
    answered.fetch_add(1, std::memory_order_relaxed);
    if (--inFlight == 0) {
        // Under the lock, so a waitIdle() between its test and its wait
        // cannot miss this.
        std::lock_guard<std::mutex> hold(flightLock);
        landed.notify_all();
    }
}

HttpServer::State::Next HttpServer::State::serve(Connection& c, ServiceWait& wait) {
    c.activityMs = nowMs();
    if (c.phase == Connection::Phase::Lingering) return linger(c);
    if (c.phase == Connection::Phase::Checking) {
        // Its login's hash is done: the answer, then on as after any other.
        c.phase = Connection::Phase::Head;
        Login login = std::move(c.login);
        Step s;
        if (login.state == Login::State::ToCheck && !stopping) {
            // Dropped unchecked: its client has gone.
            wipe(c.request.authorization);
            c.request = HttpRequest();
            setBusy(c, false);
            c.handling = false;
            return Next::Close;
        } else if (login.state == Login::State::ToCheck) {
            // Never checked: the server stops.
            HttpAnswer a = WebHost::loginBusy(1);
            wipe(c.request.authorization);
            setBusy(c, false);
            c.handling = false;
            s = answer(c, a, true);
        } else {
            s = respond(c, c.request, login, wait);
        }
        c.request = HttpRequest();
        if (s == Step::Write) return Next::Write;
        if (s == Step::Close) return Next::Close;
        if (c.phase == Connection::Phase::Lingering) return linger(c);
    }
    if (c.phase == Connection::Phase::Writing) {
        Step s = flush(c);
        if (s == Step::Write) return Next::Write;
        if (s == Step::Close) return Next::Close;
        if (c.phase == Connection::Phase::Lingering) return linger(c);
    }
    // On the stack, not thread-local: a thread-local block is cleared for
    // every thread the process starts, while of a stack buffer only the
    // pages that bytes arrive in are ever touched.
    char buffer[READ_CHUNK];
    bool drained = false;  // the last recv() gave less than asked: the socket has nothing more
    int answered = 0;
    while (true) {
        Step s = advance(c, wait);
        switch (s) {
        case Step::Again: continue;
        case Step::Answered:
            if (c.phase == Connection::Phase::Lingering) return linger(c);
            if (++answered >= REQUESTS_PER_EVENT) return Next::Yield;
            continue;
        case Step::Write: return Next::Write;
        case Step::Close: return Next::Close;
        case Step::Parked: return Next::Park;
        case Step::NeedBytes: break;
        }
        if (drained) {
            // Everything answered, waiting for the client's next bytes.
            unstuck(c);
            return Next::Read;
        }
        size_t room = READ_CHUNK;
        if (c.phase == Connection::Phase::Head && limits.connectionMemory - c.in.size() < room)
            room = limits.connectionMemory - c.in.size();
        ssize_t n = recv(c.fd, buffer, room, 0);
        if (n > 0) {
            c.in.append(buffer, size_t(n));
            drained = size_t(n) < room;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            unstuck(c);
            return Next::Read;
        }
        // The client closed (or reset) before its request was complete.
        return Next::Close;
    }
}

HttpServer::State::Step HttpServer::State::advance(Connection& c, ServiceWait& wait) {
    switch (c.phase) {
    case Connection::Phase::Head: {
        if (c.scanner.scan(c.in.data(), c.in.size()) == HeadScanner::State::More) {
            if (c.in.size() < limits.connectionMemory) {
                // Between requests the buffer may have grown for a large one.
                if (c.in.empty() && c.in.capacity() > 2 * READ_CHUNK) std::string().swap(c.in);
                return Step::NeedBytes;
            }
            std::string rawLine = c.in.substr(0, std::min<size_t>(c.in.find('\n'), 1100));
            return refuse(c, c.scanner.requestLineEnded() ? 431 : 414, rawLine);
        }
        const size_t headEnd = c.scanner.headEnd();
        c.scanner.reset();
        int bad = parseRequestHead(c.in.data(), headEnd, c.head);
        c.in.erase(0, headEnd);
        beginFlight(c);
        if (bad) {
            HttpAnswer a = WebHost::refusal(bad);
            return answer(c, a, true);
        }
        const bool readable = c.head.method == "GET" || c.head.method == "HEAD";
        if (readable && c.head.body == RequestHead::Body::Length) {
            if (c.head.contentLength > HttpServer::MAX_DROPPED_BODY) return refuse(c, 413, "");
            c.bodyLeft = c.head.contentLength;
            return expectBody(c, Connection::Phase::Body);
        }
        if (readable && c.head.body == RequestHead::Body::Chunked) {
            c.chunked = ChunkedReader();
            return expectBody(c, Connection::Phase::Chunked);
        }
        return dispatch(c, wait);
    }
    case Connection::Phase::Body: {
        const size_t take = size_t(std::min<uint64_t>(c.bodyLeft, c.in.size()));
        c.in.erase(0, take);
        c.bodyLeft -= take;
        return c.bodyLeft ? Step::NeedBytes : dispatch(c, wait);
    }
    case Connection::Phase::Chunked: {
        size_t used = 0;
        ChunkedReader::State s = c.chunked.feed(c.in.data(), c.in.size(), used);
        c.in.erase(0, used);
        if (s == ChunkedReader::State::Bad) return refuse(c, 400, "");
        if (c.chunked.dataBytes() > HttpServer::MAX_DROPPED_BODY) return refuse(c, 413, "");
        return s == ChunkedReader::State::More ? Step::NeedBytes : dispatch(c, wait);
    }
    case Connection::Phase::Checking:
    case Connection::Phase::Writing:
    case Connection::Phase::Lingering: break;
    }
    return Step::Close;
}

HttpServer::State::Step HttpServer::State::expectBody(Connection& c, Connection::Phase phase) {
    c.phase = phase;
    // A client that waits for "100 Continue" before it sends the body gets
    // it now (unless the body is already coming).
    if (!c.head.expectContinue || c.head.minor == 0 || !c.in.empty()) return Step::Again;
    c.out = "HTTP/1.1 100 Continue\r\n\r\n";
    c.body.clear();
    c.sent = 0;
    c.interimThen = phase;
    c.interim = true;
    c.phase = Connection::Phase::Writing;
    return flush(c);
}

HttpServer::State::Step HttpServer::State::dispatch(Connection& c, ServiceWait& wait) {
    c.phase = Connection::Phase::Head;
    HttpRequest request;
    request.method = c.head.method;
    request.target = c.head.target;
    request.hasAuthorization = c.head.hasAuthorization;
    request.authorization.swap(c.head.authorization);
    request.hasIfNoneMatch = c.head.hasIfNoneMatch;
    request.ifNoneMatch.swap(c.head.ifNoneMatch);
    request.acceptsGzip = c.head.acceptsGzip;
    request.headerBytes = c.head.headerBytes;
    request.headerLines = c.head.headerLines;
    Login login = host.login(request);
    if (login.state != Login::State::ToCheck || !hashPool) {
        host.verify(request, login);
        return respond(c, request, login, wait);
    }
    // The hash runs on the pool; this worker goes on with other events.
    // The connection counts as busy (never let go, no time-outs) until a
    // worker takes it up again.
    setBusy(c, true);
    c.handling = true;
    c.request = std::move(request);
    c.login = std::move(login);
    c.phase = Connection::Phase::Checking;
    Connection* p = &c;
    HashPool::Job job;
    job.address = c.address;
    job.key = c.login.key;
    job.check = [this, p] {
        // The connection's lock: whatever the worker that parked it did
        // comes before, whatever the worker that resumes it does after.
        std::lock_guard<std::mutex> hold(p->lock);
        host.verify(p->request, p->login);
        return p->login.state == Login::State::Verified;
    };
    // Waited for the check of the same credentials on another connection.
    job.adopt = [this, p](bool verified) {
        std::lock_guard<std::mutex> hold(p->lock);
        host.adopt(p->request, p->login, verified);
        return p->login.state == Login::State::Verified;
    };
    // A client that closed (or reset) its connection waits for nothing:
    // its check is dropped. The descriptor stays the connection's while it
    // is parked; bytes of a next request still count as a client.
    job.alive = [p] {
        char byte;
        const ssize_t n = recv(p->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    };
    job.done = [this, p](bool) { resume(p); };
    unsigned int retryAfter = 1;
    const HashPool::Outcome outcome = hashPool->submit(std::move(job), retryAfter);
    if (outcome == HashPool::Outcome::Queued || outcome == HashPool::Outcome::Twin) return Step::Parked;
    c.phase = Connection::Phase::Head;
    c.handling = false;
    setBusy(c, false);
    HttpAnswer a = WebHost::loginBusy(retryAfter);
    wipe(c.request.authorization);
    c.login = Login();
    return answer(c, a, true);
}

void HttpServer::State::resume(Connection* c) {
    {
        std::lock_guard<std::mutex> hold(resumeLock);
        resumable.push_back(c);
    }
    uint64_t one = 1;
    if (write(resumeFd, &one, sizeof one) < 0) report(std::string("cannot wake a worker: ") + strerror(errno));
}

void HttpServer::State::resumeOne(ServiceWait& wait) {
    Connection* c = nullptr;
    {
        std::lock_guard<std::mutex> hold(resumeLock);
        if (!resumable.empty()) {
            c = resumable.front();
            resumable.pop_front();
        }
        // Readable while more wait: the next worker takes the next one.
        if (resumable.empty()) {
            uint64_t count;
            if (read(resumeFd, &count, sizeof count) < 0) {
            }
        }
    }
    epoll_event again{};
    again.events = EPOLLIN | EPOLLONESHOT;
    again.data.ptr = &RESUME_TAG;
    epoll_ctl(epfd, EPOLL_CTL_MOD, resumeFd, &again);
    // Held since it was parked.
    if (c) run(c, wait);
}

HttpServer::State::Step HttpServer::State::respond(Connection& c, HttpRequest& request, const Login& login,
                                                   ServiceWait& wait) {
    setBusy(c, true);
    c.handling = true;
    // The first handler at work wakes the monitor, a tick from when this
    // event was taken up (no clock read of its own).
    if (handlers++ == 0) lookBy(c.activityMs.load(std::memory_order_relaxed) + TICK_MS);
    HttpAnswer a = host.handle(request, login, &wait);
    --handlers;
    c.handling = false;
    setBusy(c, false);
    wipe(request.authorization);
    // Another method's body is not read: the connection cannot go on.
    const bool readable = request.method == "GET" || request.method == "HEAD";
    const bool close = a.close || !readable || !c.head.keepAlive || stopping;
    return answer(c, a, close);
}

HttpServer::State::Step HttpServer::State::refuse(Connection& c, int status, const std::string& rawLine) {
    if (!c.inFlight) beginFlight(c);
    // A head that did not fit was never parsed: nothing of an earlier request applies.
    if (!rawLine.empty()) c.head = RequestHead();
    HttpAnswer a = WebHost::refusal(status);
    return answer(c, a, true, rawLine);
}

HttpServer::State::Next HttpServer::State::linger(Connection& c) {
    // What the client still sends is dropped until it closes, so that it
    // reads the answer instead of a reset that would take the answer with it.
    char sink[READ_CHUNK];  // on the stack, as serve()'s buffer
    c.in.clear();
    for (int i = 0; i < 64; ++i) {
        ssize_t n = recv(c.fd, sink, sizeof sink, 0);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return nowMs() < c.lingerUntilMs ? Next::Read : Next::Close;
        return Next::Close;
    }
    return nowMs() < c.lingerUntilMs ? Next::Yield : Next::Close;
}

}  // namespace webhost
