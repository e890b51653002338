// The fleet under one web host: every machine that a Prometheus server
// (or an engine that speaks its HTTP API) holds, each graphed by the same
// plug-in at a mount of its own.
//
//   /fleet                      303 to /fleet/
//   /fleet/                     the targets of `up` that the requester may
//                               see: instance (linked to its mount), job,
//                               up or "down since", last scrape, CPU and
//                               memory in use and the busiest interface's
//                               rate (one query for all, with the list);
//                               counts of up, down and all; a search (q, in
//                               instance and job), a filter by job and by
//                               state, a sort (state: down first, the
//                               default; name; scrape: oldest first; cpu,
//                               memory, traffic: largest first) and pages
//                               of PAGE_ROWS rows (page=N), every link
//                               keeping the query; a notice when the engine
//                               keeps less than a yearly graph spans; a
//                               target whose graphs' questions fail says
//                               why under its state; sent
//                               gzip-compressed to a client that accepts it
//   /fleet/usage/               the fleet's usage: a row per interface of
//                               each target the requester may see that
//                               exports a cycle (one query for all):
//                               its cycle's bytes, quota state (per cent
//                               used, over, projected over), projection
//                               and 95th, linked to the target's usage
//                               page; a search (q, in instance, job and
//                               interface), a filter (state: all, quota,
//                               over), a sort (bytes, the default, and
//                               quota: largest first; p95; name) and pages
//                               of PAGE_ROWS rows, as the list. (A target
//                               named "usage" keeps its mounts below.)
//   /fleet/NAME                 303 to /fleet/NAME/
//   /fleet/NAME/                the target's own page: its job, state
//                               ("down since"), last scrape, key figures,
//                               why its graphs fail if they do, and links
//                               to its graphs and the list
//   /fleet/NAME/graphs...       the plug-in, answering for instance NAME
//   /fleet/NAME/usage...        its usage page and usage.json (server/
//                               usage_page.h) from the cycle gauges it
//                               exports, the web host's own page at the
//                               mount /fleet/NAME
//   /graphs...                  the plug-in for the pinned instance (pin()),
//                               else for the one instance the engine knows,
//                               when the requester may see it; otherwise
//                               /graphs and /graphs/ are a short page that
//                               links /fleet/ and the paths below them 404
//   anything else below /fleet  404
//
// A target is its instance label and its job: one instance scraped by two
// jobs is two targets, each graphed from its own job's series only. NAME
// is the instance label percent-encoded as one path component (the links
// encode every byte but letters, digits and "-._~"; "10.0.0.1:9100" is
// 10.0.0.1%3A9100, a "/" is %2F); when several jobs share the instance it
// is INSTANCE@JOB so encoded (10.0.0.1%3A9100%40node), and the bare
// instance is then a page that links each job's mount. NAME is decoded
// once and looked up among the targets the engine knows, never used to
// build a query itself. An instance the requester may not see (FleetPolicy) answers
// exactly as one the engine does not know: the same 404, so names do not
// leak.
//
// At a mount the plug-in gets the path as received (getAbsolutePath) and
// the mount /fleet/NAME/graphs as received, so getPath is the path below
// it; its redirects and relative links stay within the mount, and its
// footer links back to the mount (servlet/myservlet.h, `mountlink`). Its
// Context asks that instance's statistics service, made on first use; at
// most MAX_SERVICES are kept, the least recently used going first (one
// that a request still uses lives until it is done).
//
// Time: the list of instances is asked with LIST_TIMEOUT_MS and kept
// LIST_FOR_MS (a failure FAILURE_FOR_MS), so pages and graphs do not ask
// it each time; one thread asks while the others wait for its answer. The
// retention is asked with RETENTION_TIMEOUT_MS and kept RETENTION_FOR_MS.
// When the engine does not answer, /fleet/ and every mount are a 503 page
// that says so, within those time-outs, never a hang; the engine's error
// goes to the access log (HttpAnswer::problem), not to the page, and to
// stderr: one line when the list fails, again at most once a minute
// (FAILURE_LOG_MS) while it keeps failing, and one when it answers again.
//
// Down: a target whose `up` is 0, or whose newest scrape is STALE_SECONDS
// older than the newest scrape of the list (the engine's clock), is down; "down since" is the first listing of this web
// host that saw it down after seeing it up, or "since before" the first
// listing that saw it at all.
//
// Threads: route() runs on many connection threads at once.
#ifndef STATGRAPH_SERVER_FLEET_H
#define STATGRAPH_SERVER_FLEET_H

#include <chrono>
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/service.h"
#include "prom/client.h"
#include "server/fleet_policy.h"
#include "server/host_context.h"
#include "server/vocabulary.h"

