// Interfaces and HTB classes over one route netlink socket, kept for the
// life of the collector.
//
// A sample costs one dump of the links (names, indexes and the 64-bit byte
// counters of IFLA_STATS64, the numbers /proc/net/dev prints), one dump of
// every qdisc, and one class dump for each interface that has an HTB qdisc
// (the kernel dumps the classes of a single interface only); an interface
// without one costs no more than its link message.
//
// The socket is made at the first read, in the network namespace of the
// calling thread, and made again only after a fault of the socket itself (a
// send or receive that fails, a reply cut short, a dump the kernel does not
// finish within RECEIVE_TIMEOUT_S): the failing dump is then tried once
// more on the new socket. A dump that the kernel marks as interrupted (the
// links changed while it ran) is taken again, at most three times. An error
// the kernel answers with (no such device) is an answer, not a fault.
//
// Threads: an object belongs to one thread (the collecting loop).
// Failure: false with the reason in `error`; nothing throws but bad_alloc.
#ifndef STATGRAPH_STATD_ROUTE_H
#define STATGRAPH_STATD_ROUTE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "statd/collectors.h"

struct nlmsghdr;

namespace statd {

class RouteCollector {
public:
    RouteCollector() = default;
    ~RouteCollector();
    RouteCollector(const RouteCollector&) = delete;
    RouteCollector& operator=(const RouteCollector&) = delete;

    // Every interface in index order with its name, ifindex, byte counters
    // (in = received, out = sent) and carrier changes, stamped with the
    // middle of the dump on `clock`'s steady time (UNSTAMPED without one).
    // linkBits is left 0: the speed is /sys's (LinkSpeeds).
    bool readLinks(std::vector<InterfaceCounters>& out, std::string& error, const Clock* clock = nullptr);
    // The HTB classes of the interfaces of `links` (a readLinks of this
    // sample) that have an HTB qdisc, in interface order and, within one,
    // in handle order; each stamped with the middle of its interface's
    // class dump. An interface gone since the link dump is skipped.
    bool readHtbClasses(const std::vector<InterfaceCounters>& links, std::vector<HtbClass>& out, std::string& error,
                        const Clock* clock = nullptr);

    // Sockets made so far (tests: a broken one is made again), and the
    // present one's descriptor (-1 before the first read).
    unsigned int socketsOpened() const { return opened_; }
    unsigned int dumpsSent() const { return sequence_; }
    int descriptor() const { return fd_; }

    static constexpr int RECEIVE_TIMEOUT_S = 10;

private:
    enum class Dump { DONE, KERNEL_ERROR, SOCKET_FAULT, INTERRUPTED };
    bool open(std::string& error);
    void close();
    // Sends a dump request of `type` with `body` and hands each message of
    // the answer to `each`; `error` says why it failed.
    Dump dumpOnce(uint16_t type, const void* body, size_t bodyBytes, const std::function<void(const nlmsghdr*)>& each,
                  std::string& error);
    // dumpOnce with the retries and the new socket described above; `begin`
    // runs before each attempt (to drop what an earlier one delivered).
    bool dump(uint16_t type, const void* body, size_t bodyBytes, const std::function<void()>& begin,
              const std::function<void(const nlmsghdr*)>& each, std::string& error, int* kernelError = nullptr);

    int fd_ = -1;
    uint32_t portId_ = 0;
    uint32_t sequence_ = 0;
    unsigned int opened_ = 0;
    std::vector<unsigned char> buffer_;
};

// Link speeds from SYS/class/net/NAME (readLinks' rules) for interfaces
// read over netlink, read again only for an index not seen before or whose
// carrier changed since (a new speed is negotiated with the link down and
// up again); an interface without a "device" entry is virtual and has no
// speed, which is also kept per index.
class LinkSpeeds {
public:
    explicit LinkSpeeds(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}
    void fill(std::vector<InterfaceCounters>& interfaces);

private:
    struct Known {
        unsigned int ifindex = 0;
        unsigned int carrierChanges = 0;
        unsigned long long linkBits = 0;
    };
    std::string sysRoot_;
    std::vector<Known> known_;  // by ifindex, of the interfaces of the latest fill
};

}  // namespace statd

#endif
