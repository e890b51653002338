#include "server/http_request.h"

#include <strings.h>

#include <cstring>

namespace webhost {

namespace {

// RFC 9110 tchar, as a table: the parser asks per byte of every name.
struct TokenTable {
    bool ok[256] = {};
    TokenTable() {
        for (int c = '0'; c <= '9'; ++c) ok[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) ok[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) ok[c] = true;
        for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p) ok[(unsigned char)*p] = true;
    }
};
const TokenTable TOKEN;

bool isToken(const char* p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!TOKEN.ok[(unsigned char)p[i]]) return false;
    return true;
}

bool isOws(char c) { return c == ' ' || c == '\t'; }

void trim(const char*& b, const char*& e) {
    while (b < e && isOws(*b)) ++b;
    while (e > b && isOws(e[-1])) --e;
}

bool sameName(const char* p, size_t n, const char* name) { return strlen(name) == n && strncasecmp(p, name, n) == 0; }

// An Accept-Encoding value names gzip (or x-gzip) with a weight above 0:
// "gzip", "deflate, gzip;q=0.5"; not "gzip;q=0" nor "*" (kept plain).
bool acceptsGzip(const char* b, const char* e) {
    for (const char* at = b; at < e;) {
        const char* comma = static_cast<const char*>(memchr(at, ',', size_t(e - at)));
        const char* end = comma ? comma : e;
        const char* semi = static_cast<const char*>(memchr(at, ';', size_t(end - at)));
        const char* nb = at;
        const char* ne = semi ? semi : end;
        trim(nb, ne);
        if (sameName(nb, size_t(ne - nb), "gzip") || sameName(nb, size_t(ne - nb), "x-gzip")) {
            bool zero = false;
            if (semi) {
                const char* pb = semi + 1;
                const char* pe = end;
                trim(pb, pe);
                // q=0, q=0.0, q=0.00, q=0.000
                if (pe - pb >= 3 && (pb[0] == 'q' || pb[0] == 'Q') && pb[1] == '=' && pb[2] == '0') {
                    zero = true;
                    for (const char* d = pb + 3; d < pe; ++d) zero = zero && (*d == '.' || *d == '0');
                }
            }
            if (!zero) return true;
        }
        at = end + 1;
    }
    return false;
}

// Each comma-separated element of a Content-Length value: digits only, all
// equal. Values beyond any body we would read saturate (the caller refuses
// them by size anyway). False when malformed.
bool contentLength(const char* b, const char* e, bool& seen, uint64_t& value) {
    const uint64_t SATURATED = uint64_t(1) << 62;
    while (true) {
        const char* comma = static_cast<const char*>(memchr(b, ',', size_t(e - b)));
        const char* ee = comma ? comma : e;
        const char* eb = b;
        trim(eb, ee);
        if (eb == ee) return false;
        uint64_t v = 0;
        for (const char* p = eb; p < ee; ++p) {
            if (*p < '0' || *p > '9') return false;
            v = v >= SATURATED / 10 ? SATURATED : v * 10 + uint64_t(*p - '0');
        }
        if (seen && v != value) return false;
        seen = true;
        value = v;
        if (!comma) return true;
        b = comma + 1;
    }
}

