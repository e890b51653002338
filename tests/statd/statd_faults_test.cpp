// Faults of the file system, one call at a time: for a snapshot written
// over an older one, a journal append and a fold, the Nth call of a kind
// (open, write, fsync, rename, directory fsync) fails, for every N
// the operation makes (counted by a first clean run). Each row holds:
// what is on disk then loads to the state before the operation or after
// it, never a mix, nothing set aside, no temporary file left; the failure
// is reported as one (the errno's text in the error); and the next save,
// without faults, succeeds and restarts to the history the service held.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "statd/files.h"
#include "statd/journal.h"
#include "statd/snapshot.h"
#include "statd_support.h"

using namespace statd;

namespace {

constexpr int T0 = 19792 * 86400;

// The system's calls, with the Nth call of one kind made to fail: a
// failing write writes the first half of its bytes before it fails, as a
// full disk may leave a file.
class FaultyFiles : public Files {
public:
    enum Kind { OPEN, WRITE, SYNC, RENAME, SYNC_DIRECTORY, READ, KINDS };

    void arm(Kind kind, int nth, int err) {
        for (int& c : calls) c = 0;
        kind_ = kind;
        nth_ = nth;
        errno_ = err;
        fired = false;
    }
    void disarm() { nth_ = 0; }
    int calls[KINDS] = {};
    bool fired = false;

    int open(const std::string& path, int flags, mode_t mode) override {
        return fails(OPEN) ? -1 : real().open(path, flags, mode);
    }
    ssize_t read(int fd, void* into, size_t size) override { return fails(READ) ? -1 : real().read(fd, into, size); }
    ssize_t write(int fd, const void* bytes, size_t size) override {
        if (!fails(WRITE)) return real().write(fd, bytes, size);
        tear(real().write(fd, bytes, size / 2));
        return -1;
    }
    ssize_t pwritev(int fd, const iovec* parts, int count, off_t at) override {
        if (!fails(WRITE)) return real().pwritev(fd, parts, count, at);
        const iovec half = {parts[0].iov_base, parts[0].iov_len / 2};
        tear(real().pwritev(fd, &half, 1, at));
        return -1;
    }
    int fsync(int fd) override { return fails(SYNC) ? -1 : real().fsync(fd); }
    int fdatasync(int fd) override { return fails(SYNC) ? -1 : real().fdatasync(fd); }
    int close(int fd) override { return real().close(fd); }
    int rename(const std::string& from, const std::string& to) override {
        return fails(RENAME) ? -1 : real().rename(from, to);
    }
    int unlink(const std::string& path) override { return real().unlink(path); }
    int syncDirectory(const std::string& dir) override {
        return fails(SYNC_DIRECTORY) ? -1 : real().syncDirectory(dir);
    }

private:
    static Files& real() { return systemFiles(); }
    bool fails(Kind kind) {
        if (++calls[kind] != nth_ || kind != kind_) return false;
        fired = true;
        errno = errno_;
        return true;
    }
    void tear(ssize_t) { errno = errno_; }
    Kind kind_ = OPEN;
    int nth_ = 0;
    int errno_ = 0;
};

const char* const KIND_NAMES[] = {"open", "write", "fsync", "rename", "directory fsync", "read"};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool anyTemporary(const std::string& dir) {
    for (const std::string& n : namesIn(dir))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) return true;
    return false;
}

// The snapshot and the journal of `from` in `to`, as a power cut at this
// moment would leave them to the next start.
void copyFiles(const std::string& from, const std::string& to) {
    for (const char* name : {SNAPSHOT_FILE, JOURNAL_FILE}) {
        const std::string path = from + "/" + name;
        if (std::filesystem::exists(path)) std::ofstream(to + "/" + name, std::ios::binary) << readAll(path);
    }
}

void sample(TestService& s, long long from, long long to) {
    for (long long t = from; t <= to; t += 5) {
        s.readings->set([t](Readings& r) {
            typicalReadings(r);
            for (auto& i : r.interfaces) i.inBytes = 1000ull * (unsigned long long)(t - T0), i.outBytes = 0;
        });
        s.clock->set(t);
        s.statd->collectOnce();
    }
}

std::string encoded(TestService& s) {
    ByteWriter w;
    s.statd->withHistory([&](History& h) { h.encode(s.clock->moment(), w); });
    return std::string(w.bytes().view());
}

