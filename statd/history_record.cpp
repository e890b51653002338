// What History records: its series of interfaces and queues (found,
// added, named) and each base sample into the series, the clock's steps
// and the readings no real machine gives.
#include "statd/history.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "service/sources.h"

namespace statd {

namespace {

// Sizes in KiB travel as 31-bit words (bit 31 marks a two-slot value);
// anything larger is kept at the largest plain word.
constexpr unsigned long long MAX_PLAIN_WORD = 0x7FFFFFFFull;
// Beyond any real sensor's range: 2000 °C, 1000 V.
constexpr unsigned int MAX_MILLIDEGREES = 2000000, MAX_MILLIVOLTS = 1000000;

}  // namespace

// Lookup only: an unknown name gives null and creates nothing. The map owns the series, so the
// pointer is good until addTraffic evicts that entry.
TrafficSeries* History::iface(const std::string& name) {
    auto it = ifaces_.find(name);
    return it == ifaces_.end() ? nullptr : it->second.get();
}

// The name matters for queues and interfaces alone; the other kinds have one series each. Callers
// must expect null, both for an unknown kind and for a name that was never added or has been
// evicted.
Series* History::series(unsigned int kind, const std::string& name) {
    switch (kind) {
    case SOURCE_QUEUE: return queue(name);
    case SOURCE_IFACE: return iface(name);
    case SOURCE_CPU: return cpu_.get();
    case SOURCE_RAM: return ram_.get();
    case SOURCE_HDD: return hdd_.get();
    case SOURCE_VOLT: return volt_.get();
    case SOURCE_TEMP: return temp_.get();
    default: return nullptr;
    }
}

TrafficSeries* History::queue(const std::string& name) {
    auto it = queues_.find(name);
    return it == queues_.end() ? nullptr : it->second.get();
}

// Eviction consults presentIfaces_, so recordInterfaces fills that list before its first call
// here.
TrafficSeries* History::addIface(const std::string& name) {
    return addTraffic(ifaces_, SOURCE_IFACE, name, presentIfaces_);
}
TrafficSeries* History::addQueue(const std::string& name) {
    return addTraffic(queues_, SOURCE_QUEUE, name, presentQueues_);
}

// Finds the series or makes it, holding the map to MAX_TRAFFIC_SOURCES entries. Null means the
// name was refused, or the map is full and each entry in it is in the present list. A known name
// is returned before the size check, so a full map still serves it.
TrafficSeries* History::addTraffic(TrafficMap& map, unsigned int kind, const std::string& name,
                                   const std::vector<std::string>& present) {
    if (!sourceNameFault(name).empty()) return nullptr;
    auto it = map.find(name);
    if (it != map.end()) return it->second.get();
    if (map.size() >= MAX_TRAFFIC_SOURCES) {
        auto oldest = map.end();
        // With the strict comparison below, the first of equally old series goes: of update times
        // 500, 300 and 300, the first 300 is evicted.
        unsigned int oldestTime = std::numeric_limits<unsigned int>::max();
        for (auto m = map.begin(); m != map.end(); ++m) {
            // Sources of the current sample are never evicted. Otherwise a sample with more names
            // than the map holds would have them push each other out, losing history each time.
            if (std::find(present.begin(), present.end(), m->first) != present.end()) continue;
            unsigned int u = m->second->updateTime();
            if (u < oldestTime) {
                oldestTime = u;
                oldest = m;
            }
        }
        if (oldest == map.end()) return nullptr;
        // The name has to be noted before the erase, which destroys the key it is read from.
        removed_.emplace_back(kind, oldest->first);
        // Only interfaces have usage to forget: recordQueues adds none.
        if (kind == SOURCE_IFACE) usage.forget(oldest->first);
        map.erase(oldest);
    }
    auto series = std::make_unique<TrafficSeries>(kind, name);
    // Taken before the move, which leaves the unique_ptr empty.
    TrafficSeries* raw = series.get();
    map.emplace(name, std::move(series));
    return raw;
}

std::vector<std::string> History::ifaceNames() const {
    std::vector<std::string> names;
    for (const auto& m : ifaces_) names.push_back(m.first);
    return names;
}

std::vector<std::string> History::queueNames() const {
    std::vector<std::string> names;
    for (const auto& m : queues_) names.push_back(m.first);
    return names;
}

namespace {

// "1 d 2 h 3 min 4 s", "2.5 s".
std::string duration(long long ns) {
    // The input must not be negative; checkTime negates a backward step before calling. Below a
    // minute the fraction is kept, from there on it is cut off.
    if (ns < 60 * NS_PER_SECOND) {
        char text[32];
        snprintf(text, sizeof text, "%.1f s", double(ns) / 1e9);
        return text;
    }
    long long s = ns / NS_PER_SECOND;
    std::string out;
    const struct {
        long long seconds;
        const char* unit;
    } UNITS[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    for (const auto& u : UNITS) {
        // Units are skipped only until the first one is written, so later zeros stay: 3600 s gives
        // "1 h 0 min 0 s", and 90 s gives "1 min 30 s".
        if (s < u.seconds && out.empty()) continue;
        out += (out.empty() ? "" : " ") + std::to_string(s / u.seconds) + " " + u.unit;
        s %= u.seconds;
    }
    return out;
}

}  // namespace

// Has to run before the sample is added, while the rings can still be cleared of entries ahead of
// t. A clock step and dropped entries are detected separately, and either one is enough for a
// report.
void History::checkTime(const Moment& at, unsigned int t) {
    // A step is a change of wall - steady; slewing stays far below it.
    const long long offset = at.wallNs - at.steadyNs;
    // The first sample has nothing to compare with and counts as no step. After wall 100 s and
    // steady 10 s (offset 90 s), wall 105 s and steady 11 s give 94 s: a step of 4 s forward.
    const long long step = sampled_ ? offset - lastOffsetNs_ : 0;
    sampled_ = true;
    // Replaced at each sample, even after a small change, so slow slewing does not add up to a
    // step.
    lastOffsetNs_ = offset;
    // Entries ahead of the clock (it went back, or was ahead when they were
    // stored) would hide every new sample until the clock passed them: the
    // newest entry of each ring tells at once.
    const unsigned int limit = unsigned(std::min<long long>(LAST_RING_SECOND, (long long)t + FUTURE_TOLERANCE));
    unsigned int dropped = 0;
    for (GaugeSeries* g : {cpu_.get(), ram_.get(), hdd_.get(), volt_.get(), temp_.get()})
        dropped += g->dropAfter(limit);
    for (TrafficMap* map : {&ifaces_, &queues_})
        for (auto& m : *map) dropped += m.second->dropAfter(limit);
    const bool stepped = step > STEP_TOLERANCE_NS || step < -STEP_TOLERANCE_NS;
    // Only the message is skipped here; the entries are already dropped, with or without a report
    // callback.
    if ((!stepped && dropped == 0) || !report) return;
    std::string line;
    if (stepped)
        line = std::string("the wall clock went ") + (step > 0 ? "forward" : "back") + " by " +
               duration(step > 0 ? step : -step);
    if (dropped > 0)
        line += (line.empty() ? "" : "; ") + std::to_string(dropped) + " entries more than " +
                std::to_string(FUTURE_TOLERANCE) + " s ahead of it were dropped, so that new samples show at once";
    report(line);
}

// Counts each refused reading but limits the messages. If the first is reported at minute 0, those
// at minutes 10 and 50 are only counted, and one at minute 61 reports 3 readings, 4 since the
// start.
void History::impossible(long long steadyNs, const std::string& what) {
    ++impossible_;
    ++impossibleUnreported_;
    impossibleLatest_ = what;
    constexpr long long HOUR = 3600 * NS_PER_SECOND;
    // Measured on the steady clock, so that a step of the wall clock neither silences the reports
    // nor releases them early.
    if (impossibleReported_ && steadyNs - impossibleReportNs_ < HOUR) return;
    if (report)
        report(impossibleReported_ ? std::to_string(impossibleUnreported_) +
                                         " readings no real machine gives were dropped in the last hour (the latest: " +
                                         what + "); " + std::to_string(impossible_) + " since the start"
                                   : "dropped a reading no real machine gives: " + what +
                                         " (further ones are counted and reported at most once an hour)");
    impossibleReported_ = true;
    impossibleReportNs_ = steadyNs;
    impossibleUnreported_ = 0;
}

void History::record(const Moment& at, const Readings& r) {
    unsigned int t;
    // A refused time leaves everything below untouched, including the last clock offset: the next
    // accepted sample measures its step from the last accepted one.
    if (!ringSecond(at, t)) return;
    checkTime(at, t);
    latestSample_ = t;
    recordResources(t, at.steadyNs, r);
    recordSensors(t, at.steadyNs, r.sensors);
    recordInterfaces(at, r.interfaces);
    recordQueues(at, r.queues);
}

// Sets t only when it returns true.
bool History::ringSecond(const Moment& at, unsigned int& t) {
    const long long seconds = wallSeconds(at.wallNs);
    if (seconds < 0 || seconds > LAST_RING_SECOND) {
        // Past what the rings' times and the replies' 32-bit words hold:
        // said once, and nothing is recorded rather than stored wrongly.
        if (!beyondReported_ && report)
            report("the wall clock reads " + std::to_string(seconds) +
                   " s since 1970, outside the times the history keeps (1970 to 2106-02-07 06:28:15 UTC); "
                   "nothing is recorded until it is back in range");
        beyondReported_ = true;
        return false;
    }
    // Back in range, so the next departure is reported again.
    beyondReported_ = false;
    t = unsigned(seconds);
    return true;
}

// The three readings are judged independently: an impossible one adds no sample and leaves the
// last known total as it was, while the others are still recorded.
void History::recordResources(unsigned int t, long long steady, const Readings& r) {
    const bool yes = true;
    if (r.hasCpu && r.cpuPercent > 100) {
        impossible(steady, "a CPU load of " + std::to_string(r.cpuPercent) + " %");
    } else if (r.hasCpu) {
        cpu_->add(t, &r.cpuPercent, &yes);
    }
    // Compared before the clamp below, on the full values; used equal to total is accepted.
    if (r.hasMemory && r.memory.usedKiB > r.memory.totalKiB) {
        impossible(steady,
                   std::to_string(r.memory.usedKiB) + " KiB of memory used of " + std::to_string(r.memory.totalKiB));
    } else if (r.hasMemory) {
        unsigned int v = unsigned(std::min(r.memory.usedKiB, MAX_PLAIN_WORD));
        ram_->add(t, &v, &yes);
        memTotalKiB = r.memory.totalKiB;
    }
    if (r.hasDisk && r.disk.usedKiB > r.disk.totalKiB) {
        impossible(steady, std::to_string(r.disk.usedKiB) + " KiB of disk used of " + std::to_string(r.disk.totalKiB));
    } else if (r.hasDisk) {
        // 3 TiB used is 3221225472 KiB and is stored as 2147483647; the total below is assigned
        // without this clamp.
        unsigned int v = unsigned(std::min(r.disk.usedKiB, MAX_PLAIN_WORD));
        hdd_->add(t, &v, &yes);
        diskTotalKiB = r.disk.totalKiB;
    }
}

// All curves of a ring go in with one add, so a missing or refused sensor is marked absent by its
// flag and the rest keep their values.
void History::recordSensors(unsigned int t, long long steady, const SensorReading& s) {
    unsigned int volts[4], temps[3];
    bool hasVolt[4], hasTemp[3];
    for (int i = 0; i < 4; ++i) {
        // Clamped before narrowing, so a huge value cannot wrap into a plausible one. The slot is
        // filled even if the flag ends up false.
        volts[i] = unsigned(std::min<unsigned long long>(s.volt[i], MAX_PLAIN_WORD));
        hasVolt[i] = s.hasVolt[i] && s.volt[i] <= MAX_MILLIVOLTS;
        if (s.hasVolt[i] && !hasVolt[i]) impossible(steady, "a voltage of " + std::to_string(s.volt[i] / 1000) + " V");
    }
    for (int i = 0; i < 3; ++i) {
        temps[i] = unsigned(std::min<unsigned long long>(s.temp[i], MAX_PLAIN_WORD));
        // The limit is tested on the raw value: 45000 passes as 45 °C, while 2500000 is marked
        // absent and reported as 2500 °C.
        hasTemp[i] = s.hasTemp[i] && s.temp[i] <= MAX_MILLIDEGREES;
        if (s.hasTemp[i] && !hasTemp[i])
            impossible(steady, "a temperature of " + std::to_string(s.temp[i] / 1000) + " °C");
    }
    volt_->add(t, volts, hasVolt);
    temp_->add(t, temps, hasTemp);
    // The curves any sample had, and their latest names.
    for (int i = 0; i < 4; ++i)
        if (s.hasVolt[i]) sensors.hasVolt[i] = true;
    // These flags are only ever set here, so a curve stays known through samples that lack its
    // sensor.
    for (int i = 0; i < 3; ++i)
        if (s.hasTemp[i]) sensors.hasTemp[i] = true;
    // An empty name keeps the one learned earlier.
    for (int i = 0; i < 4; ++i)
        if (!s.voltNames[i].empty()) sensors.voltNames[i] = s.voltNames[i];
    for (int i = 0; i < 3; ++i)
        if (!s.tempNames[i].empty()) sensors.tempNames[i] = s.tempNames[i];
}

namespace {

// A reading without its own moment was read at the sample's.
long long readAt(const Moment& at, long long readNs) { return readNs == UNSTAMPED ? at.steadyNs : readNs; }

}  // namespace

void History::recordInterfaces(const Moment& at, const std::vector<InterfaceCounters>& interfaces) {
    // The list must be complete before the first addIface, or adding an early interface could
    // evict the series of a later one in the same sample.
    presentIfaces_.clear();
    for (const InterfaceCounters& c : interfaces) presentIfaces_.push_back(c.name);
    for (const InterfaceCounters& c : interfaces) {
        TrafficSeries* s = addIface(c.name);
        if (!s) continue;
        // A new index under the old name: the interface was made again.
        unsigned int& index = ifindex_[c.name];
        // Zero stands for an unknown index on either side and proves nothing. With 3 stored, a
        // reading of 0 keeps the 3, and a later 7 then counts as made again.
        const bool recreated = index != 0 && c.ifindex != 0 && index != c.ifindex;
        if (c.ifindex != 0) index = c.ifindex;
        const long long readNs = readAt(at, c.readNs);
        if (s->add(at, {c.inBytes, readNs}, {c.outBytes, readNs}, c.linkBits, recreated) > 0)
            impossible(at.steadyNs, c.name + " counting more than its " + std::to_string(c.linkBits / 1000000) +
                                        " Mbit/s link carries");
        // Comes after the add, since it passes on the span the series has just measured.
        recordUsage(at, c.name, *s, c.linkBits);
    }
}

void History::recordUsage(const Moment& at, const std::string& name, const TrafficSeries& s,
                          unsigned long long linkBits) {
    // The same bytes the rings measured, on the wall clock of this sample.
    long long from, to;
    unsigned long long in, out;
    bool estimated;
    // Without a span the variables above are unset, so nothing may be used before this return.
    if (!s.lastSpan(from, to, in, out, estimated)) return;
    // One offset moves both ends, which keeps the length of the span: at wall 1000 s and steady 40
    // s, a span from 30 to 40 s becomes 990 to 1000 s.
    const long long offset = at.wallNs - at.steadyNs;
    usage.add(name, from + offset, to + offset, in, out, estimated, linkBits);
}

// queueInfo is rebuilt from each sample and holds its accepted queues alone, whereas the series of
// a vanished queue stays until evicted.
void History::recordQueues(const Moment& at, const std::vector<QueueReading>& queues) {
    presentQueues_.clear();
    queueInfo.clear();
    for (const QueueReading& q : queues) presentQueues_.push_back(q.name);
    for (const QueueReading& q : queues) {
        TrafficSeries* s = addQueue(q.name);
        if (!s) continue;
        // Upload and download each carry their own moment, unlike an interface's two counters,
        // which share one.
        s->add(at, {q.uploadBytes, readAt(at, q.uploadReadNs)}, {q.downloadBytes, readAt(at, q.downloadReadNs)});
        queueInfo[q.name] = q;
    }
}

}  // namespace statd
