/*
 * Implements the default behaviour of the host's request, response and servlet types. A response
 * body is written through a std::ostream whose StringBuf appends straight to body_, so body and
 * takeBody need no flush. The stream is made on first use and, when its response is destroyed,
 * parked in a thread-local spare for a later response on that thread. Servlet methods that are not
 * overridden answer 405, except doHead, which follows doGet.
 */
#include "host/servlet.h"

#include <strings.h>

xml::Node::~Node() = default;

Headers::~Headers() = default;

void Headers::addHeader(const std::string& name, const std::string& value, bool replace) {
    if (replace) {
        for (auto& h : headers_) {
            // Only the first match is replaced, and it keeps the spelling of its existing name.
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
                h.second = value;
                return;
            }
        }
    }
    headers_.emplace_back(name, value);
}

std::string Headers::header(const std::string& name) const {
    for (const auto& h : headers_)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

RequestBase::RequestBase(std::string absolutePath, std::string mount)
    : absolutePath_(std::move(absolutePath)), mount_(std::move(mount)) {}

RequestBase::~RequestBase() = default;

std::string RequestBase::getPath() const {
    // A path shorter than the mount compares as unequal and is returned whole.
    if (mount_.empty() || absolutePath_.compare(0, mount_.size(), mount_) != 0) return absolutePath_;
    return absolutePath_.substr(mount_.size());
}

StringBuf::int_type StringBuf::overflow(int_type c) {
    // With no put area, a single character written to the stream arrives here. An eof argument
    // adds nothing, and not_eof turns it into a value that still reports success.
    if (!traits_type::eq_int_type(c, traits_type::eof())) data_->push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize StringBuf::xsputn(const char* s, std::streamsize n) {
    data_->append(s, size_t(n));
    return n;
}

struct Response::Stream {
    explicit Stream(std::string& body) : buf(body), out(&buf) {}
    // The state and format of a new stream.
    void reset() {
        // The error state is cleared before the exception mask is set, since setting a mask over a
        // failed state can throw.
        out.clear();
        out.exceptions(std::ios_base::goodbit);
        out.flags(std::ios_base::skipws | std::ios_base::dec);
        out.width(0);
        out.precision(6);
        out.fill(' ');
        out.tie(nullptr);
        if (out.getloc() != std::locale()) out.imbue(std::locale());
    }
    // Declared before out, because out is constructed with its address and must be destroyed
    // first.
    StringBuf buf;
    std::ostream out;
};

namespace {

// The thread's spare stream, and whether the thread's storage is gone
// already (a response destroyed after that keeps nothing).
thread_local bool spareGone = false;
struct Spare {
    std::unique_ptr<Response::Stream> stream;
    ~Spare() { spareGone = true; }
};
thread_local Spare spare;

}  // namespace

Response::Response() = default;

Response::~Response() {
    // spareGone is tested first because spare may already be destroyed at thread exit. The parked
    // buffer still points at this dying body_, so nothing may write to it until getBufferedOutput
    // redirects it.
    if (stream_ && !spareGone && !spare.stream) spare.stream = std::move(stream_);
}

void Response::setStatus(int code, const std::string& reason) {
    status_ = code;
    reason_ = reason;
}

std::ostream& Response::getBufferedOutput(bool) {
    if (!stream_) {
        if (!spareGone && spare.stream) {
            stream_ = std::move(spare.stream);
            // The kept buffer must point at this body before the stream is used. The stream itself
            // still refers to the same buffer, as both sit in one heap object that moving the
            // unique_ptr leaves in place.
            stream_->buf.data_ = &body_;
            stream_->reset();
        } else {
            stream_.reset(new Stream(body_));
        }
    }
    return stream_->out;
}

// The buffer has no put area, so every write is in body_ already.
const std::string& Response::body() { return body_; }

std::string Response::takeBody() {
    std::string b = std::move(body_);
    // A moved-from string has unspecified content. Clearing it lets later writes through the same
    // stream start an empty body.
    body_.clear();
    return b;
}

Context::~Context() = default;
std::string Context::getName() const { return ""; }

Servlet::Servlet() = default;
Servlet::~Servlet() = default;
bool Servlet::isDirectory() { return false; }

void Servlet::doGet(Context&, const Request&, Response& response) { response.setStatus(405, "Method Not Allowed"); }

// A HEAD answer is the GET answer; the host sends it without its body.
void Servlet::doHead(Context& ctx, const Request& request, Response& response) { doGet(ctx, request, response); }

void Servlet::doPost(Context&, const Request&, Response& response) { response.setStatus(405, "Method Not Allowed"); }
void Servlet::doMethod(Context&, const Request&, Response& response) { response.setStatus(405, "Method Not Allowed"); }
void Servlet::parseConfig(const xml::Node&) {}
void Servlet::onNotify(const vorn::message&, unsigned int) {}

#include "host/service.h"
StatsService::~StatsService() = default;
