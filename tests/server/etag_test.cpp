// Validators: the hash behind the entity tags, the reading of If-None-Match,
// which answers get an ETag and which become 304 (the plug-in's and the
// export's 200 answers, nothing else), and a 304 on the wire through the
// HTTP server in this process: no body, no Content-Length, and the
// connection goes on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "server/etag.h"
#include "server/http_server.h"
#include "server/users.h"
#include "stats_host.h"

using namespace statd;
using namespace webhost;

namespace {

// The inputs walk the branches of XXH64, which eats 32-byte stripes and then a tail of 8-byte,
// 4-byte and single-byte steps. The 32-character string is one stripe with no tail, 768 bytes are
// 24 stripes, 100 bytes are three stripes and a 4-byte tail, and "statgraph" (9 bytes) is one
// 8-byte step and one byte.
TEST(Etag, Xxh64KnownValues) {
    // The reference implementation's values.
    std::string bytes768;
    // The pattern holds zero bytes, so the data has to travel as a std::string with its size; a C
    // string would end at the first byte.
    for (int i = 0; i < 768; ++i) bytes768.push_back(char(i % 256));
    std::string bytes100;
    for (int i = 0; i < 100; ++i) bytes100.push_back(char(i));
    struct Case {
        std::string data;
        unsigned long long seed, hash;
    } cases[] = {
        {"", 0, 0xef46db3751d8e999ull},
        {"a", 0, 0xd24ec4f1a98c6e5bull},
        {"abc", 0, 0x44bc2cf5ad770999ull},
        {"0123456789abcdef0123456789abcdef", 0, 0x642a94958e71e6c5ull},
        {bytes768, 0, 0x8e03c838c596036full},
        {"statgraph", 42, 0xb8190332bc295c99ull},
        {bytes100, 0x9E3779B97F4A7C15ull, 0x3b97d91eba03e785ull},
    };
    // The length printed on failure identifies the row, since no two inputs are equally long.
    for (const Case& c : cases) EXPECT_EQ(xxh64(c.data.data(), c.data.size(), c.seed), c.hash) << c.data.size();
}

// The memo's tag is always the hash of the bytes at hand: for an answer
// asked again and again (kept from its second time), and for one that
// differs from the kept one only where the probe does not look (a byte
// between its samples, a header's case), beyond its size bound, and after
// more answers than it has slots.
TEST(Etag, TheMemoGivesEveryAnswerTheTagOfItsBytes) {
    HttpAnswer image;
    image.headers = {{"Content-Type", "image/gif"}};
    for (int i = 0; i < 4000; ++i) image.body.push_back(char(i * 7 % 251));
    HttpAnswer between = image;
    between.body[1000] ^= 1;  // between the samples at 443 and 886
    HttpAnswer header = image;
    header.headers[0].second = "image/GIF";
    HttpAnswer large = image;
    large.body.assign(TagMemo::LARGEST + 1, 'x');
    HttpAnswer largeChanged = large;
    largeChanged.body[5000] = 'y';
    HttpAnswer empty;

    TagMemo memo;
    const std::string tag = entityTag(image);
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(memo.tag(image), tag) << round;
        for (const HttpAnswer* other : {&between, &header, &large, &largeChanged, &empty}) {
            EXPECT_EQ(memo.tag(*other), entityTag(*other)) << round;
            EXPECT_NE(entityTag(*other), tag);
        }
        // Twice the slots of other answers in between.
        for (int k = 0; k < int(2 * TagMemo::SLOTS); ++k) {
            HttpAnswer a = image;
            a.body[0] = char(k);
            ASSERT_EQ(memo.tag(a), entityTag(a)) << k;
        }
    }
    EXPECT_NE(entityTag(large), entityTag(largeChanged));
}

