// The snapshot: round trip, repair on restore, corrupt files kept aside,
// and writes killed at random moments.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <cstring>

#include <gtest/gtest.h>

#include "service/requests.h"
#include "service/sources.h"
#include "service/two_slot.h"
#include "statd/demo.h"
#include "statd/snapshot.h"
#include "statd_support.h"
#include "tests/support/harness.h"

using namespace statd;

namespace {

constexpr int T0 = 19792 * 86400;

// Whole files, as tests/support/harness.h reads and writes them.
std::string readAll(const std::string& path) { return readFile(path); }
void writeAll(const std::string& path, const std::string& data) { writeFile(path, data); }
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// What `f` returns, worked out in a child process, so that a call that never
// returns cannot hold up the test: nothing when it has not returned within
// `limit` (the child is then killed).
std::optional<std::string> inChild(std::chrono::milliseconds limit, const std::function<std::string()>& f) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string result = f();
        ssize_t ignored = ::write(fds[1], result.data(), result.size());
        (void)ignored;
        _exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    bool finished = false;
    while (!finished && child > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            finished = true;
        else
            out.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (child > 0) {
        if (!finished) kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (!finished) return std::nullopt;
    return out;
}

StatdConfig inDir(const std::string& dir) {
    StatdConfig c;
    c.stateDir = dir;
    return c;
}

// Samples the typical router from `from` to `to`, traffic at 1000 and 500
// bytes/s since T0.
void sample(TestService& s, int from, int to) {
    for (int t = from; t <= to; t += 5) {
        s.readings->set([t](Readings& r) {
            typicalReadings(r);
            for (auto& i : r.interfaces) {
                i.inBytes = 1000ull * unsigned(t - T0);
                i.outBytes = 500ull * unsigned(t - T0);
            }
        });
        s.clock->set(t);
        s.statd->collectOnce();
    }
}

const std::string ETHER1 = "ether1";

// Every Data reply the service gives, minus the end time.
std::vector<std::vector<unsigned int>> allSamples(TestService& s) {
    std::vector<std::vector<unsigned int>> out;
    for (unsigned int p = 1; p <= 4; ++p) {
        out.push_back(s.ask(dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, p, &ETHER1))[fld::SAMPLES]);
        out.push_back(s.ask(dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, p))[fld::SAMPLES]);
        out.push_back(s.ask(dataRequest(CMD_RAM_DATA, HANDLER_CPUMEM, 0, p))[fld::SAMPLES]);
        out.push_back(s.ask(dataRequest(CMD_VOLT_DATA, HANDLER_VOLT, 0, p))[fld::SAMPLES]);
        out.push_back(s.ask(dataRequest(CMD_TEMP_DATA, HANDLER_TEMP, 0, p))[fld::SAMPLES]);
    }
    return out;
}

unsigned int ifaceCount(TestService& s) {
    return s.ask(statsRequest(CMD_IFACE_INFO, HANDLER_IFACE_LIST, 0)).get(fld::INFO_COUNT, 99);
}

TEST(Snapshot, RoundTripKeepsEveryRingAndTrafficGoesOnWithoutAGap) {
    TempDir dir;
    std::vector<std::vector<unsigned int>> before;
    {
        TestService a(T0, inDir(dir.path()));
        ASSERT_TRUE(a.statd) << a.reportsError;
        sample(a, T0, T0 + 7200);
        before = allSamples(a);
    }  // the destructor writes the final snapshot
    ASSERT_TRUE(exists(dir.path() + "/statd.snapshot"));

    TestService b(T0 + 7260, inDir(dir.path()));
    ASSERT_TRUE(b.statd) << b.reportsError;
    EXPECT_TRUE(b.reports.empty());
    EXPECT_EQ(allSamples(b), before);
    EXPECT_EQ(ifaceCount(b), 2u);

    // The next boundary is an entry at the usual rate: the counters fed last
    // came back with the rings.
    sample(b, T0 + 7265, T0 + 7505);
    std::vector<unsigned int> daily = b.ask(dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, 1, &ETHER1))[fld::SAMPLES];
    ASSERT_GE(daily.size(), 3u);
    EXPECT_EQ(std::vector<unsigned int>(daily.end() - 3, daily.end()),
              (std::vector<unsigned int>{T0 + 7500, 8000, 4000}));
}

TEST(Snapshot, ARestartAcrossABoundaryLeavesNoGap) {
    // Stopped 10 s before a boundary and started 60 s after it: the entry
    // of that boundary is interpolated between the reads around it.
    TempDir dir;
    {
        TestService a(T0, inDir(dir.path()));
        sample(a, T0, T0 + 7190);
    }
    TestService b(T0 + 7260, inDir(dir.path()));
    ASSERT_TRUE(b.statd) << b.reportsError;
    sample(b, T0 + 7260, T0 + 7505);
    std::vector<unsigned int> daily = b.ask(dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, 1, &ETHER1))[fld::SAMPLES];
    ASSERT_GE(daily.size(), 6u);
    EXPECT_EQ(std::vector<unsigned int>(daily.end() - 6, daily.end()),
              (std::vector<unsigned int>{T0 + 7200, 8000, 4000, T0 + 7500, 8000, 4000}));
}

