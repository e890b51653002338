// The journal: a save appends what changed, a restart replays it to the
// history the service held, torn and damaged journals, and kills at any
// moment of appends and folds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "service/sources.h"
#include "statd/journal.h"
#include "statd/snapshot.h"
#include "statd_support.h"
#include "tests/support/harness.h"

using namespace statd;

namespace {

constexpr int T0 = 19792 * 86400;
const std::string ETHER1 = "ether1";

// Whole files, as tests/support/harness.h reads and writes them.
std::string readAll(const std::string& path) { return readFile(path); }
void writeAll(const std::string& path, const std::string& data) { writeFile(path, data); }
std::string le32(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; }

StatdConfig inDir(const std::string& dir) {
    StatdConfig c;
    c.stateDir = dir;
    return c;
}

// The typical router, its interfaces at 1000 and 500 bytes/s since T0 and
// sfp1 at 3.2 Gbit/s (two-slot entries), plus `extra` interfaces.
void readingsAt(Readings& r, long long t, int extra = 0, int skip = -1) {
    typicalReadings(r);
    r.interfaces.push_back({"sfp1", 0, 0});
    for (int i = 0; i < extra; ++i)
        if (i != skip) r.interfaces.push_back({"veth" + std::to_string(i), 0, 0});
    const unsigned long long d = (unsigned long long)(t - T0);
    for (auto& i : r.interfaces) {
        i.inBytes = (i.name == "sfp1" ? 400000000ull : 1000ull) * d;
        i.outBytes = 500ull * d;
    }
}

// Samples every 5 s from `from` to `to` and saves a journal record every
// 300 s of it.
void sampleAndSave(TestService& s, long long from, long long to, int extra = 0, int skip = -1) {
    for (long long t = from; t <= to; t += 5) {
        s.readings->set([t, extra, skip](Readings& r) { readingsAt(r, t, extra, skip); });
        s.clock->set(t);
        s.statd->collectOnce();
        if ((t - T0) % 300 == 0) {
            std::string error;
            ASSERT_TRUE(s.statd->saveJournal(error)) << error;
        }
    }
}

// The snapshot payload of the service's history, at its clock's moment
// (whose wall and steady time part at a step).
std::string encoded(TestService& s) {
    ByteWriter w;
    s.statd->withHistory([&](History& h) { h.encode(s.clock->moment(), w); });
    return std::string(w.bytes().view());
}

// The state directory's files as a power cut would leave them.
void copyFiles(const std::string& from, const std::string& to) {
    for (const char* name : {SNAPSHOT_FILE, JOURNAL_FILE})
        if (std::filesystem::exists(from + "/" + name)) writeAll(to + "/" + name, readAll(from + "/" + name));
}

TEST(Journal, ARestartFromTheSnapshotAndItsJournalHoldsTheHistoryTheServiceHeld) {
    struct Case {
        const char* what;
        std::function<long long(TestService&)> run;  // returns the time of the last save
    };
    const Case CASES[] = {
        {"a day and a half, folded once on the way",
         [](TestService& s) {
             sampleAndSave(s, T0, T0 + 86400);
             std::string error;
             EXPECT_TRUE(s.statd->saveSnapshot(error)) << error;
             sampleAndSave(s, T0 + 86405, T0 + 129600);
             return (long long)T0 + 129600;
         }},
        {"the clock stepped back an hour: entries ahead of it dropped",
         [](TestService& s) {
             sampleAndSave(s, T0, T0 + 7200);
             sampleAndSave(s, T0 + 3600, T0 + 5400);
             return (long long)T0 + 5400;
         }},
        {"a series removed to make room for a new one",
         [](TestService& s) {
             // veth0 goes; with every place taken, a new name takes its place.
             const int extra = int(MAX_TRAFFIC_SOURCES) - 3;
             sampleAndSave(s, T0, T0 + 1800, extra);
             sampleAndSave(s, T0 + 1805, T0 + 2400, extra, 0);
             s.readings->set([](Readings& r) {
                 readingsAt(r, T0 + 2405, int(MAX_TRAFFIC_SOURCES) - 3, 0);
                 r.interfaces.push_back({"newcomer", 0, 0});
             });
             s.clock->set(T0 + 2405);
             s.statd->collectOnce();
             bool gone = false;
             s.statd->withHistory([&](History& h) { gone = !h.iface("veth0") && h.iface("newcomer"); });
             EXPECT_TRUE(gone);
             sampleAndSave(s, T0 + 2410, T0 + 3000, extra, 0);
             return (long long)T0 + 3000;
         }},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        TempDir dir, cut;
        TestService live(T0, inDir(dir.path()));
        ASSERT_TRUE(live.statd) << live.reportsError;
        const long long end = c.run(live);
        const std::string journal = readAll(dir.path() + "/" + JOURNAL_FILE);
        ASSERT_NE(journal.substr(JOURNAL_HEADER_BYTES, 4), std::string(4, '\0')) << "records to replay";
        copyFiles(dir.path(), cut.path());
        const std::string held = encoded(live);
        TestService restarted(end, inDir(cut.path()));
        ASSERT_TRUE(restarted.statd) << restarted.reportsError;
        EXPECT_TRUE(restarted.reports.empty()) << restarted.reports[0];
        EXPECT_TRUE(encoded(restarted) == held);
    }
}

TEST(Journal, TheFileIsItsHeaderThenRecordsOfLengthChecksumAndPayload) {
    TempDir dir;
    TestService s(T0, inDir(dir.path()));
    ASSERT_TRUE(s.statd) << s.reportsError;
    std::string error;
    ASSERT_TRUE(s.statd->saveSnapshot(error)) << error;  // generation 1, an empty journal
    const std::string header = std::string("SGJOURN\n") + le32(JOURNAL_VERSION) + le32(0) + le32(1) + le32(0);
    // The file keeps whole pages: zeros after the records.
    EXPECT_TRUE(readAll(dir.path() + "/" + JOURNAL_FILE) ==
                header + std::string(JOURNAL_PAGE_BYTES - header.size(), '\0'));
    sampleAndSave(s, T0 + 5, T0 + 600);
    const std::string file = readAll(dir.path() + "/" + JOURNAL_FILE);
    ASSERT_EQ(file.substr(0, header.size()), header);
    size_t at = header.size(), records = 0;
    while (at + 8 <= file.size()) {
        if (file.substr(at, 4) == le32(0)) {  // zeros up to the page where the next record starts
            at += JOURNAL_PAGE_BYTES - at % JOURNAL_PAGE_BYTES;
            continue;
        }
        const uint32_t length = uint32_t((unsigned char)file[at]) | uint32_t((unsigned char)file[at + 1]) << 8 |
                                uint32_t((unsigned char)file[at + 2]) << 16 |
                                uint32_t((unsigned char)file[at + 3]) << 24;
        ASSERT_LE(at + 8 + length, file.size());
        EXPECT_EQ(file.substr(at + 4, 4), le32(crc32(file.data() + at + 8, length)));
        at += 8 + length;
        ++records;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(records, 2u) << "one record per save";
}

TEST(Journal, ARecordThatFitsInAPageWritesOnePage) {
    // Where a record goes: on in the last page while it fits there, else
    // at the next page (also when fewer bytes than a header are left),
    // and a record longer than a page never takes one more than it needs.
    struct Case {
        size_t fileBytes, bytes, start;
    } const CASES[] = {
        {24, 1000, 24},   {24, 4072, 24},     {24, 4073, 4096},  {4096, 5000, 4096}, {4000, 96, 4000},
        {4000, 97, 4096}, {5000, 4000, 8192}, {100, 4096, 4096}, {100, 4097, 100},   {4090, 4100, 4096},
        {100, 8092, 100}, {8190, 8, 8192},    {12288, 1, 12288},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(journalRecordStart(c.fileBytes, c.bytes), c.start) << c.fileBytes << " + " << c.bytes;

    // Records of 3000 bytes: one a page, each starting where a page does,
    // the holes between read as zeros and skipped; a byte in a hole is a
    // fault with bytes after it.
    TempDir dir;
    std::string error;
    const int fd = createJournal(systemFiles(), dir.path(), 0, 7, error);
    ASSERT_GE(fd, 0) << error;
    size_t fileBytes = JOURNAL_HEADER_BYTES;
    std::vector<size_t> starts;
    for (int k = 0; k < 3; ++k) {
        ByteWriter record(JOURNAL_RECORD_HEADER_BYTES);
        for (int i = 0; i < 3000 - 8; ++i) record.u8(unsigned(k + i) & 0xFF);
        starts.push_back(journalRecordStart(fileBytes, record.bytes().size()));
        ASSERT_TRUE(appendJournalRecord(systemFiles(), fd, record.bytes(), fileBytes, error)) << error;
    }
    close(fd);
    EXPECT_EQ(starts, (std::vector<size_t>{24, 4096, 8192}));
    const std::string path = dir.path() + "/" + JOURNAL_FILE;
    EXPECT_EQ(readAll(path).size(), 3 * JOURNAL_PAGE_BYTES);
    EXPECT_EQ(fileBytes, 8192u + 3000);
    JournalRead j = readJournal(systemFiles(), path, 0);
    ASSERT_EQ(j.status, JournalRead::Read) << j.error;
    EXPECT_EQ(j.records.size(), 3u);
    EXPECT_EQ(j.goodBytes, fileBytes);
    EXPECT_TRUE(j.fault.empty()) << j.fault;
    EXPECT_EQ(j.records[2].substr(0, 2), std::string("\x02\x03", 2));

    std::string damaged = readAll(path);
    damaged[4000] = 1;
    writeAll(path, damaged);
    j = readJournal(systemFiles(), path, 0);
    EXPECT_EQ(j.records.size(), 1u);
    EXPECT_FALSE(j.tornTail);
    EXPECT_FALSE(j.fault.empty());

    // A journal of version 2 has its records one after the other, a
    // header across a page's end included.
    std::string old = std::string("SGJOURN\n") + le32(2) + le32(0) + le32(7) + le32(0);
    for (size_t size : {4066u, 100u}) {
        const std::string payload(size, 'p');
        old += le32(uint32_t(size)) + le32(crc32(payload.data(), payload.size())) + payload;
    }
    writeAll(path, old);
    j = readJournal(systemFiles(), path, 0);
    ASSERT_EQ(j.status, JournalRead::Read) << j.error;
    EXPECT_EQ(j.records.size(), 2u) << j.fault;
    EXPECT_EQ(j.goodBytes, old.size());
}

// A record of ether1 alone whose inward direction has its newest reading
// ten seconds old and, when `fed`, the point ring 1 goes on from; no ring
// entries. Only the point lets a restore keep the series, and a replay
// keeps what a save of it and that save's restore keep.
TEST(Journal, AReplayKeepsATrafficSeriesOnlyWhereARestoreOfItsSaveWould) {
    auto le64 = [](uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); };
    const uint64_t readAt = uint64_t(T0 - 10) * NS_PER_SECOND;
    for (bool fed : {false, true}) {
        SCOPED_TRACE(fed ? "with a ring point" : "with only a reading");
        std::string record = le32(T0) + le32(0) + le32(1) + char(SOURCE_IFACE) + std::string("\x06\x00", 2) + ETHER1;
        record += char(fed ? 0x03 : 0x01) + std::string(1, '\x01') + le64(readAt) + le64(1000) + le64(1000);
        if (fed) record += std::string(1, '\x01') + le64(readAt) + le64(1000);
        record += std::string(2, '\0');  // the outward direction unchanged, no rings
        record += le32(0);               // no usage
        History replayed;
        std::string error;
        ASSERT_TRUE(replayed.applyChanges(record, momentAt(T0), error)) << error;
        replayed.finishReplay(momentAt(T0));
        EXPECT_EQ(replayed.ifaceNames(), fed ? std::vector<std::string>{ETHER1} : std::vector<std::string>{});
        ByteWriter saved;
        replayed.encode(T0, saved);
        History restored;
        ASSERT_TRUE(restored.decode(saved.bytes().view(), T0, error)) << error;
        ByteWriter savedAgain;
        restored.encode(T0, savedAgain);
        EXPECT_TRUE(savedAgain.bytes().view() == saved.bytes().view()) << "a save of the replay lost data";
    }
}

// A live service's snapshot and three records, with the history it held
// after each save.
struct Saved {
    TempDir dir;
    std::string snapshot, journal;
    std::vector<std::string> held;  // after the snapshot, then after each record
    std::vector<long long> times;
    Saved() {
        TestService s(T0, inDir(dir.path()));
        sampleAndSave(s, T0, T0 + 3600);
        std::string error;
        if (!s.statd->saveSnapshot(error)) ADD_FAILURE() << error;
        held.push_back(encoded(s));
        times.push_back(T0 + 3600);
        for (int k = 1; k <= 3; ++k) {
            sampleAndSave(s, T0 + 3600 + 300 * (k - 1) + 5, T0 + 3600 + 300 * k);
            held.push_back(encoded(s));
            times.push_back(T0 + 3600 + 300 * k);
        }
        snapshot = readAll(dir.path() + "/" + SNAPSHOT_FILE);
        journal = readAll(dir.path() + "/" + JOURNAL_FILE);
    }
    // Where record k (from 1) starts: after the zeros that lead to a page.
    size_t recordAt(int k) const {
        size_t at = JOURNAL_HEADER_BYTES;
        for (int i = 1;; ++i) {
            if (JOURNAL_PAGE_BYTES - at % JOURNAL_PAGE_BYTES < 8 || le32(at) == 0)
                at += JOURNAL_PAGE_BYTES - at % JOURNAL_PAGE_BYTES;
            if (i == k) return at;
            at += 8 + le32(at);
        }
    }
    // Where the last record ends (zeros follow up to the page's end).
    size_t recordsEnd() const { return recordAt(3) + 8 + le32(recordAt(3)); }
    uint32_t le32(size_t at) const {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = v << 8 | (unsigned char)journal[at + size_t(b)];
        return v;
    }
};

TEST(Journal, TornDamagedAndForeignJournals) {
    const Saved saved;
    ASSERT_EQ(saved.held.size(), 4u);
    auto flip = [](std::string s, size_t at) {
        s[at] ^= 0x20;
        return s;
    };
    std::string previous = saved.journal, demo = saved.journal;
    previous[16] = 0;  // generation 0: the journal a fold left behind
    demo[12] = 1;
    struct Case {
        const char* what;
        std::string journal;
        size_t state;        // the records restored
        const char* report;  // "" for none
        bool keptAside;
    } const CASES[] = {
        {"whole", saved.journal, 3, "", false},
        {"the last record cut short", saved.journal.substr(0, saved.recordsEnd() - 5), 2, "cut off", false},
        {"a header cut short", saved.journal.substr(0, saved.recordAt(3) + 3), 2, "cut off", false},
        {"the last record's payload flipped", flip(saved.journal, saved.recordsEnd() - 2), 2, "cut off", false},
        {"the second record flipped", flip(saved.journal, saved.recordAt(2) + 20), 1, "bytes after it", true},
        {"of the generation before", previous, 0, "", false},
        {"not a journal", "hello, world, not a journal", 0, "not a statd journal", true},
        {"the demo router's", demo, 0, "demo router", true},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeAll(dir.path() + "/" + SNAPSHOT_FILE, saved.snapshot);
        writeAll(dir.path() + "/" + JOURNAL_FILE, c.journal);
        TestService s(saved.times[c.state], inDir(dir.path()));
        ASSERT_TRUE(s.statd) << s.reportsError;
        EXPECT_TRUE(encoded(s) == saved.held[c.state]);
        if (!*c.report) {
            EXPECT_TRUE(s.reports.empty()) << s.reports[0];
        } else {
            ASSERT_EQ(s.reports.size(), 1u);
            EXPECT_NE(s.reports[0].find(c.report), std::string::npos) << s.reports[0];
            EXPECT_EQ(s.reports[0].find("kept as ") != std::string::npos, c.keptAside) << s.reports[0];
        }
        size_t aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("statd.journal.corrupt-", 0) == 0) {
                ++aside;
                EXPECT_TRUE(readAll(e.path()) == c.journal);
            }
        EXPECT_EQ(aside, c.keptAside ? 1u : 0u);
        // The next save starts a new snapshot and an empty journal after it.
        std::string error;
        ASSERT_TRUE(s.statd->saveJournal(error)) << error;
        EXPECT_EQ(readAll(dir.path() + "/" + JOURNAL_FILE).size(), JOURNAL_PAGE_BYTES) << "its header and zeros";
    }
}

TEST(Journal, ASnapshotOfVersionTwoLoadsAndTheFirstSaveFoldsIt) {
    History h;
    Readings r;
    for (long long t = T0; t <= T0 + 3600; t += 5) {
        readingsAt(r, t);
        h.record(t, r);
    }
    // Version 2 has no usage section: the payload without its count of none.
    h.usage.tracks.clear();
    const std::string payload = encodedHistory(h, T0 + 3600);
    const std::string v4 = encodedHistory(h, T0 + 3600, 4);
    ASSERT_EQ(v4.substr(v4.size() - 4), std::string(4, '\0'));
    const std::string old = v4.substr(0, v4.size() - 4);
    const std::string v2 = std::string("SGSTATD\n") + le32(2) + le32(0) + le32(uint32_t(old.size())) +
                           le32(crc32(old.data(), old.size())) + old;
    TempDir dir;
    writeAll(dir.path() + "/" + SNAPSHOT_FILE, v2);
    TestService s(T0 + 3600, inDir(dir.path()));
    ASSERT_TRUE(s.statd) << s.reportsError;
    EXPECT_TRUE(s.reports.empty());
    EXPECT_TRUE(encoded(s) == payload);
    std::string error;
    ASSERT_TRUE(s.statd->saveJournal(error)) << error;
    PageBuffer read;
    unsigned int version = 0;
    uint64_t generation = 0;
    ASSERT_EQ(readSnapshot(systemFiles(), dir.path() + "/" + SNAPSHOT_FILE, 0, read, error, &version, &generation),
              SnapshotLoad::Loaded)
        << error;
    EXPECT_EQ(version, SNAPSHOT_VERSION);
    EXPECT_EQ(generation, 1u);
    EXPECT_TRUE(read.view() == payload);
}

// The rings as the plug-in reads them.
std::vector<std::vector<unsigned int>> rings(TestService& s) {
    std::vector<std::vector<unsigned int>> out;
    for (unsigned int p = 1; p <= 4; ++p) {
        out.push_back(s.ask(dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, p, &ETHER1))[fld::SAMPLES]);
        out.push_back(s.ask(dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, p))[fld::SAMPLES]);
    }
    return out;
}

