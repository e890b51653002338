// The HTTP server's text: status reasons, the Date line, the access log's
// times, addresses and escaping, and lines on stderr.
#include "server/http_state.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "daemon/log.h"

namespace webhost {

namespace http {

// Loops because write may take fewer bytes than asked: if 60 of 100 are taken, the next round
// starts at byte 60. A failed write ends the loop and drops the rest, and the caller is not told.
// The line feed is the caller's to add, as answer() does.
void writeStderr(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(2, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The server's faults are errors of the log (daemon/log.h); the access
// log keeps its own lines.
void report(const std::string& what) { ops::error("statgraph: http: " + what); }

// The access log's time, such as 2024-05-01T09:30:00Z. gmtime_r fills a local tm instead of the
// static one gmtime shares, so threads can call this at the same time.
std::string utcNow() {
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

const std::string& dateLine() {
    // Each thread keeps its own line, so no lock is needed. The returned reference shows this text
    // until the same thread calls again in another second and rewrites it.
    thread_local time_t made = 0;
    thread_local std::string line;
    time_t now = time(nullptr);
    // Calls within one second reuse the text. Testing for a different second, not a later one,
    // also renews the line when the clock is set back.
    if (now != made || line.empty()) {
        tm t{};
        gmtime_r(&now, &t);
        // HTTP dates use English names, while strftime's %a and %b would follow the locale. The
        // order matches tm_wday, where Sunday is 0, and tm_mon, where January is 0.
        static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char text[64];
        snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", DAYS[t.tm_wday], t.tm_mday,
                 MONTHS[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        line = text;
        made = now;
    }
    return line;
}

const char* reasonPhrase(int status) {
    struct Reason {
        int status;
        const char* text;
    };
    static const Reason REASONS[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    for (const Reason& r : REASONS)
        if (r.status == status) return r.text;
    // A status outside the table still gets a phrase, so answer() needs no test for null.
    return "Unknown";
}

std::string addressText(const sockaddr_storage& a) {
    // The dash stays for a family other than IPv4 or IPv6, so the log line keeps its first column.
    char text[INET6_ADDRSTRLEN] = "-";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
    return text;
}

std::string addressBytes(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    if (a.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
        return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
    }
    return "";
}

}  // namespace http

std::string logSafe(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    const size_t MAX_LOGGED = 1024;
    std::string out;
    // The cap counts input bytes. An escaped byte takes four characters, so the result can reach
    // 4096 plus the three dots.
    const size_t n = text.size() < MAX_LOGGED ? text.size() : MAX_LOGGED;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and index HEX out of range
        // below.
        unsigned char c = (unsigned char)text[i];
        // The quote is escaped because the log puts the request between quotes, and the backslash
        // so that a literal \x41 in the input cannot pass for an escape. Byte 0xC3 becomes \xc3, a
        // line feed \x0a.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(char(c));
        } else {
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    if (text.size() > MAX_LOGGED) out += "...";
    return out;
}

}  // namespace webhost
