// The ring store on the paths the statistics service takes every sample and
// every graph: storing into a full ring, and a full daily window with its
// statistics. A daily ring holds 400 slots of 300 s, 384 of them in the
// window.
#include <benchmark/benchmark.h>

#include <vector>

#include "store/store.h"

namespace {

constexpr unsigned int DAILY_SLOTS = 400;
constexpr int STEP = 300;

void fillTraffic(IOCircle& ring, bool large) {
    ring.setMaxSize(DAILY_SLOTS - 1);  // a traffic ring holds maxSize + 1 entries
    for (unsigned int i = 0; i < DAILY_SLOTS; ++i) {
        const unsigned long long in = large && i % 3 == 0 ? (1ull << 33) + i : 1000000ull * i;
        ring.addNewEntry(static_cast<int>(i) * STEP, in, in / 2);
    }
}

// Byte counters growing by about 12 MB/s in and 3 MB/s out: rates below 2^31,
// single entries replacing single entries.
void BM_IOCircleAddAverage(benchmark::State& state) {
    IOCircle ring;
    fillTraffic(ring, false);
    int t = DAILY_SLOTS * STEP;
    unsigned long long in = 0, out = 0;
    ring.addAverage(t, in, out);
    for (auto _ : state) {
        t += STEP;
        in += 3600000000ull + static_cast<unsigned int>(t & 1023);
        out += 900000000ull;
        ring.addAverage(t, in, out);
    }
    benchmark::DoNotOptimize(ring.getSize());
}
BENCHMARK(BM_IOCircleAddAverage);

// Every third rate above 2^31: two-slot entries keep replacing single ones and
// back, so the storage grows and shrinks by a slot.
void BM_IOCircleAddAverageMixed(benchmark::State& state) {
    IOCircle ring;
    fillTraffic(ring, true);
    int t = DAILY_SLOTS * STEP;
    unsigned long long in = 0;
    ring.addAverage(t, in, 0);
    unsigned int i = 0;
    for (auto _ : state) {
        t += STEP;
        in += ++i % 3 == 0 ? 1ull << 40 : 1000000;
        ring.addAverage(t, in, 0);
    }
    benchmark::DoNotOptimize(ring.getSize());
}
BENCHMARK(BM_IOCircleAddAverageMixed);

void BM_StorenewFullRing(benchmark::State& state) {
    SECircle ring;
    ring.setMaxSize(DAILY_SLOTS);
    for (unsigned int i = 0; i < DAILY_SLOTS; ++i) ring.storenew(new SingleEntry(i), static_cast<int>(i) * STEP);
    int t = DAILY_SLOTS * STEP;
    for (auto _ : state) {
        t += STEP;
        benchmark::DoNotOptimize(ring.storenew(new SingleEntry(static_cast<unsigned int>(t)), t));
    }
}
BENCHMARK(BM_StorenewFullRing);

void BM_IOCircleGetDataDaily(benchmark::State& state) {
    IOCircle ring;
    fillTraffic(ring, state.range(0) != 0);
    std::vector<unsigned int> data;
    for (auto _ : state) benchmark::DoNotOptimize(ring.getData(data, 0, 1));
    state.counters["words"] = static_cast<double>(data.size());
}
BENCHMARK(BM_IOCircleGetDataDaily)->Arg(0)->Arg(1);

// What a Data reply with its statistics costs: the window, then its
// maximum, average and current.
void BM_IOCircleGetDataAndDataStatsDaily(benchmark::State& state) {
    IOCircle ring;
    fillTraffic(ring, state.range(0) != 0);
    std::vector<unsigned int> data;
    std::vector<Stats> stats;
    for (auto _ : state) {
        ring.getData(data, 0, 1);
        getDataStats(stats, data, IOCircle::VALUES);
        benchmark::DoNotOptimize(stats.data());
    }
}
BENCHMARK(BM_IOCircleGetDataAndDataStatsDaily)->Arg(0)->Arg(1);

void BM_IOCircleGetStatsDaily(benchmark::State& state) {
    IOCircle ring;
    fillTraffic(ring, false);
    std::vector<Stats> stats;
    for (auto _ : state) {
        ring.getStats(stats, 1);
        benchmark::DoNotOptimize(stats.data());
    }
}
BENCHMARK(BM_IOCircleGetStatsDaily);

void BM_VTCircleGetStatsDaily(benchmark::State& state) {
    VTCircle ring;
    ring.setMaxSize(DAILY_SLOTS);
    for (unsigned int i = 0; i < DAILY_SLOTS; ++i)
        ring.storenew(new VoltEntry(1200 + i % 7, 3300, 5000, 12000 - i % 11), static_cast<int>(i) * STEP);
    std::vector<Stats> stats;
    for (auto _ : state) {
        ring.getStats(stats, 1);
        benchmark::DoNotOptimize(stats.data());
    }
}
BENCHMARK(BM_VTCircleGetStatsDaily);

}  // namespace

BENCHMARK_MAIN();
