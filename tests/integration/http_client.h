// A small HTTP/1.1 client for the integration tests: plain sockets to
// 127.0.0.1, so the tests see the bytes the server sends and nothing is
// smoothed over by a library.
//
// HttpConnection keeps one connection open for several requests
// (keep-alive); httpRequest opens one per request with "Connection: close".
// Every read is bounded by a time-out, so a server that does not answer
// fails the test instead of hanging it.
#ifndef STATGRAPH_TESTS_INTEGRATION_HTTP_CLIENT_H
#define STATGRAPH_TESTS_INTEGRATION_HTTP_CLIENT_H

#include <string>
#include <utility>
#include <vector>

struct HttpResponse {
    bool ok = false;  // a complete response was read
    std::string error;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false;  // the server closed the connection after it

    // First value of a header (case-insensitive name), or "<absent>".
    std::string header(const std::string& name) const;
    int count(const std::string& name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpConnection {
public:
    // `source`, when given, is the client's own address (one of 127.0.0.0/8),
    // so a test can play clients from several addresses.
    explicit HttpConnection(unsigned int port, int timeoutMs = 10000, const std::string& source = "");
    ~HttpConnection();
    bool connected() const { return fd_ >= 0; }
    // Sends raw bytes.
    bool send(const std::string& bytes);
    // Reads one response; `head` for the answer to a HEAD request (no body
    // follows whatever Content-Length says).
    HttpResponse read(bool head = false);
    HttpResponse request(const std::string& method, const std::string& target, const HeaderList& headers = {});
    // True when the server has closed the connection (end of stream or a
    // reset), waiting up to `ms` for it; bytes it sent first are kept.
    bool peerClosed(int ms = 0);

private:
    bool fill();
    int fd_ = -1;
    int timeoutMs_;
    std::string buffer_;
    bool eof_ = false;
};

HttpResponse httpRequest(unsigned int port, const std::string& method, const std::string& target,
                         const HeaderList& headers = {});
// Sends `bytes` as they are on a fresh connection and reads one response.
HttpResponse httpRaw(unsigned int port, const std::string& bytes, bool head = false);

std::string basicAuthorization(const std::string& name, const std::string& password);

#endif
