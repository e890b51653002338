// The servlet interface of the web host: what a plug-in is written against.
//
// The host creates one servlet per plug-in (through the plug-in's exported
// createServlet) and owns it; it destroys it through the virtual destructor.
// For every request below the servlet's mount point the host builds a Request
// (path and requesterId), a Response that collects status, headers and body,
// and a Context through which the servlet asks services (request() blocks for
// at most the given time-out and yields a message without fields on failure).
//
// Threads: a Request, Response and Context belong to one request and one
// thread. The host may call doGet of one servlet from several threads at
// once; a servlet that keeps per-request state keeps it per thread.
#ifndef STATGRAPH_HOST_SERVLET_H
#define STATGRAPH_HOST_SERVLET_H

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "host/message.h"

namespace xml {
// Configuration node of the host's servlet configuration. The web host has
// no XML configuration; the type exists as the parameter of parseConfig.
class Node {
public:
    virtual ~Node();
};
}  // namespace xml

// Response headers, in the order they were added.
class Headers {
public:
    using List = std::vector<std::pair<std::string, std::string>>;
    virtual ~Headers();
    // Appends a header. With `replace` true an earlier header of the same name
    // (compared case-insensitively) is replaced in place instead.
    void addHeader(const std::string& name, const std::string& value, bool replace);
    const List& headers() const { return headers_; }
    // The first value of a header, or "" (case-insensitive name).
    std::string header(const std::string& name) const;

private:
    List headers_;
};

class RequestBase {
public:
    // `absolutePath` is the path as received (still percent-encoded, without
    // the query string); `mount` is the servlet's mount point ("" for none).
    RequestBase(std::string absolutePath, std::string mount);
    virtual ~RequestBase();
    std::string getAbsolutePath() const { return absolutePath_; }
    // The path below the mount point: "" for /graphs, "/" for /graphs/. The
    // absolute path when no mount point is set or it does not start with it.
    std::string getPath() const;

private:
    std::string absolutePath_;
    std::string mount_;
};

class Request : public RequestBase {
public:
    Request(std::string absolutePath, std::string mount, unsigned int requester)
        : RequestBase(std::move(absolutePath), std::move(mount)), requesterId(requester) {}
    // Identifies the requesting client to the statistics service.
    unsigned int requesterId;
};

// A streambuf that appends to a std::string it does not own, so the body can
// be taken without a copy. It keeps no put area: every write is in the
// string at once, so a writer that knows the stream's buffer is a StringBuf
// may append to str() itself, in between writes through the stream.
class Response;
class StringBuf : public std::streambuf {
public:
    explicit StringBuf(std::string& data) : data_(&data) {}
    std::string& str() { return *data_; }
    const std::string& str() const { return *data_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    friend class Response;  // hands a kept stream's buffer to its next body
    std::string* data_;
};

class Response : public Headers {
public:
    Response();
    ~Response() override;
    // The stream writes into body_: a response stays where it was made.
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    void setStatus(int code, const std::string& reason);
    // The stream that receives the body, made on the first call; its buffer
    // is a StringBuf on the body. The argument asks for buffering; this host
    // always buffers the whole body. Making a std::ostream costs about what
    // writing a small page does, so a thread keeps the stream of a finished
    // response for its next one, its state and format as a new stream's.
    std::ostream& getBufferedOutput(bool buffered);

    bool hasStatus() const { return status_ != 0; }
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    // The body written so far.
    const std::string& body();
    std::string takeBody();

    // The stream and its buffer, made together on first use (servlet.cpp).
    struct Stream;

private:
    int status_ = 0;
    std::string reason_;
    std::string body_;
    std::unique_ptr<Stream> stream_;
};

// The per-request context. Slot order: destructor, getName, request.
class Context {
public:
    virtual ~Context();
    virtual std::string getName() const;
    // Sends `request` to the service its route field names and returns the
    // reply; a failed or timed-out request returns a message without fields.
    virtual vorn::message request(const vorn::message& request, unsigned int timeoutMs) = 0;
};

class Servlet {
public:
    Servlet();
    // Slot order: destructor (two slots), isDirectory, doGet, doHead, doPost,
    // doMethod, parseConfig, onNotify.
    virtual ~Servlet();
    virtual bool isDirectory();
    virtual void doGet(Context& ctx, const Request& request, Response& response);
    virtual void doHead(Context& ctx, const Request& request, Response& response);
    virtual void doPost(Context& ctx, const Request& request, Response& response);
    virtual void doMethod(Context& ctx, const Request& request, Response& response);
    virtual void parseConfig(const xml::Node& node);
    virtual void onNotify(const vorn::message& msg, unsigned int what);

private:
    std::string name_;
};

#endif
