/*
 * Answers statistics questions from a fixture or over a pool of Unix stream sockets. In the socket
 * client, ask() calls exchange(), which encodes the question, borrows a connection from acquire(),
 * sends, reads a header and then a body of the announced length, and gives the connection back
 * through release(). One deadline, fixed at the start, runs through these steps. lock_ guards
 * idle_ and open_, which must stay in step: a descriptor returned by acquire() needs exactly one
 * release().
 */
#include "server/services.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "daemon/log.h"
#include "host/wire.h"

namespace webhost {

vorn::message FixtureService::ask(const vorn::message& request, unsigned int) { return fixture_.answer(request); }

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int msLeft(Clock::time_point deadline) {
    // The cast drops fractions, so 0.9 ms left counts as 0 and as expired. The floor of 0 also
    // keeps poll from getting a negative value, which would mean waiting for ever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline, std::string& error) {
    for (;;) {
        // Taken anew on each round, so a wait broken off by a signal (EINTR) goes on with the rest
        // of the time, not the whole of it.
        int left = msLeft(deadline);
        if (left == 0) {
            error = "no answer within the time-out";
            return false;
        }
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, left);
        // An error or hang-up on the socket also makes n positive; the caller's next send, recv or
        // getsockopt brings it to light.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) {
            error = std::string("poll: ") + strerror(errno);
            return false;
        }
    }
}

bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the process. A short send only advances `done`, and the loop goes on from there.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline, error)) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = std::string("send: ") + strerror(errno);
            return false;
        }
    }
    return true;
}

// `done` counts the bytes received, for the caller to tell "nothing came"
// from "cut short".
bool receiveAll(int fd, unsigned char* into, size_t size, Clock::time_point deadline, size_t& done,
                std::string& error) {
    done = 0;
    while (done < size) {
        ssize_t n = recv(fd, into + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            error = "the service closed the connection before its answer was complete";
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline, error)) return false;
        } else if (errno != EINTR) {
            error = std::string("recv: ") + strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<UnixSocketService> UnixSocketService::create(const std::string& path, std::string& error) {
    // sun_path must also hold the closing NUL: with its 108 bytes on Linux, a path of 107 passes
    // and one of 108 is refused. connectFresh() copies without checking and relies on this.
    if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = "the socket path \"" + path + "\" is empty or longer than " +
                std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
        return nullptr;
    }
    return std::unique_ptr<UnixSocketService>(new UnixSocketService(path));
}

UnixSocketService::~UnixSocketService() {
    // Busy descriptors are not in idle_, so no ask() may still be running when the object goes.
    for (int fd : idle_) close(fd);
}

int UnixSocketService::connectFresh(Clock::time_point deadline, std::string& error) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // A Unix socket connects at once or, with a full backlog, fails with
    // EAGAIN and must be tried again; poll cannot wait for that.
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && msLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Becoming writable only says that the attempt has ended; SO_ERROR holds its outcome,
        // which goes into errno for the shared message below.
        if (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline, error)) {
            int soError = 0;
            socklen_t len = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError == 0) return fd;
            errno = soError;
        } else if (errno == EINPROGRESS) {
            close(fd);
            return -1;
        }
        error = "cannot connect to " + path_ + ": " + strerror(errno);
        close(fd);
        return -1;
    }
}

int UnixSocketService::acquire(Clock::time_point deadline, bool& reused, std::string& error) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        while (!idle_.empty()) {
            int fd = idle_.back();
            idle_.pop_back();
            // Readable while idle means closed by the service (or out of
            // step): not usable.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 0) {
                reused = true;
                return fd;
            }
            close(fd);
            --open_;
        }
        if (open_ < MAX_CONNECTIONS) {
            // The slot is counted before the lock is dropped, so two threads cannot both take the
            // 16th while they connect. If connecting fails, release(-1, false) gives the slot back
            // and wakes a waiter.
            ++open_;
            hold.unlock();
            int fd = connectFresh(deadline, error);
            if (fd < 0) release(-1, false);
            reused = false;
            return fd;
        }
        // A time-out alone is not failure: if a connection or slot came free at the last moment,
        // the loop goes round and takes it.
        if (freed_.wait_until(hold, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= MAX_CONNECTIONS) {
            error = "every connection to the service is busy";
            return -1;
        }
    }
}

void UnixSocketService::release(int fd, bool keep) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keep) {
            idle_.push_back(fd);
        } else {
            if (fd >= 0) close(fd);
            --open_;
        }
    }
    freed_.notify_one();
}

bool UnixSocketService::exchange(const vorn::message& request, unsigned int timeoutMs, vorn::message& reply,
                                 std::string& error) {
    reply.clear();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string frame;
    if (!vorn::wire::encode(request, frame)) {
        error = "the question is too large for a frame";
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        int fd = acquire(deadline, reused, error);
        if (fd < 0) return false;
        unsigned char header[vorn::wire::HEADER_BYTES];
        size_t got = 0;
        bool ok = sendAll(fd, frame, deadline, error) && receiveAll(fd, header, sizeof header, deadline, got, error);
        if (!ok) {
            release(fd, false);
            // A reused connection that the service had closed fails before
            // any byte of a reply; a fresh one tells the truth.
            if (reused && got == 0 && msLeft(deadline) > 0) continue;
            return false;
        }
        uint32_t length = vorn::wire::frameLength(header);
        if (length > vorn::wire::MAX_FRAME_BYTES) {
            error = "the service announced a frame of " + std::to_string(length) + " bytes";
            release(fd, false);
            return false;
        }
        std::string body(length, '\0');
        // No retry from here on: a header has arrived, so the failure is not that of a stale idle
        // connection.
        if (!receiveAll(fd, reinterpret_cast<unsigned char*>(&body[0]), length, deadline, got, error)) {
            release(fd, false);
            return false;
        }
        std::string why;
        if (!vorn::wire::decodeBody(reinterpret_cast<const unsigned char*>(body.data()), body.size(), reply, why)) {
            error = "the service sent a bad frame: " + why;
            release(fd, false);
            return false;
        }
        // Exactly one frame was read, so the stream stands at a frame boundary; a stray extra byte
        // would make the socket readable, and acquire() would drop it.
        release(fd, true);
        return true;
    }
    return false;
}

vorn::message UnixSocketService::ask(const vorn::message& request, unsigned int timeoutMs) {
    vorn::message reply;
    std::string error;
    bool ok = exchange(request, timeoutMs, reply, error);
    // Whatever a failed decode left in the reply is dropped, because an empty message is the sign
    // of failure.
    if (!ok) reply.clear();
    reportState(ok, error);
    return reply;
}

void UnixSocketService::reportState(bool ok, const std::string& error) {
    int now = ok ? 1 : -1;
    // The atomic swap lets just one of several threads that see the same change write the line.
    // Results ok, fail, fail, ok give three lines: answers, does not answer, answers.
    if (state_.exchange(now) == now) return;
    if (ok)
        ops::notice("statgraph: the statistics service at " + path_ + " answers");
    else
        ops::warning("statgraph: the statistics service at " + path_ + " does not answer: " + error);
}

}  // namespace webhost
