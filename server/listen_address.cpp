/*
 * Turns the text of a listen address into the binary form that socket calls take, and answers
 * questions about it. parseListenAddress splits off the port, then converts the host for the
 * family that the brackets chose, filling both the text and the binary fields. isLoopback and
 * isWildcard read the binary form and rely on the ipv6 flag to interpret it, so they are
 * meaningful after a successful parse. browserUrl builds on isWildcard to choose a host name that
 * a browser can use.
 */
#include "server/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace webhost {

// `out` is reset first, but a failure after the port check leaves port and host set with no usable
// storage, so callers must use it only on true.
bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error) {
    out = ListenAddress();
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        // The bracket must be followed directly by a colon. In "[::1]:80" it closes at index 4, so
        // the host is the 3 characters from index 1 and the port starts at index 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "\"" + text + "\" is not [IPv6-ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        out.ipv6 = true;
    } else {
        size_t colon = text.rfind(':');
        // Exactly one colon is accepted, so an IPv6 address without brackets ends here, with a
        // hint about the right form.
        if (colon == std::string::npos || text.find(':') != colon) {
            error = "\"" + text + "\" is not ADDRESS:PORT (write an IPv6 address as [ADDRESS]:PORT)";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The order matters: stoul throws on empty or overlong numbers and accepts signs and spaces,
    // so length and digits are checked before it runs. "65536" passes those checks and fails the
    // range.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535) {
        error = "\"" + port + "\" is not a port number (0 to 65535)";
        return false;
    }
    out.port = unsigned(std::stoul(port));
    out.host = host;
    if (out.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(out.port));
        // inet_pton takes numeric addresses alone, so a host name or an empty host is refused and
        // nothing is looked up.
        if (inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) {
            error = "\"" + host + "\" is not a numeric IPv6 address";
            return false;
        }
        memcpy(&out.storage, &a, sizeof a);
        out.length = sizeof a;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(out.port));
        if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
            error = "\"" + host + "\" is not a numeric IPv4 address";
            return false;
        }
        memcpy(&out.storage, &a, sizeof a);
        out.length = sizeof a;
    }
    return true;
}

bool ListenAddress::isLoopback() const {
    if (!ipv6) {
        auto a = reinterpret_cast<const sockaddr_in*>(&storage);
        return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    }
    auto a = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    // A mapped address, ::ffff:a.b.c.d, keeps its IPv4 part in bytes 12 to 15, so byte 12 is the
    // first octet.
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
}

bool ListenAddress::isWildcard() const {
    if (!ipv6) return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr);
}

// The port is a parameter of its own because address.port stays 0 when the system was left to pick
// one.
std::string browserUrl(const ListenAddress& address, unsigned int port, const std::string& path) {
    std::string host = address.host;
    if (address.isWildcard()) {
        char name[HOST_NAME_MAX + 1] = "";
        if (gethostname(name, sizeof name) == 0 && name[0]) host = name;
    } else if (address.ipv6) {
        host = "[" + host + "]";
    }
    return "http://" + host + ":" + std::to_string(port) + path;
}

}  // namespace webhost
