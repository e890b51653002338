// A tiny stand-in for Prometheus's HTTP API on 127.0.0.1, for the fleet's
// tests through `statgraph serve --service prometheus:URL`: `up` and
// `timestamp(up)` from a list of targets the test sets, the retention from
// /api/v1/status/runtimeinfo, the usage gauges the test sets for an instant
// query of statgraph_interface_* (those of the instance and job the query
// names, or all when it names none), and an empty result for every other
// query.
// It can stop answering (connections are taken and held unanswered) to
// play a Prometheus that hangs.
//
// One thread accepts and answers, one connection at a time, each closed
// after its answer. The destructor stops it.
#ifndef STATGRAPH_TESTS_INTEGRATION_FAKE_PROMETHEUS_H
#define STATGRAPH_TESTS_INTEGRATION_FAKE_PROMETHEUS_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakePrometheus {
public:
    struct Target {
        std::string instance, job;
        int up;
        double scraped;  // seconds since 1970
    };
    FakePrometheus();  // listening at once
    ~FakePrometheus();
    unsigned int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set(std::vector<Target> targets, std::string retention);
    // A gauge sample: its labels (instance, job and __name__ among them).
    struct Gauge {
        std::vector<std::pair<std::string, std::string>> labels;
        double value;
        double time;
    };
    void setGauges(std::vector<Gauge> gauges);
    // False: requests are read and never answered.
    void answer(bool yes) { answering_ = yes; }
    // The queries asked so far, one form or path each.
    std::vector<std::string> asked();

private:
    void run();
    std::string reply(const std::string& head, const std::string& body);
    int listener_ = -1;
    unsigned int port_ = 0;
    std::atomic<bool> stop_{false}, answering_{true};
    std::mutex lock_;
    std::vector<Target> targets_;
    std::vector<Gauge> gauges_;
    std::string retention_;
    std::vector<std::string> asked_;
    std::vector<int> held_;
    std::thread thread_;
};

#endif
