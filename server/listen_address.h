// The address the web host listens on: "ADDR:PORT" with a numeric IPv4
// address, or "[ADDR]:PORT" with a numeric IPv6 address. Port 0 lets the
// system pick one; the server reports the one it got.
//
// A value; parsing never throws and says what is wrong in `error`.
#ifndef STATGRAPH_SERVER_LISTEN_ADDRESS_H
#define STATGRAPH_SERVER_LISTEN_ADDRESS_H

#include <sys/socket.h>

#include <string>

namespace webhost {

struct ListenAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool ipv6 = false;
    std::string host;  // numeric, without brackets
    unsigned int port = 0;

    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&storage); }
    // 127.0.0.0/8, ::1, or an IPv4-mapped loopback address.
    bool isLoopback() const;
    // 0.0.0.0 or ::
    bool isWildcard() const;
};

bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error);

// "http://HOST:PORT/graphs/" for a browser: IPv6 hosts in brackets; for a
// wildcard address, this machine's host name.
std::string browserUrl(const ListenAddress& address, unsigned int port, const std::string& path);

}  // namespace webhost

#endif