TEST(Etag, IfNoneMatchNamesTheTagOrNot) {
    // The quotes belong to the tag: noneMatchNames gets it as it stands in the header, 16 hex
    // digits between two quotes.
    const std::string tag = "\"0123456789abcdef\"";
    struct Case {
        const char* field;
        bool names;
    } cases[] = {
        {"\"0123456789abcdef\"", true},
        {"W/\"0123456789abcdef\"", true},  // compared weakly
        {"\"x\", \"0123456789abcdef\"", true},
        {" , \"x\" ,W/\"0123456789abcdef\",", true},
        {"*", true},
        {" * ", true},
        {"\"0123456789abcdee\"", false},
        {"\"x\", \"y\"", false},
        {"0123456789abcdef", false},            // not quoted
        {"\"0123456789abcdef", false},          // no closing quote
        {"w/\"0123456789abcdef\"", false},      // W is upper case
        {"\"0123456789abcdef\" \"x\"", false},  // no comma
        {"\"0123456789abcdef\"x", false},
        {"\"x y\", \"0123456789abcdef\"", false},  // a space inside a tag
        {"*, \"0123456789abcdef\"", false},
        {"", false},
        {"W/", false},
    };
    // The false rows show that the whole field has to be well formed. A field that begins with the
    // right tag still fails when a second tag follows without a comma, and "*" counts only when it
    // stands alone. Empty list elements, as in the fourth row, do no harm.
    for (const Case& c : cases) EXPECT_EQ(noneMatchNames(c.field, tag), c.names) << c.field;
}

// Answers as told: a status, headers and a body.
class TellingServlet : public Servlet {
public:
    // 0 means that setStatus is not called and the response keeps its default, which the tests see
    // as 200.
    int status = 0;
    Headers::List headers = {{"Content-Type", "image/gif"}};
    std::string body = "GIF87a...";

    // The members are read at the time of the request, so a test changes the next answer by
    // assigning to them between two calls.
    void doGet(Context&, const Request&, Response& response) override {
        if (status) response.setStatus(status, "Reason");
        for (const auto& h : headers) response.addHeader(h.first, h.second, false);
        response.getBufferedOutput(true) << body;
    }
};

class SilentService : public StatsService {
public:
    // An empty message stands for a service that gives no answer; the export turns it into a 503.
    vorn::message ask(const vorn::message&, unsigned int) override { return vorn::message(); }
};

HttpRequest request(const std::string& method, const std::string& target, const char* ifNoneMatch = nullptr) {
    HttpRequest r;
    r.method = method;
    r.target = target;
    // A null pointer means that the request has no such header. An empty string would still set
    // hasIfNoneMatch, which is a different request: a field that is present and names nothing.
    if (ifNoneMatch) {
        r.hasIfNoneMatch = true;
        r.ifNoneMatch = ifNoneMatch;
    }
    return r;
}

struct ValidatorTest : ::testing::Test {
    TellingServlet servlet;
    SilentService service;
    // The host is declared after the servlet and the service it is built from, so they exist
    // before it and outlive it. The last argument is the user table; with nullptr no login is
    // asked for.
    WebHost host{servlet, service, nullptr, nullptr};
    HttpAnswer get(const char* ifNoneMatch = nullptr, const std::string& method = "GET") {
        return host.handle(request(method, "/graphs/cpu/daily.gif", ifNoneMatch));
    }
};

TEST_F(ValidatorTest, TheTagFollowsTheBytes) {
    const std::string first = headerOf(get(), "ETag");
    // 18 characters are the 16 hex digits and the two quotes.
    ASSERT_EQ(first.size(), 18u);
    // The search starts behind the opening quote and must stop at index 17, the closing one. An
    // upper case digit would stop it earlier.
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 1), 17u) << first;
    EXPECT_EQ(headerOf(get(), "ETag"), first) << "the same bytes, the same tag";
    servlet.body += "x";
    const std::string longer = headerOf(get(), "ETag");
    // Takes the "x" off again, so that the next answer differs from the first in its Content-Type
    // alone.
    servlet.body.pop_back();
    servlet.headers = {{"Content-Type", "text/html"}};
    const std::string html = headerOf(get(), "ETag");
    EXPECT_NE(longer, first);
    EXPECT_NE(html, first) << "the headers count too";
    EXPECT_NE(html, longer);
}

TEST_F(ValidatorTest, AMatchingIfNoneMatchGets304WithoutTheBytes) {
    // The full answer supplies the tag and is also the yardstick for the request at the end whose
    // tag does not match.
    const HttpAnswer full = get();
    const std::string tag = headerOf(full, "ETag");
    for (const char* method : {"GET", "HEAD"})
        for (const std::string& field : {tag, "\"other\", W/" + tag, std::string("*")}) {
            const HttpAnswer a = get(field.c_str(), method);
            EXPECT_EQ(a.status, 304) << method << " " << field;
            EXPECT_EQ(a.body, "") << field;
            EXPECT_EQ(headerOf(a, "ETag"), tag) << field;
            EXPECT_EQ(headerOf(a, "Cache-Control"), "no-cache") << field;
            // Content-Type describes a body, so it goes with the body, while ETag and
            // Cache-Control stay on the 304.
            EXPECT_EQ(headerOf(a, "Content-Type"), "<absent>") << field;
        }
    // A well-formed tag that does not match must leave no trace: status, body and headers equal
    // those of the unconditional GET.
    const HttpAnswer other = get("\"0000000000000000\"");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, full.body);
    EXPECT_EQ(other.headers, full.headers);
}

