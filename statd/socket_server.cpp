/*
 * Owns a listening Unix socket and answers each request frame on it by passing the message to the
 * service and writing back the reply. listen() builds the object only once the socket, its file
 * and a wake pipe all exist, so a failure leaves nothing to destroy. run() polls the listener and
 * the pipe and hands each accepted connection to a thread running serve(). The connection list is
 * shared under mutex_: serve() marks its entry done as its last act, and reap() or the destructor
 * joins the thread.
 */
#include "statd/socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "host/wire.h"
#include "service/fields.h"

namespace statd {

namespace {

bool fillAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // One byte is kept for the terminating NUL that the memset supplies: where sun_path has 108
    // bytes, a path of 107 passes and one of 108 is refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "socket path must have 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
        return false;
    }
    memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Clears the way for a new socket at `path`: nothing there, or a socket
// file nobody listens on any more.
bool clearStaleSocket(const std::string& path, const sockaddr_un& addr, std::string& error) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link at the path is refused below as no socket,
    // whatever it points to.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = "cannot inspect " + path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Kept before close(), which may change errno.
    int connectErrno = errno;
    ::close(probe);
    if (r == 0) {
        error = "a service already answers on " + path;
        return false;
    }
    // Only a refused connection shows that the file has no listener; after any other error, such
    // as EACCES, the file stays.
    if (connectErrno != ECONNREFUSED) {
        error = "cannot tell whether " + path + " is in use: " + strerror(connectErrno);
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        error = "cannot remove the stale socket " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<SocketServer> SocketServer::listen(const std::string& path, StatsService& service, std::string& error,
                                                   size_t maxConnections) {
    sockaddr_un addr;
    if (!fillAddress(path, addr, error) || !clearStaleSocket(path, addr, error)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return nullptr;
    }
    // Created owner-only, then opened to the group: never wider on the way.
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int bindErrno = errno;
    ::umask(old);
    if (bound != 0) {
        error = "cannot bind " + path + ": " + strerror(bindErrno);
        ::close(fd);
        return nullptr;
    }
    // Clients are refused until listen(), so none connects before the mode is set. From bind() on
    // the file is this call's own, hence the unlink on each failure.
    if (::chmod(path.c_str(), 0660) != 0 || ::listen(fd, 64) != 0) {
        error = "cannot listen on " + path + ": " + strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<SocketServer>(
        new SocketServer(path, service, fd, pipeFds[0], pipeFds[1], maxConnections ? maxConnections : 1));
}

SocketServer::SocketServer(std::string path, StatsService& service, int listenFd, int wakeRead, int wakeWrite,
                           size_t max)
    : path_(std::move(path)),
      service_(service),
      listenFd_(listenFd),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite),
      maxConnections_(max) {}

// Does not wait for run(), which must have returned before the descriptors and members go.
SocketServer::~SocketServer() {
    stop();
    std::list<Connection> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Wakes every connection thread out of its read; each closes its own
        // descriptor.
        for (Connection& c : connections_)
            if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
        all.splice(all.end(), connections_);
    }
    // Joined without mutex_, since each serve() needs it to finish. Splicing moves the list nodes
    // without copying, so the threads' Connection pointers stay valid.
    for (Connection& c : all) c.thread.join();
    ::close(listenFd_);
    ::unlink(path_.c_str());
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void SocketServer::stop() {
    char b = 1;
    // The result can be ignored: a full pipe refuses the byte but is already readable. The byte is
    // never drained, so a later run() returns at once too.
    ssize_t ignored = ::write(wakeWrite_, &b, 1);
    (void)ignored;
}

void SocketServer::run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so a stop wins over waiting clients.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;  // the client gave up, or out of descriptors for a moment
        std::lock_guard<std::mutex> lock(mutex_);
        // Ended connections go before the count: with a limit of 64 and 64 entries, 3 of them
        // done, 61 remain and the new one is accepted.
        reap();
        if (stopping_ || connections_.size() >= maxConnections_) {
            ::close(fd);
            continue;
        }
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        // The list never moves its elements, so the reference outlives later insertions. mutex_ is
        // held here, so serve() cannot set done before the thread is stored.
        c.thread = std::thread([this, &c] { serve(&c); });
    }
}

void SocketServer::reap() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        // Joining under mutex_ cannot deadlock: done is set under the same lock, so a thread seen
        // as done has already released it.
        if (it->done) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void SocketServer::serve(Connection* c) {
    const int fd = c->fd;
    for (;;) {
        vorn::message request;
        std::string error;
        // A frame that does not decode ends this connection; the others go on.
        if (!vorn::wire::readFrame(fd, request, error)) break;
        vorn::message reply = service_.ask(request, SERVICE_TIMEOUT_MS);
        if (!vorn::wire::writeFrame(fd, reply, error)) break;
    }
    // The descriptor is closed under the lock, so the destructor never shuts
    // down a number that has been reused.
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(fd);
    c->done = true;
}

}  // namespace statd
