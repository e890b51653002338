// HTB classes read over netlink, in two network namespaces that the test
// makes and joins with a veth pair: an HTB tree of known rates and ceilings on
// one side, UDP datagrams sent through it to the other side's address. Only
// the namespaces' own addresses carry traffic. The namespaces are deleted
// when the test ends, whether it passes or not. Needs root; skips with the
// reason where namespaces or HTB are not available.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "statd/collectors.h"
#include "statd/route.h"
#include "tests/statd/collect_support.h"
#include "tests/support/netns.h"
#include "tests/support/process.h"

using namespace statd;

namespace {

class CollectHtb : public ::testing::Test {
protected:
    // Names unique to this process: ctest runs test cases side by side.
    const std::string id = std::to_string(getpid());
    const std::string nsShaper = "sgc" + id + "s", nsPeer = "sgc" + id + "p";
    const std::string devShaper = "sgv" + id + "s", devPeer = "sgv" + id + "p";
    const char* shaperAddress = "10.213.0.1";
    const char* peerAddress = "10.213.0.2";
    TestNamespaces namespaces;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        std::string out;
        for (const std::string& ns : {nsShaper, nsPeer})
            if (!namespaces.add(ns, out))
                GTEST_SKIP() << "network namespaces are not allowed here: ip netns add: " << out;
        if (!joinWithVeth({nsShaper, devShaper, shaperAddress}, {nsPeer, devPeer, peerAddress}, out))
            GTEST_SKIP() << "cannot join the namespaces with a veth pair: " << out;
        if (runProgram({"tc", "-n", nsShaper, "qdisc", "add", "dev", devShaper, "root", "handle", "1:", "htb",
                        "default", "10"},
                       out) != 0)
            GTEST_SKIP() << "HTB is not available here: " << out;
        // 1:1 (10/20 Mbit) holds 1:10 (2/8 Mbit, the default) and 1:20 (1/3
        // Mbit); 1:2 has a ceiling of 40 Gbit, beyond 2^32 bytes per second.
        const std::vector<std::vector<std::string>> classes = {
            {"parent", "1:", "classid", "1:1", "htb", "rate", "10mbit", "ceil", "20mbit"},
            {"parent", "1:1", "classid", "1:10", "htb", "rate", "2mbit", "ceil", "8mbit"},
            {"parent", "1:1", "classid", "1:20", "htb", "rate", "1mbit", "ceil", "3mbit"},
            {"parent", "1:", "classid", "1:2", "htb", "rate", "1gbit", "ceil", "40gbit"},
        };
        for (const auto& c : classes) {
            std::vector<std::string> command = {"tc", "-n", nsShaper, "class", "add", "dev", devShaper};
            command.insert(command.end(), c.begin(), c.end());
            ASSERT_EQ(runProgram(command, out), 0) << out;
        }
    }

    void TearDown() override { namespaces.remove(); }

    const HtbClass* find(const std::vector<HtbClass>& classes, const std::string& minor) {
        for (const HtbClass& c : classes)
            if (c.label == devShaper + ":1:" + minor) return &c;
        return nullptr;
    }
};

