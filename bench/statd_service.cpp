// The statistics service's own figures: answering the plug-in's questions
// over a full history, one base sample of a 64-interface router, writing
// the snapshot's payload, the resident memory of the demo router's year of
// history (64 interfaces), also after snapshots were written, and what its
// usage (both billing cycles of every interface) adds to it; the usage
// question over all 64.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "service/fields.h"
#include "service/usage.h"
#include "statd/demo.h"
#include "statd/snapshot.h"
#include "statd/statd.h"

using namespace statd;

namespace {

constexpr int NOW = 19792 * 86400 + 1234;
constexpr unsigned int INTERFACES = 64;

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class FixedClock : public Clock {
public:
    Moment moment() const override { return momentAt(NOW); }
    long long steadyNs() const override { return momentAt(NOW).steadyNs; }
};

class DemoSource : public ReadingSource {
public:
    void read(const Moment& at, const Clock&, Readings& out) override {
        demoReadings(int(wallSeconds(at.wallNs)), INTERFACES, out);
    }
};

std::unique_ptr<Statd> demoService(const std::string& stateDir = "") {
    std::string error;
    StatdConfig config;
    config.stateDir = stateDir;
    config.demo = !stateDir.empty();
    auto s = Statd::create(config, std::make_unique<DemoSource>(), std::make_shared<FixedClock>(), error);
    s->withHistory([](History& h) { generateDemoHistory(h, NOW, INTERFACES); });
    return s;
}

vorn::message request(unsigned int command, unsigned int handler, bool period, const char* name, bool data) {
    vorn::message m;
    m.insert(fld::COMMAND, command);
    m.insert_vector(fld::ROUTE, STATS_RECEIVER, handler);
    m.insert(fld::REQUESTER, 0u);
    if (name) m.insert(data ? fld::DATA_NAME : fld::PARAMS_NAME, std::string(name));
    if (period) m.insert(fld::PERIOD, 1u);
    return m;
}

// First, before the others have grown the heap.
void BM_DemoYearOfHistoryResident(benchmark::State& state) {
    for (auto _ : state) {
        const long before = residentKiB();
        auto s = demoService();
        state.counters["history_KiB"] = double(residentKiB() - before);
        state.counters["process_KiB"] = double(residentKiB());
    }
}
BENCHMARK(BM_DemoYearOfHistoryResident)->Iterations(1);

// What stays resident after a thread like the collecting one wrote three
// snapshots of 1.3 MiB: nothing should, the file being built in pages of
// its own. (Built in heap blocks that large, the first one freed raised
// malloc's mmap threshold, and from the second snapshot on the blocks came
// from that thread's arena, whose free top malloc kept: +2.6 MiB.)
void BM_DemoResidentAfterSnapshots(benchmark::State& state) {
    char dir[] = "/tmp/statgraph-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    for (auto _ : state) {
        auto s = demoService(dir);
        const long before = residentKiB();
        std::thread saver([&] {
            std::string error;
            for (int i = 0; i < 3; ++i) s->saveSnapshot(error);
        });
        saver.join();
        state.counters["growth_KiB"] = double(residentKiB() - before);
        state.counters["process_KiB"] = double(residentKiB());
    }
    for (const char* name : {"/statd.snapshot", "/statd.lock"}) unlink((std::string(dir) + name).c_str());
    rmdir(dir);
}
BENCHMARK(BM_DemoResidentAfterSnapshots)->Iterations(1);

// The bytes a year of one interface's history holds: malloc's bytes in use
// (mallinfo2: the series and their rings' arrays) around the demo's
// generated history of 64 interfaces, less the same of 1, over 63. (The
// rings keep their entries in arrays of their own; with the ring store's
// rings, the 16-byte cells of its entry pools were added apart.)
// Counters: per_interface_KiB, and the floor of the rings' layout: 4 rings
// of 384 entries of two 32-bit words and a time byte (floor_KiB).
void BM_HistoryBytesPerInterface(benchmark::State& state) {
    for (auto _ : state) {
        auto heldBy = [](unsigned int interfaces) {
            malloc_trim(0);
            const size_t before = mallinfo2().uordblks;
            auto h = std::make_unique<History>();
            generateDemoHistory(*h, NOW, interfaces);
            return double(mallinfo2().uordblks - before);
        };
        heldBy(INTERFACES);  // anything made once
        const double heap = (heldBy(INTERFACES) - heldBy(1)) / (INTERFACES - 1);
        state.counters["per_interface_KiB"] = heap / 1024;
        state.counters["floor_KiB"] = 4.0 * 384 * (2 * 4 + 1) / 1024;
    }
}
BENCHMARK(BM_HistoryBytesPerInterface)->Iterations(1);

