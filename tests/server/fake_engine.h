// Test support for the fleet (server/fleet.h): an engine whose instances,
// retention and answering are set by the test, and whose services answer
// from the reply fixture of a router (tests/data/fixtures/router.json),
// each under its instance's name as identity, so a page shows which
// instance answered it.
#ifndef STATGRAPH_TESTS_SERVER_FAKE_ENGINE_H
#define STATGRAPH_TESTS_SERVER_FAKE_ENGINE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "server/fleet.h"
#include "server/services.h"
#include "service/fields.h"
#include "support/harness.h"

namespace webhost {

// Gives fleet tests an engine held in memory. A test sets the instance list and the retention
// answer, and the query methods copy that state out under the same mutex, so a setter may run
// while another thread asks. Services are built anew for each request from one fixture, loaded as
// the engine is constructed; a failed load is reported as a test failure without stopping the
// test. The counters are atomics outside the mutex, and tests read them to learn how often the
// engine was really asked.
inline Fixture routerFixture() {
    Fixture f;
    std::string error;
    EXPECT_TRUE(loadFixture(testdata("fixtures/router.json"), f, error)) << error;
    return f;
}

// The router's answers, with `identity` as its name.
class NamedRouter : public StatsService {
public:
    NamedRouter(std::string identity, const Fixture& fixture) : identity_(std::move(identity)), router_(fixture) {}
    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override {
        if (request.get(fld::COMMAND, 0u) != IDENTITY_COMMAND) return router_.ask(request, timeoutMs);
        vorn::message reply;
        reply.insert(fld::IDENTITY, identity_);
        return reply;
    }

private:
    const std::string identity_;
    FixtureService router_;
};

class FakeEngine : public FleetEngine {
public:
    prom::InstancesResult instances(unsigned int) override {
        ++listings;
        std::lock_guard<std::mutex> hold(lock_);
        prom::InstancesResult r;
        r.ok = answering;
        if (r.ok)
            r.instances = list;
        else
            r.error = "Connection refused";
        return r;
    }
    prom::FiguresResult figures(unsigned int) override {
        std::lock_guard<std::mutex> hold(lock_);
        return figured;
    }
    prom::FiguresResult figured{true, "", {}};
    prom::CycleUsageResult cycleUsage(unsigned int) override {
        ++usageAsked;
        std::lock_guard<std::mutex> hold(lock_);
        return cycles;
    }
    prom::CycleUsageResult cycles{true, "", {}};
    std::atomic<int> usageAsked{0};
    prom::RetentionResult retention(unsigned int) override {
        std::lock_guard<std::mutex> hold(lock_);
        return kept;
    }
    std::shared_ptr<StatsService> service(const std::string& instance, const std::string& job) override {
        ++servicesMade;
        {
            std::lock_guard<std::mutex> hold(lock_);
            jobsMade.push_back(job);
        }
        return std::make_shared<NamedRouter>(instance, fixture_);
    }
    std::vector<std::string> jobsMade;  // the job of each service made, in order
    std::string failing;                // what problem() says of every service
    std::string problem(const StatsService&) override {
        std::lock_guard<std::mutex> hold(lock_);
        return failing;
    }
    void set(std::vector<prom::Instance> instances) {
        std::lock_guard<std::mutex> hold(lock_);
        list = std::move(instances);
    }
    void keep(long long seconds, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        kept.ok = true;
        kept.seconds = seconds;
        kept.text = text;
    }

    void retentionFails() {
        std::lock_guard<std::mutex> hold(lock_);
        kept = prom::RetentionResult();
        kept.error = "HTTP status 404";
    }

    std::atomic<bool> answering{true};
    std::atomic<int> listings{0}, servicesMade{0};

private:
    std::mutex lock_;
    std::vector<prom::Instance> list;
    // Until a test says otherwise, retention succeeds with zero seconds, for which the fleet page
    // shows no notice.
    prom::RetentionResult kept{true, "", 0, ""};
    const Fixture fixture_ = routerFixture();
};

inline prom::Instance instance(const std::string& name, const std::string& job = "node", bool up = true,
                               double lastScrape = 1766573471.5) {
    prom::Instance i;
    i.instance = name;
    i.job = job;
    i.up = up;
    i.lastScrape = lastScrape;
    return i;
}

}  // namespace webhost

#endif