// Only 200 answers of the plug-in and the export get a tag, so only they
// can become 304.
TEST_F(ValidatorTest, NoTagAndNo304ForOtherAnswers) {
    std::string hash, error;
    ASSERT_TRUE(hashPassword("pw", hash, error)) << error;
    UserTable users;
    ASSERT_TRUE(users.parse("alice:" + hash + ":42\n", "users", error)) << error;
    WebHost withLogin(servlet, service, nullptr, &users);
    struct Case {
        const char* what;
        const WebHost& host;
        HttpRequest request;
        int status;
        int plugInStatus;
    } cases[] = {
        {"the plug-in's redirect", host, request("GET", "/graphs", "*"), 303, 303},
        {"a status the plug-in set", host, request("GET", "/graphs/x", "*"), 404, 404},
        {"the host's 404", host, request("GET", "/nothing", "*"), 404, 0},
        {"the front page", host, request("GET", "/", "*"), 200, 0},
        {"the redirect of /export", host, request("GET", "/export", "*"), 303, 0},
        {"another method", host, request("POST", "/graphs/", "*"), 405, 0},
        {"no login", withLogin, request("GET", "/graphs/", "*"), 401, 0},
        {"an export the silent service does not answer", host, request("GET", "/export/cpu/daily.json", "*"), 503, 0},
    };
    for (const Case& c : cases) {
        servlet.status = c.plugInStatus;
        if (c.plugInStatus == 303) servlet.headers = {{"Location", "/graphs/"}};
        const HttpAnswer a = c.host.handle(c.request);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(headerOf(a, "ETag"), "<absent>") << c.what;
        servlet.headers = {{"Content-Type", "image/gif"}};
    }
    // Nor is an ETag the plug-in set itself replaced.
    servlet.status = 0;
    servlet.headers = {{"Content-Type", "image/gif"}, {"ETag", "\"mine\""}};
    const HttpAnswer own = get("\"mine\"");
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(headerOf(own, "ETag"), "\"mine\"");
}

TEST(ExportValidators, TheExportIsTaggedAndRevalidated) {
    std::unique_ptr<TestService> router = sampledRouter(StatdConfig(), 1);
    UnusedServlet servlet;
    // Here the host asks the real service of the test router. The plug-in's servlet plays no part
    // in export paths.
    WebHost host{servlet, *router->statd, nullptr, nullptr};
    for (const char* path : {"/export/cpu/daily.json", "/export/iface/ether1/weekly.csv"}) {
        const HttpAnswer full = host.handle(request("GET", path));
        ASSERT_EQ(full.status, 200) << path;
        const std::string tag = headerOf(full, "ETag");
        ASSERT_NE(tag, "<absent>") << path;
        // No sample is collected between the two requests, so the bytes and the tag have to be the
        // same.
        const HttpAnswer again = host.handle(request("GET", path, tag.c_str()));
        EXPECT_EQ(again.status, 304) << path;
        EXPECT_EQ(again.body, "") << path;
        // An hour of new samples changes the bytes, and with them the tag.
        for (int i = 0; i < 60; ++i) {
            // The clock moves first and the collection follows, 60 times 60 s. Both paths share
            // the router, so the second one starts an hour later than the first.
            router->clock->advance(60);
            router->statd->collectOnce();
        }
        const HttpAnswer later = host.handle(request("GET", path, tag.c_str()));
        EXPECT_EQ(later.status, 200) << path;
        EXPECT_NE(headerOf(later, "ETag"), tag) << path;
    }
    // "*" would match any tag, but a name the router does not have gives an error answer, which
    // carries none.
    EXPECT_EQ(headerOf(host.handle(request("GET", "/export/iface/nothing/daily.json", "*")), "ETag"), "<absent>");
}