// A child samples and saves (a record each 60 s, a fold every eighth
// time) and tells the parent of each save done; the parent kills it at a
// random moment after a chosen save. What is on disk then loads to the
// history of one of its saves, whole, and of none before the chosen one.
TEST(Journal, AKillAtAnyMomentOfAppendsAndFoldsLeavesTheHistoryOfOneSave) {
    constexpr int STEPS = 60;
    auto step = [](TestService& s, int k) {
        for (long long t = T0 + 60LL * k + 5; t <= T0 + 60LL * (k + 1); t += 5) {
            s.readings->set([t](Readings& r) { readingsAt(r, t, 6); });
            s.clock->set(t);
            s.statd->collectOnce();
        }
    };
    std::vector<std::vector<std::vector<unsigned int>>> states;
    {
        TestService reference(T0);
        states.push_back(rings(reference));
        for (int k = 0; k < STEPS; ++k) {
            step(reference, k);
            states.push_back(rings(reference));
        }
    }
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> after(0, STEPS - 1), delay(0, 3000);
    std::set<size_t> seen;
    for (int round = 0; round < 100; ++round) {
        TempDir dir;
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            TestService s(T0, inDir(dir.path()));
            for (int k = 0; k < STEPS; ++k) {
                step(s, k);
                std::string e;
                if (k % 8 == 7 ? !s.statd->saveSnapshot(e) : !s.statd->saveJournal(e)) _exit(1);
                if (::write(done[1], "s", 1) != 1) _exit(1);
            }
            for (;;) pause();
        }
        ::close(done[1]);
        const int target = after(random);
        int saves = 0;
        char b;
        while (saves < target && ::read(done[0], &b, 1) == 1) ++saves;
        usleep(unsigned(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ::close(done[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child failed a save";
        TestService s(T0 + 60LL * STEPS, inDir(dir.path()));
        ASSERT_TRUE(s.statd) << "round " << round << ": " << s.reportsError;
        for (const std::string& line : s.reports)
            ASSERT_EQ(line.find("kept as"), std::string::npos) << "round " << round << ": " << line;
        const auto loaded = rings(s);
        // The latest such save: the rings are the same over saves before a
        // boundary.
        size_t match = states.size();
        for (size_t k = states.size(); k-- > 0 && match == states.size();)
            if (states[k] == loaded) match = k;
        ASSERT_LT(match, states.size()) << "round " << round << ": a history no save held";
        ASSERT_GE(match, size_t(saves)) << "round " << round << ": a save that was done is lost";
        seen.insert(match);
    }
    // Of the 13 histories (the rings change at each 300 s boundary).
    EXPECT_GT(seen.size(), 8u) << "kills landed at many saves";
}

}  // namespace
