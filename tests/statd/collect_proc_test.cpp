// CPU, memory, disk and interface collectors on files captured from a real
// machine (tests/data/proc/captured-*, tests/data/sys/class/net), edited
// copies of them for wraps, resets, interfaces that come and go, link
// speeds and garbled lines, and a tmpfs of known size for the disk. What
// the history makes of wraps and resets: statd_counters_test.cpp.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include "statd/collectors.h"
#include "statd/readings.h"
#include "statd/route.h"
#include "tests/statd/collect_support.h"

using namespace statd;

namespace {

// ---- CPU ----

TEST(CollectCpu, LoadBetweenTwoCapturedFiles) {
    // captured-2 was taken 2 s after captured-1 with two of the 15 CPUs kept
    // busy: user +410, system +8, idle +2595, softirq +9, steal +2 ticks.
    TempRoot root;
    CpuCollector cpu(root.path());
    unsigned int percent = 999;
    root.copy("proc/captured-1/stat", "stat");
    EXPECT_FALSE(cpu.sample(percent)) << "the first call only primes";
    root.copy("proc/captured-2/stat", "stat");
    ASSERT_TRUE(cpu.sample(percent));
    EXPECT_EQ(percent, 14u);  // 429 busy of 3024 ticks

    EXPECT_FALSE(cpu.sample(percent)) << "no tick since the last call";
    root.copy("proc/captured-1/stat", "stat");
    EXPECT_FALSE(cpu.sample(percent)) << "counters went back: primes again";
    root.copy("proc/captured-2/stat", "stat");
    ASSERT_TRUE(cpu.sample(percent));
    EXPECT_EQ(percent, 14u);
}

TEST(CollectCpu, MissingFileGivesNoSample) {
    CpuCollector cpu("/nonexistent/proc");
    unsigned int percent = 0;
    EXPECT_FALSE(cpu.sample(percent));
    EXPECT_FALSE(cpu.sample(percent));
}

TEST(CollectCpu, CounterLines) {
    // Each case primes with `before`, then samples `after`.
    struct Case {
        const char* what;
        const char* before;
        const char* after;
        bool ok;
        unsigned int percent;
    };
    const Case cases[] = {
        {"a kernel with four fields", "cpu  10 0 10 80\n", "cpu  20 0 20 160\n", true, 20},
        {"iowait stepping back is a fully busy interval", "cpu  100 0 0 100 50 0 0 0 0 0\n",
         "cpu  200 0 0 100 40 0 0 0 0 0\n", true, 100},
        {"guest ticks are part of user already", "cpu  100 0 0 100 0 0 0 0 0 0\n", "cpu  150 0 0 150 0 0 0 0 50 0\n",
         true, 50},
        {"idle machine", "cpu  1 0 1 100 0\n", "cpu  1 0 1 300 0\n", true, 0},
        {"per-CPU lines only", "cpu  1 0 1 100 0\n", "cpu0 2 0 2 200 0\n", false, 0},
        {"too few fields", "cpu  1 0 1 100 0\n", "cpu  2 0 2\n", false, 0},
        {"not a number", "cpu  1 0 1 100 0\n", "cpu  x 0 2 200\n", false, 0},
        {"counter beyond 64 bits", "cpu  1 0 1 100 0\n", "cpu  18446744073709551616 0 2 200\n", false, 0},
        {"sum beyond 64 bits", "cpu  1 0 1 100 0\n", "cpu  18446744073709551615 0 2 200\n", false, 0},
        {"empty file", "cpu  1 0 1 100 0\n", "", false, 0},
        {"the aggregate line further down", "cpu  1 0 1 100 0\n", "intr 5 6\ncpu  51 0 1 150 0\n", true, 50},
    };
    for (const Case& c : cases) {
        TempRoot root;
        CpuCollector cpu(root.path());
        unsigned int percent = 12345;
        root.put("stat", c.before);
        EXPECT_FALSE(cpu.sample(percent)) << c.what;
        root.put("stat", c.after);
        EXPECT_EQ(cpu.sample(percent), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(percent, c.percent) << c.what;
        }
    }
}

// ---- memory ----

TEST(CollectMemory, CapturedFile) {
    MemoryReading m;
    ASSERT_TRUE(readMemory(testdata("proc/captured-1"), m));
    EXPECT_EQ(m.totalKiB, 24680656u);
    EXPECT_EQ(m.usedKiB, 24680656u - 24289204u);
}

TEST(CollectMemory, KernelWithoutMemAvailable) {
    // The captured file without its MemAvailable line: free + buffers + cached.
    MemoryReading m;
    ASSERT_TRUE(readMemory(testdata("proc/meminfo-old-kernel"), m));
    EXPECT_EQ(m.totalKiB, 24680656u);
    EXPECT_EQ(m.usedKiB, 24680656u - (23927040u + 6068u + 548380u));
}

TEST(CollectMemory, OddFiles) {
    struct Case {
        const char* what;
        const char* text;
        bool ok;
        unsigned long long used, total;
    };
    const Case cases[] = {
        {"available above total", "MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", true, 0, 1000},
        {"no total", "MemFree: 1000 kB\nMemAvailable: 900 kB\n", false, 0, 0},
        {"neither available nor free", "MemTotal: 1000 kB\n", false, 0, 0},
        {"total not a number", "MemTotal: lots kB\nMemAvailable: 900 kB\n", false, 0, 0},
        {"total beyond 64 bits", "MemTotal: 18446744073709551616 kB\nMemAvailable: 1 kB\n", false, 0, 0},
        {"largest total", "MemTotal: 18446744073709551615 kB\nMemAvailable: 5 kB\n", true, 18446744073709551610ull,
         18446744073709551615ull},
        {"first of repeated keys, garbage between",
         "garbage\n\nMemTotal: 1000 kB\n:::\nMemAvailable: 400 kB\nMemTotal: 5 kB\nMemAvailable: 1 kB", true, 600,
         1000},
        {"a key that only starts alike", "MemTotalX: 5 kB\nMemTotal: 100 kB\nMemAvailable: 30 kB\n", true, 70, 100},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.put("meminfo", c.text);
        MemoryReading m;
        EXPECT_EQ(readMemory(root.path(), m), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(m.usedKiB, c.used) << c.what;
            EXPECT_EQ(m.totalKiB, c.total) << c.what;
        }
    }
    MemoryReading m;
    EXPECT_FALSE(readMemory("/nonexistent/proc", m));
}

// ---- disk ----

// Mounts an 8 MiB tmpfs in a private mount namespace of a child process,
// writes 1 MiB to it and reports readDisk before and after through a pipe.
TEST(CollectDisk, TmpfsOfKnownSize) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        char dir[] = "/tmp/sgdisk.XXXXXX";
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !mkdtemp(dir))
            _exit(2);
        if (mount("sgdisk", dir, "tmpfs", 0, "size=8m") != 0) {
            rmdir(dir);
            _exit(2);
        }
        DiskReading before, after;
        bool ok1 = readDisk(dir, before);
        std::string file = std::string(dir) + "/fill";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
        static char block[1024 * 1024];
        bool wrote = fd >= 0 && write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
        if (fd >= 0) close(fd);
        bool ok2 = readDisk(dir, after);
        unsigned long long out[5] = {ok1 && ok2 && wrote, before.usedKiB, before.totalKiB, after.usedKiB,
                                     after.totalKiB};
        ssize_t n = write(fds[1], out, sizeof out);
        umount(dir);
        rmdir(dir);
        _exit(n == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    unsigned long long got[5] = {};
    ssize_t n = read(fds[0], got, sizeof got);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot make a mount namespace with a tmpfs here (needs root and unshare)";
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
    ASSERT_EQ(got[0], 1u) << "readDisk or the write failed in the child";
    EXPECT_EQ(got[1], 0u);
    EXPECT_EQ(got[2], 8192u);
    EXPECT_EQ(got[3], 1024u);
    EXPECT_EQ(got[4], 8192u);
}

