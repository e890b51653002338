// Bytes the statistics service writes in a day, as they reach the file
// system: /proc/self/io write_bytes (the page cache's pages this process
// dirtied, the block layer's unit) around every save of a real Statd on a
// state directory of this build tree's file system, with a compressed
// clock. The demo router with 8 interfaces and a year of history, sampled
// every 5 s for a day of its clock; both rows do the same collection and
// save every 300 s:
//   SnapshotEvery300s: the whole snapshot at each save (the way before
//     the journal);
//   JournalEvery300sFoldDaily: a journal record at each save, the daily
//     fold (a whole snapshot and an empty journal) at the end of the day.
// Counters: KB_per_day (write_bytes), logical_KB (what write() was given),
// fsyncs (fsync or fdatasync calls, each also costs the file system a
// journal commit that write_bytes does not see), and for the journal row
// the split between appends and the fold.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "statd/demo.h"
#include "statd/journal.h"
#include "statd/snapshot.h"
#include "statd/statd.h"

using namespace statd;

namespace {

constexpr long long START = 19792LL * 86400;
constexpr unsigned int INTERFACES = 8;

long long writeBytes() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "write_bytes:") return value;
    return -1;
}

class DemoSource : public ReadingSource {
public:
    void read(const Moment& at, const Clock&, Readings& out) override {
        demoReadings(int(wallSeconds(at.wallNs)), INTERFACES, out);
    }
};

long long fileBytes(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void BM_WritesPerDay(benchmark::State& state, bool journal) {
    if (writeBytes() < 0) {
        state.SkipWithError("no /proc/self/io");
        return;
    }
    for (auto _ : state) {
        const std::string dir = std::filesystem::current_path().string() + "/statd-writes-state";
        std::filesystem::remove_all(dir);
        auto clock = std::make_shared<FakeClock>(START);
        StatdConfig config;
        config.stateDir = dir;
        config.demo = true;
        config.report = [](const std::string&) {};
        std::string error;
        auto statd = Statd::create(config, std::make_unique<DemoSource>(), clock, error);
        if (!statd) {
            state.SkipWithError(error.c_str());
            return;
        }
        statd->withHistory([&](History& h) { generateDemoHistory(h, clock->moment(), INTERFACES); });
        // The start's first save writes the generated year whole either way.
        if (!statd->saveSnapshot(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        long long appends = 0, fold = 0, logical = 0, fsyncs = 0, failed = 0;
        for (long long t = START + 5; t <= START + 86400; t += 5) {
            clock->set(t);
            statd->collectOnce();
            if ((t - START) % 300 != 0) continue;
            const bool folding = !journal || t == START + 86400;
            const long long before = writeBytes();
            const long long journalBefore = fileBytes(dir + "/" + JOURNAL_FILE);
            const bool ok = folding ? statd->saveSnapshot(error) : statd->saveJournal(error);
            failed += !ok;
            const long long written = writeBytes() - before;
            (folding ? fold : appends) += written;
            if (folding) {
                logical += fileBytes(dir + "/" + SNAPSHOT_FILE) + JOURNAL_HEADER_BYTES;
                fsyncs += 4;  // the snapshot, its directory, the journal, its directory
            } else {
                logical += fileBytes(dir + "/" + JOURNAL_FILE) - journalBefore;
                fsyncs += 1;
            }
        }
        if (failed) {
            state.SkipWithError(("saves failed: " + error).c_str());
            return;
        }
        state.counters["KB_per_day"] = double(appends + fold) / 1000;
        state.counters["logical_KB"] = double(logical) / 1000;
        state.counters["fsyncs"] = double(fsyncs);
        if (journal) {
            state.counters["appends_KB"] = double(appends) / 1000;
            state.counters["fold_KB"] = double(fold) / 1000;
        }
        statd.reset();
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK_CAPTURE(BM_WritesPerDay, SnapshotEvery300s, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WritesPerDay, JournalEvery300sFoldDaily, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