// The request line [b, e) (its LF left out) ends in a version: a space,
// then "HTTP/", with another space before.
bool hasVersion(const char* b, const char* e) {
    if (e > b && e[-1] == '\r') --e;
    const char* last = e;
    while (last > b && last[-1] != ' ') --last;
    if (last == b || size_t(e - last) < 5 || memcmp(last, "HTTP/", 5) != 0) return false;
    return memchr(b, ' ', size_t(last - 1 - b)) != nullptr;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// uri-host [ ":" port ] (RFC 3986): a reg-name or IPv4 address of
// unreserved, sub-delims and %HH, or an IP literal in brackets; the port
// digits only. Empty is valid (a target without an authority).
bool validHost(const char* b, const char* e) {
    auto plain = [](char c) {
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || strchr("-._~!$&'()*+,;=", c);
    };
    const char* p = b;
    if (p < e && *p == '[') {
        for (++p; p < e && *p != ']'; ++p)
            if (!plain(*p) && *p != ':' && *p != '%') return false;
        if (p == e || p == b + 1) return false;
        ++p;
    } else {
        for (; p < e && *p != ':'; ++p) {
            if (*p == '%') {
                if (e - p < 3 || !isHex(p[1]) || !isHex(p[2])) return false;
                p += 2;
            } else if (!plain(*p)) {
                return false;
            }
        }
    }
    if (p == e) return true;
    if (*p != ':') return false;
    for (++p; p < e; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

}  // namespace

bool hasToken(const std::string& list, const char* token) {
    const char* p = list.data();
    const char* end = p + list.size();
    const size_t n = strlen(token);
    while (p <= end) {
        const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
        const char* e = comma ? comma : end;
        const char* b = p;
        trim(b, e);
        if (size_t(e - b) == n && strncasecmp(b, token, n) == 0) return true;
        if (!comma) break;
        p = comma + 1;
    }
    return false;
}

HeadScanner::State HeadScanner::scan(const char* data, size_t size) {
    size_t i = scanned_;
    while (i < size) {
        const void* lf = memchr(data + i, '\n', size - i);
        if (!lf) break;
        i = size_t(static_cast<const char*>(lf) - data);
        const bool empty = i == lineStart_ || (i == lineStart_ + 1 && data[lineStart_] == '\r');
        ++i;
        if (!inRequest_) {
            // Empty lines before the request line (after a body, say) are skipped.
            if (!empty) {
                inRequest_ = requestLineEnded_ = true;
                // A request line without a version gets no header lines
                // from its client: it is refused now, not after the time-out.
                if (!hasVersion(data + lineStart_, data + i - 1)) {
                    scanned_ = headEnd_ = i;
                    return State::Complete;
                }
            }
        } else if (empty) {
            scanned_ = headEnd_ = i;
            return State::Complete;
        }
        lineStart_ = i;
    }
    scanned_ = size;
    return State::More;
}

int parseRequestHead(const char* data, size_t size, RequestHead& out) {
    out = RequestHead();
    const char* p = data;
    const char* end = data + size;
    // NUL anywhere, or a CR that does not end a line: the head is refused
    // whole, before any of it is taken apart.
    if (memchr(data, '\0', size)) return 400;
    for (const char* cr = p; (cr = static_cast<const char*>(memchr(cr, '\r', size_t(end - cr)))); ++cr)
        if (cr + 1 == end || cr[1] != '\n') return 400;

    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    // One line: [b, e) without its CR LF; p moves past it.
    auto line = [&](const char*& b, const char*& e) {
        b = p;
        const char* lf = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        if (!lf) lf = end;
        e = lf > b && lf[-1] == '\r' ? lf - 1 : lf;
        p = lf < end ? lf + 1 : end;
    };
    const char *b, *e;
    line(b, e);
    const char* sp1 = static_cast<const char*>(memchr(b, ' ', size_t(e - b)));
    if (!sp1) return 400;
    out.method.assign(b, sp1);
    const char* sp2 = static_cast<const char*>(memchr(sp1 + 1, ' ', size_t(e - sp1 - 1)));
    if (!sp2) {
        out.target.assign(sp1 + 1, e);
        return 400;
    }
    out.target.assign(sp1 + 1, sp2);
    out.version.assign(sp2 + 1, e);
    if (!isToken(b, size_t(sp1 - b)) || out.target.empty()) return 400;
    const std::string& v = out.version;
    if (v.size() != 8 || v.compare(0, 5, "HTTP/") != 0 || v[5] < '0' || v[5] > '9' || v[6] != '.' || v[7] < '0' ||
        v[7] > '9')
        return 400;
    if (v[5] != '1') return 505;
    out.minor = v[7] - '0';
    // The absolute form names the host in the target: what the host is
    // handed is the origin form (path and query) that follows it.
    if (out.target[0] != '/' && (startsWithNoCase(out.target, "http://") || startsWithNoCase(out.target, "https://"))) {
        const size_t from = out.target.find("//") + 2;
        size_t to = out.target.find_first_of("/?#", from);
        if (to == std::string::npos) to = out.target.size();
        if (to == from || !validHost(out.target.data() + from, out.target.data() + to)) return 400;
        out.target =
            to < out.target.size() && out.target[to] == '/' ? out.target.substr(to) : "/" + out.target.substr(to);
    }

    int hosts = 0;
    bool close = false, keepAlive = false, hasLength = false, hasCoding = false;
    bool chunked = false, chunkedNotLast = false, otherCoding = false;
    while (true) {
        line(b, e);
        if (b == e) break;          // the empty line: the head is complete (the scanner found it)
        if (isOws(*b)) return 400;  // obs-fold
        const char* colon = static_cast<const char*>(memchr(b, ':', size_t(e - b)));
        if (!colon || !isToken(b, size_t(colon - b))) return 400;
        const char* vb = colon + 1;
        const char* ve = e;
        trim(vb, ve);
        const size_t nameLen = size_t(colon - b);
        out.headerBytes += nameLen + size_t(ve - vb) + 4;
        ++out.headerLines;
        switch (b[0] | 0x20) {  // the names the server reads, sorted out by their first letter
        case 'h':
            if (sameName(b, nameLen, "Host")) {
                ++hosts;
                if (!validHost(vb, ve)) return 400;
            }
            break;
        case 'e':
            if (sameName(b, nameLen, "Expect")) out.expectContinue = hasToken(std::string(vb, ve), "100-continue");
            break;
        case 'c':
            if (sameName(b, nameLen, "Connection")) {
                std::string value(vb, ve);
                close |= hasToken(value, "close");
                keepAlive |= hasToken(value, "keep-alive");
            } else if (sameName(b, nameLen, "Content-Length")) {
                if (!contentLength(vb, ve, hasLength, out.contentLength)) return 400;
            }
            break;
        case 't':
            if (sameName(b, nameLen, "Transfer-Encoding")) {
                // Every coding, over all such lines in order: chunked must
                // be the last (else the body's end cannot be found), and no
                // other coding is known here.
                hasCoding = true;
                for (const char* eb = vb; eb <= ve;) {
                    const char* comma = static_cast<const char*>(memchr(eb, ',', size_t(ve - eb)));
                    const char* ee = comma ? comma : ve;
                    const char* cb = eb;
                    trim(cb, ee);
                    if (cb < ee) {
                        chunkedNotLast |= chunked;
                        const bool isChunked = ee - cb == 7 && strncasecmp(cb, "chunked", 7) == 0;
                        chunked |= isChunked;
                        otherCoding |= !isChunked;
                    }
                    if (!comma) break;
                    eb = comma + 1;
                }
            }
            break;
        case 'i':
            if (sameName(b, nameLen, "If-None-Match")) {
                if (out.hasIfNoneMatch) out.ifNoneMatch += ", ";
                out.hasIfNoneMatch = true;
                out.ifNoneMatch.append(vb, ve);
            }
            break;
        case 'a':
            if (!out.hasAuthorization && sameName(b, nameLen, "Authorization")) {
                out.hasAuthorization = true;
                out.authorization.assign(vb, ve);
            } else if (sameName(b, nameLen, "Accept-Encoding")) {
                out.acceptsGzip = out.acceptsGzip || acceptsGzip(vb, ve);
            }
            break;
        default: break;
        }
    }
    if (hosts > 1 || (hosts == 0 && out.minor >= 1)) return 400;
    if (hasCoding && (hasLength || chunkedNotLast || (!chunked && !otherCoding))) return 400;
    if (hasCoding && otherCoding) return 501;
    out.keepAlive = !close && (out.minor >= 1 || keepAlive);
    if (hasCoding) {
        out.body = RequestHead::Body::Chunked;
        // An HTTP/1.0 client that sends a chunked body is not one to keep.
        if (out.minor == 0) out.keepAlive = false;
    } else if (hasLength && out.contentLength > 0) {
        out.body = RequestHead::Body::Length;
    }
    return 0;
}

ChunkedReader::State ChunkedReader::feed(const char* data, size_t size, size_t& used) {
    // A size, extension or trailer line longer than this is not a client
    // worth reading further.
    const size_t MAX_LINE = 4096;
    size_t i = 0;
    if (step_ == Step::LastLf) {
        used = 0;
        return State::Done;
    }
    auto bad = [&] {
        used = i;
        return State::Bad;
    };
    while (i < size) {
        if (step_ == Step::Data) {
            uint64_t take = size - i < chunk_ ? size - i : chunk_;
            chunk_ -= take;
            dataBytes_ += take;
            i += size_t(take);
            if (chunk_ == 0) step_ = Step::DataCr;
            continue;
        }
        const char c = data[i++];
        if (c == '\0') return bad();
        if (++lineBytes_ > MAX_LINE) return bad();
        switch (step_) {
        case Step::Size: {
            int digit = c >= '0' && c <= '9'                     ? c - '0'
                        : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                 : -1;
            if (digit >= 0) {
                if (++sizeDigits_ > 15) return bad();
                chunk_ = chunk_ * 16 + uint64_t(digit);
                break;
            }
            if (sizeDigits_ == 0) return bad();
            if (c == ';' || isOws(c))
                step_ = Step::Extension;
            else if (c == '\r')
                step_ = Step::SizeLf;
            else if (c == '\n')
                --i, step_ = Step::SizeLf;
            else
                return bad();
            break;
        }
        case Step::Extension:
            if (c == '\r')
                step_ = Step::SizeLf;
            else if (c == '\n')
                --i, step_ = Step::SizeLf;
            break;
        case Step::SizeLf:
            if (c != '\n') return bad();
            lineBytes_ = 0;
            sizeDigits_ = 0;
            step_ = chunk_ ? Step::Data : Step::Trailer;
            break;
        case Step::DataCr:
            if (c == '\r')
                step_ = Step::DataLf;
            else if (c == '\n')
                step_ = Step::Size, lineBytes_ = 0;
            else
                return bad();
            break;
        case Step::DataLf:
            if (c != '\n') return bad();
            step_ = Step::Size;
            lineBytes_ = 0;
            break;
        case Step::Trailer:
            if (c == '\r') {
                step_ = Step::TrailerLf;
            } else if (c == '\n') {
                --i;
                step_ = Step::TrailerLf;
            } else {
                trailerEmpty_ = false;
            }
            break;
        case Step::TrailerLf:
            if (c != '\n') return bad();
            if (trailerEmpty_) {
                used = i;
                step_ = Step::LastLf;
                return State::Done;
            }
            trailerEmpty_ = true;
            lineBytes_ = 0;
            step_ = Step::Trailer;
            break;
        case Step::Data:
        case Step::LastLf: break;
        }
    }
    used = i;
    return step_ == Step::LastLf ? State::Done : State::More;
}

}  // namespace webhost