TEST(CollectDisk, RootAndMissingMount) {
    DiskReading d;
    ASSERT_TRUE(readDisk("/", d));
    EXPECT_GT(d.totalKiB, 0u);
    EXPECT_LE(d.usedKiB, d.totalKiB);
    EXPECT_FALSE(readDisk("/nonexistent/mount", d));
}

// ---- interfaces ----

struct Counters {
    std::string name;
    unsigned long long in, out;
};

void expectInterfaces(const std::string& root, const std::vector<Counters>& expected) {
    std::vector<InterfaceCounters> got;
    ASSERT_TRUE(readInterfaces(root, got)) << root;
    ASSERT_EQ(got.size(), expected.size()) << root;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name) << root << " #" << i;
        EXPECT_EQ(got[i].inBytes, expected[i].in) << root << " " << expected[i].name;
        EXPECT_EQ(got[i].outBytes, expected[i].out) << root << " " << expected[i].name;
    }
}

TEST(CollectInterfaces, CapturedFiles) {
    expectInterfaces(testdata("proc/captured-1"),
                     {{"lo", 3267, 3267}, {"ifb0", 0, 0}, {"ifb1", 0, 0}, {"eth0", 148931376, 178344}});
    // 200 datagrams on loopback between the two captures.
    expectInterfaces(testdata("proc/captured-2"),
                     {{"lo", 324067, 324067}, {"ifb0", 0, 0}, {"ifb1", 0, 0}, {"eth0", 148931376, 178344}});
}

TEST(CollectInterfaces, WrapsResetsAndInterfacesComingAndGoing) {
    // 1: as captured. 2: ifb1 gone, veth7 new, eth0 received close to 2^32 (a
    // driver with 32-bit counters), lo sent close to 2^64. 3: eth0 and lo
    // wrapped, ifb0 reset (re-created), veth7 gone, ifb1 back.
    expectInterfaces(testdata("proc/net-seq-1"),
                     {{"lo", 324067, 324067}, {"ifb0", 0, 0}, {"ifb1", 0, 0}, {"eth0", 148931376, 178344}});
    expectInterfaces(testdata("proc/net-seq-2"), {{"lo", 324067, 18446744073709551000ull},
                                                  {"ifb0", 5000, 5000},
                                                  {"eth0", 4294966000ull, 201344},
                                                  {"veth7", 1500, 700}});
    expectInterfaces(testdata("proc/net-seq-3"),
                     {{"lo", 328067, 616}, {"ifb0", 0, 0}, {"ifb1", 0, 0}, {"eth0", 2704, 203344}});
}