// The history a start at `at` restores from a copy of the files of `dir`
// (a copy: a start may set files aside or cut a torn tail); "" when the
// service does not start. Report lines that set a file aside go to `aside`.
std::string restored(const std::string& dir, long long at, std::string* aside = nullptr) {
    TempDir copy;
    copyFiles(dir, copy.path());
    StatdConfig config;
    config.stateDir = copy.path();
    TestService s(at, config);
    if (!s.statd) return "";
    for (const std::string& line : s.reports)
        if (aside && line.find("kept as") != std::string::npos) *aside += line;
    return encoded(s);
}

// One service on its state directory, saving through `files`: a fold at
// T0 + 300, a record at T0 + 600, then samples up to T0 + 900 that the
// operation under test writes.
struct Scene {
    TempDir dir;
    std::unique_ptr<TestService> service;
    explicit Scene(Files& files) {
        StatdConfig config;
        config.stateDir = dir.path();
        config.files = &files;
        service = std::make_unique<TestService>(T0, config);
        std::string error;
        sample(*service, T0, T0 + 300);
        EXPECT_TRUE(service->statd->saveJournal(error)) << error;
        sample(*service, T0 + 305, T0 + 600);
        EXPECT_TRUE(service->statd->saveJournal(error)) << error;
        sample(*service, T0 + 605, T0 + 900);
    }
};

struct Operation {
    const char* name;
    // Runs the operation in the scene; its result, the reason in `error`.
    std::function<bool(Scene&, Files&, std::string&)> run;
};

const Operation OPERATIONS[] = {
    {"snapshot written over an older one",
     [](Scene& s, Files& files, std::string& error) {
         ByteWriter w(SNAPSHOT_HEADER_BYTES);
         s.service->statd->withHistory([&](History& h) { h.encode(s.service->clock->moment(), w); });
         frameSnapshotInPlace(w.bytes(), 0, 99);
         return writeSnapshotFile(files, s.dir.path(), w.bytes().data(), w.bytes().size(), error);
     }},
    {"journal append", [](Scene& s, Files&, std::string& error) { return s.service->statd->saveJournal(error); }},
    {"fold", [](Scene& s, Files&, std::string& error) { return s.service->statd->saveSnapshot(error); }},
};

struct Fault {
    FaultyFiles::Kind kind;
    int err;
};
const Fault FAULTS[] = {
    {FaultyFiles::OPEN, EMFILE}, {FaultyFiles::WRITE, ENOSPC}, {FaultyFiles::WRITE, EIO},
    {FaultyFiles::SYNC, EIO},    {FaultyFiles::RENAME, EIO},   {FaultyFiles::SYNC_DIRECTORY, EIO},
};

TEST(Faults, TheNthCallOfEachKindFailingLeavesOneWholeStateReportsItAndTheNextSaveWorks) {
    constexpr long long END = T0 + 1500;  // every restart, so the histories compare
    int rows = 0, fired = 0;
    std::string table;
    for (const Operation& op : OPERATIONS) {
        // The clean run: the calls of each kind, and the states before and after.
        FaultyFiles files;
        Scene clean(files);
        const std::string before = restored(clean.dir.path(), END);
        files.arm(FaultyFiles::OPEN, 0, 0);
        std::string error;
        ASSERT_TRUE(op.run(clean, files, error)) << op.name << ": " << error;
        const std::string after = restored(clean.dir.path(), END);
        ASSERT_FALSE(before.empty());
        ASSERT_NE(before, after) << op.name << ": the operation changes what a start restores";
        int counted[FaultyFiles::KINDS];
        std::copy(std::begin(files.calls), std::end(files.calls), counted);

        for (const Fault& fault : FAULTS) {
            for (int n = 1; n <= counted[fault.kind]; ++n) {
                const std::string row = std::string(op.name) + ", " + KIND_NAMES[fault.kind] + " " + std::to_string(n) +
                                        " of " + std::to_string(counted[fault.kind]) + " failing with " +
                                        strerror(fault.err);
                SCOPED_TRACE(row);
                ++rows;
                FaultyFiles faulty;
                Scene scene(faulty);
                faulty.arm(fault.kind, n, fault.err);
                std::string why;
                const bool ok = op.run(scene, faulty, why);
                faulty.disarm();
                ASSERT_TRUE(faulty.fired);
                ++fired;
                // (b) Reported as a failure, with the system's reason.
                EXPECT_FALSE(ok);
                EXPECT_NE(why.find(strerror(fault.err)), std::string::npos) << why;
                // (a) On disk: the state before or after, whole; no
                // temporary file.
                EXPECT_FALSE(anyTemporary(scene.dir.path()));
                std::string aside;
                const std::string now = restored(scene.dir.path(), END, &aside);
                EXPECT_TRUE(now == before || now == after) << "a state no save held";
                EXPECT_EQ(aside, "");
                table += row + ": " + (now == before ? "before" : "after") + "\n";
                // (c) The same save again, without faults, succeeds, and
                // a start restores what the service held.
                sample(*scene.service, T0 + 905, T0 + 1200);
                EXPECT_TRUE(op.run(scene, faulty, why)) << why;
                EXPECT_FALSE(anyTemporary(scene.dir.path()));
                const std::string held = encoded(*scene.service);
                std::string laterAside;
                EXPECT_TRUE(restored(scene.dir.path(), T0 + 1200, &laterAside) == held)
                    << "the later save lost history";
                EXPECT_EQ(laterAside, "");
            }
        }
    }
    EXPECT_EQ(fired, rows);
    std::cout << table << rows << " rows\n";
}