TEST(Snapshot, RestoreDropsSamplesFromTheFutureAndOlderThanTheYearlyWindow) {
    TempDir dir;
    {
        TestService a(T0, inDir(dir.path()));
        sample(a, T0, T0 + 3600);
    }
    {
        // The clock went back to T0 + 1800: later entries would be in the
        // future.
        TestService b(T0 + 1800, inDir(dir.path()));
        std::vector<unsigned int> cpu = b.ask(dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, 1))[fld::SAMPLES];
        ASSERT_FALSE(cpu.empty());
        EXPECT_EQ(cpu[cpu.size() - 2], unsigned(T0 + 1800));
        EXPECT_EQ(cpu.size(), 12u);
    }
    TestService c(T0 + 400 * 86400, inDir(dir.path()));
    EXPECT_EQ(c.ask(dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, 4)).get(fld::SAMPLE_COUNT, 9), 0u);
    EXPECT_EQ(ifaceCount(c), 0u) << "an interface with nothing left is gone";
}

std::string goodSnapshot(unsigned int flags = 0) {
    History h;
    Readings r;
    typicalReadings(r);
    for (int t = T0; t <= T0 + 900; t += 5) h.record(t, r);
    return frameSnapshot(encodedHistory(h, T0 + 900), flags);
}

std::string payloadOf(const std::function<void(ByteWriter&)>& write) {
    ByteWriter w;
    write(w);
    w.u32(0);  // no interface has usage
    // Slots of version 4: whole words.
    std::string file = frameSnapshot(w.bytes().view(), 0);
    file[8] = 4;
    return file;
}

