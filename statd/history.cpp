#include "statd/history.h"

#include <algorithm>
#include <limits>

#include "service/periods.h"
#include "service/sources.h"
#include "statd/snapshot.h"

namespace {

// Sizes in KiB travel as 31-bit words (bit 31 marks a two-slot value);
// anything larger is kept at the largest plain word.
constexpr unsigned long long MAX_PLAIN_WORD = 0x7FFFFFFFull;

unsigned int valuesOf(unsigned int kind) {
    switch (kind) {
    case SOURCE_QUEUE:
    case SOURCE_IFACE:
        return 2;
    case SOURCE_VOLT:
        return 4;
    case SOURCE_TEMP:
        return 3;
    default:
        return 1;
    }
}

std::unique_ptr<ACircle> makeRing(unsigned int kind) {
    std::unique_ptr<ACircle> ring;
    switch (kind) {
    case SOURCE_QUEUE:
    case SOURCE_IFACE:
        ring = std::make_unique<IOCircle>();
        // The traffic ring holds maxSize + 1 entries.
        ring->setMaxSize(WINDOW_COLUMNS - 1);
        return ring;
    case SOURCE_VOLT:
        ring = std::make_unique<VTCircle>();
        break;
    case SOURCE_TEMP:
        ring = std::make_unique<TMPCircle>();
        break;
    default:
        ring = std::make_unique<SECircle>();
        break;
    }
    ring->setMaxSize(WINDOW_COLUMNS);
    return ring;
}

bool isTraffic(unsigned int kind) { return kind == SOURCE_QUEUE || kind == SOURCE_IFACE; }

// The counter at boundary b, on the straight line between the samples
// (ta, a) and (tc, c) with ta < b < tc. A counter that went back restarted
// somewhere in between; its present value is the best estimate then.
unsigned long long interpolate(unsigned long long a, unsigned long long c, int ta, int tc, int b) {
    if (c < a) return c;
    const unsigned long long part = static_cast<unsigned long long>(static_cast<long long>(b) - ta);
    const unsigned long long whole = static_cast<unsigned long long>(static_cast<long long>(tc) - ta);
    const unsigned __int128 rise = static_cast<unsigned __int128>(c - a) * part;
    return a + static_cast<unsigned long long>(rise / whole);
}

void putCounters(ByteWriter& w, bool set, int time, unsigned long long in, unsigned long long out) {
    w.u8(set ? 1 : 0);
    w.u32(uint32_t(time));
    w.u64(in);
    w.u64(out);
}

}  // namespace

int periodInterval(unsigned int period) { return int(getIntervSize(period) / WINDOW_COLUMNS); }

int boundaryAtOrBefore(int t, int interval) {
    long long q = t / interval;
    if (t % interval != 0 && t < 0) --q;
    return int(q * interval);
}

// A ring of a source kind holds only that kind's entries (makeRing), so the
// casts below are exact.
void entryValues(const DataObject* entry, unsigned int kind, unsigned int* v) {
    switch (kind) {
    case SOURCE_QUEUE:
    case SOURCE_IFACE: {
        auto e = static_cast<const IOEntry*>(entry);
        v[0] = e->in;
        v[1] = e->out;
        return;
    }
    case SOURCE_VOLT: {
        auto e = static_cast<const VoltEntry*>(entry);
        v[0] = e->core;
        v[1] = e->v330;
        v[2] = e->v500;
        v[3] = e->v1200;
        return;
    }
    case SOURCE_TEMP: {
        auto e = static_cast<const TempEntry*>(entry);
        v[0] = e->lm87t0;
        v[1] = e->cput0;
        v[2] = e->boardt0;
        return;
    }
    default:
        v[0] = static_cast<const SingleEntry*>(entry)->counter;
        return;
    }
}

void setEntryValues(DataObject* entry, unsigned int kind, const unsigned int* v) {
    switch (kind) {
    case SOURCE_QUEUE:
    case SOURCE_IFACE: {
        auto e = static_cast<IOEntry*>(entry);
        e->in = v[0];
        e->out = v[1];
        return;
    }
    case SOURCE_VOLT: {
        auto e = static_cast<VoltEntry*>(entry);
        e->core = v[0];
        e->v330 = v[1];
        e->v500 = v[2];
        e->v1200 = v[3];
        return;
    }
    case SOURCE_TEMP: {
        auto e = static_cast<TempEntry*>(entry);
        e->lm87t0 = v[0];
        e->cput0 = v[1];
        e->boardt0 = v[2];
        return;
    }
    default:
        static_cast<SingleEntry*>(entry)->counter = v[0];
        return;
    }
}