void BM_DailyDataReply(benchmark::State& state) {
    auto s = demoService();
    const vorn::message r = request(CMD_IFACE_DATA, HANDLER_IFACE, true, "ether1", true);
    for (auto _ : state) benchmark::DoNotOptimize(s->answer(r));
}
BENCHMARK(BM_DailyDataReply);

void BM_IfaceParamsReply(benchmark::State& state) {
    auto s = demoService();
    const vorn::message r = request(CMD_IFACE_PARAMS, HANDLER_IFACE, false, "sfp1", false);
    for (auto _ : state) benchmark::DoNotOptimize(s->answer(r));
}
BENCHMARK(BM_IfaceParamsReply);

void BM_IfaceInfoReply(benchmark::State& state) {
    auto s = demoService();
    const vorn::message r = request(CMD_IFACE_INFO, HANDLER_IFACE_LIST, false, nullptr, false);
    for (auto _ : state) benchmark::DoNotOptimize(s->answer(r));
}
BENCHMARK(BM_IfaceInfoReply);

// The demo's usage as the demo starts with it: 5-minute spans from the
// previous cycle's start for each of the 64 interfaces, over the history.
void BM_DemoUsageResident(benchmark::State& state) {
    for (auto _ : state) {
        auto s = demoService();
        const long before = residentKiB();
        s->withHistory([](History& h) {
            h.usage.config = demoUsageConfig();
            generateDemoUsage(h, NOW, INTERFACES);
            // The finished cycles' trails go to their files at the first
            // save (statd/usage_trail.h), as here.
            for (auto& [name, track] : h.usage.tracks) {
                long long start;
                std::string records;
                track.takeFinishedTrail(start, records);
            }
        });
        state.counters["usage_KiB"] = double(residentKiB() - before);
        state.counters["per_interface_KiB"] = double(residentKiB() - before) / INTERFACES;
    }
}
BENCHMARK(BM_DemoUsageResident)->Iterations(1);

void BM_UsageReplyAll64(benchmark::State& state) {
    auto s = demoService();
    s->withHistory([](History& h) { generateDemoUsage(h, NOW, INTERFACES); });
    const vorn::message q = usageQuestion(0, "");
    for (auto _ : state) benchmark::DoNotOptimize(s->answer(q));
}
BENCHMARK(BM_UsageReplyAll64);

void BM_BaseSample64Interfaces(benchmark::State& state) {
    History h;
    generateDemoHistory(h, NOW, INTERFACES);
    Readings r;
    demoReadings(NOW, INTERFACES, r);
    int t = NOW;
    for (auto _ : state) {
        // Counters that keep rising, so every boundary stores an entry.
        for (auto& i : r.interfaces) i.inBytes += 50000, i.outBytes += 20000;
        h.record(t, r);
        t += 5;
    }
}
BENCHMARK(BM_BaseSample64Interfaces);

// What a save writes: the header's room, then the payload, as the service
// writes it; with the demo's usage (both cycles, the current one's audit
// trail) or without.
void snapshotPayload(benchmark::State& state, bool withUsage) {
    History h;
    generateDemoHistory(h, NOW, INTERFACES);
    if (withUsage) {
        h.usage.config = demoUsageConfig();
        generateDemoUsage(h, NOW, INTERFACES);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        ByteWriter w(SNAPSHOT_HEADER_BYTES);
        h.encode(NOW, w);
        bytes = w.bytes().size() - SNAPSHOT_HEADER_BYTES;
    }
    state.counters["payload_KiB"] = double(bytes) / 1024;
}

void BM_SnapshotPayload64Interfaces(benchmark::State& state) { snapshotPayload(state, false); }
BENCHMARK(BM_SnapshotPayload64Interfaces);

void BM_SnapshotPayloadWithUsage64Interfaces(benchmark::State& state) { snapshotPayload(state, true); }
BENCHMARK(BM_SnapshotPayloadWithUsage64Interfaces);

}  // namespace

BENCHMARK_MAIN();
