/*
 * Wipes a login's password when the login is replaced or destroyed, builds the host's small HTML
 * pages and tests header names and values.
 */
#include "server/vocabulary.h"

#include <cstring>
#include <utility>

#include "server/users.h"

namespace webhost {

Login& Login::operator=(Login&& other) noexcept {
    // Overwritten first, because the move below may free or reuse the old buffer.
    wipe(password);
    state = other.state;
    user = std::move(other.user);
    password = std::move(other.password);
    key = std::move(other.key);
    requesterId = other.requesterId;
    return *this;
}

Login::~Login() { wipe(password); }

HttpAnswer hostPage(int status, const std::string& title, const std::string& text) {
    return hostPageHtml(status, title, "<p>" + text + "</p>\n");
}

HttpAnswer hostPageHtml(int status, const std::string& title, const std::string& html) {
    HttpAnswer a;
    a.status = status;
    a.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    a.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>\n<body><h1>" +
             title + "</h1>\n" + html + "<p><a href=\"/graphs/\">Graphs</a></p>\n</body></html>\n";
    return a;
}

bool isHeaderName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        // The test of c is needed because strchr also finds the terminating NUL, which would let a
        // zero byte pass.
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c && strchr("!#$%&'*+-.^_`|~", c));
        if (!ok) return false;
    }
    return true;
}

bool isSafeHeaderValue(const std::string& value) {
    // The length 3 keeps the NUL in the set; without it the literal would end there.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace webhost
