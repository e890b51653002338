// The statistics service's back-end of the front (service/front.h): the
// facts of each question from its own history, within what the access
// policy grants the requester. Which command asks what of which source,
// and the replies' fields, are the front's; what the service keeps per
// source kind is its own (statd/kinds.h).
#include <algorithm>
#include <iterator>

#include "service/fields.h"
#include "service/sources.h"
#include "service/usage.h"
#include "statd/kinds.h"
#include "statd/statd.h"

namespace statd {

namespace {

unsigned int clampU32(unsigned long long v) { return unsigned(std::min<unsigned long long>(v, 0xFFFFFFFFull)); }

// The total of memory or disk, KiB, as the latest readings said (the front
// answers it for those two kinds only).
unsigned long long totalKiB(const History& h, unsigned int source) {
    return source == SOURCE_RAM ? h.memTotalKiB : source == SOURCE_HDD ? h.diskTotalKiB : 0;
}

}  // namespace

vorn::message Statd::ask(const vorn::message& request, unsigned int) { return front::ask(*this, request); }

vorn::message Statd::answer(const vorn::message& request) { return front::answer(*this, request); }

Result<std::string> Statd::identity(const front::Question&) { return config_.identity; }

vorn::message Statd::status() {
    // The same for every requester: nothing in it is a source's.
    std::lock_guard<std::mutex> lock(mutex_);
    vorn::message reply;
    reply.insert(fld::SERVICE_VERSION, std::string(STATGRAPH_VERSION));
    if (firstSampleSeconds_) reply.insert(fld::SERVICE_SINCE, clampU32((unsigned long long)firstSampleSeconds_));
    if (!config_.stateDir.empty()) reply.insert(fld::SERVICE_STATE_DIR, config_.stateDir);
    reply.insert(fld::SERVICE_SAVE_SECONDS, unsigned(config_.saveSeconds > 0 ? config_.saveSeconds : 300));
    if (lastSaveSeconds_) {
        reply.insert(fld::SERVICE_SAVE_TIME, clampU32((unsigned long long)lastSaveSeconds_));
        reply.insert(fld::SERVICE_SAVE_OK, lastSaveOk_ ? 1u : 0u);
        if (!lastSaveOk_) reply.insert(fld::SERVICE_SAVE_ERROR, lastSaveError_);
    }
    return reply;
}

void Statd::noteSave(long long atSeconds, bool ok, const std::string& error) {
    if (config_.stateDir.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lastSaveSeconds_ = atSeconds > 0 ? atSeconds : 1;
    lastSaveOk_ = ok;
    lastSaveError_ = ok ? std::string() : error;
}

Result<front::Listing> Statd::info(const front::Question& q) {
    const Policy& policy = config_.policy;
    const PolicyKey grant = kindFacts(q.source->kind)->grant;
    const unsigned int requester = q.requester;
    front::Listing listing;
    std::lock_guard<std::mutex> lock(mutex_);
    if (grant == PolicyKey::Resources) {
        listing.offered = q.known && policy.mayResources(requester);
        return listing;
    }
    if (grant == PolicyKey::Sensors) {
        // Offered only where there is something to show: a sensor now, or
        // a history of one.
        const SensorReading& s = history_.sensors;
        bool any = !history_.volt().empty() || !history_.temp().empty();
        for (bool b : s.hasVolt) any = any || b;
        for (bool b : s.hasTemp) any = any || b;
        listing.offered = q.known && any && policy.maySensors(requester);
        return listing;
    }
    const bool queues = grant == PolicyKey::Queues;
    if (q.known) {
        for (const std::string& n : queues ? history_.queueNames() : history_.ifaceNames())
            if (queues ? policy.mayQueue(requester, n) : policy.mayInterface(requester, n)) listing.names.push_back(n);
    }
    return listing;
}

namespace {

// Resolves the series a Params or Data request is about, or the status
// that refuses it. A name is only ever compared with the names the
// collectors found. The grant is tested before the name, so a requester
// learns nothing about names it may not see.
Series* seriesFor(History& h, const Policy& policy, const front::Question& q, unsigned int& status) {
    status = STATUS_NO_ACCESS;
    if (!q.known) return nullptr;
    bool granted = false;
    switch (kindFacts(q.source->kind)->grant) {
    case PolicyKey::Resources: granted = policy.mayResources(q.requester); break;
    case PolicyKey::Sensors: granted = policy.maySensors(q.requester); break;
    case PolicyKey::Interfaces: granted = policy.mayInterface(q.requester, q.name); break;
    case PolicyKey::Queues: granted = policy.mayQueue(q.requester, q.name); break;
    }
    if (!granted) return nullptr;
    // The gauges are always there; an interface or queue only by a name the
    // collectors found.
    Series* s = h.series(q.source->kind, q.name);
    status = s ? STATUS_GRANTED : STATUS_INVALID_ID;
    return s;
}

}  // namespace

std::vector<std::string> Statd::curveNames(unsigned int source) const {
    const SensorReading& s = history_.sensors;
    switch (entriesOf(source)) {
    case Entries::Voltage: return front::curveNames(*findSourceKind(source), s.voltNames, std::size(s.voltNames));
    case Entries::Temperature: return front::curveNames(*findSourceKind(source), s.tempNames, std::size(s.tempNames));
    default: return front::curveNames(*findSourceKind(source));
    }
}

Result<front::ParamsFacts> Statd::params(const front::Question& q) {
    const unsigned int source = q.source->kind;
    front::ParamsFacts f;
    std::lock_guard<std::mutex> lock(mutex_);
    Series* series = seriesFor(history_, config_.policy, q, f.status);
    if (!series) return f;
    f.updateTime = series->updateTime();
    f.curveNames = curveNames(source);
    f.reference = clampU32(totalKiB(history_, source));
    if (source == SOURCE_QUEUE) {
        auto it = history_.queueInfo.find(q.name);
        if (it != history_.queueInfo.end()) {
            // HTB classes have no limit over both directions (the front
            // answers the totals as unlimited).
            const QueueReading& r = it->second;
            f.queue = {r.uploadCeil,  r.downloadCeil, r.uploadRate,    r.downloadRate,
                       r.destAddress, r.destNetmask,  r.sourceNetworks};
        }
    }
    std::vector<Stats> stats;
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
        stats.clear();
        series->ring(p).getStats(stats, p);
        front::PeriodStats& t = f.stats[p - 1];
        for (unsigned int i = 0; i < series->values(); ++i) {
            const Stats s = i < stats.size() ? stats[i] : Stats();
            t.max.push_back(s.max);
            t.average.push_back(s.average);
            t.current.push_back(s.current);
        }
    }
    return f;
}

Result<front::DataFacts> Statd::data(const front::Question& q) {
    const unsigned int source = q.source->kind, period = q.period;
    front::DataFacts f;
    std::lock_guard<std::mutex> lock(mutex_);
    Series* series = seriesFor(history_, config_.policy, q, f.status);
    if (series && (period < 1 || period > PERIOD_COUNT)) f.status = STATUS_INVALID_TIME;
    if (!series || f.status != STATUS_GRANTED) return f;
    // The rings keep wall seconds - 2^31; the shift gives the seconds back.
    const int count = series->ring(period).getData(f.samples, RING_DATA_SHIFT, period);
    f.count = unsigned(std::max(count, 0));
    f.endTime = clock_->now();
    f.reference = clampU32(totalKiB(history_, source));
    return f;
}

Result<front::CurrentFacts> Statd::current(const front::Question& q) {
    const unsigned int source = q.source->kind;
    front::CurrentFacts f;
    std::lock_guard<std::mutex> lock(mutex_);
    // The same grant and name tests as the Params and Data questions.
    Series* series = seriesFor(history_, config_.policy, q, f.status);
    if (!series) return f;
    f.curveNames = curveNames(source);
    f.total = totalKiB(history_, source);
    if (!history_.isCurrent(*series)) return f;
    f.fresh = true;
    f.time = series->lastSampleTime();
    for (unsigned int i = 0; i < series->values(); ++i) {
        f.values.push_back(series->lastValue(i));
        f.present.push_back(series->lastPresent(i) ? 1 : 0);
    }
    if (q.named) {
        auto* traffic = static_cast<TrafficSeries*>(series);
        f.counters = {traffic->lastIn(), traffic->lastOut()};
    }
    return f;
}

Result<front::UsageFacts> Statd::usage(const front::Question& q) {
    const Policy& policy = config_.policy;
    std::lock_guard<std::mutex> lock(mutex_);
    const long long now = clock_->now();
    front::UsageFacts f;
    f.report.now = now;
    // A question of one interface gets its history too (days, hours).
    auto add = [&](const std::string& name, bool withHistory = false) {
        InterfaceUsage u;
        if (!history_.usage.fill(name, now, u, withHistory)) {
            // Listed but nothing counted yet: its settings and empty cycles.
            u.name = name;
            InterfaceUsageTrack().fill(history_.usage.config.of(name), now, u, withHistory);
        }
        f.report.interfaces.push_back(std::move(u));
    };
    if (q.named) {
        const std::string& name = q.name;
        // The grant before the name, as for the interface's graphs.
        if (!q.known || !policy.mayInterface(q.requester, name)) {
            f.status = STATUS_NO_ACCESS;
            return f;
        }
        if (!history_.iface(name) && !history_.usage.tracks.count(name)) {
            f.status = STATUS_INVALID_ID;
            return f;
        }
        add(name, true);
        if (q.wantIntervals == front::Intervals::Current) {
            f.intervals.emplace();
            auto it = history_.usage.tracks.find(name);
            if (it != history_.usage.tracks.end())
                it->second.intervals(f.report.interfaces[0].current.startUnix, *f.intervals);
        } else if (q.wantIntervals == front::Intervals::Previous) {
            // The previous cycle's, from the file its end left.
            f.intervals.emplace();
            long long start;
            std::string records;
            if (previousTrail(name, start, records) && start == f.report.interfaces[0].previous.startUnix)
                decodeTrail(records, start, *f.intervals);
        }
        return f;
    }
    if (q.known)
        for (const std::string& name : history_.ifaceNames())
            if (policy.mayInterface(q.requester, name)) add(name);
    return f;
}

}  // namespace statd
