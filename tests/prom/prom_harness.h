// A real Prometheus for the tests: the binaries from scripts/prometheus
// (Debian's packages, unpacked only), started on loopback at a free port
// with a data directory of its own and our scrape configuration, every
// target scraped each second. Optionally backfilled first (promtool tsdb
// create-blocks-from openmetrics) with the demo router's history, written
// from the demo's own functions (statd/demo.h) as a statgraph web host
// would have exported it.
//
// Everything started here is killed by the destructor.
#ifndef STATGRAPH_TESTS_PROM_PROM_HARNESS_H
#define STATGRAPH_TESTS_PROM_PROM_HARNESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// The paths of prometheus, promtool and node_exporter, or false with the
// reason (the tests then skip, saying so).
bool findPrometheusBinaries(std::string& prometheus, std::string& promtool, std::string& nodeExporter,
                            std::string& why);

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

// The demo's series, as OpenMetrics text with timestamps, for each of
// `instances` (job "statgraph"), up to and including `end` (a multiple of
// 300): gauges once per interval of each period's own part of the year
// (at the interval's middle, where the demo's generated history takes
// them), counters five times per interval.
std::string demoBackfill(const std::vector<std::string>& instances, long long end);

class PromServer {
public:
    PromServer();  // makes the scratch directory
    ~PromServer();
    // targets: job name -> host:port list. Backfill (OpenMetrics text) is
    // written into the data directory first when not empty.
    bool start(const std::string& prometheus, const std::string& promtool,
               const std::vector<std::pair<std::string, std::vector<std::string>>>& targets,
               const std::string& backfill, const std::string& retention, std::string& error);
    // Waits until `up` shows `count` targets up.
    bool waitUp(size_t count, int ms, std::string& error);
    unsigned int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Child& process() { return child_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    unsigned int port_ = 0;
    Child child_;
};

#endif
