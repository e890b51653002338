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

#include "host/wire.h"

vorn::message FixtureService::ask(const vorn::message& request, unsigned int) { return fixture_.answer(request); }

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline, std::string& error) {
    for (;;) {
        int left = msLeft(deadline);
        if (left == 0) {
            error = "no answer within the time-out";
            return false;
        }
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, left);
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

bool receiveAll(int fd, unsigned char* into, size_t size, Clock::time_point deadline, std::string& error) {
    size_t done = 0;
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

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::unique_ptr<UnixSocketService> UnixSocketService::create(const std::string& path, std::string& error) {
    if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = "the socket path \"" + path + "\" is empty or longer than " +
                std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
        return nullptr;
    }
    return std::unique_ptr<UnixSocketService>(new UnixSocketService(path));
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
    Fd s;
    s.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // A Unix socket connects at once or, with a full backlog, fails with
    // EAGAIN and must be tried again; poll cannot wait for that.
    for (;;) {
        if (connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && msLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (errno == EINPROGRESS) {
            if (!waitFor(s.fd, POLLOUT, deadline, error)) return false;
            int soError = 0;
            socklen_t len = sizeof soError;
            getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError == 0) break;
            errno = soError;
        }
        error = "cannot connect to " + path_ + ": " + strerror(errno);
        return false;
    }
    if (!sendAll(s.fd, frame, deadline, error)) return false;

    unsigned char header[vorn::wire::HEADER_BYTES];
    if (!receiveAll(s.fd, header, sizeof header, deadline, error)) return false;
    uint32_t length = vorn::wire::frameLength(header);
    if (length > vorn::wire::MAX_FRAME_BYTES) {
        error = "the service announced a frame of " + std::to_string(length) + " bytes";
        return false;
    }
    std::string body(length, '\0');
    if (!receiveAll(s.fd, reinterpret_cast<unsigned char*>(&body[0]), length, deadline, error)) return false;
    std::string why;
    if (!vorn::wire::decodeBody(reinterpret_cast<const unsigned char*>(body.data()), body.size(), reply, why)) {
        error = "the service sent a bad frame: " + why;
        return false;
    }
    return true;
}

vorn::message UnixSocketService::ask(const vorn::message& request, unsigned int timeoutMs) {
    vorn::message reply;
    std::string error;
    bool ok = exchange(request, timeoutMs, reply, error);
    if (!ok) reply.clear();
    reportState(ok, error);
    return reply;
}

void UnixSocketService::reportState(bool ok, const std::string& error) {
    int now = ok ? 1 : -1;
    if (state_.exchange(now) == now) return;
    std::string line = ok ? "statgraph: the statistics service at " + path_ + " answers\n"
                          : "statgraph: the statistics service at " + path_ + " does not answer: " + error + "\n";
    if (write(2, line.data(), line.size()) < 0) {
        // Nothing more to do when stderr is gone.
    }
}
