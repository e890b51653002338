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

// Where a thread notes since when it waits for the service's reply
// (milliseconds of the steady clock; 0 while it does not), and how many
// replies it got. The HTTP server points it, on each of its workers, at a
// slot its monitor reads: workers asleep in questions while no reply comes
// get company, so other requests do not wait behind them. Null on other
// threads: nothing is noted. Only questions to a service that waits on a
// peer (StatsService::waitsOnPeer) are noted: one answered in-process
// waits at most for the CPU and its own lock.
struct ServiceWait {
    std::atomic<long long> sinceMs{0};
    std::atomic<unsigned long long> replies{0};
};
extern thread_local ServiceWait* serviceWaitSlot;

// Notes on this thread's slot, while it lives, that the thread waits for a
// peer; the reply is counted when it ends. Nothing without a slot.
class PeerWait {
public:
    PeerWait();
    ~PeerWait();
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;
};

class HostContext : public Context {
public:
    static constexpr unsigned int REQUEST_BUDGET_MS = 6000;

    HostContext(StatsService& service, RequestLog* log, unsigned int budgetMs = REQUEST_BUDGET_MS)
        : service_(service),
          log_(log),
          deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs)) {}
    std::string getName() const override { return "statgraph"; }
    // The service's reply; a message without fields when it failed or did
    // not answer within timeoutMs.
    vorn::message request(const vorn::message& request, unsigned int timeoutMs) override;

private:
    StatsService& service_;
    RequestLog* log_;
    const std::chrono::steady_clock::time_point deadline_;
};

}  // namespace webhost

#endif
