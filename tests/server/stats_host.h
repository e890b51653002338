// Test support for the web host's own answers (/export, /metrics): a web
// host in front of a real statistics service on a fake clock, whose
// questions are recorded, and a servlet that is never to be asked.
#ifndef STATGRAPH_TESTS_SERVER_STATS_HOST_H
#define STATGRAPH_TESTS_SERVER_STATS_HOST_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../statd/statd_support.h"
#include "server/web_host.h"
#include "support/base64.h"

namespace webhost {

constexpr int ROUTER_T0 = 19792 * 86400;

// The plug-in must not be involved in the host's own paths.
class UnusedServlet : public Servlet {
public:
    void doGet(Context&, const Request& request, Response&) override {
        ADD_FAILURE() << "the plug-in was asked for " << request.getAbsolutePath();
    }
};

class RecordingService : public StatsService {
public:
    explicit RecordingService(StatsService& inner) : inner_(inner) {}
    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            asked.push_back(request);
        }
        return inner_.ask(request, timeoutMs);
    }
    std::vector<vorn::message> asked;

private:
    StatsService& inner_;
    std::mutex lock_;
};

// A router sampled every minute for two days: every kind of source, an
// interface whose name holds a slash and one, sfp1, above 2^31 bit/s
// (500 MB/s received), its counters beyond 2^32 from the start.
constexpr unsigned long long SFP1_START = 1ull << 40;
inline std::unique_ptr<statd::TestService> sampledRouter(statd::StatdConfig config = statd::StatdConfig(),
                                                         int days = 2) {
    config.identity = "R1";
    auto s = std::make_unique<statd::TestService>(ROUTER_T0, std::move(config));
    for (int t = ROUTER_T0; t <= ROUTER_T0 + days * 86400; t += 60) {
        s->readings->set([t](statd::Readings& r) {
            statd::typicalReadings(r);
            const unsigned long long d = unsigned(t - ROUTER_T0);
            r.cpuPercent = unsigned(d / 60 % 100);
            r.interfaces = {{"ether1", 1000 * d, 300 * d},
                            {"a/b", 20 * d, 10 * d},
                            {"sfp1", SFP1_START + 500000000ull * d, SFP1_START + 1000 * d}};
            r.queues[0].uploadBytes = 100 * d;
            r.queues[0].downloadBytes = 900 * d;
        });
        s->clock->set(t);
        s->statd->collectOnce();
    }
    return s;
}

inline HttpRequest httpGet(const std::string& target) {
    HttpRequest r;
    r.method = "GET";
    r.target = target;
    return r;
}

inline std::string headerOf(const HttpAnswer& a, const std::string& name) {
    for (const auto& h : a.headers)
        if (h.first == name) return h.second;
    return "<absent>";
}

}  // namespace webhost

#endif
