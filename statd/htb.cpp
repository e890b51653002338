// HTB classes of every interface, read over rtnetlink (see collectors.h).
//
// One route socket per call, in the network namespace of the calling
// thread: one link dump, then one class dump per link (the kernel dumps
// classes of a single interface only). A link that vanishes between the two
// dumps is skipped; any other failure ends the reading with its reason.
#include <netlink/netlink.h>
#include <netlink/route/class.h>
#include <netlink/route/link.h>
#include <netlink/route/qdisc/htb.h>
#include <netlink/route/tc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "statd/collectors.h"

namespace statd {

namespace {

struct SocketFree {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
    void operator()(nl_cache* c) const { nl_cache_free(c); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;

std::string htbLabel(const std::string& device, unsigned int handle) {
    char tail[24];
    snprintf(tail, sizeof tail, ":%x:%x", handle >> 16, handle & 0xFFFF);
    return device + tail;
}

// Bytes per second of the kernel's rate tables, as bits per second. The
// 64-bit form exists since the kernel took rates of 2^32 bytes/s and more.
unsigned long long bitsPerSecond(rtnl_class* cls, bool ceil) {
    uint64_t rate = 0;
    if ((ceil ? rtnl_htb_get_ceil64(cls, &rate) : rtnl_htb_get_rate64(cls, &rate)) < 0)
        rate = ceil ? rtnl_htb_get_ceil(cls) : rtnl_htb_get_rate(cls);
    return rate > ~0ULL / 8 ? ~0ULL : rate * 8;
}

}  // namespace

bool readHtbClasses(std::vector<HtbClass>& out, std::string& error, const Clock* clock) {
    out.clear();
    Socket sock(nl_socket_alloc());
    if (!sock) {
        error = "traffic control: out of memory for a netlink socket";
        return false;
    }
    int rc = nl_connect(sock.get(), NETLINK_ROUTE);
    if (rc < 0) {
        error = std::string("traffic control: cannot open a route netlink socket: ") + nl_geterror(rc);
        return false;
    }
    nl_cache* raw = nullptr;
    rc = rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &raw);
    Cache links(raw);
    if (rc < 0) {
        error = std::string("traffic control: cannot list the interfaces: ") + nl_geterror(rc);
        return false;
    }
    for (nl_object* o = nl_cache_get_first(links.get()); o; o = nl_cache_get_next(o)) {
        rtnl_link* link = reinterpret_cast<rtnl_link*>(o);
        const char* name = rtnl_link_get_name(link);
        if (!name) continue;
        raw = nullptr;
        // The dump's own moment: a stalled netlink read must not make the
        // counters look as if they were read with the rest of the sample.
        const long long before = clock ? clock->steadyNs() : UNSTAMPED;
        rc = rtnl_class_alloc_cache(sock.get(), rtnl_link_get_ifindex(link), &raw);
        const long long readNs = clock ? before + (clock->steadyNs() - before) / 2 : UNSTAMPED;
        Cache classes(raw);
        if (rc == -NLE_NODEV || rc == -NLE_OBJ_NOTFOUND) continue;  // gone since the link dump
        if (rc < 0) {
            error = std::string("traffic control: cannot list the classes of ") + name + ": " + nl_geterror(rc);
            out.clear();
            return false;
        }
        const size_t first = out.size();
        for (nl_object* c = nl_cache_get_first(classes.get()); c; c = nl_cache_get_next(c)) {
            rtnl_class* cls = reinterpret_cast<rtnl_class*>(c);
            rtnl_tc* tc = TC_CAST(cls);
            const char* kind = rtnl_tc_get_kind(tc);
            if (!kind || strcmp(kind, "htb") != 0) continue;
            HtbClass h;
            h.device = name;
            h.handle = rtnl_tc_get_handle(tc);
            h.label = htbLabel(h.device, h.handle);
            h.rateBits = bitsPerSecond(cls, false);
            h.ceilBits = bitsPerSecond(cls, true);
            h.bytes = rtnl_tc_get_stat(tc, RTNL_TC_BYTES);
            h.readNs = readNs;
            out.push_back(std::move(h));
        }
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                  [](const HtbClass& a, const HtbClass& b) { return a.handle < b.handle; });
    }
    return true;
}

}  // namespace statd