TEST(Snapshot, ACorruptFileIsKeptAsideReportedAndTheHistoryStartsEmpty) {
    const std::string good = goodSnapshot();
    std::string flipped = good;
    flipped[SNAPSHOT_HEADER_BYTES + 40] ^= 0x10;
    std::string nextVersion = good;
    nextVersion[8] = char(SNAPSHOT_VERSION + 1);
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case CASES[] = {
        {"flipped byte", flipped, "checksum"},
        {"truncated", good.substr(0, good.size() - 10), "truncated"},
        {"not a snapshot", "hello, world", "not a statd snapshot"},
        {"empty file", "", "not a statd snapshot"},
        {"a later version", nextVersion, "version 6"},
        {"demo history", goodSnapshot(SNAPSHOT_DEMO), "demo router"},
        {"trailing bytes", frameSnapshot(good.substr(SNAPSHOT_HEADER_BYTES) + "x", 0), "trailing"},
        {"too many series", payloadOf([](ByteWriter& w) {
             w.u32(T0);
             w.u32(0xFFFFFFFFu);
         }),
         "series"},
        {"ring beyond its window", payloadOf([](ByteWriter& w) {
             w.u32(T0);
             w.u32(1);
             w.u8(3);
             w.str("");
             w.u32(100000);
         }),
         "claims 100000 slots"},
        {"slots the file does not hold", payloadOf([](ByteWriter& w) {
             w.u32(T0);
             w.u32(1);
             w.u8(3);
             w.str("");
             w.u32(300);
         }),
         "claims 300 slots"},
        {"unknown source kind", payloadOf([](ByteWriter& w) {
             w.u32(T0);
             w.u32(1);
             w.u8(9);
             w.str("");
         }),
         "source kind"},
        {"a named resource", payloadOf([](ByteWriter& w) {
             w.u32(T0);
             w.u32(1);
             w.u8(3);
             w.str("cpu");
         }),
         "resource series"},
        {"flagged gauge value", payloadOf([](ByteWriter& w) {
             w.u32(T0);
             w.u32(1);
             w.u8(3);
             w.str("");
             w.u32(1);
             w.u32(T0);
             w.u32(0x80000001u);
         }),
         "flagged"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/statd.snapshot";
        writeAll(path, c.bytes);
        TestService s(T0 + 1000, inDir(dir.path()));
        ASSERT_TRUE(s.statd) << s.reportsError;
        ASSERT_EQ(s.reports.size(), 1u);
        const std::string& report = s.reports[0];
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
        const size_t at = report.find("kept as ");
        ASSERT_NE(at, std::string::npos) << report;
        const std::string aside = report.substr(at + 8, report.find(' ', at + 8) - at - 8);
        EXPECT_EQ(aside.rfind(path + ".corrupt-", 0), 0u) << aside;
        EXPECT_EQ(readAll(aside), c.bytes);
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(ifaceCount(s), 0u);
        // The new history's snapshot never touches the one kept aside.
        std::string error;
        ASSERT_TRUE(s.statd->saveSnapshot(error)) << error;
        EXPECT_EQ(readAll(aside), c.bytes);
    }
}

// Found by fuzzing the loader: a traffic ring whose first half was followed
// by another first half restored as one entry, and the Data reply then held
// more records than its sample count said.
TEST(Snapshot, ATwoSlotEntryWithoutItsSecondHalfIsRefused) {
    // One interface whose daily ring holds `slots` (time, in, out); its other
    // rings are empty.
    auto interfaceWith = [](std::vector<std::array<unsigned int, 3>> slots) {
        return payloadOf([slots](ByteWriter& w) {
            w.u32(T0);
            w.u32(1);
            w.u8(2);  // an interface
            w.str("ether1");
            // No counters: per direction its newest reading and four ring points.
            for (int d = 0; d < 2; ++d) {
                w.u8(0);
                w.u64(0);
                w.u64(0);
                w.u64(0);
                for (int p = 1; p <= 4; ++p) {
                    w.u8(0);
                    w.u64(0);
                    w.u64(0);
                }
            }
            w.u32(uint32_t(slots.size()));
            for (const auto& s : slots)
                for (unsigned int word : s) w.u32(word);
            for (int p = 2; p <= 4; ++p) w.u32(0);
        });
    };
    const unsigned int t = T0 + 600, u = T0 + 900, FIRST = 0x80000001u;
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"a whole two-slot entry", interfaceWith({{t, FIRST, 0}, {t, 5, 0}, {u, 7, 8}}), true},
        {"a first half after a first half", interfaceWith({{t, FIRST, 0}, {t, FIRST, 0}, {u, 7, 8}}), false},
        {"a second half at another time", interfaceWith({{t, FIRST, 0}, {u, 5, 0}}), false},
        {"a first half as the ring's last slot", interfaceWith({{t, 7, 8}, {u, 0, FIRST}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeAll(dir.path() + "/statd.snapshot", c.bytes);
        TestService s(T0 + 1000, inDir(dir.path()));
        ASSERT_TRUE(s.statd) << s.reportsError;
        EXPECT_EQ(s.reports.empty(), c.loads) << (s.reports.empty() ? "" : s.reports[0]);
        const std::string name = "ether1";
        vorn::message data = s.ask(dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, 1, &name));
        if (c.loads) {
            EXPECT_EQ(data.get(fld::SAMPLE_COUNT, 0u), 2u);
            EXPECT_EQ(data[fld::SAMPLES].size(), 9u);
        } else {
            EXPECT_EQ(data.get(fld::SAMPLE_COUNT, 0u), STATUS_INVALID_ID) << "the refused history was kept";
        }
    }
}

TEST(Snapshot, ASecondCorruptFileGetsItsOwnName) {
    TempDir dir;
    const std::string path = dir.path() + "/statd.snapshot";
    std::vector<std::string> asides;
    for (const char* bytes : {"first", "second"}) {
        writeAll(path, bytes);
        TestService s(T0, inDir(dir.path()));
        // The second start also keeps aside the journal the first one left.
        ASSERT_GE(s.reports.size(), 1u);
        EXPECT_EQ(s.reports[0].rfind("the snapshot ", 0), 0u) << s.reports[0];
    }
    size_t kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("statd.snapshot.corrupt-", 0) == 0) ++kept;
    EXPECT_EQ(kept, 2u);
}

// Regression: the service that did not start wrote its final (empty)
// snapshot over the file it could neither use nor move aside.
TEST(Snapshot, ACorruptFileThatCannotBeMovedAsideStopsTheStartAndStaysAsItWas) {
    TempDir dir;
    const std::string path = dir.path() + "/statd.snapshot";
    const std::string bad = goodSnapshot(SNAPSHOT_DEMO);  // a demo history in a real state directory
    writeAll(path, bad);
    // Every name setAside may take, for this second and the next few.
    const time_t now = time(nullptr);
    for (time_t t = now; t <= now + 5; ++t) {
        struct tm tm;
        gmtime_r(&t, &tm);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        const std::string base = path + ".corrupt-" + stamp;
        for (int n = 0; n < 1000; ++n) writeAll(n == 0 ? base : base + "-" + std::to_string(n), "");
    }
    {
        TestService s(T0 + 1000, inDir(dir.path()));
        ASSERT_FALSE(s.statd);
        EXPECT_NE(s.reportsError.find("cannot be moved aside"), std::string::npos) << s.reportsError;
    }
    EXPECT_TRUE(readAll(path) == bad);
}

TEST(Snapshot, OneServicePerStateDirectory) {
    TempDir dir;
    TestService a(T0, inDir(dir.path()));
    ASSERT_TRUE(a.statd);
    TestService b(T0, inDir(dir.path()));
    EXPECT_FALSE(b.statd);
    EXPECT_NE(b.reportsError.find("another statistics service"), std::string::npos) << b.reportsError;
}

