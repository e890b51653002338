// The web host's request parser on arbitrary bytes, as the server drives it:
// the end of the head found in one piece and in pieces (a client sends in
// any chunks), the head parsed, and what follows read as a chunked body,
// in one piece and in pieces. The outcomes must not depend on the pieces,
// nothing may be read past what was given, and a head that parses must be
// one the host can take (a method that is a token, a target without spaces).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "server/http_request.h"

using namespace webhost;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "http_request: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets the size of the pieces.
    const size_t piece = size_t(data[0] % 17) + 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    HeadScanner whole;
    const bool complete = whole.scan(bytes.data(), bytes.size()) == HeadScanner::State::Complete;
    HeadScanner pieces;
    bool piecesComplete = false;
    for (size_t n = 0; n < bytes.size() && !piecesComplete;) {
        n = std::min(bytes.size(), n + piece);
        piecesComplete = pieces.scan(bytes.data(), n) == HeadScanner::State::Complete;
    }
    check(complete == piecesComplete, "the head's end depends on the pieces");
    if (!complete) return 0;
    check(whole.headEnd() == pieces.headEnd() && whole.headEnd() <= bytes.size(), "head end");

    RequestHead head;
    const int status = parseRequestHead(bytes.data(), whole.headEnd(), head);
    check(status == 0 || status == 400 || status == 501 || status == 505, "status");
    if (status == 0) {
        check(!head.method.empty() && head.method.find_first_of(" \r\n:") == std::string::npos, "method");
        check(!head.target.empty() && head.target.find_first_of(std::string(" \r\n\0", 4)) == std::string::npos,
              "target");
        check(head.authorization.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, "authorization");
        check(head.headerBytes >= head.headerLines * 4, "header bytes");
        // An absolute-form target reaches the host in origin form.
        check(
            strncasecmp(head.target.c_str(), "http://", 7) != 0 && strncasecmp(head.target.c_str(), "https://", 8) != 0,
            "absolute form handed on");
    }

    const char* rest = bytes.data() + whole.headEnd();
    const size_t restSize = bytes.size() - whole.headEnd();
    ChunkedReader one;
    size_t used = 0;
    const ChunkedReader::State s = one.feed(rest, restSize, used);
    check(used <= restSize, "chunked: used more than given");
    ChunkedReader split;
    ChunkedReader::State t = ChunkedReader::State::More;
    size_t at = 0;
    while (t == ChunkedReader::State::More && at < restSize) {
        size_t n = std::min(piece, restSize - at), took = 0;
        t = split.feed(rest + at, n, took);
        check(took <= n, "chunked: used more than given");
        at += took;
        if (t == ChunkedReader::State::More) check(took == n, "chunked: wants more but left bytes");
    }
    check(s == t, "chunked: the outcome depends on the pieces");
    if (s == ChunkedReader::State::Done) check(used == at, "chunked: the end depends on the pieces");
    if (s != ChunkedReader::State::Bad) check(one.dataBytes() == split.dataBytes(), "chunked: data bytes");
    return 0;
}