TEST_F(CollectHtb, ClassesWithTheirLimitsAndTraffic) {
    TickingClock ticking;
    std::vector<HtbClass> before, after;
    std::string error, afterError;
    bool ok = false, afterOk = false;
    int sent = 0;
    ASSERT_TRUE(inNamespace(nsShaper,
                            [&] {
                                ok = readHtbClasses(before, error, &ticking);
                                // 100 datagrams of 1000 bytes to the peer, through the default class.
                                int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                                sockaddr_in to{};
                                to.sin_family = AF_INET;
                                to.sin_port = htons(9);
                                inet_pton(AF_INET, peerAddress, &to.sin_addr);
                                std::string payload(1000, 'x');
                                for (int i = 0; i < 100 && s >= 0; ++i)
                                    if (sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                               sizeof to) == static_cast<ssize_t>(payload.size()))
                                        ++sent;
                                if (s >= 0) close(s);
                                // The counters grow as HTB lets the datagrams out (8 Mbit/s: some 0.1 s).
                                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                do {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                    afterOk = readHtbClasses(after, afterError);
                                } while (afterOk && std::chrono::steady_clock::now() < deadline && find(after, "10") &&
                                         find(after, "10")->bytes < 100 * 1000);
                            }))
        << "cannot enter " << nsShaper;
    ASSERT_TRUE(ok) << error;
    ASSERT_TRUE(afterOk) << afterError;
    EXPECT_EQ(sent, 100);

    // All four classes of the shaping side, in handle order, nothing else
    // (the peer's interface and lo have no classes).
    ASSERT_EQ(before.size(), 4u);
    struct Want {
        unsigned int handle;
        const char* minor;
        unsigned long long rate, ceil;
    };
    const Want want[] = {
        {0x10001, "1", 10000000ull, 20000000ull},
        {0x10002, "2", 1000000000ull, 40000000000ull},
        {0x10010, "10", 2000000ull, 8000000ull},
        {0x10020, "20", 1000000ull, 3000000ull},
    };
    for (size_t i = 0; i < 4; ++i) {
        // Stamped with the middle of their interface's class dump: between
        // two readings of the clock, the same for all four.
        EXPECT_EQ(before[i].readNs % 1000, 500) << before[i].readNs;
        EXPECT_EQ(before[i].readNs, before[0].readNs);
        EXPECT_EQ(after[i].readNs, UNSTAMPED) << "no clock, no stamp";
        EXPECT_EQ(before[i].device, devShaper);
        EXPECT_EQ(before[i].handle, want[i].handle);
        EXPECT_EQ(before[i].label, devShaper + ":1:" + want[i].minor);
        EXPECT_EQ(before[i].rateBits, want[i].rate) << before[i].label;
        EXPECT_EQ(before[i].ceilBits, want[i].ceil) << before[i].label;
    }

    const HtbClass *leaf0 = find(before, "10"), *leaf1 = find(after, "10");
    ASSERT_TRUE(leaf0 && leaf1);
    EXPECT_GE(leaf1->bytes, leaf0->bytes + 100 * 1000) << "the datagrams (with their headers) went through 1:10";
    const HtbClass *idle0 = find(before, "20"), *idle1 = find(after, "20");
    ASSERT_TRUE(idle0 && idle1);
    EXPECT_EQ(idle1->bytes, idle0->bytes) << "nothing was classified into 1:20";

    // Each class is a queue of its own without a configuration.
    std::vector<QueueDefinition> queues = queuesFor({}, after);
    ASSERT_EQ(queues.size(), 4u);
    EXPECT_EQ(queues[2].name, devShaper + ":1:10");
}

const InterfaceCounters* findLink(const std::vector<InterfaceCounters>& links, const std::string& name) {
    for (const InterfaceCounters& c : links)
        if (c.name == name) return &c;
    return nullptr;
}