// ---- Series ----

Series::Series(unsigned int kind, std::string name) : kind_(kind), name_(std::move(name)), values_(valuesOf(kind)) {
    for (auto& r : rings_) r = makeRing(kind);
}

Series::~Series() = default;

int Series::updateTime() {
    if (lastSample_ != 0) return lastSample_;
    int newest = 0;
    for (auto& r : rings_)
        if (r->getSize() > 0) newest = std::max(newest, r->getLastTime());
    return newest;
}

bool Series::empty() {
    for (auto& r : rings_)
        if (r->getSize() > 0) return false;
    return true;
}

GaugeSeries::GaugeSeries(unsigned int kind, std::string name) : Series(kind, std::move(name)) {}

void GaugeSeries::add(int t, const unsigned int* values, const bool* present) {
    bool any = false;
    for (unsigned int i = 0; i < values_; ++i) any = any || present[i];
    if (!any) return;
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
        const int interval = periodInterval(p);
        const int end = boundaryAtOrBefore(t, interval) + interval;
        Bucket& b = buckets_[p - 1];
        if (b.end != end) {
            // A sample of a later interval closes the bucket. One of an
            // earlier interval (the clock went back) drops it: its entry
            // would lie in the future.
            if (b.end != 0 && end > b.end) flush(p);
            b = Bucket();
            b.end = end;
        }
        for (unsigned int i = 0; i < values_; ++i) {
            if (!present[i]) continue;
            b.sum[i] += values[i];
            ++b.count[i];
        }
    }
    lastSample_ = t;
    for (unsigned int i = 0; i < values_; ++i) {
        last_[i] = present[i] ? values[i] : 0;
        lastPresent_[i] = present[i];
    }
}

void GaugeSeries::flush(unsigned int period) {
    const Bucket& b = buckets_[period - 1];
    unsigned int mean[4] = {0, 0, 0, 0};
    bool any = false;
    for (unsigned int i = 0; i < values_; ++i) {
        if (b.count[i] == 0) continue;
        mean[i] = unsigned((b.sum[i] + b.count[i] / 2) / b.count[i]);
        any = true;
    }
    if (any) storeEntry(period, b.end, mean);
}

void GaugeSeries::storeEntry(unsigned int period, int t, const unsigned int* values) {
    ACircle& r = ring(period);
    DataObject* entry = r.createNew();
    setEntryValues(entry, kind_, values);
    if (r.storenew(entry, t) == r.getEnd()) delete entry;
}

TrafficSeries::TrafficSeries(unsigned int kind, std::string name) : Series(kind, std::move(name)) {}

void TrafficSeries::feedBoundary(unsigned int period, int t, unsigned long long in, unsigned long long out) {
    static_cast<IOCircle&>(ring(period)).addAverage(t, in, out);
    Counters& f = fed_[period - 1];
    f.set = true;
    f.time = t;
    f.in = in;
    f.out = out;
    if (!prev_.set || t >= prev_.time) prev_ = f;
}

void TrafficSeries::add(int t, unsigned long long in, unsigned long long out) {
    for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
        Counters& f = fed_[p - 1];
        if (!f.set) {
            // The ring's first call only records the counters.
            static_cast<IOCircle&>(ring(p)).addAverage(t, in, out);
            f.set = true;
            f.time = t;
            f.in = in;
            f.out = out;
            continue;
        }
        const int b = boundaryAtOrBefore(t, periodInterval(p));
        if (b <= f.time) continue;
        unsigned long long bin = in, bout = out;
        if (prev_.set && prev_.time < b && b < t) {
            bin = interpolate(prev_.in, in, prev_.time, t, b);
            bout = interpolate(prev_.out, out, prev_.time, t, b);
        }
        static_cast<IOCircle&>(ring(p)).addAverage(b, bin, bout);
        f.time = b;
        f.in = bin;
        f.out = bout;
    }
    // The rate over the base interval that ends now.
    const long long dt = prev_.set ? (long long)t - prev_.time : 0;
    const bool rated = dt > 0 && dt <= MAX_RATE_INTERVAL;
    const unsigned long long now[2] = {in, out}, before[2] = {prev_.in, prev_.out};
    for (int i = 0; i < 2; ++i) {
        lastPresent_[i] = rated && now[i] >= before[i];
        last_[i] = 0;
        if (!lastPresent_[i]) continue;
        const unsigned __int128 bits = static_cast<unsigned __int128>(now[i] - before[i]) * 8 / unsigned(dt);
        last_[i] = bits > ~0ull ? ~0ull : static_cast<unsigned long long>(bits);
    }
    prev_.set = true;
    prev_.time = t;
    prev_.in = in;
    prev_.out = out;
    lastSample_ = t;
}

