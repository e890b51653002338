// Interfaces and HTB classes over route netlink (see route.h).
#include "statd/route.h"

#include <linux/gen_stats.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace statd {

namespace {

// The kernel sends a dump in parts of at most 32 KiB (larger only for a
// single message that needs more, which a link with many virtual
// functions could; we ask for none).
constexpr size_t BUFFER_BYTES = 32 * 1024;
// Counts attempts, not extra retries: the first and second interruption start the dump again, the
// third makes `dump` give up.
constexpr int INTERRUPTED_TRIES = 3;
// A Linux interface name has at most 15 bytes (IFNAMSIZ - 1).
constexpr size_t IFNAME_MAX = 15;

// The top bits of rta_type are flags (nested, network byte order), so a nested attribute of type 2
// may arrive as 0x8002. Comparing the raw field with a TCA_ or IFLA_ constant would then miss it.
unsigned short attrType(const rtattr* a) { return a->rta_type & NLA_TYPE_MASK; }

// The attribute's payload as a value of T when it holds at least that many
// bytes (attributes are only 4-byte aligned: copied, never cast).
template <class T>
bool attrValue(const rtattr* a, T& value) {
    // A shorter payload leaves `value` untouched, so callers keep their defaults. A longer one is
    // accepted and only its leading bytes are copied, which lets a kernel append fields to a
    // structure.
    if (RTA_PAYLOAD(a) < sizeof(T)) return false;
    memcpy(&value, RTA_DATA(a), sizeof(T));
    return true;
}

// A zero-terminated string attribute of at most `max` bytes.
bool attrString(const rtattr* a, std::string& s, size_t max) {
    const char* p = static_cast<const char*>(RTA_DATA(a));
    const size_t n = strnlen(p, RTA_PAYLOAD(a));
    // strnlen returns the payload size when it meets no zero byte; an empty payload also ends
    // here, since 0 == 0. On false `s` keeps its old content.
    if (n == RTA_PAYLOAD(a) || n > max) return false;  // no terminator, or too long
    s.assign(p, n);
    return true;
}

// Calls `f` on each attribute of a packed run, and stops at the first whose length does not fit in
// what remains.
template <class F>
void eachAttr(const void* first, size_t bytes, F f) {
    // Must be signed: RTA_NEXT subtracts the length rounded up to 4. A last attribute of 5 bytes
    // with 5 left takes 8 and leaves -3, which ends the loop; an unsigned count would wrap to a
    // huge one.
    int left = int(bytes);
    for (const rtattr* a = static_cast<const rtattr*>(first); RTA_OK(a, left); a = RTA_NEXT(a, left)) f(a);
}

// Both halves of the handle are printed in hexadecimal, major number first: device "eth0" with
// handle 0x00010010 gives "eth0:1:10".
std::string htbLabel(const std::string& device, unsigned int handle) {
    char tail[24];
    snprintf(tail, sizeof tail, ":%x:%x", handle >> 16, handle & 0xFFFF);
    return device + tail;
}

// Converts to bit/s and saturates instead of wrapping: 12500000 bytes/s gives 100000000, while
// anything above ~0ULL / 8 gives the largest value.
unsigned long long bits(unsigned long long bytesPerSecond) {
    return bytesPerSecond > ~0ULL / 8 ? ~0ULL : bytesPerSecond * 8;
}

// Reads the clock now and returns the moment halfway since `before`: 1000 and 1600 give 1300.
// Halving the difference rather than the sum keeps the addition from overflowing.
long long middle(const Clock* clock, long long before) {
    return clock ? before + (clock->steadyNs() - before) / 2 : UNSTAMPED;
}

}  // namespace

RouteCollector::~RouteCollector() { close(); }

