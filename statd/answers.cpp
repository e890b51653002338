// The answers: identity, Info lists, Params and Data replies, with exactly
// the fields the plug-in reads. Which command asks what of which source is
// the protocol's table (service/sources.h); what the service keeps and
// answers per source kind is its own (statd/kinds.h).
#include <algorithm>

#include "service/fields.h"
#include "service/sources.h"
#include "service/usage.h"
#include "statd/kinds.h"
#include "statd/statd.h"

namespace statd {

namespace {

unsigned int unitOf(unsigned int source) { return kindFacts(source)->unit; }

unsigned int clampU32(unsigned long long v) { return unsigned(std::min<unsigned long long>(v, 0xFFFFFFFFull)); }

}  // namespace

std::string safeCurveName(const std::string& name) {
    static const std::string ALLOWED = " .,:;-+_/()%#";
    std::string out;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  ALLOWED.find(c) != std::string::npos;
        if (ok && out.size() < 64) out.push_back(c);
    }
    return out;
}

vorn::message Statd::ask(const vorn::message& request, unsigned int) {
    // Nothing may escape into the web host's request thread.
    try {
        return answer(request);
    } catch (...) {
        return vorn::message();
    }
}

vorn::message Statd::answer(const vorn::message& request) {
    const unsigned int command = request.get(fld::COMMAND, 0);
    const std::vector<unsigned int>& route = request[fld::ROUTE];
    if (command == IDENTITY_COMMAND) {
        if (route.size() != 2 || route[0] != IDENTITY_RECEIVER || route[1] != IDENTITY_HANDLER) return {};
        return identityReply();
    }
    if (command == CMD_STATUS) {
        if (route.size() != 2 || route[0] != STATS_RECEIVER || route[1] != HANDLER_STATUS) return {};
        std::lock_guard<std::mutex> lock(mutex_);
        return statusReply();
    }
    // The source of a Current question is named in the request.
    const bool current = command == CMD_CURRENT, usage = command == CMD_USAGE;
    CommandOf asked{};
    if (!current && !usage && !findCommand(command, asked)) return {};
    const unsigned int handler = current ? HANDLER_CURRENT : usage ? HANDLER_USAGE : asked.handler;
    if (route.size() != 2 || route[0] != STATS_RECEIVER || route[1] != handler) return {};
    // A request without a requester is nobody's: it sees what an unnamed
    // requester sees.
    const bool known = request.has(fld::REQUESTER);
    const unsigned int requester = request.get(fld::REQUESTER, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    if (current) return currentReply(requester, known, request);
    if (usage) return usageReply(requester, known, request);
    switch (asked.question) {
    case Question::Info: return infoReply(asked.source->kind, requester, known);
    case Question::Params: return paramsReply(asked.source->kind, requester, known, request);
    case Question::Data: break;
    }
    return dataReply(asked.source->kind, requester, known, request);
}

vorn::message Statd::identityReply() const {
    vorn::message reply;
    reply.insert(fld::IDENTITY, config_.identity);
    return reply;
}

vorn::message Statd::statusReply() {
    // The same for every requester: nothing in it is a source's.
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

vorn::message Statd::infoReply(unsigned int source, unsigned int requester, bool known) {
    const Policy& policy = config_.policy;
    const PolicyKey grant = kindFacts(source)->grant;
    vorn::message reply;
    if (grant == PolicyKey::Resources) {
        reply.insert(fld::INFO_COUNT, known && policy.mayResources(requester) ? 1u : 0u);
        return reply;
    }
    if (grant == PolicyKey::Sensors) {
        // Offered only where there is something to show: a sensor now, or
        // a history of one.
        const SensorReading& s = history_.sensors;
        bool any = !history_.volt().empty() || !history_.temp().empty();
        for (bool b : s.hasVolt) any = any || b;
        for (bool b : s.hasTemp) any = any || b;
        reply.insert(fld::INFO_COUNT, known && any && policy.maySensors(requester) ? 1u : 0u);
        return reply;
    }
    const bool queues = grant == PolicyKey::Queues;
    std::vector<std::string> names;
    if (known) {
        for (const std::string& n : queues ? history_.queueNames() : history_.ifaceNames())
            if (queues ? policy.mayQueue(requester, n) : policy.mayInterface(requester, n)) names.push_back(n);
    }
    reply.insert(fld::INFO_COUNT, unsigned(names.size()));
    reply.insert(fld::INFO_NAMES, std::move(names));
    return reply;
}

namespace {

// Resolves the series a Params or Data request is about, or the status
// that refuses it. A name is only ever compared with the names the
// collectors found. The grant is tested before the name, so a requester
// learns nothing about names it may not see.
Series* seriesFor(History& h, const Policy& policy, unsigned int source, unsigned int requester, bool known,
                  const std::string& name, unsigned int& status) {
    status = STATUS_NO_ACCESS;
    if (!known) return nullptr;
    bool granted = false;
    switch (kindFacts(source)->grant) {
    case PolicyKey::Resources: granted = policy.mayResources(requester); break;
    case PolicyKey::Sensors: granted = policy.maySensors(requester); break;
    case PolicyKey::Interfaces: granted = policy.mayInterface(requester, name); break;
    case PolicyKey::Queues: granted = policy.mayQueue(requester, name); break;
    }
    if (!granted) return nullptr;
    // The gauges are always there; an interface or queue only by a name the
    // collectors found.
    Series* s = h.series(source, name);
    status = s ? STATUS_GRANTED : STATUS_INVALID_ID;
    return s;
}

}  // namespace

std::vector<std::string> Statd::curveNames(unsigned int source) const {
    const KindFacts& f = *kindFacts(source);
    // A sensor curve is called by its label, where it has one.
    const std::string* labels = f.entries == Entries::Voltage       ? history_.sensors.voltNames
                                : f.entries == Entries::Temperature ? history_.sensors.tempNames
                                                                    : nullptr;
    std::vector<std::string> curves;
    for (unsigned int i = 0; i < f.curves; ++i) {
        const std::string label = labels ? safeCurveName(labels[i]) : std::string();
        curves.push_back(label.empty() ? f.curveNames[i] : label);
    }
    return curves;
}

vorn::message Statd::paramsReply(unsigned int source, unsigned int requester, bool known,
                                 const vorn::message& request) {
    const bool named = findSourceKind(source)->named;
    const std::string name = named ? request.get(fld::PARAMS_NAME, std::string()) : std::string();
    unsigned int status = STATUS_NO_ACCESS;
    Series* series = seriesFor(history_, config_.policy, source, requester, known, name, status);
    vorn::message reply;
    if (named) reply.insert(fld::NAME, name);
    reply.insert(fld::STATUS, status);
    if (!series) return reply;

    reply.insert(fld::UPDATE_TIME, series->updateTime());
    reply.insert(fld::CURVE_COUNT, series->values());
    reply.insert(fld::UNIT, unitOf(source));
    reply.insert(fld::CURVE_NAMES, curveNames(source));
    if (source == SOURCE_RAM) reply.insert(fld::REFERENCE, clampU32(history_.memTotalKiB));
    if (source == SOURCE_HDD) reply.insert(fld::REFERENCE, clampU32(history_.diskTotalKiB));
    if (source == SOURCE_QUEUE) {
        auto it = history_.queueInfo.find(name);
        QueueReading q = it == history_.queueInfo.end() ? QueueReading() : it->second;
        // Curve 0 is upload, curve 1 download. HTB classes have no limit
        // over both directions, so the totals read as unlimited.
        reply.insert(fld::MAX_LIMIT_TOTAL, 0ull);
        reply.insert(fld::MAX_LIMIT_0, q.uploadCeil);
        reply.insert(fld::MAX_LIMIT_1, q.downloadCeil);
        reply.insert(fld::LIMIT_AT_TOTAL, 0ull);
        reply.insert(fld::LIMIT_AT_0, q.uploadRate);
        reply.insert(fld::LIMIT_AT_1, q.downloadRate);
        reply.insert(fld::DST_ADDRESS, q.destAddress);
        reply.insert(fld::DST_NETMASK, q.destNetmask);
        // Absent, the page shows "0.0.0.0/0": any source.
        if (!q.sourceNetworks.empty()) reply.insert(fld::SRC_NETWORKS, q.sourceNetworks);
    }
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
        std::vector<Stats> stats;
        series->ring(p).getStats(stats, p);
        std::vector<unsigned long long> max, average, current;
        for (unsigned int i = 0; i < series->values(); ++i) {
            const Stats s = i < stats.size() ? stats[i] : Stats();
            max.push_back(s.max);
            average.push_back(s.average);
            current.push_back(s.current);
        }
        reply.insert(fld::statsMax(p), std::move(max));
        reply.insert(fld::statsAverage(p), std::move(average));
        reply.insert(fld::statsCurrent(p), std::move(current));
    }
    return reply;
}

vorn::message Statd::dataReply(unsigned int source, unsigned int requester, bool known, const vorn::message& request) {
    const bool named = findSourceKind(source)->named;
    const std::string name = named ? request.get(fld::DATA_NAME, std::string()) : std::string();
    const unsigned int period = request.get(fld::PERIOD, 0);
    unsigned int status = STATUS_NO_ACCESS;
    Series* series = seriesFor(history_, config_.policy, source, requester, known, name, status);
    vorn::message reply;
    if (series && (period < 1 || period > PERIOD_COUNT)) status = STATUS_INVALID_TIME;
    if (!series || status != STATUS_GRANTED) {
        reply.insert(fld::SAMPLE_COUNT, status);
        return reply;
    }
    std::vector<unsigned int> samples;
    // The rings keep wall seconds - 2^31; the shift gives the seconds back.
    int count = series->ring(period).getData(samples, RING_DATA_SHIFT, period);
    reply.insert(fld::SAMPLE_COUNT, unsigned(std::max(count, 0)));
    reply.insert(fld::VALUES_PER_SAMPLE, series->values());
    reply.insert(fld::END_TIME, unsigned(std::clamp(clock_->now(), 0LL, LAST_RING_SECOND)));
    reply.insert(fld::DATA_UNIT, unitOf(source));
    reply.insert(fld::SAMPLES, std::move(samples));
    if (source == SOURCE_RAM) reply.insert(fld::DATA_REFERENCE, clampU32(history_.memTotalKiB));
    if (source == SOURCE_HDD) reply.insert(fld::DATA_REFERENCE, clampU32(history_.diskTotalKiB));
    return reply;
}

vorn::message Statd::currentReply(unsigned int requester, bool known, const vorn::message& request) {
    const unsigned int source = request.get(fld::CURRENT_SOURCE, 0);
    vorn::message reply;
    const SourceKind* kind = findSourceKind(source);
    if (!kind) {
        reply.insert(fld::STATUS, STATUS_INVALID_ID);
        return reply;
    }
    const bool named = kind->named;
    const std::string name = named ? request.get(fld::DATA_NAME, std::string()) : std::string();
    // The same grant and name tests as the Params and Data questions.
    unsigned int status = STATUS_NO_ACCESS;
    Series* series = seriesFor(history_, config_.policy, source, requester, known, name, status);
    reply.insert(fld::STATUS, status);
    if (!series) return reply;
    reply.insert(fld::UNIT, unitOf(source));
    reply.insert(fld::CURVE_NAMES, curveNames(source));
    if (source == SOURCE_RAM) reply.insert(fld::CURRENT_TOTAL, history_.memTotalKiB);
    if (source == SOURCE_HDD) reply.insert(fld::CURRENT_TOTAL, history_.diskTotalKiB);
    if (!history_.isCurrent(*series)) return reply;
    reply.insert(fld::CURRENT_TIME, series->lastSampleTime());
    std::vector<unsigned long long> values;
    std::vector<unsigned int> present;
    for (unsigned int i = 0; i < series->values(); ++i) {
        values.push_back(series->lastValue(i));
        present.push_back(series->lastPresent(i) ? 1 : 0);
    }
    reply.insert(fld::CURRENT_VALUES, std::move(values));
    reply.insert(fld::CURRENT_PRESENT, std::move(present));
    if (named) {
        auto* traffic = static_cast<TrafficSeries*>(series);
        reply.insert(fld::COUNTERS, std::vector<unsigned long long>{traffic->lastIn(), traffic->lastOut()});
    }
    return reply;
}

vorn::message Statd::usageReply(unsigned int requester, bool known, const vorn::message& request) {
    const Policy& policy = config_.policy;
    const long long now = clock_->now();
    UsageReport report;
    report.now = now;
    // A question of one interface gets its history too (days, hours).
    auto add = [&](const std::string& name, bool withHistory = false) {
        InterfaceUsage u;
        if (!history_.usage.fill(name, now, u, withHistory)) {
            // Listed but nothing counted yet: its settings and empty cycles.
            u.name = name;
            InterfaceUsageTrack().fill(history_.usage.config.of(name), now, u, withHistory);
        }
        report.interfaces.push_back(std::move(u));
    };
    if (request.has(fld::USAGE_NAME)) {
        const std::string name = request.get(fld::USAGE_NAME, std::string());
        // The grant before the name, as for the interface's graphs.
        vorn::message refusal;
        if (!known || !policy.mayInterface(requester, name)) {
            refusal.insert(fld::STATUS, STATUS_NO_ACCESS);
            return refusal;
        }
        if (!history_.iface(name) && !history_.usage.tracks.count(name)) {
            refusal.insert(fld::STATUS, STATUS_INVALID_ID);
            return refusal;
        }
        add(name, true);
        vorn::message reply = encodeUsage(report);
        const unsigned int want = request.get(fld::USAGE_WANT_INTERVALS, 0u);
        if (want == 1) {
            std::vector<UsageInterval> intervals;
            auto it = history_.usage.tracks.find(name);
            if (it != history_.usage.tracks.end())
                it->second.intervals(report.interfaces[0].current.startUnix, intervals);
            encodeIntervals(reply, intervals);
        } else if (want == 2) {
            // The previous cycle's, from the file its end left.
            std::vector<UsageInterval> intervals;
            long long start;
            std::string records;
            if (previousTrail(name, start, records) && start == report.interfaces[0].previous.startUnix)
                decodeTrail(records, start, intervals);
            encodeIntervals(reply, intervals);
        }
        return reply;
    }
    if (known)
        for (const std::string& name : history_.ifaceNames())
            if (policy.mayInterface(requester, name)) add(name);
    return encodeUsage(report);
}

}  // namespace statd
