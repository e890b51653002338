// The round-robin database peer: the same samples stored in a database file
// with librrd (one 300 s step, two gauges), then the daily graph drawn
// in-process with rrd_graph_v to PNG bytes in memory, 500 x 170 in all, the
// first curve as an area and the second as a line, with a vertical label.
//
// BM_RrdGraphV: one graph per iteration, database file in a directory the
// caller names (bench/compare uses its scratch directory). Reports the PNG
// size in bytes.
#include <benchmark/benchmark.h>
#include <rrd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "samples.h"

namespace {

const PeerSamples* SAMPLES = nullptr;
std::string DATABASE;

constexpr int STEP = 300;

bool createDatabase(const PeerSamples& s, const std::string& path) {
    remove(path.c_str());
    const char* sources[] = {"DS:in:GAUGE:600:0:U", "DS:out:GAUGE:600:0:U", "RRA:AVERAGE:0.5:1:400"};
    const long first = s.samples.front().time;
    if (rrd_create_r(path.c_str(), STEP, first - STEP, 3, sources) != 0) return false;
    for (const PeerSample& p : s.samples) {
        std::string update = std::to_string(p.time) + ":" + std::to_string(p.in) + ":" + std::to_string(p.out);
        const char* argv[] = {update.c_str()};
        if (rrd_update_r(path.c_str(), nullptr, 1, argv) != 0) return false;
    }
    return true;
}

// Draws the graph; returns the PNG size, or -1 with rrd_get_error() set.
long drawGraph(const PeerSamples& s) {
    const std::string start = std::to_string(s.end - s.span), end = std::to_string(s.end);
    const std::string in = "DEF:in=" + DATABASE + ":in:AVERAGE", out = "DEF:out=" + DATABASE + ":out:AVERAGE";
    // clang-format off
    std::vector<const char*> args = {"graph", "-", "--imgformat", "PNG", "--start", start.c_str(), "--end",
                                     end.c_str(), "--width", "500", "--height", "170", "--full-size-mode",
                                     "--vertical-label", "Bits per second", "--lower-limit", "0", in.c_str(), out.c_str(),
                                     "AREA:in#00CC00", "LINE1:out#0000FF"};
    // clang-format on
    rrd_info_t* info = rrd_graph_v(int(args.size()), const_cast<char**>(args.data()));
    long size = -1;
    for (rrd_info_t* i = info; i; i = i->next)
        if (i->type == RD_I_BLO && !strcmp(i->key, "image")) size = long(i->value.u_blo.size);
    rrd_info_free(info);
    return size;
}

void BM_RrdGraphV(benchmark::State& state) {
    long size = 0;
    for (auto _ : state) {
        size = drawGraph(*SAMPLES);
        if (size < 0) {
            state.SkipWithError(rrd_get_error());
            break;
        }
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_RrdGraphV);

}  // namespace

int main(int argc, char** argv) {
    static const PeerSamples samples = readPeerSamples(takeSamplesArgument(argc, argv));
    SAMPLES = &samples;
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: rrd_graph SAMPLES DIRECTORY [benchmark options]\n");
        return 2;
    }
    DATABASE = std::string(argv[1]) + "/peer.rrd";
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    if (!createDatabase(samples, DATABASE)) {
        fprintf(stderr, "rrd_graph: cannot create %s: %s\n", DATABASE.c_str(), rrd_get_error());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