TEST(Snapshot, AnUnfinishedWriteIsDiscardedAndTheSnapshotBesideItLoads) {
    TempDir dir;
    writeAll(dir.path() + "/statd.snapshot", goodSnapshot());
    writeAll(dir.path() + "/statd.snapshot.tmp", "half a wri");
    TestService s(T0 + 1000, inDir(dir.path()));
    ASSERT_TRUE(s.statd);
    EXPECT_TRUE(s.reports.empty());
    EXPECT_EQ(ifaceCount(s), 2u);
    EXPECT_FALSE(exists(dir.path() + "/statd.snapshot.tmp"));
}

TEST(Snapshot, AStateDirectoryThatCannotBeMadeIsAnError) {
    TempDir dir;
    writeAll(dir.path() + "/file", "x");
    TestService s(T0, inDir(dir.path() + "/file/state"));
    EXPECT_FALSE(s.statd);
    EXPECT_NE(s.reportsError.find("/file"), std::string::npos) << s.reportsError;
}

std::string le32(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; }

// The file the service writes from its one buffer is, byte for byte, the
// header as laid out in statd/snapshot.h, built here by hand, followed by
// the payload of the history it held.
TEST(Snapshot, TheFileIsTheHeaderThenThePayloadByteForByte) {
    ASSERT_EQ(crc32("123456789", 9), 0xCBF43926u) << "the CRC-32 check value";
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "this machine");
        TempDir dir;
        StatdConfig config = inDir(dir.path());
        config.demo = demo;
        TestService s(T0, config);
        ASSERT_TRUE(s.statd) << s.reportsError;
        sample(s, T0, T0 + 3 * 86400);
        std::string payload, error;
        s.statd->withHistory([&](History& h) { payload = encodedHistory(h, T0 + 3 * 86400); });
        ASSERT_GT(payload.size(), 8u * 4096) << "a payload of many pages";
        ASSERT_TRUE(s.statd->saveSnapshot(error)) << error;
        // The first snapshot of a new state directory is of generation 1.
        const std::string expected = std::string("SGSTATD\n") + le32(SNAPSHOT_VERSION) + le32(demo ? 1 : 0) +
                                     le32(uint32_t(payload.size())) + le32(crc32(payload.data(), payload.size())) +
                                     le32(1) + le32(0) + payload;
        const std::string file = readAll(dir.path() + "/statd.snapshot");
        EXPECT_TRUE(file == expected) << file.size() << " bytes written, " << expected.size() << " expected";
        EXPECT_TRUE(frameSnapshot(payload, demo ? SNAPSHOT_DEMO : 0, 1) == expected);
        EXPECT_FALSE(exists(dir.path() + "/statd.snapshot.tmp"));
    }
}

TEST(Snapshot, SlotsOfVersionFiveAreVarintsOfTheStepAndTheWords) {
    // Slot times on and off the ring's interval, words of every length,
    // the largest word: the same history back from versions 4 and 5, the
    // latter in far fewer bytes.
    History h;
    const unsigned int words[] = {0, 127, 128, 16383, 16384, 0x7FFFFFFFu, 5};
    const unsigned int times[] = {T0 + 300, T0 + 600, T0 + 607, T0 + 900, T0 + 86400, T0 + 86401, T0 + 90000};
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(h.cpu().storeEntry(1, times[i], &words[i])) << i;
        ASSERT_TRUE(h.ram().storeEntry(4, times[i] - 86400, &words[6 - i])) << i;
    }
    const long long now = T0 + 90000;
    const std::string v5 = encodedHistory(h, int(now)), v4 = encodedHistory(h, int(now), 4);
    EXPECT_LT(v5.size() + 40, v4.size());
    auto entries = [](History& from, unsigned int kind, unsigned int period) {
        std::vector<unsigned int> data;
        from.series(kind, "")->ring(period).getData(data, RING_DATA_SHIFT, period);
        return data;
    };
    for (unsigned int version : {4u, 5u}) {
        SCOPED_TRACE(version);
        History back;
        std::string error;
        ASSERT_TRUE(back.decode(version == 5 ? v5 : v4, version, momentAt(now), error)) << error;
        EXPECT_EQ(entries(back, SOURCE_CPU, 1), entries(h, SOURCE_CPU, 1));
        EXPECT_EQ(entries(back, SOURCE_RAM, 4), entries(h, SOURCE_RAM, 4));
        EXPECT_EQ(entries(back, SOURCE_CPU, 1).size(), 14u) << "all seven, time and word";
    }
    // A word beyond 32 bits, and a slot time past 2106, are refused.
    for (const char* bad : {"\x80\x80\x80\x80\x10", "\xff\xff\xff\xff\xff\x7f"}) {
        ByteWriter w;
        w.u32(uint32_t(now));
        w.u32(1);
        w.u8(SOURCE_CPU);
        w.str("");
        w.u32(1);
        if (std::string(bad).size() == 5) w.varint(uint64_t(T0) / 300 * 4);  // the time, then the word
        w.bytes().append(bad, strlen(bad));
        if (std::string(bad).size() == 6) w.varint(1);
        for (int p = 2; p <= 4; ++p) w.u32(0);
        w.u32(0);
        History back;
        std::string error;
        EXPECT_FALSE(back.decode(w.bytes().view(), 5, momentAt(now), error)) << strlen(bad);
    }
}

