/*
 * Reads the service manager's environment once, at construction, and sends each state as one
 * datagram. The constructor keeps the address and an unconnected socket; send() builds the socket
 * address anew each time, and the other notifications go through it. The address is non-empty just
 * when the socket is open.
 */
#include "daemon/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ops {

namespace {

bool wholeNumber(const char* text, unsigned long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno, so an older error must be cleared first.
    errno = 0;
    out = strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && text[0] != '-';
}

}  // namespace

Notifier::Notifier() {
    const char* socket = getenv("NOTIFY_SOCKET");
    // The length limit leaves room for a path's closing NUL, and send() copies without a check
    // because of it.
    if (socket && (socket[0] == '/' || (socket[0] == '@' && socket[1])) &&
        strlen(socket) < sizeof(sockaddr_un{}.sun_path)) {
        address_ = socket;
        if (address_[0] == '@') address_[0] = '\0';
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) address_.clear();
    }
    unsigned long long usec = 0, pid = 0;
    const char* watchdogPid = getenv("WATCHDOG_PID");
    const bool ours = !watchdogPid || (wholeNumber(watchdogPid, pid) && pid == (unsigned long long)getpid());
    if (ours && wholeNumber(getenv("WATCHDOG_USEC"), usec) && usec > 0) {
        // Halved and turned into milliseconds at once: 30000000 gives 15000. Below 2000 this
        // yields 0, which would mean no watchdog, so it becomes 1.
        watchdogMs_ = (long long)(usec / 2000);
        if (watchdogMs_ == 0) watchdogMs_ = 1;
    }
}

Notifier::~Notifier() {
    if (fd_ >= 0) ::close(fd_);
}

bool Notifier::send(const std::string& state) {
    if (fd_ < 0) return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    memcpy(to.sun_path, address_.data(), address_.size());
    // An abstract name is as long as it is: no NUL counts after it.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + address_.size() + (address_[0] ? 1 : 0));
    ssize_t n;
    do {
        n = ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(state.size());
}

bool Notifier::reloading() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678 ns give 12000345.
    const unsigned long long usec =
        (unsigned long long)now.tv_sec * 1000000ull + (unsigned long long)now.tv_nsec / 1000;
    return send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

}  // namespace ops
