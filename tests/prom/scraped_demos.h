// The start-up the Prometheus tests share: demo web hosts (statgraph serve
// --demo, each with its state in its own scratch folder, no access log)
// and an engine that scrapes them.
#ifndef STATGRAPH_TESTS_PROM_SCRAPED_DEMOS_H
#define STATGRAPH_TESTS_PROM_SCRAPED_DEMOS_H

#include <string>

#include <gtest/gtest.h>

#include "../integration/serve_process.h"
#include "prom_harness.h"

// Starts `demo`; false with the reason in `error`.
bool startDemo(ServeProcess& demo, std::string& error);

// The scrape target of a web host the test started: "127.0.0.1:PORT".
std::string targetOf(const ServeProcess& host);

// Two demo web hosts, targets `a` and `b` of the job "statgraph", scraped
// every second with a retention of 30 days by the engine the parameter
// names: "Prometheus", or "VictoriaMetrics" with its own defaults. SetUp
// returns with both targets up, or skips when the engine is not there.
class ScrapedDemos : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override;

    ServeProcess demoA, demoB;
    std::string a, b;
    PromServer prom;
};

#endif
