// A real Prometheus for the tests: the binaries from scripts/prometheus
// (Debian's packages, unpacked only), started on loopback at a free port
// with a data directory of its own and our scrape configuration, every
// target scraped each second. Optionally given the demo router's history
// first, through its remote-write receiver (out of order, within a
// 400-day window), written from the demo's own functions (statd/demo.h)
// as a statgraph web host would have exported it. (promtool's backfill
// makes a block per two hours and reads its whole input for each: a year
// took minutes.)
//
// Everything started here is killed by the destructor.
#ifndef STATGRAPH_TESTS_PROM_PROM_HARNESS_H
#define STATGRAPH_TESTS_PROM_PROM_HARNESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

// The paths of prometheus, promtool and node_exporter, or false with the
// reason (the tests then skip, saying so).
bool findPrometheusBinaries(std::string& prometheus, std::string& promtool, std::string& nodeExporter,
                            std::string& why);

// The path of a VictoriaMetrics single-node server (scripts/victoria-metrics:
// Debian's package, unpacked only), or false with the reason.
bool findVictoriaMetrics(std::string& binary, std::string& why);

// A port of 127.0.0.1 that was free a moment ago.
unsigned int freePort();

// A child process with its output in a file; killed by the destructor.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool start(const std::vector<std::string>& args, const std::string& log);
    void kill(int sig = 9);
    bool running() const { return pid_ > 0; }
    // Stops it (SIGSTOP) or lets it go on (SIGCONT): a Prometheus that
    // accepts connections and never answers.
    void pause(bool paused);

private:
    pid_t pid_ = -1;
};

// node_exporter on 127.0.0.1 at a free port (returned in `port`), with only
// the collectors the Prometheus-backed service reads; its output in `log`.
bool startNodeExporter(Child& node, const std::string& binary, const std::string& log, unsigned int& port);

// A series to write into Prometheus: its labels (__name__ among them)
// and its samples, (seconds, value), oldest first.
using Labels = std::vector<std::pair<std::string, std::string>>;
struct TimeSeries {
    Labels labels;
    std::vector<std::pair<long long, double>> samples;
};

// The demo router's series for each of `instances` (job "statgraph"), as
// its web host's /metrics names them, up to and including `end` (a
// multiple of 300), from the demo's own functions (statd/demo.h): gauges
// once per interval of each period's own part of the year (at the
// interval's middle, where the demo's generated history takes them),
// counters five times per interval. The first instance has no samples in
// (gapFrom, gapTo].
std::vector<TimeSeries> demoHistory(const std::vector<std::string>& instances, long long end, long long gapFrom = 0,
                                    long long gapTo = 0);

class PromServer {
public:
    PromServer() = default;  // makes the scratch directory
    ~PromServer();
    // targets: job name -> host:port list. `history` is written through
    // the remote-write receiver once it is ready, before start() returns.
    bool start(const std::string& prometheus,
               const std::vector<std::pair<std::string, std::vector<std::string>>>& targets,
               const std::vector<TimeSeries>& history, const std::string& retention, std::string& error);
    // VictoriaMetrics in Prometheus's place, scraping the same way (its own
    // defaults otherwise: the newest 30 s hidden from queries, answers
    // cached); no history.
    bool startVictoria(const std::string& binary,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& targets,
                       const std::string& retention, std::string& error);
    // Waits until `up` shows `count` targets up.
    bool waitUp(size_t count, int ms, std::string& error);
    unsigned int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Child& process() { return child_; }
    const std::string& dir() const { return dir_; }

private:
    bool write(const std::vector<TimeSeries>& history, std::string& error);
    TempDir scratch_{"sgprom"};
    std::string dir_ = scratch_.path();
    unsigned int port_ = 0;
    Child child_;
};

#endif
