// The time grid's cost per image, by period and zone: the memo key's grid
// fields (gridFields, paid by every image, drawn or answered from the
// memo) and the grid's drawing (imageGrid, paid by a drawn image), for the
// same end times in UTC, Europe/Berlin and America/New_York: every row
// cycles through the same 1000 end times spread over a year from
// 2024-03-13 06:00 UTC, so each meets its zone's changes as often. Zones
// with daylight saving time pay for finding their changes of offset near
// the window; the last rows are what the key's grid fields cost when they
// were one localtime_r of the end time, for comparison.
#include <benchmark/benchmark.h>

#include <gd.h>

#include <cstdlib>
#include <ctime>

#include "graphs/time_grid.h"
#include "service/periods.h"
#include "servlet/myservlet.h"

namespace {

const long FIRST_END = 1710309600;  // 2024-03-13 06:00 UTC

// The k-th end time of the cycle: a year in 1000 steps of 8 h 47 min.
long endTime(unsigned long k) { return FIRST_END + long(k % 1000) * 31622; }
const char* const ZONES[] = {"UTC0", "Europe/Berlin", "America/New_York"};

void useZone(benchmark::State& state) {
    setenv("TZ", ZONES[state.range(1)], 1);
    tzset();
    state.SetLabel(ZONES[state.range(1)]);
}

void BM_GridKey(benchmark::State& state) {
    useZone(state);
    const unsigned int period = unsigned(state.range(0)), span = getIntervSize(period);
    unsigned long k = 0;
    for (auto _ : state) {
        GridFields f = gridFields(endTime(k++), 384, span);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_GridKey)->ArgsProduct({{1, 2, 3, 4}, {0, 1, 2}});

void BM_GridDraw(benchmark::State& state) {
    useZone(state);
    const unsigned int period = unsigned(state.range(0)), span = getIntervSize(period);
    gdImageStruct* im = gdImageCreate(500, 170);
    int colours[3] = {gdImageColorAllocate(im, 255, 255, 255), gdImageColorAllocate(im, 0, 0, 0),
                      gdImageColorAllocate(im, 255, 0, 0)};
    MyServlet servlet;
    unsigned long k = 0;
    for (auto _ : state) {
        const long end = endTime(k++);
        servlet.imageGrid(im, colours, period, &end, 384, span);
    }
    gdImageDestroy(im);
}
BENCHMARK(BM_GridDraw)->ArgsProduct({{1, 2, 3, 4}, {0, 1, 2}});

// What the key's grid fields were: one breakdown of the end time.
void BM_OneLocaltime(benchmark::State& state) {
    useZone(state);
    unsigned long k = 0;
    for (auto _ : state) {
        const time_t t = time_t(endTime(k++));
        struct tm local;
        benchmark::DoNotOptimize(localtime_r(&t, &local));
    }
}
BENCHMARK(BM_OneLocaltime)->ArgsProduct({{0}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