namespace webhost {

// What the fleet needs of the engine (PromEngine in fleet_engine.h, or a
// test's own). Every call is safe from any thread and bounded by its
// time-out.
class FleetEngine {
public:
    virtual ~FleetEngine();
    virtual prom::InstancesResult instances(unsigned int timeoutMs) = 0;
    virtual prom::RetentionResult retention(unsigned int timeoutMs) = 0;
    // The key figures of every target (one question for the whole list);
    // none by default.
    virtual prom::FiguresResult figures(unsigned int timeoutMs);
    // The current cycle of every interface of every target (one question
    // for the whole fleet); none by default.
    virtual prom::CycleUsageResult cycleUsage(unsigned int timeoutMs);
    // Why the questions of a service that service() made fail now, "" when
    // they do not; none by default.
    virtual std::string problem(const StatsService& service);
    // The statistics service of one target that instances() listed.
    virtual std::shared_ptr<StatsService> service(const std::string& instance, const std::string& job) = 0;
};

// Where a request below /fleet or /graphs goes: the plug-in, with this
// service and mount, or a page of the fleet's own.
struct FleetRoute {
    std::shared_ptr<StatsService> service;  // null: `page` is the answer
    std::string mount;
    HttpAnswer page;
    bool usage = false;  // the usage page at `mount`, not the plug-in
};

class Fleet {
public:
    static constexpr const char* PREFIX = "/fleet";
    static constexpr size_t MAX_SERVICES = 256;
    static constexpr unsigned int LIST_TIMEOUT_MS = 4000;
    static constexpr unsigned int LIST_FOR_MS = 5000;
    static constexpr unsigned int FAILURE_FOR_MS = 2000;
    static constexpr unsigned int RETENTION_TIMEOUT_MS = 2000;
    static constexpr unsigned int RETENTION_FOR_MS = 60000;
    static constexpr unsigned int FAILURE_LOG_MS = 60000;
    static constexpr double STALE_SECONDS = 300;
    static constexpr size_t PAGE_ROWS = 200;
    // A yearly graph's span (384 days): a shorter retention leaves its
    // left part empty.
    static constexpr long long YEARLY_SPAN_SECONDS = 33177600;

    // How long the list of instances is kept (tests shorten it).
    struct Keep {
        unsigned int listMs;
        unsigned int failureMs;
    };

    // The engine outlives the Fleet.
    Fleet(FleetEngine& engine, FleetPolicy policy) : Fleet(engine, std::move(policy), {LIST_FOR_MS, FAILURE_FOR_MS}) {}
    Fleet(FleetEngine& engine, FleetPolicy policy, Keep keep)
        : engine_(engine), policy_(std::make_shared<const FleetPolicy>(std::move(policy))), keep_(keep) {}

    // A reload's new fleet policy: the next request is held to it.
    void setPolicy(FleetPolicy policy);

    // The instance that /graphs shows (and /export and /metrics ask), to a
    // requester who may see it, whatever the engine lists; without it, the
    // one instance the engine knows. Call before the first request.
    void pin(std::string instance) { pinned_ = std::move(instance); }
    // The label of a target's `up` series that names it in the lists (a
    // host name a relabelling put there); without it, or where a target
    // lacks it, the router's own name (statgraph_router_info) or the
    // host's (node_uname_info). Call before the first request.
    void nameBy(std::string label) { nameLabel_ = std::move(label); }

    // `path` is the request path without its query string, at /fleet or
    // /graphs or below; `query` the query string without its "?".
    // `wait`: the serving worker's slot, where waits for the engine are
    // noted (null: nowhere).
    FleetRoute route(const std::string& path, unsigned int requesterId, ServiceWait* wait = nullptr,
                     const std::string& query = "");
    // The service of the one instance this requester may see, when the
    // engine knows exactly one and the requester may see it; else null
    // (for the web host's /export and /metrics). `down`, when given, says
    // whether that is because the engine does not answer.
    std::shared_ptr<StatsService> sole(unsigned int requesterId, bool* down = nullptr, ServiceWait* wait = nullptr);

private:
    using Clock = std::chrono::steady_clock;
    struct Target {
        prom::Instance seen;
        bool down = false;
        double since = 0;          // down since (seconds since 1970) ...
        bool sinceBefore = false;  // ... or before: this web host never saw it up
        std::string name;          // its NAME, decoded
        prom::Figures figures{NAN, NAN, NAN, ""};
    };
    struct Listing {
        bool ok = false;
        std::string error;
        std::vector<Target> targets;  // by instance, then job
        Clock::time_point asked;
    };
    std::shared_ptr<const Listing> listing(ServiceWait* wait);
    void noteList(Listing& now, const Listing* before);
    prom::RetentionResult retention(ServiceWait* wait);
    std::shared_ptr<StatsService> serviceOf(const prom::Instance& target);
    // The engine's word on why a target's questions fail, for a target
    // whose service was made; "" otherwise.
    std::string problemOf(const prom::Instance& target);
    HttpAnswer mountPage(const Target& target);
    std::string displayName(const Target& target) const;
    static std::string stateText(const Target& target);
    HttpAnswer listPage(const Listing& listing, const std::string& query, unsigned int requesterId, ServiceWait* wait);
    HttpAnswer usagePage(const Listing& listing, const std::string& query, unsigned int requesterId, ServiceWait* wait);
    FleetRoute graphsRoute(const std::string& path, unsigned int requesterId, ServiceWait* wait);

    std::shared_ptr<const FleetPolicy> policy() const;

    FleetEngine& engine_;
    mutable std::mutex policyLock_;  // guards the pointer policy_
    std::shared_ptr<const FleetPolicy> policy_;
    const Keep keep_;
    std::string pinned_;
    std::string nameLabel_;

    std::mutex listLock_;  // guards list_ and the log's state
    Clock::time_point failureLogged_;
    bool failing_ = false;
    std::mutex askLock_;  // held by the one thread that asks for the list
    std::shared_ptr<const Listing> list_;
    std::shared_ptr<const Listing> lastGood_;
    std::mutex retentionLock_;
    prom::RetentionResult retention_;
    Clock::time_point retentionAsked_;
    bool retentionKnown_ = false;
    std::mutex servicesLock_;
    std::map<std::string, std::pair<std::shared_ptr<StatsService>, std::list<std::string>::iterator>> services_;
    std::list<std::string> recent_;  // instance names, most recently used first
};

// The web host's service while a fleet answers in its place: every
// question gets a reply without fields.
class SilentService : public StatsService {
public:
    vorn::message ask(const vorn::message&, unsigned int) override { return vorn::message(); }
};

// An instance label as one path component: every byte but A-Z a-z 0-9
// "-._~" as %XX (upper-case hex).
std::string encodeInstance(const std::string& name);

}  // namespace webhost

#endif
