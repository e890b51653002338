// The HTTP server's answers (server/http_state.h): the head made from the
// WebHost's answer, the access log line, and head and body sent together,
// resumed on EPOLLOUT where the socket takes less.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "server/http_state.h"

namespace webhost {

using namespace http;

HttpServer::State::Step HttpServer::State::answer(Connection& c, HttpAnswer& a, bool close,
                                                  const std::string& rawLine) {
    // No body follows the head of a HEAD answer, nor of a 304.
    const bool head = c.head.method == "HEAD" || a.status == 304;
    std::string& o = c.out;
    o.clear();
    o += "HTTP/1.1 ";
    o += std::to_string(a.status);
    o += ' ';
    o += reasonPhrase(a.status);
    o += "\r\n";
    for (const auto& h : a.headers) {
        o += h.first;
        o += ": ";
        o += h.second;
        o += "\r\n";
    }
    // A 304 has no body, and a Content-Length would have to be the one of
    // the 200 it stands for.
    if (a.status != 304) {
        o += "Content-Length: ";
        o += std::to_string(a.body.size());
        o += "\r\n";
    }
    o += dateLine();
    if (close)
        o += "Connection: close\r\n";
    else if (c.head.minor == 0)
        o += "Connection: keep-alive\r\n";
    o += "\r\n";
    const size_t bodyBytes = head ? 0 : a.body.size();
    if (head)
        c.body.clear();
    else
        c.body.swap(a.body);
    c.sent = 0;
    c.closeAfter = close;
    c.phase = Connection::Phase::Writing;

    if (accessLog) {
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.started).count();
        std::string line =
            addressText(c.peer) + " - " + (a.user.empty() ? "-" : logSafe(a.user)) + " [" + utcNow() + "] \"" +
            (rawLine.empty() ? logSafe(c.head.method) + " " + logSafe(c.head.target) + " " + logSafe(c.head.version)
                             : logSafe(rawLine)) +
            "\" " + std::to_string(a.status) + " " + std::to_string(bodyBytes) + " " + std::to_string(ms) + "ms";
        if (!a.problem.empty()) line += " (" + logSafe(a.problem) + ")";
        writeStderr(line + "\n");
    }
    return flush(c);
}

HttpServer::State::Step HttpServer::State::flush(Connection& c) {
    while (true) {
        const size_t total = c.out.size() + c.body.size();
        if (c.sent >= total) break;
        iovec parts[2];
        int count = 0;
        if (c.sent < c.out.size()) {
            parts[count].iov_base = &c.out[c.sent];
            parts[count++].iov_len = c.out.size() - c.sent;
        }
        const size_t bodyAt = c.sent > c.out.size() ? c.sent - c.out.size() : 0;
        if (bodyAt < c.body.size()) {
            parts[count].iov_base = &c.body[bodyAt];
            parts[count++].iov_len = c.body.size() - bodyAt;
        }
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = size_t(count);
        ssize_t n = sendmsg(c.fd, &m, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += size_t(n);
            c.activityMs = nowMs();
            if (c.stuckSinceMs.load(std::memory_order_relaxed)) c.sentWhileStuck += (unsigned long long)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            stuck(c);
            return Step::Write;
        }
        return Step::Close;
    }
    if (c.answerSinceMs.load(std::memory_order_relaxed)) c.answerSinceMs = 0;
    if (c.interim) {
        // "100 Continue" sent: on to the body.
        c.interim = false;
        c.phase = c.interimThen;
        return Step::Again;
    }
    // The whole answer is with the kernel.
    endFlight(c);
    std::string().swap(c.body);
    if (c.closeAfter) {
        shutdown(c.fd, SHUT_WR);
        c.phase = Connection::Phase::Lingering;
        c.lingering = true;
        c.lingerUntilMs = nowMs() + LINGER_MS;
        {
            std::lock_guard<std::mutex> hold(tableLock);
            c.closing = true;
        }
        sweepBy(c.lingerUntilMs);
    } else {
        c.phase = Connection::Phase::Head;
    }
    return Step::Answered;
}

}  // namespace webhost
