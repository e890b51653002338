/*
 * Turns a byte stream from a blocking loopback socket into parsed responses. fill() appends
 * whatever arrives to one buffer, and read() cuts a header and its body off the front, so bytes
 * that come early wait for the next read(). A failed connect, send or receive ends up as text in
 * the response's error with ok left false. httpRequest and httpRaw wrap one exchange in a
 * connection that closes on return.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/base64.h"

std::string HttpResponse::header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    // The marker keeps a missing header apart from one with an empty value; read() relies on it to
    // see whether Content-Length was sent.
    return "<absent>";
}

int HttpResponse::count(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers) n += strcasecmp(h.first.c_str(), name.c_str()) == 0;
    return n;
}

HttpConnection::HttpConnection(unsigned int port, int timeoutMs, const std::string& source) : timeoutMs_(timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !source.empty()) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        if (inet_pton(AF_INET, source.c_str(), &own.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            // A source that cannot be bound leaves fd at -1, which skips the connect below instead
            // of going out from the default address.
            close(fd);
            fd = -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
    } else if (fd >= 0) {
        close(fd);
    }
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) close(fd_);
}

bool HttpConnection::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into a false return; otherwise SIGPIPE could end the test process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// False has two meanings, told apart by eof_: set for an end of stream or a recv error, clear when
// poll ran out of time. The time-out covers one wait, so a response that arrives in pieces can
// take longer in total.
bool HttpConnection::fill() {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs_) <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk, size_t(n));
    return true;
}

HttpResponse HttpConnection::read(bool head) {
    HttpResponse r;
    if (fd_ < 0) {
        r.error = "not connected";
        return r;
    }
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) {
            r.error = eof_ ? "connection closed before the header was complete" : "no answer within the time-out";
            return r;
        }
    std::string head_ = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t lineEnd = head_.find("\r\n");
    std::string statusLine = head_.substr(0, lineEnd);
    if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0 && statusLine.compare(0, 9, "HTTP/1.0 ") != 0) {
        r.error = "bad status line: " + statusLine;
        return r;
    }
    // The version and its space fill 9 characters, the code 3 and a space 1: "HTTP/1.1 404 Not
    // Found" gives 404 from offset 9 and "Not Found" from offset 13.
    r.status = atoi(statusLine.c_str() + 9);
    r.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
    size_t pos = lineEnd == std::string::npos ? head_.size() : lineEnd + 2;
    while (pos < head_.size()) {
        size_t next = head_.find("\r\n", pos);
        // The last header line has no CRLF of its own here, since head_ was cut before the blank
        // line.
        if (next == std::string::npos) next = head_.size();
        std::string line = head_.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            r.error = "bad header line: " + line;
            return r;
        }
        size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
        pos = next + 2;
    }
    std::string length = r.header("Content-Length");
    if (head || r.status == 304 || r.status / 100 == 1) {
        // No body; anything already here belongs to the next response.
    } else if (length != "<absent>") {
        size_t want = size_t(std::stoull(length));
        while (buffer_.size() < want)
            if (!fill()) {
                r.error = "body shorter than Content-Length";
                return r;
            }
        r.body = buffer_.substr(0, want);
        buffer_.erase(0, want);
    } else {
        // Without a length the body runs to the end of the stream, so this reads until fill()
        // gives up.
        while (fill()) {
        }
        r.body.swap(buffer_);
    }
    // Waits for the announced close, so closed reports what the server did, not what it promised.
    // Leftover bytes, such as a body after a HEAD answer, make the response fail although its
    // status and headers are filled in.
    if (strcasecmp(r.header("Connection").c_str(), "close") == 0) {
        while (fill()) {
        }
        r.closed = eof_;
        if (!buffer_.empty()) {
            r.error = "bytes after the response: " + buffer_.substr(0, 40);
            return r;
        }
    }
    r.ok = true;
    return r;
}

bool HttpConnection::peerClosed(int ms) {
    if (fd_ < 0 || eof_) return true;
    int saved = timeoutMs_;
    // fill() takes its wait from the member, so it is swapped for the call and put back; with 0 it
    // only looks at what is already there.
    timeoutMs_ = ms;
    while (fill()) {
    }
    timeoutMs_ = saved;
    return eof_;
}

HttpResponse HttpConnection::request(const std::string& method, const std::string& target, const HeaderList& headers) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) req += h.first + ": " + h.second + "\r\n";
    req += "\r\n";
    if (!send(req)) {
        HttpResponse r;
        r.error = "cannot send";
        return r;
    }
    return read(method == "HEAD");
}

HttpResponse httpRequest(unsigned int port, const std::string& method, const std::string& target,
                         const HeaderList& headers) {
    HttpConnection c(port);
    HeaderList all = headers;
    // With the Host line from request() this adds 36 bytes as the header limit test counts them: 4
    // + 9 + 4 and 10 + 5 + 4. Changing either line shifts that test's boundary.
    all.emplace_back("Connection", "close");
    return c.request(method, target, all);
}

HttpResponse httpRaw(unsigned int port, const std::string& bytes, bool head) {
    HttpConnection c(port);
    if (!c.send(bytes)) {
        HttpResponse r;
        r.error = "cannot send";
        return r;
    }
    return c.read(head);
}

std::string basicAuthorization(const std::string& name, const std::string& password) {
    return "Basic " + base64(name + ":" + password);
}
