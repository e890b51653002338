// The Context that the web host hands to the servlet for each request: it
// carries the servlet's questions to the statistics service, and writes each
// question to the request log when one is kept (--log-requests).
//
// A HostContext lives on the stack of one request. The service and the log
// outlive every request and are shared by all of them.
//
// Time: each question waits at most its own time-out, and all questions of
// one request together at most REQUEST_BUDGET_MS from the moment the context
// is made. A page asks up to five questions, one after another; against a
// service that accepts and never answers, each would wait its full time-out
// and the page would come after half a minute. With the budget a request is
// answered within one time-out whatever the service does: once it is used
// up, the remaining questions get a reply without fields at once, as a
// question that timed out does. (A metrics scrape gets its own budget,
// server/metrics.h.)
#ifndef STATGRAPH_SERVER_HOST_CONTEXT_H
#define STATGRAPH_SERVER_HOST_CONTEXT_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "host/service.h"
#include "host/servlet.h"

namespace webhost {

// One JSON line per question (the probe's --log-requests format), written
// whole and flushed under a lock, so lines of parallel requests never mix.
class RequestLog {
public:
    static std::unique_ptr<RequestLog> open(const std::string& path, std::string& error);
    ~RequestLog();
    void write(const vorn::message& request, unsigned int timeoutMs);

private:
    explicit RequestLog(FILE* file) : file_(file) {}
    FILE* file_;
    std::mutex lock_;
};

// Where a worker of the HTTP server notes since when it waits for the
// service's reply (milliseconds of the steady clock; 0 while it does not),
// and how many replies it got. Each worker owns one and hands it, through
// WebHost::handle, to the context of the request it serves; the server's
// monitor reads them all: workers asleep in questions while no reply comes
// get company, so other requests do not wait behind them. Only a WebHost
// whose service waits on a peer (a service behind a socket) passes it on:
// one answered in-process waits at most for the CPU and its own lock, and
// more threads would only queue for the same cores.
struct ServiceWait {
    std::atomic<long long> sinceMs{0};
    std::atomic<unsigned long long> replies{0};
};

// Notes in `slot`, while it lives, that its worker waits for a peer; the
// reply is counted when it ends. Nothing with a null slot. For the
// HostContext's questions, and for anything else a request waits on a
// peer for.
class PeerWait {
public:
    explicit PeerWait(ServiceWait* slot);
    ~PeerWait();
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;

private:
    ServiceWait* const slot_;
};

class HostContext : public Context {
public:
    static constexpr unsigned int REQUEST_BUDGET_MS = 6000;

    // `wait`: where each question's wait is noted (null: nowhere); it
    // outlives the context.
    HostContext(StatsService& service, RequestLog* log, unsigned int budgetMs = REQUEST_BUDGET_MS,
                ServiceWait* wait = nullptr)
        : service_(service),
          log_(log),
          wait_(wait),
          deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs)) {}
    std::string getName() const override { return "statgraph"; }
    // The service's reply; a message without fields when it failed or did
    // not answer within timeoutMs.
    vorn::message request(const vorn::message& request, unsigned int timeoutMs) override;

private:
    StatsService& service_;
    RequestLog* log_;
    ServiceWait* const wait_;
    const std::chrono::steady_clock::time_point deadline_;
};

}  // namespace webhost

#endif