// A start whose Nth open or read of the snapshot or the journal fails.
// Out of descriptors or memory is no fault of the files: the start fails
// with the reason and leaves them as they are, so the next start restores
// all of it. An I/O error is the file's: it is set aside and reported.
TEST(Faults, AStartThatCannotReadItsFilesForWantOfDescriptorsOrMemoryLeavesThemAlone) {
    constexpr long long END = T0 + 1500;
    FaultyFiles files;
    Scene scene(files);
    std::string error;
    ASSERT_TRUE(scene.service->statd->saveJournal(error)) << error;
    scene.service.reset();
    const std::string snapshot = readAll(scene.dir.path() + "/" + SNAPSHOT_FILE);
    const std::string journal = readAll(scene.dir.path() + "/" + JOURNAL_FILE);
    const std::string all = restored(scene.dir.path(), END);
    StatdConfig config;
    config.stateDir = scene.dir.path();
    config.files = &files;
    int counted[2];
    {
        TempDir counting;  // a start's stop folds: not in the scene's directory
        copyFiles(scene.dir.path(), counting.path());
        config.stateDir = counting.path();
        files.arm(FaultyFiles::OPEN, 0, 0);
        TestService start(END, config);
        ASSERT_TRUE(start.statd);
        counted[0] = files.calls[FaultyFiles::OPEN];
        counted[1] = files.calls[FaultyFiles::READ];
    }
    // The snapshot's and the journal's for reading, then the journal for
    // its appends (without it the next save folds: no read fault).
    ASSERT_EQ(counted[0], 3);
    counted[0] = 2;
    ASSERT_GE(counted[1], 2);

    struct Row {
        FaultyFiles::Kind kind;
        int err;
        bool filesFault;
    };
    const Row ROWS[] = {{FaultyFiles::OPEN, EMFILE, false}, {FaultyFiles::OPEN, ENFILE, false},
                        {FaultyFiles::OPEN, ENOMEM, false}, {FaultyFiles::READ, ENOMEM, false},
                        {FaultyFiles::OPEN, EIO, true},     {FaultyFiles::READ, EIO, true}};
    for (const Row& row : ROWS) {
        for (int n = 1; n <= counted[row.kind == FaultyFiles::READ]; ++n) {
            SCOPED_TRACE(std::string(KIND_NAMES[row.kind]) + " " + std::to_string(n) + " failing with " +
                         strerror(row.err));
            TempDir dir;
            copyFiles(scene.dir.path(), dir.path());
            config.stateDir = dir.path();
            files.arm(row.kind, n, row.err);
            TestService start(END, config);
            files.disarm();
            ASSERT_TRUE(files.fired);
            if (row.filesFault) {
                // Set aside, and said so.
                bool said = false;
                for (const std::string& line : start.reports) said = said || line.find("kept as") != std::string::npos;
                EXPECT_TRUE(said || !start.statd);
                continue;
            }
            EXPECT_FALSE(start.statd);
            EXPECT_NE(start.reportsError.find(strerror(row.err)), std::string::npos) << start.reportsError;
            EXPECT_EQ(readAll(dir.path() + "/" + SNAPSHOT_FILE), snapshot);
            EXPECT_EQ(readAll(dir.path() + "/" + JOURNAL_FILE), journal);
            EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{JOURNAL_FILE, "statd.lock", SNAPSHOT_FILE}));
            EXPECT_TRUE(restored(dir.path(), END) == all) << "the next start restores everything";
        }
    }
}

}  // namespace
