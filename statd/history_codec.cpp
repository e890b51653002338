// The snapshot payload (statd/snapshot.h) that the history writes and
// reads back: History's encode and decode. The journal's records are in
// statd/history_journal.cpp.
#include "statd/history_codec.h"
#include "statd/history.h"

#include <algorithm>
#include <set>

#include "service/periods.h"
#include "service/sources.h"
#include "statd/kinds.h"
#include "statd/snapshot.h"

namespace statd {

// ---- Snapshot payload ----
//
//   u32 time of writing
//   u32 number of series
//   per series: u8 source kind, name (u16 length + bytes; "" for the five
//     resources); for traffic, per direction (in, then out) its newest
//     reading (u8 set, i64 wall time in ns, u64 the counter as read, u64 its
//     running total) and per period the point that ring measures its next
//     rate from (u8 set, i64 wall time in ns, u64 running total); then per
//     period u32 slot count and the slots oldest first: u32 time (wall
//     seconds, unsigned) and the entry's value words; from version 5 each
//     a varint (ByteWriter::varint): the time as its step from the slot
//     before (from 0 for the first), 4 x the intervals of the ring when it
//     is a whole number of them, else 4 x the seconds + 1, or 4 x the
//     seconds back + 2 (a ring's slots are in time order, so never used),
//     and the value words: a slot of a full year's ring is then about 4
//     bytes instead of 12.
//   (version 4 on) u32 number of interfaces with usage; each: name and its
//     track (InterfaceUsageTrack::encode, statd/usage.cpp)
//
// Version 1 kept instead, for traffic, the last base sample and the
// counters each ring was fed last (u8 set, u32 time, u64 in, u64 out; five
// times); its counters become the running totals. Its slot times are the
// same words (the rings then held the wall seconds themselves).

namespace {

// A slot's time from version 5: its step from the slot before.
void putSlotTime(ByteWriter& w, uint32_t previous, uint32_t time, int interval) {
    const uint64_t step = time >= previous ? time - previous : previous - time;
    if (time < previous)
        w.varint(step * 4 + 2);
    else if (step % uint64_t(interval) == 0)
        w.varint(step / uint64_t(interval) * 4);
    else
        w.varint(step * 4 + 1);
}

bool readSlotTime(ByteReader& r, uint32_t previous, int interval, uint32_t& time) {
    const uint64_t word = r.varint64();
    const uint64_t amount = word >> 2;
    if (!r.ok() || amount > 0xFFFFFFFFull) return false;
    uint64_t t = previous;
    switch (word & 3) {
    case 0: t += amount * uint64_t(interval); break;
    case 1: t += amount; break;
    case 2:
        if (amount > t) return false;
        t -= amount;
        break;
    default: return false;
    }
    if (t > 0xFFFFFFFFull) return false;
    time = uint32_t(t);
    return true;
}

}  // namespace

void History::encode(const Moment& now, ByteWriter& w, unsigned int version) {
    std::vector<Series*> all = {cpu_.get(), ram_.get(), hdd_.get(), volt_.get(), temp_.get()};
    for (auto& m : ifaces_) all.push_back(m.second.get());
    for (auto& m : queues_) all.push_back(m.second.get());
    size_t estimate = 8;
    for (Series* s : all)
        for (auto& r : s->rings_) estimate += 64 + size_t(r.getSize()) * 4 * (s->values() + 1);
    w.reserve(estimate + 160 * all.size());
    w.u32(uint32_t(wallSeconds(now.wallNs)));
    w.u32(uint32_t(all.size()));
    for (Series* s : all) {
        w.u8(s->kind());
        w.str(s->name());
        if (isTraffic(s->kind())) {
            auto* t = static_cast<TrafficSeries*>(s);
            for (const auto& track : t->track_) {
                const bool set = track.set && track.count > 0;
                const auto& newest = track.points[set ? track.count - 1 : 0];
                putPoint(w, set, newest.steadyNs, now);
                w.u64(set ? track.raw : 0);
                w.u64(set ? newest.total : 0);
                for (const auto& f : track.fed) {
                    putPoint(w, f.set, f.steadyNs, now);
                    w.u64(f.set ? f.total : 0);
                }
            }
        }
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            CompactRing& r = s->ring(p);
            w.u32(r.getSize());
            uint32_t previous = 0;
            r.forEachSlot([&](int time, const unsigned int* v) {
                if (version >= 5)
                    putSlotTime(w, previous, fromRingTime(time), periodInterval(p));
                else
                    w.u32(fromRingTime(time));
                previous = fromRingTime(time);
                for (unsigned int k = 0; k < s->values(); ++k) version >= 5 ? w.varint(v[k]) : w.u32(v[k]);
            });
        }
    }
    usage.encode(w);
}

void UsageBook::encode(ByteWriter& w) const {
    w.u32(uint32_t(tracks.size()));
    for (const auto& u : tracks) {
        w.str(u.first);
        u.second.encode(w);
    }
}

bool History::decode(std::string_view payload, long long now, std::string& error) {
    return decode(payload, SNAPSHOT_VERSION, momentAt(now), error);
}