TEST_F(CollectHtb, OneSocketForLinksAndClassesAndANewOneAfterAFault) {
    // The shaping side's interfaces through one collector: the counters
    // /proc/net/dev shows (read before and after, from this thread's own
    // namespace), the HTB classes of the one
    // interface with an HTB qdisc; then the socket is broken under it.
    ASSERT_TRUE(inNamespace(nsShaper,
                            [&] {
                                RouteCollector route;
                                TickingClock ticking;
                                std::vector<InterfaceCounters> procBefore, links, procAfter, later;
                                std::vector<HtbClass> classes;
                                std::string error;
                                ASSERT_TRUE(readInterfaces("/proc/thread-self", procBefore));
                                ASSERT_TRUE(route.readLinks(links, error, &ticking)) << error;
                                ASSERT_TRUE(readInterfaces("/proc/thread-self", procAfter));
                                ASSERT_EQ(links.size(), 2u) << "lo and the veth";
                                EXPECT_EQ(links[0].name, "lo");
                                EXPECT_EQ(links[0].ifindex, 1u);
                                EXPECT_EQ(links[1].name, devShaper);
                                EXPECT_GT(links[1].ifindex, 1u);
                                EXPECT_NE(links[1].carrierChanges, CARRIER_UNKNOWN);
                                for (const InterfaceCounters& c : links) {
                                    SCOPED_TRACE(c.name);
                                    EXPECT_EQ(c.readNs, 1500) << "the middle of the link dump";
                                    const InterfaceCounters *before = findLink(procBefore, c.name),
                                                            *after = findLink(procAfter, c.name);
                                    ASSERT_TRUE(before && after);
                                    EXPECT_LE(before->inBytes, c.inBytes);
                                    EXPECT_LE(c.inBytes, after->inBytes);
                                    EXPECT_LE(before->outBytes, c.outBytes);
                                    EXPECT_LE(c.outBytes, after->outBytes);
                                }

                                ASSERT_TRUE(route.readHtbClasses(links, classes, error, &ticking)) << error;
                                ASSERT_EQ(classes.size(), 4u);
                                EXPECT_EQ(classes[2].label, devShaper + ":1:10");
                                EXPECT_EQ(classes[1].ceilBits, 40000000000ull);
                                for (const HtbClass& c : classes) EXPECT_EQ(c.readNs, 3500) << c.label;
                                // One link dump, one qdisc dump and the class dump of the veth
                                // alone (lo has no HTB qdisc), all on one socket.
                                EXPECT_EQ(route.dumpsSent(), 3u);
                                EXPECT_EQ(route.socketsOpened(), 1u);

                                // 100 datagrams of 1000 bytes out of the veth between two readings.
                                EXPECT_EQ(sendDatagrams(peerAddress, 100), 100);
                                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                do {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                    ASSERT_TRUE(route.readLinks(later, error)) << error;
                                } while (findLink(later, devShaper) &&
                                         findLink(later, devShaper)->outBytes < links[1].outBytes + 100 * 1000 &&
                                         std::chrono::steady_clock::now() < deadline);
                                ASSERT_TRUE(findLink(later, devShaper));
                                EXPECT_GE(findLink(later, devShaper)->outBytes, links[1].outBytes + 100 * 1000);
                                EXPECT_EQ(route.socketsOpened(), 1u);

                                // Another socket under the collector's descriptor (a datagram socket
                                // without an address, whose sends fail): the read goes through a
                                // new route socket at once.
                                int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                                ASSERT_GE(udp, 0);
                                ASSERT_GE(dup2(udp, route.descriptor()), 0);
                                close(udp);
                                later.clear();
                                ASSERT_TRUE(route.readLinks(later, error)) << error;
                                EXPECT_EQ(route.socketsOpened(), 2u);
                                ASSERT_EQ(later.size(), 2u);
                                EXPECT_EQ(later[1].name, devShaper);
                                ASSERT_TRUE(route.readHtbClasses(later, classes, error)) << error;
                                EXPECT_EQ(classes.size(), 4u);
                                EXPECT_EQ(route.socketsOpened(), 2u);
                            }))
        << "cannot enter " << nsShaper;
}

TEST_F(CollectHtb, OtherNamespacesStayApart) {
    // The peer side and this process's own namespace do not see the classes.
    std::vector<HtbClass> peer, here;
    std::string error;
    bool ok = false;
    ASSERT_TRUE(inNamespace(nsPeer, [&] { ok = readHtbClasses(peer, error); }));
    ASSERT_TRUE(ok) << error;
    EXPECT_TRUE(peer.empty());
    ASSERT_TRUE(readHtbClasses(here, error)) << error;
    for (const HtbClass& c : here) EXPECT_NE(c.device, devShaper);
}

}  // namespace
