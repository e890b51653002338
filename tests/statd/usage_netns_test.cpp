// Usage against the kernel's own counters, on a veth pair between two
// network namespaces this test makes (names with the process id), with
// real traffic: the service stopped for 320 s while a sender goes on and
// started again from its state directory, and the interface deleted and
// made again with traffic right after. The service runs on a clock the
// test moves (a 5 s sample in some milliseconds of real time, the stop as
// a step of 320 s), the counters are the kernel's.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "statd/collectors.h"
#include "statd/statd.h"
#include "statd/usage.h"
#include "statd_support.h"
#include "support/netns.h"
#include "support/process.h"

using namespace statd;

namespace {

// The kernel's counters of one interface in a namespace, as the service's
// collectors read them (/proc/net/dev of a thread in it, the ifindex).
struct Kernel {
    bool ok = false;
    InterfaceCounters c;
};
Kernel readKernel(const std::string& ns, const std::string& dev) {
    Kernel k;
    inNamespace(ns, [&] {
        std::vector<InterfaceCounters> all;
        if (!readInterfaces("/proc/thread-self", all)) return;
        for (const InterfaceCounters& c : all) {
            if (c.name != dev) continue;
            k.c = c;
            k.c.ifindex = if_nametoindex(dev.c_str());
            k.ok = k.c.ifindex != 0;
        }
    });
    return k;
}

// The service's readings; the first it ever gave is where the kernel's
// count to compare starts.
class NamespaceSource : public ReadingSource {
public:
    NamespaceSource(std::string ns, std::string dev, Kernel* first)
        : ns_(std::move(ns)), dev_(std::move(dev)), first_(first) {}
    void read(const Moment&, const Clock&, Readings& out) override {
        out = Readings();
        const Kernel k = readKernel(ns_, dev_);
        if (k.ok) out.interfaces.push_back(k.c);
        if (k.ok && !first_->ok) *first_ = k;
    }

private:
    std::string ns_, dev_;
    Kernel* first_;
};

class UsageNetns : public ::testing::Test {
protected:
    const std::string id = std::to_string(getpid());
    const std::string nsA = "sgu" + id + "a", nsB = "sgu" + id + "b";
    const std::string devA = "sgw" + id + "a", devB = "sgw" + id + "b";
    const char* addressA = "10.214.0.1";
    TestNamespaces namespaces;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        std::string out;
        for (const std::string& ns : {nsA, nsB}) {
            if (!namespaces.add(ns, out))
                GTEST_SKIP() << "network namespaces are not allowed here: ip netns add: " << out;
            // No IPv6: its router solicitations and listener reports go
            // out on their own timers, bytes of their own between the
            // test's reading of the counters and the service's.
            if (!namespaces.withoutIpv6(ns, out))
                GTEST_SKIP() << "cannot turn IPv6 off in the test's namespace: " << out;
        }
        if (!makeVeth(out)) GTEST_SKIP() << "cannot join the namespaces with a veth pair: " << out;
    }
    void TearDown() override {
        stopSender();
        namespaces.remove();
    }

    bool makeVeth(std::string& out) { return joinWithVeth({nsA, devA, addressA}, {nsB, devB, "10.214.0.2"}, out); }

    // Datagrams of 1000 bytes from B to A, about `perSecond` of them a
    // second, until stopped (A answers with port unreachable: both ways).
    void startSender(int perSecond) {
        stopSender();
        stop_ = false;
        sender_ = std::thread([this, perSecond] {
            inNamespace(nsB, [&] {
                int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(9);
                inet_pton(AF_INET, addressA, &to.sin_addr);
                const std::string payload(1000, 'x');
                while (!stop_) {
                    for (int i = 0; i < perSecond / 100; ++i)
                        (void)sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                close(s);
            });
        });
    }
    void stopSender() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
    }
    // `bytes` at once, as fast as they go.
    void burst(unsigned long long bytes) {
        inNamespace(nsB, [&] {
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(9);
            inet_pton(AF_INET, addressA, &to.sin_addr);
            const std::string payload(1000, 'y');
            for (unsigned long long sent = 0; sent < bytes; sent += payload.size())
                (void)sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            close(s);
        });
    }

