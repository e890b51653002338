// The samples the peer programs draw: the same daily interface graph that
// our image pipeline draws, read from a small text file that bench/compare
// writes from the reply fixture.
//
// File: the first line "END SPAN", then one line "TIME IN OUT" per sample
// (seconds, bits per second). A file that cannot be read ends the program
// with a message: a peer figure from made-up data would mislead.
#ifndef STATGRAPH_BENCH_PEERS_SAMPLES_H
#define STATGRAPH_BENCH_PEERS_SAMPLES_H

#include <cstdio>
#include <cstdlib>
#include <vector>

struct PeerSample {
    long time;
    unsigned long long in, out;
};

struct PeerSamples {
    long end = 0;
    long span = 0;
    std::vector<PeerSample> samples;
};

inline PeerSamples readPeerSamples(const char* path) {
    PeerSamples s;
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f || fscanf(f, "%ld %ld", &s.end, &s.span) != 2 || s.span <= 0) {
        fprintf(stderr, "cannot read the samples file %s\n", path ? path : "(none given)");
        exit(2);
    }
    PeerSample p;
    while (fscanf(f, "%ld %llu %llu", &p.time, &p.in, &p.out) == 3) s.samples.push_back(p);
    fclose(f);
    if (s.samples.empty()) {
        fprintf(stderr, "the samples file %s holds no samples\n", path);
        exit(2);
    }
    return s;
}

// The samples file comes as the first argument; Google Benchmark gets the rest.
inline const char* takeSamplesArgument(int& argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: %s SAMPLES [benchmark options]\n", argv[0]);
        exit(2);
    }
    const char* path = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    return path;
}

#endif