// ---- History ----

History::History()
    : cpu_(std::make_unique<GaugeSeries>(SOURCE_CPU, "")),
      ram_(std::make_unique<GaugeSeries>(SOURCE_RAM, "")),
      hdd_(std::make_unique<GaugeSeries>(SOURCE_HDD, "")),
      volt_(std::make_unique<GaugeSeries>(SOURCE_VOLT, "")),
      temp_(std::make_unique<GaugeSeries>(SOURCE_TEMP, "")) {}

bool History::NaturalLess::operator()(const std::string& a, const std::string& b) const {
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            // Equal numbers: fewer leading zeros first, so the order is total.
            if (ei - i != ej - j) return ei - i < ej - j;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

TrafficSeries* History::iface(const std::string& name) {
    auto it = ifaces_.find(name);
    return it == ifaces_.end() ? nullptr : it->second.get();
}

TrafficSeries* History::queue(const std::string& name) {
    auto it = queues_.find(name);
    return it == queues_.end() ? nullptr : it->second.get();
}

TrafficSeries* History::addIface(const std::string& name) { return addTraffic(ifaces_, SOURCE_IFACE, name, presentIfaces_); }
TrafficSeries* History::addQueue(const std::string& name) { return addTraffic(queues_, SOURCE_QUEUE, name, presentQueues_); }

TrafficSeries* History::addTraffic(TrafficMap& map, unsigned int kind, const std::string& name,
                                   const std::vector<std::string>& present) {
    if (name.empty() || name.size() > MAX_SOURCE_NAME) return nullptr;
    auto it = map.find(name);
    if (it != map.end()) return it->second.get();
    if (map.size() >= MAX_TRAFFIC_SOURCES) {
        auto oldest = map.end();
        int oldestTime = std::numeric_limits<int>::max();
        for (auto m = map.begin(); m != map.end(); ++m) {
            if (std::find(present.begin(), present.end(), m->first) != present.end()) continue;
            int u = m->second->updateTime();
            if (u < oldestTime) {
                oldestTime = u;
                oldest = m;
            }
        }
        if (oldest == map.end()) return nullptr;
        map.erase(oldest);
    }
    auto series = std::make_unique<TrafficSeries>(kind, name);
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

void History::record(int t, const Readings& r) {
    latestSample_ = t;
    const bool yes = true;
    if (r.hasCpu) {
        unsigned int v = std::min(r.cpuPercent, 100u);
        cpu_->add(t, &v, &yes);
    }
    if (r.hasMemory) {
        unsigned int v = unsigned(std::min(r.memory.usedKiB, MAX_PLAIN_WORD));
        ram_->add(t, &v, &yes);
        memTotalKiB = r.memory.totalKiB;
    }
    if (r.hasDisk) {
        unsigned int v = unsigned(std::min(r.disk.usedKiB, MAX_PLAIN_WORD));
        hdd_->add(t, &v, &yes);
        diskTotalKiB = r.disk.totalKiB;
    }
    unsigned int volts[4], temps[3];
    for (int i = 0; i < 4; ++i) volts[i] = unsigned(std::min<unsigned long long>(r.sensors.volt[i], MAX_PLAIN_WORD));
    for (int i = 0; i < 3; ++i) temps[i] = unsigned(std::min<unsigned long long>(r.sensors.temp[i], MAX_PLAIN_WORD));
    volt_->add(t, volts, r.sensors.hasVolt);
    temp_->add(t, temps, r.sensors.hasTemp);
    for (int i = 0; i < 4; ++i)
        if (r.sensors.hasVolt[i]) sensors.hasVolt[i] = true;
    for (int i = 0; i < 3; ++i)
        if (r.sensors.hasTemp[i]) sensors.hasTemp[i] = true;
    for (int i = 0; i < 4; ++i)
        if (!r.sensors.voltNames[i].empty()) sensors.voltNames[i] = r.sensors.voltNames[i];
    for (int i = 0; i < 3; ++i)
        if (!r.sensors.tempNames[i].empty()) sensors.tempNames[i] = r.sensors.tempNames[i];

    presentIfaces_.clear();
    for (const InterfaceCounters& c : r.interfaces) presentIfaces_.push_back(c.name);
    for (const InterfaceCounters& c : r.interfaces)
        if (TrafficSeries* s = addIface(c.name)) s->add(t, c.inBytes, c.outBytes);

    presentQueues_.clear();
    queueInfo.clear();
    for (const QueueReading& q : r.queues) presentQueues_.push_back(q.name);
    for (const QueueReading& q : r.queues) {
        TrafficSeries* s = addQueue(q.name);
        if (!s) continue;
        s->add(t, q.uploadBytes, q.downloadBytes);
        queueInfo[q.name] = q;
    }
}

// ---- Snapshot payload ----
//
//   u32 time of writing
//   u32 number of series
//   per series: u8 source kind, name (u16 length + bytes; "" for the five
//     resources), for traffic the last base sample and what each ring was
//     fed last (u8 set, u32 time, u64 in, u64 out; five times), then per
//     period u32 slot count and the slots oldest first: u32 time and the
//     entry's value words.

void History::encode(int now, ByteWriter& w) {
    std::vector<Series*> all = {cpu_.get(), ram_.get(), hdd_.get(), volt_.get(), temp_.get()};
    for (auto& m : ifaces_) all.push_back(m.second.get());
    for (auto& m : queues_) all.push_back(m.second.get());
    size_t estimate = 8;
    for (Series* s : all)
        for (auto& r : s->rings_) estimate += 64 + size_t(r->getSize()) * 4 * (s->values() + 1);
    w.reserve(estimate + 128 * all.size());
    w.u32(uint32_t(now));
    w.u32(uint32_t(all.size()));
    for (Series* s : all) {
        w.u8(s->kind());
        w.str(s->name());
        if (isTraffic(s->kind())) {
            auto* t = static_cast<TrafficSeries*>(s);
            putCounters(w, t->prev_.set, t->prev_.time, t->prev_.in, t->prev_.out);
            for (const auto& f : t->fed_) putCounters(w, f.set, f.time, f.in, f.out);
        }
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            ACircle& r = s->ring(p);
            unsigned int n = r.getSize();
            w.u32(n);
            ACircle::Slot* slot = r.getFirst();
            unsigned int v[4];
            for (unsigned int i = 0; i < n; ++i) {
                w.u32(uint32_t(slot->first));
                entryValues(slot->second, s->kind(), v);
                for (unsigned int k = 0; k < s->values(); ++k) w.u32(v[k]);
                slot = r.getNext(slot);
            }
        }
    }
}

namespace {

bool readCounters(ByteReader& r, bool& set, int& time, unsigned long long& in, unsigned long long& out) {
    unsigned int flag = r.u8();
    time = int(r.u32());
    in = r.u64();
    out = r.u64();
    if (flag > 1) r.fail();
    set = flag == 1;
    return r.ok();
}

}  // namespace

bool History::decode(std::string_view payload, int now, std::string& error) {
    ByteReader r(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    r.u32();   // time of writing: informational
    const uint32_t count = r.u32();
    const uint64_t maxSeries = 5 + 2 * MAX_TRAFFIC_SOURCES;
    if (!r.ok() || count > maxSeries) {
        error = "snapshot names " + std::to_string(count) + " series, more than the " + std::to_string(maxSeries) +
                " this service keeps";
        return false;
    }
    // Samples older than the yearly window, or from the future, are dropped.
    const int from = int(std::max<long long>(std::numeric_limits<int>::min(), (long long)now - getIntervSize(4)));

    std::unique_ptr<GaugeSeries> gauges[8];
    TrafficMap ifaces, queues;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned int kind = r.u8();
        std::string name;
        r.str(name, MAX_SOURCE_NAME);
        const std::string where = "series " + std::to_string(i);
        if (!r.ok() || kind < SOURCE_QUEUE || kind > SOURCE_TEMP) {
            error = where + ": bad source kind or name";
            return false;
        }
        std::unique_ptr<Series> series;
        TrafficSeries* traffic = nullptr;
        if (isTraffic(kind)) {
            TrafficMap& map = kind == SOURCE_IFACE ? ifaces : queues;
            if (name.empty() || map.count(name) || map.size() >= MAX_TRAFFIC_SOURCES) {
                error = where + ": empty, repeated or one too many traffic names";
                return false;
            }
            auto t = std::make_unique<TrafficSeries>(kind, name);
            traffic = t.get();
            readCounters(r, t->prev_.set, t->prev_.time, t->prev_.in, t->prev_.out);
            for (auto& f : t->fed_) readCounters(r, f.set, f.time, f.in, f.out);
            series = std::move(t);
        } else {
            if (!name.empty() || gauges[kind]) {
                error = where + ": a resource series with a name, or repeated";
                return false;
            }
            series = std::make_unique<GaugeSeries>(kind, "");
        }
        const unsigned int values = series->values();
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            ACircle& ring = series->ring(p);
            const uint32_t slots = r.u32();
            // A traffic ring holds WINDOW_COLUMNS entries of up to two slots.
            const uint32_t most = traffic ? 2 * WINDOW_COLUMNS : WINDOW_COLUMNS;
            if (!r.ok() || slots > most || !r.canHold(slots, 4 * (values + 1))) {
                error = where + ": ring " + std::to_string(p) + " claims " + std::to_string(slots) + " slots";
                return false;
            }
            unsigned int firstHalves = 0, v[4];
            // A first half (a flagged slot) must be followed by its second
            // half: the next slot, unflagged, at the same time.
            bool secondDue = false;
            int firstTime = 0;
            for (uint32_t k = 0; k < slots; ++k) {
                const int time = int(r.u32());
                bool flagged = false;
                for (unsigned int j = 0; j < values; ++j) {
                    v[j] = r.u32();
                    flagged = flagged || (v[j] & 0x80000000u);
                }
                if (flagged && !traffic) {
                    error = where + ": a flagged value outside a traffic ring";
                    return false;
                }
                if (secondDue && (flagged || time != firstTime)) {
                    error = where + ": ring " + std::to_string(p) + " has a two-slot entry without its second half";
                    return false;
                }
                if (flagged) ++firstHalves;
                secondDue = flagged;
                firstTime = time;
                DataObject* entry = ring.createNew();
                setEntryValues(entry, kind, v);
                ring.expand(entry, time);
            }
            if (secondDue) {
                error = where + ": ring " + std::to_string(p) + " ends inside a two-slot entry";
                return false;
            }
            if (traffic && slots - firstHalves > WINDOW_COLUMNS) {
                error = where + ": ring " + std::to_string(p) + " holds more entries than it can";
                return false;
            }
            ring.setDoubleValueCount(firstHalves);
            ring.fixRestoredData(from, now, 0);
        }
        if (traffic) {
            // Go on from the counters a ring was fed last only when the gap
            // is short; after a longer one the ring starts over.
            for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
                auto& f = traffic->fed_[p - 1];
                if (f.set && f.time <= now && (long long)now - f.time <= 2LL * periodInterval(p))
                    static_cast<IOCircle&>(traffic->ring(p)).addAverage(f.time, f.in, f.out);
                else
                    f.set = false;
            }
            if (traffic->prev_.set && traffic->prev_.time > now) traffic->prev_.set = false;
            bool primed = false;
            for (const auto& f : traffic->fed_) primed = primed || f.set;
            if (!primed && traffic->empty()) continue;   // nothing left of it
            TrafficMap& map = kind == SOURCE_IFACE ? ifaces : queues;
            series.release();
            map.emplace(name, std::unique_ptr<TrafficSeries>(traffic));
        } else {
            gauges[kind].reset(static_cast<GaugeSeries*>(series.release()));
        }
    }
    if (!r.ok() || r.remaining() != 0) {
        error = r.ok() ? "trailing bytes after the last series" : "snapshot ends inside a series";
        return false;
    }
    auto take = [&](std::unique_ptr<GaugeSeries>& into, unsigned int kind) {
        into = gauges[kind] ? std::move(gauges[kind]) : std::make_unique<GaugeSeries>(kind, "");
    };
    take(cpu_, SOURCE_CPU);
    take(ram_, SOURCE_RAM);
    take(hdd_, SOURCE_HDD);
    take(volt_, SOURCE_VOLT);
    take(temp_, SOURCE_TEMP);
    ifaces_ = std::move(ifaces);
    queues_ = std::move(queues);
    return true;
}
