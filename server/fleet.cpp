/*
 * Turns a request path and requester into either a finished page or a target's statistics service
 * with the mount to serve it at. Routing starts from a cached listing of the engine's targets,
 * which one thread refreshes while the others wait, and which is immutable once published. Each
 * refresh is compared with the last good listing to carry the "down since" times forward. Names
 * from the path are matched against that listing and the policy before a service is taken from a
 * bounded, least-recently-used cache. Policy, listing, retention and services have separate locks,
 * so a slow listing does not hold up the service cache.
 */
#include "server/fleet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <utility>

#include "server/fleet_pages.h"
#include "server/host_context.h"
#include "text/percent.h"

namespace webhost {

FleetEngine::~FleetEngine() = default;

std::string FleetEngine::problem(const StatsService&) { return ""; }

// Succeeds with no entries, so an engine without figures leaves each target's figures at their NAN
// defaults.
prom::FiguresResult FleetEngine::figures(unsigned int) {
    prom::FiguresResult none;
    none.ok = true;
    return none;
}

prom::CycleUsageResult FleetEngine::cycleUsage(unsigned int) {
    prom::CycleUsageResult none;
    none.ok = true;
    return none;
}

using fleetpage::engineDown;
using fleetpage::html;
using fleetpage::notFound;
using fleetpage::redirect;

namespace {

// Matches whole path components: "/fleet" and "/fleet/x" are below "/fleet", "/fleetx" is not.
bool below(const std::string& path, const std::string& prefix) {
    return path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

std::string encodeInstance(const std::string& name) { return text::percentEncode(name); }

// Builds the new policy before taking the lock, which then covers only the pointer swap. A reader
// that already holds the old policy keeps it alive until it lets go.
void Fleet::setPolicy(FleetPolicy policy) {
    auto next = std::make_shared<const FleetPolicy>(std::move(policy));
    std::lock_guard<std::mutex> hold(policyLock_);
    policy_ = std::move(next);
}

std::shared_ptr<const FleetPolicy> Fleet::policy() const {
    std::lock_guard<std::mutex> hold(policyLock_);
    return policy_;
}

std::shared_ptr<const Fleet::Listing> Fleet::listing(ServiceWait* wait) {
    // Age counts from the arrival of the answer. By default a good list lasts 5000 ms and a failed
    // one 2000 ms, so recovery shows sooner.
    auto fresh = [this](const std::shared_ptr<const Listing>& l) {
        if (!l) return false;
        const auto keep = std::chrono::milliseconds(l->ok ? keep_.listMs : keep_.failureMs);
        return Clock::now() - l->asked < keep;
    };
    {
        // listLock_ is held only to look or to publish, never while the engine is asked, so a
        // fresh list is returned without waiting for askLock_.
        std::lock_guard<std::mutex> hold(listLock_);
        if (fresh(list_)) return list_;
    }
    // One thread asks; the others wait for it and take its answer, so a
    // slow engine holds each request at most one time-out.
    std::lock_guard<std::mutex> asking(askLock_);
    {
        // Looks again, because the thread that held askLock_ before may have just stored a fresh
        // list.
        std::lock_guard<std::mutex> hold(listLock_);
        if (fresh(list_)) return list_;
    }
    auto l = std::make_shared<Listing>();
    prom::InstancesResult r;
    prom::FiguresResult figures;
    {
        PeerWait waiting(wait);  // the server may add workers meanwhile
        const Clock::time_point start = Clock::now();
        r = engine_.instances(LIST_TIMEOUT_MS);
        // With 1500 ms spent the figures get 2500 ms; from 3900 ms on they are not asked, and the
        // targets go without them.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The figures are a nicety: they get what is left of the time.
        if (r.ok && spent + 100 < LIST_TIMEOUT_MS) figures = engine_.figures(unsigned(LIST_TIMEOUT_MS - spent));
    }
    l->ok = r.ok;
    l->error = std::move(r.error);
    // noteList depends on this order: it finds shared instances by looking at neighbours and
    // searches the earlier listing by bisection.
    std::sort(r.instances.begin(), r.instances.end(), [](const prom::Instance& a, const prom::Instance& b) {
        return a.instance != b.instance ? a.instance < b.instance : a.job < b.job;
    });
    for (prom::Instance& i : r.instances) {
        Target t;
        // The lookup has to come before the move below, which empties the instance and job that
        // form its key.
        auto f = figures.figures.find({i.instance, i.job});
        if (f != figures.figures.end()) t.figures = f->second;
        t.seen = std::move(i);
        l->targets.push_back(std::move(t));
    }
    l->asked = Clock::now();
    // Held through noteList as well, since that reads and writes the failure log's state. The
    // listing is changed no more once list_ points to it.
    std::lock_guard<std::mutex> hold(listLock_);
    // A failed listing keeps nothing of the targets; the next good one
    // still compares with the last good one.
    std::shared_ptr<const Listing> before = list_ && list_->ok ? list_ : lastGood_;
    noteList(*l, before.get());
    if (l->ok) lastGood_ = l;
    list_ = l;
    return l;
}

// Fills in each target's name and down state from the sorted list, or logs the failure and leaves
// the listing without targets.
void Fleet::noteList(Listing& now, const Listing* before) {
    const double wall = double(time(nullptr));
    if (!now.ok) {
        const Clock::time_point t = Clock::now();
        // The first failure is logged at once and repeats only after a minute. A good answer
        // clears failing_, so the next outage is again logged at once.
        if (!failing_ || t - failureLogged_ >= std::chrono::milliseconds(FAILURE_LOG_MS)) {
            fprintf(stderr, "statgraph: the fleet's list from Prometheus fails: %s\n", now.error.c_str());
            failureLogged_ = t;
        }
        failing_ = true;
        return;
    }
    if (failing_) fprintf(stderr, "statgraph: the fleet's list from Prometheus answers again\n");
    failing_ = false;
    std::vector<Target>& targets = now.targets;
    // Stale is measured on the engine's own clock: against the newest
    // scrape it lists, not this host's time.
    double newest = 0;
    for (const Target& t : targets) newest = std::max(newest, t.seen.lastScrape);
    for (size_t k = 0; k < targets.size(); ++k) {
        Target& t = targets[k];
        const bool shared = (k > 0 && targets[k - 1].seen.instance == t.seen.instance) ||
                            (k + 1 < targets.size() && targets[k + 1].seen.instance == t.seen.instance);
        t.name = shared ? t.seen.instance + "@" + t.seen.job : t.seen.instance;
        // With the newest scrape at 1000, one at 700 is still up and one at 699 is down. The
        // negated comparison also makes a NaN scrape time count as down.
        t.down = !t.seen.up || !(t.seen.lastScrape >= newest - STALE_SECONDS);
        if (!t.down) continue;
        const Target* was = nullptr;
        if (before) {
            auto it = std::lower_bound(before->targets.begin(), before->targets.end(), t,
                                       [](const Target& a, const Target& b) {
                                           return a.seen.instance != b.seen.instance ? a.seen.instance < b.seen.instance
                                                                                     : a.seen.job < b.seen.job;
                                       });
            if (it != before->targets.end() && it->seen.instance == t.seen.instance && it->seen.job == t.seen.job)
                was = &*it;
        }
        // A target already down keeps its first time, so "down since" does not creep forward with
        // each listing. For one that was up, a scrape time of zero or ahead of this host's clock
        // is replaced by the present.
        if (was && was->down) {
            t.since = was->since;
            t.sinceBefore = was->sinceBefore;
        } else if (was) {
            // Seen up the last time: down since its first failed scrape
            // that this listing shows, or now.
            t.since = t.seen.lastScrape > 0 && t.seen.lastScrape <= wall ? t.seen.lastScrape : wall;
        } else {
            // Reached for a target that the earlier good listing lacks, or when there is none: the
            // true start is unknown, so the time is marked as an upper bound.
            t.since = wall;
            t.sinceBefore = true;
        }
    }
}

prom::RetentionResult Fleet::retention(ServiceWait* wait) {
    // Asked under the lock: at most one question at a time, each bounded.
    std::lock_guard<std::mutex> hold(retentionLock_);
    // Before the first question this value means nothing; retentionKnown_ forces the asking then.
    const auto keep = std::chrono::milliseconds(retention_.ok ? RETENTION_FOR_MS : FAILURE_FOR_MS);
    if (!retentionKnown_ || Clock::now() - retentionAsked_ >= keep) {
        PeerWait waiting(wait);
        retention_ = engine_.retention(RETENTION_TIMEOUT_MS);
        retentionAsked_ = Clock::now();
        retentionKnown_ = true;
    }
    return retention_;
}

// Copies the service pointer and drops the lock before asking the engine, so eviction meanwhile
// cannot destroy the service. It neither creates a service nor counts as a use in the eviction
// order.
std::string Fleet::problemOf(const prom::Instance& target) {
    std::shared_ptr<StatsService> service;
    {
        std::lock_guard<std::mutex> hold(servicesLock_);
        auto it = services_.find(target.instance + std::string(1, '\0') + target.job);
        if (it == services_.end()) return "";  // never asked: nothing failed
        service = it->second.first;
    }
    return engine_.problem(*service);
}

// Finds or makes the target's service. The map holds each service with its place in recent_, so a
// hit moves to the front without a search.
std::shared_ptr<StatsService> Fleet::serviceOf(const prom::Instance& target) {
    // A job cannot hold a NUL byte: the key is one target's.
    const std::string key = target.instance + std::string(1, '\0') + target.job;
    std::lock_guard<std::mutex> hold(servicesLock_);
    auto it = services_.find(key);
    if (it != services_.end()) {
        // splice relinks the node without copying it, so the iterator stored in the map stays
        // valid.
        recent_.splice(recent_.begin(), recent_, it->second.second);
        return it->second.first;
    }
    // Made under the lock, so two requests for a new target cannot each create a service.
    std::shared_ptr<StatsService> service = engine_.service(target.instance, target.job);
    if (!service) return nullptr;
    while (services_.size() >= MAX_SERVICES && !recent_.empty()) {
        // The map entry goes first, since its key is read from the list node that the next line
        // destroys. A request still holding the service keeps it alive.
        services_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(key);
    services_.emplace(key, std::make_pair(service, recent_.begin()));
    return service;
}

// A pinned instance is served without asking for the listing, under an empty job. Null with `down`
// false means refused, no single target, or no service made.
std::shared_ptr<StatsService> Fleet::sole(unsigned int requesterId, bool* down, ServiceWait* wait) {
    if (down) *down = false;
    if (!pinned_.empty())
        return policy()->maySee(requesterId, pinned_) ? serviceOf({pinned_, "", false, 0, {}}) : nullptr;
    std::shared_ptr<const Listing> l = listing(wait);
    if (!l->ok) {
        if (down) *down = true;
        return nullptr;
    }
    // One target only: an instance that two jobs scrape is two targets,
    // each with series of its own, and /graphs cannot be both.
    if (l->targets.size() != 1 || !policy()->maySee(requesterId, l->targets[0].seen.instance)) return nullptr;
    return serviceOf(l->targets[0].seen);
}

FleetRoute Fleet::graphsRoute(const std::string& path, unsigned int requesterId, ServiceWait* wait) {
    FleetRoute r;
    // With a pinned instance no listing is needed, so an engine that does not answer the list
    // cannot turn /graphs into an error page here.
    std::shared_ptr<const Listing> l = pinned_.empty() ? listing(wait) : nullptr;
    if (l && !l->ok) {
        r.page = engineDown(l->error);
        return r;
    }
    if ((r.service = sole(requesterId, nullptr, wait))) {
        r.mount = "/graphs";
        return r;
    }
    if (path != "/graphs" && path != "/graphs/") {
        r.page = notFound();
        return r;
    }
    r.page = hostPageHtml(200, "Graphs",
                          "<p>This web host graphs a fleet of machines: choose one in the <a "
                          "href=\"/fleet/\">list of the fleet</a>.</p>\n");
    return r;
}

FleetRoute Fleet::route(const std::string& path, unsigned int requesterId, ServiceWait* wait,
                        const std::string& query) {
    if (!below(path, PREFIX)) return graphsRoute(path, requesterId, wait);
    FleetRoute r;
    const std::string prefix = std::string(PREFIX) + "/";
    if (path == PREFIX) {
        r.page = redirect(prefix);
        return r;
    }
    // Held for the whole call: the target pointers taken below point into this snapshot, even if
    // another thread publishes a newer one.
    std::shared_ptr<const Listing> l = listing(wait);
    if (!l->ok) {
        r.page = engineDown(l->error);
        return r;
    }
    if (path == prefix) {
        r.page = listPage(*l, query, requesterId, wait);
        return r;
    }
    if (path == prefix + "usage/") {
        r.page = usagePage(*l, query, requesterId, wait);
        return r;
    }
    // The redirect gives way when an instance is itself called "usage"; the path is then looked up
    // as a target's name.
    if (path == prefix + "usage" && std::none_of(l->targets.begin(), l->targets.end(),
                                                 [](const Target& t) { return t.seen.instance == "usage"; })) {
        r.page = redirect(prefix + "usage/");
        return r;
    }
    // /fleet/NAME[/[graphs[/...]]]: NAME up to the next slash, decoded once.
    const size_t nameEnd = std::min(path.find('/', prefix.size()), path.size());
    // Cut before decoding, so a %2F stays inside the name. "/fleet/a%2Fb/graphs/x" gives the
    // encoded name "a%2Fb", the name "a/b" and the rest "/graphs/x".
    const std::string encoded = path.substr(prefix.size(), nameEnd - prefix.size());
    const std::string rest = path.substr(nameEnd);
    const std::string name = text::percentDecode(encoded);
    const Target* found = nullptr;
    std::vector<const Target*> jobsOf;  // the targets of a shared instance named bare
    for (const Target& t : l->targets) {
        if (t.name == name) found = &t;
        // Collects the targets whose instance was given without the @JOB that their names carry.
        if (t.seen.instance == name && t.name != name) jobsOf.push_back(&t);
    }
    const bool graphs = below(rest, "/graphs");
    const bool usage = below(rest, "/usage");
    // The policy is asked about the instance, never the INSTANCE@JOB form, so all jobs of an
    // instance are seen or hidden together.
    const bool visible = (found && policy()->maySee(requesterId, found->seen.instance)) ||
                         (!jobsOf.empty() && policy()->maySee(requesterId, name));
    // Hidden names, unknown names and unknown subpaths share one answer, given before anything
    // about the target is revealed.
    if (!visible || !(graphs || usage || rest.empty() || rest == "/")) {
        r.page = notFound();
        return r;
    }
    if (!found) {
        // An instance that several jobs scrape, named without its job: the
        // mount of each job.
        std::string links;
        for (const Target* t : jobsOf)
            links += "<li><a href=\"/fleet/" + html(encodeInstance(t->name)) + "/graphs/\">" + html(t->seen.job) +
                     "</a></li>\n";
        r.page =
            hostPageHtml(200, "Fleet",
                         "<p>" + html(name) + " is scraped by several jobs; each is graphed on its own:</p>\n<ul>\n" +
                             links + "</ul>\n");
        return r;
    }
    if (rest.empty()) {
        r.page = redirect(prefix + encodeInstance(found->name) + "/");
        return r;
    }
    // Only a rest of "/" gets this far without being graphs or usage.
    if (!graphs && !usage) {
        r.page = mountPage(*found);
        return r;
    }
    r.service = serviceOf(found->seen);
    if (!r.service) {
        r.page = notFound();
        return r;
    }
    r.usage = usage;
    // Cut from the path as received, not re-encoded, so it stays a literal prefix of the request.
    // "/fleet/a%3A1/graphs/x" mounts at "/fleet/a%3A1/graphs", while its usage page mounts at
    // "/fleet/a%3A1".
    r.mount = path.substr(0, nameEnd) + (usage ? "" : "/graphs");
    return r;
}

}  // namespace webhost