// Through the server on loopback: a 304 ends at its head, and the next
// answer on the same connection is read as it should be.
class WireTest : public ::testing::Test {
protected:
    void SetUp() override {
        ListenAddress address;
        std::string error;
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why fd
        // starts at -1 and is checked before it is closed.
        ASSERT_TRUE(parseListenAddress("127.0.0.1:0", address, error)) << error;
        server = HttpServer::start(address, ServerLimits(), host, false, error);
        ASSERT_TRUE(server) << error;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Port 0 in the address lets the system pick a free port, so the real one is known only
        // after the start.
        a.sin_port = htons(uint16_t(server->port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
    }

    // Sends the bytes, then reads until what came holds `marker` `count`
    // times, or 2 s pass without a byte.
    std::string exchange(const std::string& bytes, const std::string& marker, int count = 1) {
        // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE
        // would end the whole test process.
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        std::string got;
        char chunk[8192];
        // Counts from the start of everything received, so a marker split between two reads is
        // still found.
        auto seen = [&] {
            int n = 0;
            for (size_t at = got.find(marker); at != std::string::npos; at = got.find(marker, at + 1)) ++n;
            return n;
        };
        while (seen() < count) {
            pollfd p{fd, POLLIN, 0};
            // The 2 s apply to each wait, not to the whole exchange. A timeout, an error or a
            // closed connection ends the loop, and the caller's checks then judge what has
            // arrived.
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, size_t(n));
        }
        return got;
    }

    TellingServlet servlet;
    SilentService service;
    WebHost host{servlet, service, nullptr, nullptr};
    // Declared after the host, the server is destroyed before the objects it serves from.
    std::unique_ptr<HttpServer> server;
    int fd = -1;
};

std::string field(const std::string& head, const std::string& name) {
    // The leading CRLF keeps a name from matching the tail of a longer one. The 4 added below are
    // CR, LF, colon and space: for ETag the value starts 8 characters after the match.
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<absent>";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

TEST_F(WireTest, A304HasNoBodyAndTheConnectionGoesOn) {
    servlet.body = "GIF87a-the-image";
    // The blank line that ends the head is left off, so that further header lines can be appended.
    const std::string get = "GET /graphs/cpu/daily.gif HTTP/1.1\r\nHost: x\r\n";
    const std::string first = exchange(get + "\r\n", servlet.body);
    const std::string tag = field(first, "ETag");
    ASSERT_NE(tag, "<absent>") << first;

    // The tag on the second of two If-None-Match lines; then a plain GET on
    // the same connection.
    const std::string conditional = get + "If-None-Match: \"other\"\r\nIf-None-Match: " + tag + "\r\n\r\n";
    // Both requests leave in one send. Reading goes on until the image arrives, which the second
    // answer alone carries.
    const std::string both = exchange(conditional + get + "\r\n", servlet.body);
    ASSERT_EQ(both.compare(0, 25, "HTTP/1.1 304 Not Modified"), 0) << both;
    const size_t headEnd = both.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    // Keeps the CRLF of the last header line, which field() looks for as the end of a value.
    const std::string head = both.substr(0, headEnd + 2);
    EXPECT_EQ(field(head, "ETag"), tag);
    EXPECT_EQ(field(head, "Content-Length"), "<absent>");
    EXPECT_EQ(field(head, "Content-Type"), "<absent>");
    // Starts right behind the blank line, so a single stray body byte after the 304 would push the
    // next status line out of place.
    const std::string next = both.substr(headEnd + 4);
    EXPECT_EQ(next.compare(0, 15, "HTTP/1.1 200 OK"), 0) << "the next answer follows the 304's head: " << next;
    EXPECT_EQ(next.substr(next.size() - servlet.body.size()), servlet.body);
}

// A 304 the plug-in sets itself is sent without its body, which could not
// be framed (a 304 has none).
TEST_F(WireTest, APlugInsOwn304LosesItsBody) {
    servlet.status = 304;
    servlet.body = "stray bytes";
    // Waits for the end of the head only. Stray bytes might arrive later, so the second exchange
    // is appended to the same string before the search for them.
    std::string got = exchange("GET /graphs/a HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n");
    servlet.status = 0;
    servlet.body = "after";
    got += exchange("GET /graphs/b HTTP/1.1\r\nHost: x\r\n\r\n", "after");
    EXPECT_EQ(got.compare(0, 12, "HTTP/1.1 304"), 0) << got;
    EXPECT_EQ(got.find("stray"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\n\r\nHTTP/1.1 200 OK"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 5), "after");
}

}  // namespace