// May be called repeatedly. The -1 it leaves in fd_ is what tells `dump` to open a new socket.
void RouteCollector::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Drops any present socket first, so the object owns at most one. fd_ is set only once the new
// socket is fully set up; after a failure it stays -1 and the next dump tries again.
bool RouteCollector::open(std::string& error) {
    close();
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        error = std::string("cannot open a route netlink socket: ") + strerror(errno);
        return false;
    }
    // nl_pid stays 0 for the bind, which lets the kernel choose a free port id. getsockname then
    // writes the chosen id into `local`, and replies are matched against it.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    socklen_t length = sizeof local;
    // A dump the kernel does not finish in this time is a fault of the socket.
    timeval timeout{RECEIVE_TIMEOUT_S, 0};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        // The text is built before the descriptor is closed, because close may change errno.
        error = std::string("cannot set up a route netlink socket: ") + strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    portId_ = local.nl_pid;
    ++opened_;
    if (buffer_.empty()) buffer_.resize(BUFFER_BYTES);
    return true;
}

// Makes one attempt on the open socket. Messages reach `each` as they arrive, before it is known
// whether the dump is complete or consistent, so a caller may use what it gathered only after
// DONE.
RouteCollector::Dump RouteCollector::dumpOnce(uint16_t type, const void* body, size_t bodyBytes,
                                              const std::function<void(const nlmsghdr*)>& each, std::string& error) {
    // The body lies directly behind the 16-byte header, where NLMSG_LENGTH expects it. `bodyBytes`
    // must not exceed 64, as the copy below does not check it; the ifinfomsg and tcmsg passed in
    // this file are well under that.
    struct {
        nlmsghdr header;
        unsigned char body[64];
    } request{};
    request.header.nlmsg_len = uint32_t(NLMSG_LENGTH(bodyBytes));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A fresh number for each attempt, also on a new socket, is what lets the receive loop tell
    // this answer from the remains of an earlier one.
    request.header.nlmsg_seq = ++sequence_;
    memcpy(request.body, body, bodyBytes);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(fd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(request.header.nlmsg_len)) {
        error = std::string("cannot send to the route netlink socket: ") + (sent < 0 ? strerror(errno) : "cut short");
        return Dump::SOCKET_FAULT;
    }
    // Only remembered until NLMSG_DONE: reading the answer to its end leaves none of its messages
    // queued in front of the retry's.
    bool interrupted = false;
    for (;;) {
        iovec io{buffer_.data(), buffer_.size()};
        // One receive returns one datagram, which may hold many messages; the inner loop walks
        // them and the outer one receives until a message ends the dump.
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        ssize_t n;
        do n = ::recvmsg(fd_, &m, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            error =
                std::string("cannot read the route netlink socket: ") +
                (errno == EAGAIN || errno == EWOULDBLOCK ? "no answer in " + std::to_string(RECEIVE_TIMEOUT_S) + " s"
                                                         : std::string(strerror(errno)));
            return Dump::SOCKET_FAULT;
        }
        // With MSG_TRUNC the rest of the datagram is already lost, so the dump would have gaps and
        // cannot be continued.
        if (n == 0 || (m.msg_flags & MSG_TRUNC)) {
            error = n == 0 ? "the route netlink socket was closed" : "a route netlink message larger than 32 KiB";
            return Dump::SOCKET_FAULT;
        }
        int left = int(n);
// NLMSG_OK compares the header's unsigned length with the int left.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer_.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
#pragma GCC diagnostic pop
            // What an earlier, abandoned dump left behind is not this one's.
            if (h->nlmsg_seq != sequence_ || h->nlmsg_pid != portId_) continue;
            if (h->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
            if (h->nlmsg_type == NLMSG_DONE) return interrupted ? Dump::INTERRUPTED : Dump::DONE;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const nlmsgerr* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    error = "a route netlink error message cut short";
                    return Dump::SOCKET_FAULT;
                }
                if (e->error == 0) continue;  // an acknowledgement
                // The kernel sends the error negated: -19 becomes ENODEV. errno is set last, after
                // the calls that build the text, because `dump` takes the number from there.
                error = strerror(-e->error);
                errno = -e->error;
                return Dump::KERNEL_ERROR;
            }
            each(h);
        }
    }
}