TEST(CollectInterfaces, GarbledLinesAreSkipped) {
    // Kept: the first lo; a 15-byte name with its counter right after the
    // colon and 2^64 - 1; a name with markup and a Latin-1 byte, kept raw;
    // br0 on a last line without a newline. Skipped: a short line, a
    // non-number, a counter beyond 64 bits, a 16-byte name, an empty name,
    // the repeated lo, a line without colon, a negative counter.
    expectInterfaces(testdata("proc/net-malformed"),
                     {{"lo", 324067, 324067},
                      {"wg-average-name", 18446744073709551615ull, 9000000000000000000ull},
                      {"w<&\"\xe9", 77, 88},
                      {"br0", 100, 200}});
}

TEST(CollectInterfaces, LinkSpeedsAndIndexesFromSys) {
    // sys: as this machine has them (a virtio eth0 whose speed is -1; ifb
    // and lo, whose speed files cannot be read, have none). sys-links: eth0
    // and eth1 with a device behind them at 1000 and 100 Mbit/s, a tun0
    // that says 10 but has no device, a wlan0 that says -1.
    struct Case {
        const char* root;
        const char* name;
        unsigned long long linkBits;
        unsigned int ifindex;
    } const CASES[] = {
        {"sys", "eth0", 0, 4},
        {"sys", "ifb0", 0, 2},
        {"sys", "lo", 0, 1},
        {"sys", "veth7", 0, 0},
        {"sys-links", "eth0", 1000000000, 4},
        {"sys-links", "eth1", 100000000, 9},
        {"sys-links", "tun0", 0, 12},
        {"sys-links", "wlan0", 0, 13},
        {"sys-links", "../net/eth0", 0, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.root) + " " + c.name);
        std::vector<InterfaceCounters> one = {{c.name, 0, 0}};
        one[0].linkBits = 77;
        readLinks(testdata(c.root), one);
        EXPECT_EQ(one[0].linkBits, c.linkBits);
        EXPECT_EQ(one[0].ifindex, c.ifindex);
    }
}

TEST(CollectInterfaces, LinkSpeedsAreReadAgainWhenTheCarrierChanged) {
    // Interfaces read over netlink: the speed is read from /sys for an index
    // not seen before, after a change of carrier, or without a carrier count.
    TempRoot sys;
    sys.put("class/net/eth0/device", "");
    sys.put("class/net/veth1/speed", "10000");  // virtual: no device, no speed
    LinkSpeeds speeds(sys.path());
    struct Step {
        const char* what;
        const char* speed;  // written to eth0's speed first
        unsigned int ifindex, carrierChanges;
        unsigned long long linkBits;
    } const STEPS[] = {
        {"first seen", "1000", 4, 2, 1000000000},
        {"same carrier: kept", "100", 4, 2, 1000000000},
        {"the carrier changed", "100", 4, 4, 100000000},
        {"link down", "-1", 4, 5, 0},
        {"made again under a new index", "10", 7, 5, 10000000},
        {"no carrier count: read each time", "1000", 7, CARRIER_UNKNOWN, 1000000000},
        {"again", "100", 7, CARRIER_UNKNOWN, 100000000},
    };
    for (const Step& s : STEPS) {
        SCOPED_TRACE(s.what);
        sys.put("class/net/eth0/speed", s.speed);
        std::vector<InterfaceCounters> links(2);
        links[0].name = "eth0";
        links[0].ifindex = s.ifindex;
        links[0].carrierChanges = s.carrierChanges;
        links[1].name = "veth1";
        links[1].ifindex = 9;
        links[1].carrierChanges = 1;
        speeds.fill(links);
        EXPECT_EQ(links[0].linkBits, s.linkBits);
        EXPECT_EQ(links[1].linkBits, 0u);
    }
}

TEST(CollectInterfaces, CountersCarryTheMomentOfTheirRead) {
    // This machine's readings stamp the counters with the middle of the
    // read of net/dev on the service's steady clock.
    std::unique_ptr<ReadingSource> source = makeSystemReadings(testdata("proc/captured-1"), testdata("sys"), "/", {});
    TickingClock clock;
    Readings r;
    source->read(Moment{}, clock, r);
    ASSERT_EQ(r.interfaces.size(), 4u);
    for (const InterfaceCounters& c : r.interfaces) EXPECT_EQ(c.readNs, 1500) << c.name;
}

TEST(CollectInterfaces, EmptyAndMissingFiles) {
    TempRoot root;
    root.put("net/dev", "");
    std::vector<InterfaceCounters> got{{"stale", 1, 1}};
    EXPECT_TRUE(readInterfaces(root.path(), got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(readInterfaces("/nonexistent/proc", got));
}

}  // namespace
