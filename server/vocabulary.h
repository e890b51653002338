// The words that server/ speaks in: one HTTP request as the web host
// reads it (HttpRequest), the answer it sends (HttpAnswer), who the request
// logs in as (Login), and the small pages of the host's own. Every page
// of server/ (the export, the metrics, the usage page, the fleet, the
// front page) and the dispatcher (server/web_host.h) use them; this header
// knows none of those.
#ifndef STATGRAPH_SERVER_VOCABULARY_H
#define STATGRAPH_SERVER_VOCABULARY_H

#include <cstddef>
#include <string>

#include "host/servlet.h"

namespace webhost {

// Where the plug-in is mounted: every path below it is the plug-in's.
constexpr const char* PLUGIN_MOUNT = "/graphs";

struct HttpRequest {
    std::string method;
    std::string target;  // as received: percent-encoded, query string included if any
    bool hasAuthorization = false;
    std::string authorization;  // value of the Authorization header (a secret: never logged)
    size_t headerBytes = 0;     // name + value + 4 for every header line
    size_t headerLines = 0;
    bool hasIfNoneMatch = false;
    std::string ifNoneMatch;   // the If-None-Match lines' values, joined with ", "
    bool acceptsGzip = false;  // Accept-Encoding names gzip (or x-gzip) without q=0
};

struct HttpAnswer {
    int status = 200;
    Headers::List headers;
    std::string body;
    std::string user;     // the name that logged in, for the access log ("" anonymous)
    std::string problem;  // why the host answered 500 or refused, for the log ("" none)
    bool close = false;   // end the connection after this answer (a refused oversized or malformed request)
};

// Who a request logs in as. login() does what needs no password hash (the
// Basic credentials, the cache of verified logins); a login it cannot
// decide is ToCheck, which verify() (the hash) turns into Verified or
// Refused. Open: no login applies (none required, or the request is
// refused before the login is looked at).
struct Login {
    enum class State { Open, Refused, ToCheck, Verified } state = State::Open;
    std::string user;
    std::string password;  // ToCheck only: a secret, wiped when done
    std::string key;       // ToCheck only: the credentials' digest (UserTable::credentialKey)
    unsigned int requesterId = 0;
    Login() = default;
    Login(Login&& other) noexcept = default;
    Login& operator=(Login&& other) noexcept;
    ~Login();
};

// A small HTML page of the host's own (404, 503 ...): a heading, one line of
// text (both HTML already) and a link to the graphs.
HttpAnswer hostPage(int status, const std::string& title, const std::string& text);

// A small page of the host's own, for the answers that are not the
// plug-in's: `title` as title and heading, then `html` (already HTML:
// whatever it shows of names is escaped by the caller), then a link to the
// graphs; "text/html; charset=utf-8".
HttpAnswer hostPageHtml(int status, const std::string& title, const std::string& html);

// An HTTP token (RFC 9110 field name) and a field value without CR, LF or NUL.
bool isHeaderName(const std::string& name);
bool isSafeHeaderValue(const std::string& value);

}  // namespace webhost

#endif