// `begin` and `each` work together: `begin` must undo everything `each` stored, as a repeated
// attempt delivers the links or classes from the start. `kernelError` is written only when the
// kernel itself answered with an error.
bool RouteCollector::dump(uint16_t type, const void* body, size_t bodyBytes, const std::function<void()>& begin,
                          const std::function<void(const nlmsghdr*)>& each, std::string& error, int* kernelError) {
    bool reopened = false;
    // The interruption count runs on across a reopened socket, so changing sockets does not grant
    // further tries.
    for (int interrupted = 0;;) {
        if (fd_ < 0) {
            if (!open(error)) return false;
            reopened = true;
        }
        begin();
        switch (dumpOnce(type, body, bodyBytes, each, error)) {
        case Dump::DONE: return true;
        case Dump::KERNEL_ERROR:
            if (kernelError) *kernelError = errno;
            return false;
        case Dump::INTERRUPTED:
            if (++interrupted < INTERRUPTED_TRIES) continue;
            error = "the dump was interrupted " + std::to_string(INTERRUPTED_TRIES) + " times by changes";
            return false;
        case Dump::SOCKET_FAULT:
            // A socket in an unknown state: the next dump goes through a
            // new one, this one once more right away.
            close();
            // `reopened` is also true when this call made the first socket. A fault on a socket
            // opened during this call is therefore final, which keeps a lasting fault from looping
            // forever.
            if (reopened) return false;
            continue;
        }
    }
}

// Each link message becomes one entry, built in a local object and added only if complete. On
// failure `out` is empty rather than partly filled.
bool RouteCollector::readLinks(std::vector<InterfaceCounters>& out, std::string& error, const Clock* clock) {
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    const long long before = clock ? clock->steadyNs() : 0;
    const bool ok = dump(
        RTM_GETLINK, &request, sizeof request, [&] { out.clear(); },
        [&](const nlmsghdr* h) {
            if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
            const ifinfomsg* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            InterfaceCounters c;
            // Index 0 stands for "unknown"; LinkSpeeds::fill never reuses a speed for it.
            c.ifindex = info->ifi_index > 0 ? unsigned(info->ifi_index) : 0;
            bool named = false, counted = false;
            eachAttr(IFLA_RTA(info), IFLA_PAYLOAD(h), [&](const rtattr* a) {
                switch (attrType(a)) {
                case IFLA_IFNAME: named = attrString(a, c.name, IFNAME_MAX) && !c.name.empty(); break;
                case IFLA_STATS64: {
                    rtnl_link_stats64 s;
                    if (attrValue(a, s)) {
                        c.inBytes = s.rx_bytes;
                        c.outBytes = s.tx_bytes;
                        counted = true;
                    }
                    break;
                }
                case IFLA_STATS: {
                    // Kernels before 2.6.35 have only the 32-bit counters.
                    rtnl_link_stats s;
                    // The attributes may come in either order: `counted` keeps the 32-bit values
                    // from replacing 64-bit ones, while IFLA_STATS64 overwrites unconditionally.
                    if (!counted && attrValue(a, s)) {
                        c.inBytes = s.rx_bytes;
                        c.outBytes = s.tx_bytes;
                        counted = true;
                    }
                    break;
                }
                case IFLA_CARRIER_CHANGES: attrValue(a, c.carrierChanges); break;
                default: break;
                }
            });
            // A link without a usable name or without counters is left out, so that it does not
            // appear with zero traffic.
            if (named && counted) out.push_back(std::move(c));
        },
        error);
    if (!ok) {
        out.clear();
        error = "cannot list the interfaces: " + error;
        return false;
    }
    const long long readNs = middle(clock, before);
    // All links share one stamp, since a single dump delivered them.
    for (InterfaceCounters& c : out) c.readNs = readNs;
    std::sort(out.begin(), out.end(),
              [](const InterfaceCounters& a, const InterfaceCounters& b) { return a.ifindex < b.ifindex; });
    return true;
}