// tests/data/snapshots/README.md: a day of the typical router written by
// the service of format version 1, the last sample at 2024-03-14 00:00:02.
TEST(Snapshot, AFileOfVersionOneStillLoadsAndItsTrafficGoesOn) {
    const int DAY = 1710288000, LAST = DAY + 86402;
    const std::string file = readFile(testdata("snapshots/version1-2024-03-13.snapshot"));
    ASSERT_EQ(file.substr(8, 4), le32(1));
    TempDir dir;
    writeAll(dir.path() + "/statd.snapshot", file);
    const std::string ETHER1 = "ether1", SFP1 = "sfp1";
    auto daily = [](TestService& s, const std::string& name) {
        return s.ask(dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, 1, &name))[fld::SAMPLES];
    };
    std::vector<unsigned int> ether1;
    {
        TestService s(LAST + 3, inDir(dir.path()));
        ASSERT_TRUE(s.statd) << s.reportsError;
        EXPECT_TRUE(s.reports.empty()) << s.reports[0];
        ether1 = daily(s, ETHER1);
        ASSERT_EQ(ether1.size(), 288u * 3);
        for (size_t i = 0; i < ether1.size(); i += 3)
            ASSERT_EQ(std::vector<unsigned int>(ether1.begin() + long(i), ether1.begin() + long(i) + 3),
                      (std::vector<unsigned int>{unsigned(DAY + 300 * (i / 3 + 1)), 8000, 2000}));
        unsigned int hi = 0, lo = 0;
        splitDoubleValue(3200000000ull, hi, lo);
        const std::vector<unsigned int> sfp1 = daily(s, SFP1);
        ASSERT_EQ(sfp1.size(), 288u * 6);
        EXPECT_EQ(std::vector<unsigned int>(sfp1.end() - 6, sfp1.end()),
                  (std::vector<unsigned int>{unsigned(DAY + 86400), hi, 24000, unsigned(DAY + 86400), lo, 0}));
        EXPECT_EQ(s.ask(dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, 1)).get(fld::SAMPLE_COUNT, 0), 288u);

        // The counters fed last came back: the next boundary is an entry at
        // the usual rate.
        for (int t = LAST + 3; t <= DAY + 86700; t += 5) {
            s.readings->set([t, DAY](Readings& r) {
                typicalReadings(r);
                const unsigned long long d = unsigned(t - DAY);
                r.interfaces = {{"ether1", 1000 * d, 250 * d}, {"sfp1", 400000000ull * d, 3000ull * d}};
            });
            s.clock->set(t);
            s.statd->collectOnce();
        }
        ether1 = daily(s, ETHER1);
        EXPECT_EQ(std::vector<unsigned int>(ether1.end() - 3, ether1.end()),
                  (std::vector<unsigned int>{unsigned(DAY + 86700), 8000, 2000}));
    }
    // What it writes now is the present version, and loads to the same.
    EXPECT_EQ(readAll(dir.path() + "/statd.snapshot").substr(8, 4), le32(SNAPSHOT_VERSION));
    TestService again(DAY + 86710, inDir(dir.path()));
    ASSERT_TRUE(again.statd) << again.reportsError;
    EXPECT_TRUE(again.reports.empty());
    EXPECT_EQ(daily(again, ETHER1), ether1);
}

// Runs `body` in a child process, which ends without destructors (a
// service would write its final snapshot); the child's exit status, or -1
// when it did not exit.
int inChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// From here on this process may map `slack` bytes more than it has. Heap
// is left free for the small blocks needed on the way: blocks freed below
// one that is kept, which malloc cannot give back.
bool leaveLittleMemory(size_t slack) {
    std::vector<void*> blocks;
    for (int i = 0; i < 2048; ++i) blocks.push_back(malloc(1024));
    for (size_t i = 0; i + 1 < blocks.size(); ++i) free(blocks[i]);
    long vmKiB = -1;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "VmSize: %ld kB", &vmKiB) == 1) break;
        fclose(f);
    }
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(vmKiB) * 1024 + slack;
    return vmKiB > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

// Less than the demo router's snapshot (1.3 MiB) needs.
constexpr size_t LITTLE = 256 * 1024;