bool History::decode(std::string_view payload, unsigned int version, const Moment& at, std::string& error) {
    if (version < 1 || version > SNAPSHOT_VERSION) {
        error = "no payload of snapshot version " + std::to_string(version);
        return false;
    }
    const unsigned int now = unsigned(std::clamp(wallSeconds(at.wallNs), 0LL, LAST_RING_SECOND));
    ByteReader r(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    r.u32();  // time of writing: informational
    const uint32_t count = r.u32();
    const uint64_t maxSeries = 5 + 2 * MAX_TRAFFIC_SOURCES;
    if (!r.ok() || count > maxSeries) {
        error = "snapshot names " + std::to_string(count) + " series, more than the " + std::to_string(maxSeries) +
                " this service keeps";
        return false;
    }
    // Samples older than the yearly window, or from the future, are dropped.
    const unsigned int from = unsigned(std::max<long long>(0, (long long)now - getIntervSize(4)));

    std::unique_ptr<GaugeSeries> gauges[8];
    TrafficMap ifaces, queues;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned int kind = r.u8();
        std::string name;
        r.str(name, MAX_SOURCE_NAME);
        const std::string where = "series " + std::to_string(i);
        if (!r.ok() || !kindFacts(kind)) {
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
            // What each track held: its newest reading and each ring's point.
            struct Held {
                bool set = false;
                long long wallNs = 0;
                unsigned long long raw = 0, total = 0;
            } newest[2], fed[2][PERIOD_COUNT];
            if (version == 1) {
                // The last base sample, then what each ring was fed last: raw
                // counters, which become the totals.
                for (int k = 0; k <= int(PERIOD_COUNT); ++k) {
                    const unsigned int flag = r.u8();
                    const long long wallNs = (long long)r.u32() * NS_PER_SECOND;
                    const unsigned long long c[2] = {r.u64(), r.u64()};
                    if (flag > 1) r.fail();
                    for (int d = 0; d < 2; ++d) {
                        Held& h = k == 0 ? newest[d] : fed[d][k - 1];
                        h = {flag == 1, wallNs, c[d], c[d]};
                    }
                }
            } else {
                for (int d = 0; d < 2; ++d) {
                    readPoint(r, newest[d].set, newest[d].wallNs);
                    newest[d].raw = r.u64();
                    newest[d].total = r.u64();
                    for (auto& f : fed[d]) {
                        readPoint(r, f.set, f.wallNs);
                        f.total = r.u64();
                    }
                }
            }
            if (!r.ok()) {
                error = where + ": bad traffic counters";
                return false;
            }
            for (int d = 0; d < 2; ++d) {
                t->restoreReading(d, newest[d].set, newest[d].wallNs, newest[d].raw, newest[d].total, at);
                for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
                    const Held& f = fed[d][p - 1];
                    t->restoreFed(d, p, f.set, f.wallNs, f.total, at);
                }
            }
            t->cutAtRestore();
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
            CompactRing& ring = series->ring(p);
            const uint32_t slots = r.u32();
            // A traffic ring holds WINDOW_COLUMNS entries of up to two slots.
            const uint32_t most = traffic ? 2 * WINDOW_COLUMNS : WINDOW_COLUMNS;
            if (!r.ok() || slots > most || !r.canHold(slots, version >= 5 ? values + 1 : 4 * (values + 1))) {
                error = where + ": ring " + std::to_string(p) + " claims " + std::to_string(slots) + " slots";
                return false;
            }
            unsigned int firstHalves = 0;
            std::vector<CompactRing::Slot> restored(slots);
            // A first half (a flagged slot) must be followed by its second
            // half: the next slot, unflagged, at the same time.
            bool secondDue = false;
            int firstTime = 0;
            uint32_t previous = 0;
            for (uint32_t k = 0; k < slots; ++k) {
                uint32_t wall = 0;
                if (version < 5) {
                    wall = r.u32();
                } else if (!readSlotTime(r, previous, periodInterval(p), wall)) {
                    error = where + ": ring " + std::to_string(p) + " has a slot time out of range";
                    return false;
                }
                previous = wall;
                const int time = toRingTime(wall);
                unsigned int* v = restored[k].words;
                restored[k].time = time;
                bool flagged = false;
                for (unsigned int j = 0; j < values; ++j) {
                    v[j] = version >= 5 ? r.varint() : r.u32();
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
            }
            if (secondDue) {
                error = where + ": ring " + std::to_string(p) + " ends inside a two-slot entry";
                return false;
            }
            if (traffic && slots - firstHalves > WINDOW_COLUMNS) {
                error = where + ": ring " + std::to_string(p) + " holds more entries than it can";
                return false;
            }
            ring.restore(restored, toRingTime(from), toRingTime(now));
        }
        if (traffic) {
            if (traffic->nothingToRestore()) continue;
            TrafficMap& map = kind == SOURCE_IFACE ? ifaces : queues;
            series.release();
            map.emplace(name, std::unique_ptr<TrafficSeries>(traffic));
        } else {
            gauges[kind].reset(static_cast<GaugeSeries*>(series.release()));
        }
    }
    std::map<std::string, InterfaceUsageTrack> tracks;
    if (version >= 4 && !readUsageSection(r, error, [&](const std::string& name) { return tracks[name].decode(r); }))
        return false;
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
    usage.restore(std::move(tracks));
    dropUsageWithoutSeries();
    markWritten(at);
    return true;
}

void History::dropUsageWithoutSeries() {
    // Usage only of interfaces the history keeps, so there are never more
    // tracks than a snapshot may hold.
    usage.keepOnly([this](const std::string& name) { return ifaces_.count(name) > 0; });
}

}  // namespace statd
