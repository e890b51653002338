// The fleet's engine over Prometheus's HTTP API: the instances and the
// retention from the client (prom/client.h), and for each instance a
// PrometheusService (prom/prom_service.h) sharing that client, so its
// memo and its connections serve the whole fleet.
//
// Threads: as FleetEngine, every call from any thread.
#ifndef STATGRAPH_SERVER_FLEET_ENGINE_H
#define STATGRAPH_SERVER_FLEET_ENGINE_H

#include <memory>
#include <string>

#include "prom/client.h"
#include "prom/prom_service.h"
#include "server/fleet.h"

namespace webhost {

class PromEngine : public FleetEngine {
public:
    PromEngine(std::shared_ptr<prom::PromClient> client, prom::ServiceOptions options)
        : client_(std::move(client)), options_(std::move(options)) {}
    prom::InstancesResult instances(unsigned int timeoutMs) override { return client_->instances(timeoutMs); }
    prom::RetentionResult retention(unsigned int timeoutMs) override { return client_->retention(timeoutMs); }
    prom::FiguresResult figures(unsigned int timeoutMs) override { return client_->figures(timeoutMs); }
    prom::CycleUsageResult cycleUsage(unsigned int timeoutMs) override { return client_->cycleUsage(timeoutMs); }
    std::string problem(const StatsService& service) override {
        const auto* p = dynamic_cast<const prom::PrometheusService*>(&service);
        return p ? p->problem() : std::string();
    }
    std::shared_ptr<StatsService> service(const std::string& instance, const std::string& job) override {
        return std::make_shared<prom::PrometheusService>(client_, instance, options_, job);
    }

private:
    const std::shared_ptr<prom::PromClient> client_;
    const prom::ServiceOptions options_;
};

}  // namespace webhost

#endif
