/*
 * Runs a small Unix socket server inside the test process. One thread accepts connections and
 * starts a thread for each, which reads a frame, acts by the current mode and loops until the
 * client leaves, the mode ends it or the server stops. Every wait for a client also watches the
 * stop pipe, so a single byte there wakes all threads. The mode, delay and counters are atomics,
 * because the test uses them while the threads run.
 */
#include "tests/support/fake_stats_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "host/wire.h"

FakeStatsSocket::FakeStatsSocket(std::string path, Answerer answer)
    : path_(std::move(path)), answer_(std::move(answer)) {
    // A failure in here leaves listenFd_ at -1 and starts no thread; tests see it through
    // listening().
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    unlink(path_.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    listenFd_ = fd;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeStatsSocket::~FakeStatsSocket() {
    // The byte is not read by any thread, so the pipe stays readable and wakes every poll, present
    // and later.
    if (stopPipe_[1] >= 0 && write(stopPipe_[1], "x", 1) < 0) {
    }
    // The acceptor goes first: once it has ended, no further thread can be added to the list being
    // joined.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> hold(threadsLock_);
        for (std::thread& t : threads_) t.join();
    }
    if (listenFd_ >= 0) close(listenFd_);
    for (int fd : stopPipe_)
        if (fd >= 0) close(fd);
    unlink(path_.c_str());
}

bool FakeStatsSocket::pause(int ms) {
    pollfd p{stopPipe_[0], POLLIN, 0};
    // Zero means the time ran out; a readable stop pipe gives 1. With -1 the wait lasts until the
    // stop.
    return poll(&p, 1, ms) == 0;
}

void FakeStatsSocket::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        int now = ++openNow_;
        // Raises the maximum without a lock: a failed exchange reloads most, and the loop ends
        // once now is no longer larger.
        for (int most = mostAtOnce_; now > most && !mostAtOnce_.compare_exchange_weak(most, now);) {
        }
        std::lock_guard<std::mutex> hold(threadsLock_);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeStatsSocket::serve(int fd) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || p[1].revents) break;
        vorn::message request;
        std::string error;
        if (!vorn::wire::readFrame(fd, request, error)) break;
        ++questions_;
        Mode mode = mode_;
        if (mode == Mode::Hang) {
            pause(-1);
            break;
        }
        if (mode == Mode::CloseEarly) break;
        if (delayMs_ > 0 && !pause(delayMs_)) break;
        std::string bytes;
        if (mode == Mode::Garbage) {
            // A body of 8 bytes: 5 fields announced, none there.
            bytes = std::string("\x08\x00\x00\x00\x05\x00\x00\x00\xff\xff\xff\xff", 12);
        } else if (mode == Mode::HugeLength) {
            bytes = std::string("\xff\xff\xff\x7f", 4);
        } else {
            vorn::wire::encode(answer_ ? answer_(request) : vorn::message(), bytes);
        }
        // MSG_NOSIGNAL turns a client that has already gone into an error here instead of a
        // SIGPIPE that would end the test program.
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) break;
    }
    --openNow_;
    close(fd);
}