TEST(Snapshot, NoMemoryForTheSnapshotIsAFailedWriteAndTheOldFileStays) {
#ifdef STATGRAPH_SANITIZED
    GTEST_SKIP() << "the sanitizers need the address space for their own mappings";
#endif
    TempDir dir;
    const std::string old = goodSnapshot();
    writeAll(dir.path() + "/statd.snapshot", old);
    const int status = inChild([&] {
        TestService s(T0 + 1000, inDir(dir.path()));
        if (!s.statd || !s.reports.empty()) return 2;
        s.statd->withHistory([](History& h) { generateDemoHistory(h, T0 + 1000, 64); });
        if (!leaveLittleMemory(LITTLE)) return 3;
        std::string error;
        if (s.statd->saveSnapshot(error)) return 4;
        if (error.find("cannot map memory for the snapshot: ") != 0) return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(readAll(dir.path() + "/statd.snapshot") == old);
    EXPECT_FALSE(exists(dir.path() + "/statd.snapshot.tmp"));
}

// The file is not to blame: the service does not start, and the snapshot
// is neither set aside nor replaced.
TEST(Snapshot, NoMemoryToReadTheSnapshotIntoStopsTheStartAndLeavesTheFile) {
#ifdef STATGRAPH_SANITIZED
    GTEST_SKIP() << "the sanitizers need the address space for their own mappings";
#endif
    TempDir dir;
    History h;
    generateDemoHistory(h, T0, 64);
    const std::string file = frameSnapshot(encodedHistory(h, T0), 0);
    const std::string path = dir.path() + "/statd.snapshot";
    writeAll(path, file);
    const int status = inChild([&] {
        if (!leaveLittleMemory(LITTLE)) return 3;
        TestService s(T0 + 60, inDir(dir.path()));
        if (s.statd || !s.reports.empty()) return 4;
        if (s.reportsError.find("cannot map " + std::to_string(file.size() - SNAPSHOT_HEADER_BYTES) +
                                " bytes of memory to read " + path + ": ") != 0)
            return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(readAll(path) == file);
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.path().filename() != "statd.lock";
    EXPECT_EQ(entries, 1u) << "nothing set aside";
    // With memory, the same file loads.
    TestService s(T0 + 60, inDir(dir.path()));
    ASSERT_TRUE(s.statd) << s.reportsError;
    EXPECT_TRUE(s.reports.empty());
    EXPECT_EQ(ifaceCount(s), 64u);
}

// A child writes snapshots in a loop; the parent kills it at a random
// moment, then loads what is on disk. Whatever the moment, the snapshot is
// whole: the old one or the new one.
TEST(Snapshot, AKillAtAnyMomentOfAWriteLeavesALoadableSnapshot) {
    TempDir dir;
    // Two different histories of some size, so kills land inside writes.
    std::string versions[2];
    for (int v = 0; v < 2; ++v) {
        History h;
        Readings r;
        typicalReadings(r);
        for (int i = 0; i < 40; ++i) r.interfaces.push_back({"veth" + std::to_string(i), 0, 0});
        for (int t = T0; t <= T0 + 86400; t += 300) {
            for (auto& i : r.interfaces) i.inBytes = i.outBytes = unsigned(t - T0) * 1000ull * unsigned(v + 1);
            h.record(t, r);
        }
        versions[v] = frameSnapshot(encodedHistory(h, T0), 0);
    }
    std::string error;
    ASSERT_TRUE(writeSnapshotFile(systemFiles(), dir.path(), versions[0].data(), versions[0].size(), error)) << error;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 4000);
    const std::string path = dir.path() + "/statd.snapshot";
    for (int round = 0; round < 200; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string e;
            for (unsigned int i = 0;; ++i)
                writeSnapshotFile(systemFiles(), dir.path(), versions[i % 2].data(), versions[i % 2].size(), e);
        }
        usleep(unsigned(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        PageBuffer payload;
        std::string why;
        ASSERT_EQ(readSnapshot(systemFiles(), path, 0, payload, why), SnapshotLoad::Loaded)
            << "round " << round << ": " << why;
        History h;
        ASSERT_TRUE(h.decode(payload.view(), T0 + 86400, why)) << why;
        const std::string whole = frameSnapshot(payload.view(), 0);
        ASSERT_TRUE(whole == versions[0] || whole == versions[1]);
    }
}

// Regression: a FIFO at the snapshot's path held the start in open() for
// good, with the lock taken; a directory there was moved aside as if it
// were a corrupt snapshot.
TEST(Snapshot, WhatIsNoRegularFileIsRefusedAtOnceAndLeftWhereItIs) {
    struct Case {
        const char* file;
        mode_t type;
        const char* kind;
    };
    const Case CASES[] = {
        {"statd.snapshot", S_IFIFO, "a FIFO"},
        {"statd.snapshot", S_IFDIR, "a directory"},
        {"statd.lock", S_IFIFO, "a FIFO"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.kind) + " at " + c.file);
        TempDir dir;
        const std::string path = dir.path() + "/" + c.file;
        ASSERT_EQ(c.type == S_IFIFO ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
        const std::optional<std::string> start = inChild(std::chrono::seconds(2), [&] {
            TestService s(T0, inDir(dir.path()));
            return s.statd ? std::string("started") : s.reportsError;
        });
        if (!start) {
            ADD_FAILURE() << "still starting after 2 s";
            continue;
        }
        EXPECT_EQ(*start, path + " is " + c.kind +
                              ", not a regular file: remove it, or give the service another state directory");
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
}

// Regression: a FIFO at the temporary file's name held the write, and so
// the stop, in open() until a reader came.
TEST(Snapshot, AFifoAtTheTemporaryNameIsReplacedNotWaitedOn) {
    TempDir dir;
    TestService s(T0, inDir(dir.path()));
    ASSERT_TRUE(s.statd) << s.reportsError;
    sample(s, T0, T0 + 600);
    const std::string tmp = dir.path() + "/statd.snapshot.tmp";
    ASSERT_EQ(mkfifo(tmp.c_str(), 0600), 0);
    const std::optional<std::string> save = inChild(std::chrono::seconds(2), [&] {
        std::string error;
        return s.statd->saveSnapshot(error) ? std::string("written") : error;
    });
    EXPECT_TRUE(save) << "still writing after 2 s";
    EXPECT_EQ(save.value_or(""), "written");
    // Gone, or the final write at the end of the test would wait on it too.
    EXPECT_FALSE(exists(tmp));
    ::unlink(tmp.c_str());
    // The file the child wrote is whole, with the history in it.
    History h;
    PageBuffer payload;
    std::string why;
    ASSERT_EQ(readSnapshot(systemFiles(), dir.path() + "/statd.snapshot", 0, payload, why), SnapshotLoad::Loaded)
        << why;
    ASSERT_TRUE(h.decode(payload.view(), T0 + 600, why)) << why;
    EXPECT_EQ(h.ifaceNames().size(), 2u);
}

// Regression: with its state directory removed while it ran, the service
// lost its whole history at the stop ("the final snapshot was not
// written"), and a second service could start on the directory.
TEST(StateDirectory, RemovedWhileRunningItIsMadeAgainAndStaysThisServicesOwn) {
    TempDir parent;
    const std::string dir = parent.path() + "/state";
    std::vector<std::vector<unsigned int>> before;
    {
        TestService a(T0, inDir(dir));
        ASSERT_TRUE(a.statd) << a.reportsError;
        sample(a, T0, T0 + 3600);
        std::filesystem::remove_all(dir);
        std::string error;
        ASSERT_TRUE(a.statd->saveSnapshot(error)) << error;
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        TestService b(T0 + 3600, inDir(dir));
        EXPECT_FALSE(b.statd) << "a second service on the directory made again";
        EXPECT_NE(b.reportsError.find("another statistics service"), std::string::npos) << b.reportsError;
        // Removed again just before the stop: the final snapshot makes it again too.
        sample(a, T0 + 3605, T0 + 7200);
        before = allSamples(a);
        std::filesystem::remove_all(dir);
        a.statd.reset();
        const std::string remade =
            "the state directory " + dir + " or its lock file was removed; it is made again and locked";
        EXPECT_EQ(a.reports, (std::vector<std::string>{remade, remade}));
    }
    TestService c(T0 + 7200, inDir(dir));
    ASSERT_TRUE(c.statd) << c.reportsError;
    EXPECT_TRUE(c.reports.empty());
    EXPECT_EQ(allSamples(c), before);
}

// The window between the removal and the next look: a service that locked
// the directory made again first keeps it, and this one never writes over
// its files.
TEST(StateDirectory, AServiceThatLockedItFirstKeepsItAndIsToldOnce) {
    TempDir parent;
    const std::string dir = parent.path() + "/state";
    TestService a(T0, inDir(dir));
    ASSERT_TRUE(a.statd) << a.reportsError;
    sample(a, T0, T0 + 600);
    std::filesystem::remove_all(dir);
    TestService b(T0 + 600, inDir(dir));
    ASSERT_TRUE(b.statd) << b.reportsError;
    std::string error;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(a.statd->saveSnapshot(error));
        EXPECT_NE(error.find("another statistics service uses the state directory " + dir), std::string::npos) << error;
    }
    a.statd.reset();
    EXPECT_FALSE(exists(dir + "/statd.snapshot")) << "written over the other service's directory";
    ASSERT_EQ(a.reports.size(), 1u);
    EXPECT_EQ(a.reports[0], "the state directory " + dir +
                                " was removed and another statistics service has locked it since; this one leaves its "
                                "files alone and writes no snapshot any more");
    b.statd.reset();
    EXPECT_TRUE(exists(dir + "/statd.snapshot"));
}

}  // namespace

namespace {

// Counts reads and lets the test wait for the first.
class SignallingSource : public ReadingSource {
public:
    void read(const Moment&, const Clock&, Readings& out) override {
        typicalReadings(out);
        std::lock_guard<std::mutex> lock(mutex);
        ++reads;
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    int reads = 0;
};

TEST(CollectingLoop, SamplesFallOnTheMultiplesOfTheBaseIntervalOfTheWallClock) {
    // So that every period boundary has a reading at it. The steady time of
    // the moment plays no part: after a step the loop aligns again.
    struct Case {
        double wall;
        int base;
        double delay;
    } const CASES[] = {
        {T0 + 12.3, 5, 2.7},          {T0 + 15.0, 5, 5.0}, {T0 + 14.0, 5, 6.0},  // at least half an interval
        {T0 + 299.999, 300, 300.001}, {-0.5, 5, 5.5},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.wall);
        const Moment m{(long long)(c.wall * 1e9), 12345};
        EXPECT_NEAR(double(nextSampleDelayNs(m, c.base)) / 1e9, c.delay, 1e-6);
    }
}

TEST(CollectingLoop, SamplesAtOnceStopsPromptlyAndWritesTheFinalSnapshot) {
    TempDir dir;
    StatdConfig config = inDir(dir.path());
    // An hour between samples: the stop must not wait for the next one.
    config.baseSeconds = 3600;
    auto source = std::make_unique<SignallingSource>();
    SignallingSource* watch = source.get();
    std::string error;
    auto statd = Statd::create(std::move(config), std::move(source), std::make_shared<FakeClock>(T0), error);
    ASSERT_TRUE(statd) << error;
    statd->startLoop();
    {
        std::unique_lock<std::mutex> lock(watch->mutex);
        ASSERT_TRUE(watch->cv.wait_for(lock, std::chrono::seconds(30), [&] { return watch->reads > 0; }));
    }
    statd.reset();
    PageBuffer payload;
    std::string why;
    EXPECT_EQ(readSnapshot(systemFiles(), dir.path() + "/statd.snapshot", 0, payload, why), SnapshotLoad::Loaded)
        << why;
}

// Each step of the loop looks: the directory is made again and locked
// within a step, not only at the next snapshot five minutes on.
TEST(CollectingLoop, MakesARemovedStateDirectoryAgainWithinAStep) {
    TempDir parent;
    const std::string dir = parent.path() + "/state";
    StatdConfig config = inDir(dir);
    config.baseSeconds = 1;
    config.report = [](const std::string&) {};
    std::string error;
    auto statd =
        Statd::create(std::move(config), std::make_unique<SignallingSource>(), std::make_shared<FakeClock>(T0), error);
    ASSERT_TRUE(statd) << error;
    statd->startLoop();
    // The loop may make it again while it is being removed.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir + "/statd.lock") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TestService other(T0, inDir(dir));
    EXPECT_FALSE(other.statd) << "a second service started on the removed directory";
}

// The Status question tells what the loop did: since when it samples and
// its last save; a service without a state directory says so by leaving
// those out.
TEST(CollectingLoop, TheStatusQuestionTellsTheFirstSampleAndTheLastSave) {
    TempDir dir;
    StatdConfig config = inDir(dir.path());
    config.baseSeconds = 1;
    config.saveSeconds = 1;
    std::string error;
    auto statd =
        Statd::create(std::move(config), std::make_unique<SignallingSource>(), std::make_shared<FakeClock>(T0), error);
    ASSERT_TRUE(statd) << error;
    const vorn::message before = statd->answer(statusQuestion(7));
    EXPECT_EQ(before.get(fld::SERVICE_VERSION, ""), STATGRAPH_VERSION);
    EXPECT_FALSE(before.has(fld::SERVICE_SINCE)) << "no sample yet";
    EXPECT_FALSE(before.has(fld::SERVICE_SAVE_TIME)) << "no save yet";
    EXPECT_EQ(before.get(fld::SERVICE_STATE_DIR, ""), dir.path());
    EXPECT_EQ(before.get(fld::SERVICE_SAVE_SECONDS, 0), 1u);
    statd->startLoop();
    vorn::message after;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(after = statd->answer(statusQuestion(7))).has(fld::SERVICE_SAVE_TIME) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after.get(fld::SERVICE_SINCE, 0), unsigned(T0));
    EXPECT_EQ(after.get(fld::SERVICE_SAVE_TIME, 0), unsigned(T0));
    EXPECT_EQ(after.get(fld::SERVICE_SAVE_OK, 9), 1u);
    EXPECT_FALSE(after.has(fld::SERVICE_SAVE_ERROR));
    // Another route is no Status question.
    EXPECT_TRUE(statd->answer(requestHead(7, HANDLER_USAGE, CMD_STATUS)).empty());

    TestService none(T0);
    none.statd->collectOnce();
    const vorn::message kept = none.ask(statusQuestion(0));
    EXPECT_EQ(kept.get(fld::SERVICE_SINCE, 0), unsigned(T0));
    EXPECT_FALSE(kept.has(fld::SERVICE_STATE_DIR));
    EXPECT_FALSE(kept.has(fld::SERVICE_SAVE_TIME));
}

}  // namespace