// Works in two stages: one qdisc dump finds the interfaces with HTB, then each of them gets its
// own class dump. `links` supplies the device names.
bool RouteCollector::readHtbClasses(const std::vector<InterfaceCounters>& links, std::vector<HtbClass>& out,
                                    std::string& error, const Clock* clock) {
    out.clear();
    // Which interfaces have an HTB qdisc (at the root or below another one).
    std::vector<unsigned int> shaped;
    // tcm_ifindex is 0 here, so the qdiscs of all interfaces are listed; the same request is
    // reused below with an index filled in.
    tcmsg request{};
    request.tcm_family = AF_UNSPEC;
    bool ok = dump(
        RTM_GETQDISC, &request, sizeof request, [&] { shaped.clear(); },
        [&](const nlmsghdr* h) {
            if (h->nlmsg_type != RTM_NEWQDISC || h->nlmsg_len < NLMSG_LENGTH(sizeof(tcmsg))) return;
            const tcmsg* tc = static_cast<const tcmsg*>(NLMSG_DATA(h));
            eachAttr(TCA_RTA(tc), TCA_PAYLOAD(h), [&](const rtattr* a) {
                std::string kind;
                if (attrType(a) == TCA_KIND && attrString(a, kind, 16) && kind == "htb" && tc->tcm_ifindex > 0)
                    shaped.push_back(unsigned(tc->tcm_ifindex));
            });
        },
        error);
    if (!ok) {
        error = "traffic control: cannot list the qdiscs: " + error;
        return false;
    }
    // An interface may report several HTB qdiscs. Without removing duplicates its classes would be
    // dumped and listed once for each; the sorting also gives the result its interface order.
    std::sort(shaped.begin(), shaped.end());
    shaped.erase(std::unique(shaped.begin(), shaped.end()), shaped.end());
    for (unsigned int ifindex : shaped) {
        auto link = std::find_if(links.begin(), links.end(),
                                 [ifindex](const InterfaceCounters& c) { return c.ifindex == ifindex; });
        if (link == links.end()) continue;  // made since the link dump: the next sample has it
        // Marks where this interface's classes begin, so a retry or a vanished interface discards
        // only its own and keeps those of the interfaces before it.
        const size_t first = out.size();
        request.tcm_ifindex = int(ifindex);
        const long long before = clock ? clock->steadyNs() : 0;
        int kernelError = 0;
        ok = dump(
            RTM_GETTCLASS, &request, sizeof request, [&] { out.resize(first); },
            [&](const nlmsghdr* h) {
                if (h->nlmsg_type != RTM_NEWTCLASS || h->nlmsg_len < NLMSG_LENGTH(sizeof(tcmsg))) return;
                const tcmsg* tc = static_cast<const tcmsg*>(NLMSG_DATA(h));
                std::string kind;
                bool htb = false;
                HtbClass c;
                tc_htb_opt parms{};
                bool hasParms = false, hasRate64 = false, hasCeil64 = false;
                unsigned long long rate64 = 0, ceil64 = 0;
                eachAttr(TCA_RTA(tc), TCA_PAYLOAD(h), [&](const rtattr* a) {
                    switch (attrType(a)) {
                    case TCA_KIND: htb = attrString(a, kind, 16) && kind == "htb"; break;
                    case TCA_OPTIONS:
                        eachAttr(RTA_DATA(a), RTA_PAYLOAD(a), [&](const rtattr* o) {
                            switch (attrType(o)) {
                            case TCA_HTB_PARMS: hasParms = attrValue(o, parms); break;
                            // Rates of 2^32 bytes/s and more come apart in 64 bits.
                            case TCA_HTB_RATE64: hasRate64 = attrValue(o, rate64); break;
                            case TCA_HTB_CEIL64: hasCeil64 = attrValue(o, ceil64); break;
                            default: break;
                            }
                        });
                        break;
                    case TCA_STATS2:
                        eachAttr(RTA_DATA(a), RTA_PAYLOAD(a), [&](const rtattr* s) {
                            gnet_stats_basic basic;
                            if (attrType(s) == TCA_STATS_BASIC && attrValue(s, basic)) c.bytes = basic.bytes;
                        });
                        break;
                    case TCA_STATS: {
                        // The old statistics, which kernels send beside TCA_STATS2.
                        tc_stats stats;
                        // Taken only while no bytes are known; a TCA_STATS2 that follows
                        // overwrites it, so the order of the two does not matter.
                        if (c.bytes == 0 && attrValue(a, stats)) c.bytes = stats.bytes;
                        break;
                    }
                    default: break;
                    }
                });
                // Checked after all attributes are read, since the kind may come behind the
                // others. Classes of other qdiscs on the same interface are dropped here.
                if (!htb) return;
                c.device = link->name;
                c.handle = tc->tcm_handle;
                c.label = htbLabel(c.device, c.handle);
                // The 64-bit attribute wins when present, as the field in `parms` has only 32
                // bits. A rate64 of 5000000000 bytes/s gives 40000000000 bit/s; with neither
                // attribute the rate is 0.
                c.rateBits = bits(hasRate64 ? rate64 : hasParms ? parms.rate.rate : 0);
                c.ceilBits = bits(hasCeil64 ? ceil64 : hasParms ? parms.ceil.rate : 0);
                out.push_back(std::move(c));
            },
            error, &kernelError);
        // kernelError is still 0 after a socket fault or repeated interruptions, so those are not
        // mistaken for a vanished interface and fail the whole read below.
        if (!ok && (kernelError == ENODEV || kernelError == ENOENT)) {
            out.resize(first);  // gone since the link dump
            continue;
        }
        if (!ok) {
            error = "traffic control: cannot list the classes of " + link->name + ": " + error;
            out.clear();
            return false;
        }
        // The dump's own moment: a stalled netlink read must not make the
        // counters look as if they were read with the rest of the sample.
        const long long readNs = middle(clock, before);
        for (size_t i = first; i < out.size(); ++i) out[i].readNs = readNs;
        std::sort(out.begin() + std::ptrdiff_t(first), out.end(),
                  [](const HtbClass& a, const HtbClass& b) { return a.handle < b.handle; });
    }
    return true;
}