    std::atomic<bool> stop_{false};
    std::thread sender_;
};

// The usage of devA in the cycle of `now`: rx and tx.
bool usageOf(Statd& statd, const std::string& dev, unsigned long long& rx, unsigned long long& tx) {
    UsageReport report;
    std::string error;
    if (!decodeUsage(statd.answer(usageQuestion(0, dev)), report, error) || report.interfaces.size() != 1) return false;
    rx = report.interfaces[0].current.rxBytes;
    tx = report.interfaces[0].current.txBytes;
    return true;
}

TEST_F(UsageNetns, AStopOf320sAndARecreatedInterfaceKeepTheKernelsCount) {
    TempDir dir;
    StatdConfig config;
    config.stateDir = dir.path();
    const long long START = 1796083200 + 12 * 3600;  // 2026-12-01 12:00 UTC
    auto clock = std::make_shared<FakeClock>(START);
    std::string error;
    Kernel first;
    auto makeService = [&] {
        StatdConfig c = config;
        c.report = [](const std::string&) {};
        return Statd::create(std::move(c), std::make_unique<NamespaceSource>(nsA, devA, &first), clock, error);
    };
    // Samples every 5 s of the service's clock, a few ms of real time each.
    auto samples = [&](Statd& s, int n) {
        for (int i = 0; i < n; ++i) {
            clock->advance(5);
            s.collectOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    };

    startSender(20000);  // some 20 MB/s of real time
    auto statd = makeService();
    ASSERT_TRUE(statd) << error;
    samples(*statd, 30);
    ASSERT_TRUE(first.ok);

    // Stopped (its snapshot written), 320 s on its clock, the sender going
    // on meanwhile; started again from its state directory.
    statd.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clock->advance(320);
    statd = makeService();
    ASSERT_TRUE(statd) << error;
    samples(*statd, 30);
    stopSender();
    samples(*statd, 2);
    const Kernel beforeDelete = readKernel(nsA, devA);
    ASSERT_TRUE(beforeDelete.ok);
    unsigned long long rx = 0, tx = 0;
    ASSERT_TRUE(usageOf(*statd, devA, rx, tx));
    // The kernel's count from the service's first reading of the interface.
    const unsigned long long kernelRx = beforeDelete.c.inBytes - first.c.inBytes;
    const unsigned long long kernelTx = beforeDelete.c.outBytes - first.c.outBytes;
    ASSERT_GT(kernelRx, 5'000'000u) << "too little traffic to compare";
    EXPECT_NEAR(double(rx), double(kernelRx), 0.005 * double(kernelRx)) << "across the stop";
    EXPECT_NEAR(double(tx), double(kernelTx), 0.005 * double(kernelTx)) << "across the stop";

    // Deleted and made again under its name, and 10 MB through it before
    // the service reads it again.
    std::string out;
    ASSERT_EQ(runProgram({"ip", "-n", nsA, "link", "del", devA}, out), 0) << out;
    ASSERT_TRUE(makeVeth(out)) << out;
    burst(10'000'000);
    startSender(20000);
    samples(*statd, 20);
    stopSender();
    samples(*statd, 2);
    const Kernel last = readKernel(nsA, devA);
    ASSERT_TRUE(last.ok);
    EXPECT_NE(last.c.ifindex, beforeDelete.c.ifindex) << "a new interface";
    ASSERT_TRUE(usageOf(*statd, devA, rx, tx));
    const unsigned long long allRx = kernelRx + last.c.inBytes, allTx = kernelTx + last.c.outBytes;
    ASSERT_GT(last.c.inBytes, 10'000'000u);
    EXPECT_NEAR(double(rx), double(allRx), 0.005 * double(allRx)) << "with the recreated interface";
    EXPECT_NEAR(double(tx), double(allTx), 0.005 * double(allTx)) << "with the recreated interface";
}

}  // namespace
