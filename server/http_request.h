// The request side of the web host's HTTP/1.1: finding where a request's
// head ends in the bytes read so far, parsing the head, and reading a
// chunked body that is to be dropped. Pure functions and small state
// machines over byte ranges, with no sockets and no allocation beyond the
// strings they fill, so that the table test and the fuzz target drive them
// exactly as the server does.
//
//   request line   method SP target SP "HTTP/1." DIGIT, CRLF or a bare LF
//                  (empty lines before it are skipped); the target in origin
//                  form ("/path?query") or absolute form ("http://host/path",
//                  handed on as its origin form)
//   header field   token ':' OWS value OWS; the value may hold any byte
//                  but NUL, CR and LF
//   end            the first empty line
//
// Refused with 400: a method that is not a token, an empty target or one
// with a NUL, more or fewer than two spaces in the request line, a version
// other than HTTP/1.x (HTTP/2 and later: 505), a field line without ':' or
// with space before it, obs-fold (a line starting with SP or HTAB), a NUL
// or a CR not followed by LF anywhere in the head, HTTP/1.1 without Host,
// more than one Host, a Host (or the authority of an absolute target) that
// is no host[:port], a Content-Length that is not a number or two that
// differ, Content-Length together with Transfer-Encoding, and a
// Transfer-Encoding in which chunked is not the last coding. A
// Transfer-Encoding with any other coding than chunked: 501. A request line
// without a version ends the head at once (its client sends no header
// lines), so it is refused without waiting for more.
//
// The target is kept as received: the server never decodes it.
#ifndef STATGRAPH_SERVER_HTTP_REQUEST_H
#define STATGRAPH_SERVER_HTTP_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace webhost {

// Finds the end of a request head in a buffer that grows between calls
// (the bytes already looked at are not looked at again). Reset it for the
// next request, after taking its bytes off the buffer.
class HeadScanner {
public:
    enum class State { More, Complete };
    // `data` holds the buffer from the start of this request (leading empty
    // lines included). Complete: headEnd() is the offset just past the empty
    // line.
    State scan(const char* data, size_t size);
    size_t headEnd() const { return headEnd_; }
    // The request line has ended (its LF was seen): a head over the memory
    // limit is then 431, not 414.
    bool requestLineEnded() const { return requestLineEnded_; }
    void reset() { *this = HeadScanner(); }

private:
    size_t scanned_ = 0;      // bytes looked at
    size_t lineStart_ = 0;    // start of the line being scanned
    bool inRequest_ = false;  // past the empty lines that may precede the request line
    bool requestLineEnded_ = false;
    size_t headEnd_ = 0;
};

struct RequestHead {
    std::string method;
    std::string target;
    std::string version;    // as received, e.g. "HTTP/1.1" (for the access log)
    int minor = 1;          // HTTP/1.minor
    bool keepAlive = true;  // the connection stays open after the answer, as far as the client asks
    bool hasAuthorization = false;
    std::string authorization;
    bool hasIfNoneMatch = false;
    std::string ifNoneMatch;      // every If-None-Match line's value, joined with ", "
    bool expectContinue = false;  // "Expect: 100-continue"
    bool acceptsGzip = false;     // Accept-Encoding names gzip or x-gzip without q=0
    size_t headerBytes = 0;       // name + value + 4 for every field line
    size_t headerLines = 0;
    enum class Body { None, Length, Chunked } body = Body::None;
    uint64_t contentLength = 0;
};

// Parses a whole head (`size` = HeadScanner::headEnd()). 0 when it is a
// request, else the status to refuse it with (400, 501 or 505); `out` is then
// filled as far as the parser came (the access log shows what it can).
int parseRequestHead(const char* data, size_t size, RequestHead& out);

// Reads a chunked body: chunk sizes (hex, with extensions ignored), the data,
// the trailer fields, the final empty line. Tolerates a bare LF, like the head.
class ChunkedReader {
public:
    enum class State { More, Done, Bad };
    // Takes bytes from `data`; `used` says how many belong to the body (the
    // rest is the next request). The data itself is dropped; dataBytes()
    // counts it.
    State feed(const char* data, size_t size, size_t& used);
    uint64_t dataBytes() const { return dataBytes_; }

private:
    enum class Step { Size, Extension, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, LastLf };
    Step step_ = Step::Size;
    uint64_t chunk_ = 0;  // bytes of chunk data still to come
    int sizeDigits_ = 0;
    bool trailerEmpty_ = true;
    uint64_t dataBytes_ = 0;
    size_t lineBytes_ = 0;  // of the current size or trailer line, bounded
};

// True when `list` (a comma-separated field value) holds `token`, ignoring case.
bool hasToken(const std::string& list, const char* token);

}  // namespace webhost

#endif