// Looks each interface up in the list of the previous fill and builds the next list from the
// present interfaces alone. An index that disappears is thus forgotten, and its speed is read
// afresh if it returns.
void LinkSpeeds::fill(std::vector<InterfaceCounters>& interfaces) {
    std::vector<Known> next;
    next.reserve(interfaces.size());
    for (InterfaceCounters& c : interfaces) {
        auto it = std::lower_bound(known_.begin(), known_.end(), c.ifindex,
                                   [](const Known& k, unsigned int i) { return k.ifindex < i; });
        // With index 3 stored at 2 carrier changes, a reading of 2 reuses the speed and a reading
        // of 4 reads it again. An unknown index or carrier count cannot prove that nothing
        // changed, so it is read each time.
        const bool same = it != known_.end() && it->ifindex == c.ifindex && c.ifindex != 0 &&
                          c.carrierChanges != CARRIER_UNKNOWN && it->carrierChanges == c.carrierChanges;
        c.linkBits = same ? it->linkBits : readLinkSpeed(sysRoot_, c.name);
        next.push_back({c.ifindex, c.carrierChanges, c.linkBits});
    }
    // The binary search of the next fill needs this order, and the caller's list is not required
    // to have it.
    std::sort(next.begin(), next.end(), [](const Known& a, const Known& b) { return a.ifindex < b.ifindex; });
    known_ = std::move(next);
}

// One-off form with its own collector, whose socket is closed on return. The links serve only to
// name devices and are read without a clock; `clock` stamps the classes.
bool readHtbClasses(std::vector<HtbClass>& out, std::string& error, const Clock* clock) {
    RouteCollector route;
    std::vector<InterfaceCounters> links;
    out.clear();
    if (!route.readLinks(links, error)) {
        error = "traffic control: " + error;
        return false;
    }
    return route.readHtbClasses(links, out, error, clock);
}

}  // namespace statd
