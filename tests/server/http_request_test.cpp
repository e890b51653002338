// The request parser of the web host's HTTP server: where a head ends, what
// a head says, what is refused, and chunked bodies, each as a table.
#include <gtest/gtest.h>

#include <string>

#include "server/http_request.h"

using namespace webhost;

namespace {

// The head's end, found in one piece and byte by byte (as a slow client
// sends it): both must agree.
size_t headEnd(const std::string& bytes, bool& lineEnded) {
    // A finished head ends past offset 0, so 0 is free to mean "not complete" in both results.
    HeadScanner whole;
    size_t end = whole.scan(bytes.data(), bytes.size()) == HeadScanner::State::Complete ? whole.headEnd() : 0;
    HeadScanner slow;
    size_t slowEnd = 0;
    // Each pass hands over the same buffer from its start, one byte longer than before, and not
    // just the new byte. The loop stops at the first complete prefix. If none completes, slowEnd
    // stays 0 and must match a whole scan that found no end either.
    for (size_t n = 1; n <= bytes.size() && !slowEnd; ++n)
        if (slow.scan(bytes.data(), n) == HeadScanner::State::Complete) slowEnd = slow.headEnd();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_EQ(slowEnd, end) << bytes;
    // Taken from the scanner that saw the bytes in one piece; the byte-by-byte scanner is compared
    // by its end alone.
    lineEnded = whole.requestLineEnded();
    return end;
}

TEST(HeadScanner, FindsTheEmptyLineAfterTheRequestLine) {
    struct Case {
        std::string bytes;
        // The offset just past the empty line, so what follows belongs to the next request. In the
        // first row, 16 bytes of request line, 9 of Host and 2 of empty line make 27, and NEXT is
        // left over.
        size_t end;  // 0: not yet complete
        // Tells a client still sending its request line from one already in its header lines: "GET
        // /aaaa" gives false, while a head lacking just its empty line gives true. Leading empty
        // lines alone leave it false.
        bool lineEnded;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nNEXT", 27, true},
        {"GET / HTTP/1.1\nHost: x\n\nNEXT", 24, true},
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", 26, true},
        {"GET / HTTP/1.0\r\n\r\n", 18, true},
        // Empty lines before the request line are not its end.
        {"\r\n\r\nGET / HTTP/1.0\r\n\r\n", 22, true},
        {"\r\n\r\n", 0, false},
        {"GET /aaaa", 0, false},
        {"GET / HTTP/1.1\r\nHost: x\r\n", 0, true},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", 0, true},
        // A request line without a version gets no header lines: it ends
        // the head (to be refused) instead of waiting for more.
        {"GET /\r\nHost: x", 7, true},
        {"GET /graphs/\n", 13, true},
        {"\r\nGET\r\n", 7, true},
        {"GET / HTTP\r\n", 12, true},
    };
    for (const Case& c : cases) {
        bool lineEnded = false;
        // This call also fills lineEnded, so it has to come before the check of that flag.
        EXPECT_EQ(headEnd(c.bytes, lineEnded), c.end) << c.bytes;
        EXPECT_EQ(lineEnded, c.lineEnded) << c.bytes;
    }
}

// Returns 0 for a head that is accepted, otherwise the HTTP status to refuse it with. Passing
// data() and size() keeps a NUL inside the head from ending it early.
int parse(const std::string& head, RequestHead& out) { return parseRequestHead(head.data(), head.size(), out); }

// Accepted heads stand among the refused ones, so that a parser grown too strict fails here as
// well as one grown too lax.
TEST(RequestHead, RefusesWhatIsMalformed) {
    struct Case {
        const char* what;
        // A std::string and not a char pointer, because some rows hold a NUL. Those are built with
        // an explicit length, such as 30 bytes for the NUL in the target; without it the string
        // would end at the NUL.
        std::string head;
        // 400 is for a malformed or ambiguous head, 505 for a major version other than 1, and 501
        // for a transfer coding that is well formed but not supported. Order matters for codings:
        // "gzip, chunked" gives 501, but "chunked, gzip" gives 400, because chunked has to come
        // last, also when the codings are spread over two lines.
        int status;
    } cases[] = {
        {"plain", "GET /graphs/ HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"bare LF", "GET /graphs/ HTTP/1.1\nHost: x\n\n", 0},
        {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n", 0},
        {"HTTP/1.9 is HTTP/1", "GET / HTTP/1.9\r\nHost: x\r\n\r\n", 0},
        {"empty lines first", "\r\n\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"empty value", "GET / HTTP/1.1\r\nHost: x\r\nX-Empty:\r\n\r\n", 0},
        {"obs-text in a value", "GET / HTTP/1.1\r\nHost: x\r\nX: caf\xc3\xa9\r\n\r\n", 0},
        {"same length twice", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\n", 0},
        {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: x\r\nhost: y\r\n\r\n", 400},
        {"no target", "GET  HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"no version", "GET /\r\nHost: x\r\n\r\n", 400},
        {"three spaces", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"method not a token", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"lower-case version", "GET / http/1.1\r\nHost: x\r\n\r\n", 400},
        {"version with letters", "GET / HTTP/1.x\r\nHost: x\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 505},
        {"obs-fold", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n", 400},
        {"obs-fold with a tab", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\t2\r\n\r\n", 400},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 34), 400},
        {"NUL in the target", std::string("GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n", 30), 400},
        {"bare CR in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", 400},
        {"bare CR in the request line", "GET /\r HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"no colon", "GET / HTTP/1.1\r\nHost: x\r\nX-A\r\n\r\n", 400},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"empty name", "GET / HTTP/1.1\r\nHost: x\r\n: v\r\n\r\n", 400},
        {"two lengths", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"two lengths in one field", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 4\r\n\r\n", 400},
        {"length not a number", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3a\r\n\r\n", 400},
        {"negative length", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        {"empty length", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", 400},
        {"length and coding", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"coding not ending in chunked", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
        {"chunked, then another line",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"empty coding", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\r\n", 400},
        {"a coding other than chunked", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"another coding before chunked", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"identity", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", 501},
        {"a host with a port", "GET / HTTP/1.1\r\nHost: router.lan:8080\r\n\r\n", 0},
        {"an IPv6 host", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", 0},
        {"a percent-encoded host", "GET / HTTP/1.1\r\nHost: r%C3%A9seau\r\n\r\n", 0},
        {"an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 0},
        {"a Host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"a Host with a slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        {"a Host with user info", "GET / HTTP/1.1\r\nHost: user@a\r\n\r\n", 400},
        {"a Host with a port not a number", "GET / HTTP/1.1\r\nHost: a:8o\r\n\r\n", 400},
        {"a Host with a bad escape", "GET / HTTP/1.1\r\nHost: a%zz\r\n\r\n", 400},
        {"a Host with an open bracket", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
        {"a Host with a quote", "GET / HTTP/1.1\r\nHost: \"a\"\r\n\r\n", 400},
        {"absolute form", "GET http://router.lan/graphs/ HTTP/1.1\r\nHost: other\r\n\r\n", 0},
        {"absolute form without an authority", "GET http:///graphs/ HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"absolute form with a bad authority", "GET http://a b/ HTTP/1.1\r\nHost: x\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        // A new head for each row, so no result can rest on what an earlier parse left behind.
        RequestHead h;
        EXPECT_EQ(parse(c.head, h), c.status) << c.what;
    }
}

TEST(RequestHead, SaysWhatTheServerNeeds) {
    RequestHead h;
    // One head with several oddities at once: an escaped slash in the target, a repeated
    // Authorization, and spaces and tabs around values. ASSERT, since the checks below mean
    // nothing if the parse failed.
    ASSERT_EQ(parse("GET /graphs/iface/a%2Fb/?x=1 HTTP/1.1\r\nHost: x\r\nAuthorization:  Basic YTpi \r\n"
                    "Authorization: Basic other\r\nX-Big:\tvalue\t\r\n\r\n",
                    h),
              0);
    EXPECT_EQ(h.method, "GET");
    // Decoding would turn a%2Fb into a/b, and one path segment into two.
    EXPECT_EQ(h.target, "/graphs/iface/a%2Fb/?x=1") << "the target is never decoded";
    EXPECT_EQ(h.version, "HTTP/1.1");
    EXPECT_TRUE(h.hasAuthorization);
    // A second Authorization line does not get the head refused, unlike a second Host; its value
    // is just not used.
    EXPECT_EQ(h.authorization, "Basic YTpi") << "the first one, without its surrounding space";
    // name + value + 4 per line, the values trimmed.
    EXPECT_EQ(h.headerBytes, (4 + 1 + 4) + (13 + 10 + 4) + (13 + 11 + 4) + (5 + 5 + 4));
    // The repeated Authorization still counts, here and in the bytes above: 9 + 27 + 28 + 14 = 78.
    // The request line is in neither figure.
    EXPECT_EQ(h.headerLines, 4u);
    EXPECT_EQ(h.body, RequestHead::Body::None);

    struct Case {
        std::string head;
        // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it. A "close" anywhere in
        // the Connection lists, in any letter case, wins over keep-alive. An HTTP/1.0 request with
        // a chunked body closes even though it asked for keep-alive.
        bool keepAlive;
        // A Content-Length of 0 counts as no body, the same as having no length at all.
        RequestHead::Body body;
        // A length too large for 64 bits is not refused but capped at 2^62, so it stays a huge
        // number instead of wrapping round to a small one. Chunked bodies leave it at 0.
        uint64_t length;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, RequestHead::Body::None, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, RequestHead::Body::None, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, CLOSE\r\n\r\n", false, RequestHead::Body::None, 0},
        {"GET / HTTP/1.0\r\n\r\n", false, RequestHead::Body::None, 0},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, RequestHead::Body::None, 0},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false, RequestHead::Body::None, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", true, RequestHead::Body::None, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\ncontent-length: 42\r\n\r\n", true, RequestHead::Body::Length, 42},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", true,
         RequestHead::Body::Length, uint64_t(1) << 62},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n", true, RequestHead::Body::Chunked, 0},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n", false,
         RequestHead::Body::Chunked, 0},
    };
    for (const Case& c : cases) {
        RequestHead r;
        ASSERT_EQ(parse(c.head, r), 0) << c.head;
        EXPECT_EQ(r.keepAlive, c.keepAlive) << c.head;
        EXPECT_EQ(r.body, c.body) << c.head;
        EXPECT_EQ(r.contentLength, c.length) << c.head;
    }

    // What the host is handed of a target, and whether a body is awaited
    // with "100 Continue".
    struct Target {
        std::string head;
        const char* target;
        // "100-continue" is matched without regard to case. An expectation that is not known
        // leaves this false, and the request is still accepted.
        bool expectContinue;
    } targets[] = {
        {"GET /graphs/?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/graphs/?a=1", false},
        {"GET http://router.lan:8080/graphs/cpu/ HTTP/1.1\r\nHost: x\r\n\r\n", "/graphs/cpu/", false},
        {"GET HTTPS://router.lan HTTP/1.1\r\nHost: x\r\n\r\n", "/", false},
        {"GET http://router.lan?x HTTP/1.1\r\nHost: x\r\n\r\n", "/?x", false},
        {"GET /graphs/ HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n", "/graphs/", true},
        {"GET /graphs/ HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n", "/graphs/", false},
    };
    for (const Target& t : targets) {
        RequestHead r;
        ASSERT_EQ(parse(t.head, r), 0) << t.head;
        EXPECT_EQ(r.target, t.target) << t.head;
        EXPECT_EQ(r.expectContinue, t.expectContinue) << t.head;
    }
}

// Accept-Encoding: gzip with a weight above zero, in any of the forms
// browsers and tools send.
TEST(RequestHead, AcceptsGzipOnlyWhenTheClientSaysSo) {
    const struct {
        const char* value;
        // A weight of 0 means "not acceptable" however many decimals it has, while 0.001 is
        // enough. "*" does not count as naming gzip, and "gzipx" shows that the whole name is
        // compared, not its start.
        bool gzip;
    } CASES[] = {
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"deflate, GZIP;q=0.5", true},
        {"x-gzip", true},
        {"br ; q=1, gzip ; q=0.001", true},
        {"gzip;q=0", false},
        {"gzip;q=0.000", false},
        {"deflate, br", false},
        {"*", false},
        {"gzipx", false},
        {"", false},
    };
    for (const auto& c : CASES) {
        RequestHead r;
        // Each value must parse with status 0: a client that does not take gzip is still served,
        // so the answer lies in the flag and not in a refusal.
        ASSERT_EQ(parse(std::string("GET / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: ") + c.value + "\r\n\r\n", r), 0);
        EXPECT_EQ(r.acceptsGzip, c.gzip) << c.value;
    }
}

TEST(ChunkedReader, ReadsToTheEndOfTheBodyAndNoFurther) {
    struct Case {
        const char* what;
        std::string bytes;
        ChunkedReader::State state;
        // Counts sizes, line ends and trailers up to and including the last empty line. For "two
        // chunks" that is 10 + 8 + 3 + 2 = 23, which leaves GET for the next request.
        size_t used;  // when Done
        // Payload bytes alone, counted also when the body is unfinished or bad. "hel" of a 5-byte
        // chunk gives 3, and "abc" under a size of 2 gives 2, since the reader fails at the "c"
        // where a line end is due.
        uint64_t data;
    } cases[] = {
        {"two chunks", "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\nGET", ChunkedReader::State::Done, 23, 8},
        {"hex sizes, upper and lower", "A\r\n0123456789\r\nb\r\n0123456789a\r\n0\r\n\r\n", ChunkedReader::State::Done,
         36, 21},
        {"extensions", "5;name=value\r\nhello\r\n0;x\r\n\r\n", ChunkedReader::State::Done, 28, 5},
        {"trailer fields", "1\r\nx\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\nNEXT", ChunkedReader::State::Done, 32, 1},
        {"bare LF", "1\nx\n0\n\nNEXT", ChunkedReader::State::Done, 7, 1},
        {"not yet complete", "5\r\nhel", ChunkedReader::State::More, 0, 3},
        {"no size", "\r\nhello\r\n", ChunkedReader::State::Bad, 0, 0},
        {"size not hex", "5g\r\nhello\r\n", ChunkedReader::State::Bad, 0, 0},
        {"size too large", "10000000000000000\r\n", ChunkedReader::State::Bad, 0, 0},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", ChunkedReader::State::Bad, 0, 2},
        {"NUL in a trailer", std::string("0\r\nX: \0\r\n\r\n", 11), ChunkedReader::State::Bad, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the row in failures of both passes below.
        SCOPED_TRACE(c.what);
        ChunkedReader whole;
        size_t used = 0;
        EXPECT_EQ(whole.feed(c.bytes.data(), c.bytes.size(), used), c.state);
        // Rows that end in More or Bad carry 0 for used as a filler, not as an expected value.
        if (c.state == ChunkedReader::State::Done) {
            EXPECT_EQ(used, c.used);
        }
        EXPECT_EQ(whole.dataBytes(), c.data);
        // Byte by byte, the same outcome at the same place.
        ChunkedReader slow;
        // Starts as More so that the loop is entered.
        ChunkedReader::State s = ChunkedReader::State::More;
        size_t at = 0;
        while (s == ChunkedReader::State::More && at < c.bytes.size()) {
            size_t one = 0;
            // Unlike the head scanner above, the reader gets just the new byte, so it has to
            // remember its place within a size line, the data or a trailer between calls.
            s = slow.feed(c.bytes.data() + at, 1, one);
            at += one;
            // A reader that takes nothing yet asks for more would leave "at" where it is, and the
            // loop would never end.
            if (one == 0 && s == ChunkedReader::State::More) break;
        }
        EXPECT_EQ(s, c.state);
        if (c.state == ChunkedReader::State::Done) {
            // The sum of the single steps must equal what the one large feed used, so the body's
            // end does not depend on how the bytes arrive.
            EXPECT_EQ(at, c.used);
        }
        EXPECT_EQ(slow.dataBytes(), c.data);
    }
}

TEST(ChunkedReader, BoundsItsLines) {
    ChunkedReader r;
    // A valid chunk size, then an extension of 5000 bytes with no line end. Nothing in it is
    // malformed so far, so Bad can come from its length alone; a reader without a bound would
    // answer More for as long as the client kept sending.
    std::string ext = "1;" + std::string(5000, 'e');
    size_t used = 0;
    EXPECT_EQ(r.feed(ext.data(), ext.size(), used), ChunkedReader::State::Bad);
}

}  // namespace
