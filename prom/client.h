// PromClient: a client of Prometheus's HTTP API (and of every engine that
// speaks it), over libcurl. Instant and range queries, the instances that
// `up` knows, and the retention the server keeps.
//
// The base URL is http://HOST:PORT or with a path prefix
// (http://HOST:PORT/prometheus); the client appends /api/v1/... to it.
// Queries are sent as POST forms, so PromQL of any length and any bytes
// needs no escaping in the URL.
//
// Every call takes a time-out in milliseconds that bounds all of it
// (connecting included) and returns a result instead of throwing: an error
// text on connection refused, time-out, an HTTP status without Prometheus's
// own error, Prometheus's "errorType: error", or a body that is no reply
// (prom/response.h reads the bodies).
//
// The memo: a range query asked again with the same PromQL, start, end and
// step within `memoMs` of the first answer (default 5 s) is answered from
// it, and a question that another thread is already asking waits for that
// answer (within its own time-out) instead of asking again. Failures are
// not kept. What it holds is bounded in bytes, `memoBytes` (default
// DEFAULT_MEMO_BYTES, 16 MiB): each answer is weighed (its labels, its
// points and the bookkeeping around them) when it arrives, answers past
// their `memoMs` leave at the next answer, and beyond the budget the
// oldest go first; an answer larger than the whole budget is not kept.
// Instant queries at the server's present time (time 0) and the list of
// `up` are never kept: their key would differ on every refresh.
// queriesSent() counts the requests that reached the server (for the
// benchmarks' queries per page).
//
// Threads: every member is safe from any number of threads at once; each
// call uses its own curl handle.
#ifndef STATGRAPH_PROM_CLIENT_H
#define STATGRAPH_PROM_CLIENT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prom/response.h"

namespace prom {

// One target as `up` shows it.
struct Instance {
    std::string instance;                       // the instance label
    std::string job;                            // the job label
    bool up = false;                            // the newest value of up is 1
    double lastScrape = 0;                      // seconds since 1970 of that value
    std::map<std::string, std::string> labels;  // the up series' other labels (a relabelled host name ...)
};

// The key figures of one target for a list of the fleet: fractions of
// CPU and memory in use and the busiest interface's larger direction, in
// bit/s; NaN when the target has no such series.
struct Figures {
    double cpu, memory, busiestBps;
    std::string name;  // the router's own name (statgraph_router_info), else the host's (node_uname_info)
};

struct FiguresResult {
    bool ok = false;
    std::string error;
    std::map<std::pair<std::string, std::string>, Figures> figures;  // by instance and job
};

// The current billing cycle of one interface of a target, from the gauges
// a statgraph web host exports: bytes received and sent, the quota and the
// projection in bytes, the 95th of the larger direction in bit/s; NaN where
// the target exports none (no quota; no interval measured whole yet).
struct CycleUsage {
    std::string interface;
    double bytes, quota, projected, p95Bps;
};

struct CycleUsageResult {
    bool ok = false;
    std::string error;
    std::map<std::pair<std::string, std::string>, std::vector<CycleUsage>> targets;  // by instance and job
};

struct InstancesResult {
    bool ok = false;
    std::string error;
    std::vector<Instance> instances;  // sorted by instance, then job
};

struct RetentionResult {
    bool ok = false;
    std::string error;
    long long seconds = 0;  // 0: the server keeps data without a time limit, or does not say
    std::string text;       // as the server states it, e.g. "15d"
};

class PromClient {
public:
    static constexpr size_t DEFAULT_MEMO_BYTES = size_t(16) << 20;

    // Null, with the reason in `error`, when `baseUrl` is no http:// or
    // https:// URL.
    static std::shared_ptr<PromClient> create(const std::string& baseUrl, std::string& error,
                                              unsigned int memoMs = 5000, size_t memoBytes = DEFAULT_MEMO_BYTES);
    ~PromClient();

    const std::string& baseUrl() const { return base_; }

    // An instant query at `time` (seconds since 1970); at the server's own
    // present time when `time` is 0 or less (never from the memo then).
    QueryResult query(const std::string& promql, long long time, unsigned int timeoutMs);
    // A range query from start to end (seconds) every `step` seconds.
    QueryResult queryRange(const std::string& promql, long long start, long long end, unsigned int step,
                           unsigned int timeoutMs);
    // The label sets of the series that match any of `matchers` (PromQL
    // series selectors) between start and end: an index look-up, no
    // samples read.
    QueryResult series(const std::vector<std::string>& matchers, long long start, long long end,
                       unsigned int timeoutMs);
    // Every series of `up` now: its instance and job, state and time.
    InstancesResult instances(unsigned int timeoutMs);
    // The key figures of every target in one instant query, from
    // statgraph's own metric names or node_exporter's (statgraph's first
    // where a target has both), and its name.
    FiguresResult figures(unsigned int timeoutMs);
    // The current cycle of every interface of every target that exports
    // one, in one instant query.
    CycleUsageResult cycleUsage(unsigned int timeoutMs);
    // The time part of the server's retention, from
    // /api/v1/status/runtimeinfo (storageRetention), else /api/v1/status/flags
    // (storage.tsdb.retention.time), else the engine's own /metrics
    // (VictoriaMetrics: flag retentionPeriod, a bare number in months of
    // 31 days); ok with 0 seconds when none says.
    RetentionResult retention(unsigned int timeoutMs);

    unsigned long long queriesSent() const { return sent_.load(); }
    // The bytes the memo holds now, by the weight described above.
    size_t memoBytes() const;

private:
    PromClient(std::string base, unsigned int memoMs, size_t memoBytes);
    struct Reply {
        bool ok = false;
        long status = 0;
        std::string body;
        std::string error;
    };
    Reply post(const std::string& path, const std::string& form, unsigned int timeoutMs);
    Reply get(const std::string& path, unsigned int timeoutMs);
    Reply perform(const std::string& path, const std::string* form, unsigned int timeoutMs);
    // The memo's answer to `key`, or ask() asked once for all who wait.
    QueryResult remembered(const std::string& key, unsigned int timeoutMs, const std::function<QueryResult()>& ask);

    using Clock = std::chrono::steady_clock;
    struct MemoEntry {
        Clock::time_point answered;
        bool pending = true;
        QueryResult result;
        size_t weight = 0;                    // counted in held_ once answered and kept
        std::list<std::string>::iterator at;  // its key in memoOrder_
    };
    // Drops `it` from the memo and its weight from held_; under lock_.
    void forget(std::map<std::string, std::shared_ptr<MemoEntry>>::iterator it);
    const std::string base_;
    const std::chrono::milliseconds memoFor_;
    const size_t memoBudget_;
    mutable std::mutex lock_;
    std::condition_variable answered_;
    std::map<std::string, std::shared_ptr<MemoEntry>> memo_;
    std::list<std::string> memoOrder_;  // keys of memo_, oldest question first
    size_t held_ = 0;
    std::atomic<unsigned long long> sent_{0};
};

}  // namespace prom

#endif
