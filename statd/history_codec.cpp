// What the history writes to the state directory and reads back: the
// snapshot payload (statd/snapshot.h) and the journal records
// (statd/journal.h), that is History's encode, decode, markWritten,
// encodeChanges, applyChanges and finishReplay.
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

// Wall times of the payload lie in [0, 2^32) seconds.
constexpr long long LAST_WALL_NS = 0x100000000LL * NS_PER_SECOND - 1;

void putPoint(ByteWriter& w, bool set, long long steadyNs, const Moment& now) {
    long long wall = set ? steadyNs + (now.wallNs - now.steadyNs) : 0;
    wall = std::clamp(wall, 0LL, LAST_WALL_NS);
    w.u8(set ? 1 : 0);
    w.u64(uint64_t(wall));
}

// Reads u8 set and i64 wall ns; false (and the reader failed) when out of range.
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

bool readPoint(ByteReader& r, bool& set, long long& wallNs) {
    const unsigned int flag = r.u8();
    wallNs = static_cast<long long>(r.u64());
    if (flag > 1 || wallNs < 0 || wallNs > LAST_WALL_NS) r.fail();
    set = flag == 1;
    return r.ok();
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
    w.u32(uint32_t(usage.tracks.size()));
    for (const auto& u : usage.tracks) {
        w.str(u.first);
        u.second.encode(w);
    }
}

namespace {

// The usage section of a snapshot (version 4 on) or of a journal record
// (version 2 on): u32 count, then per interface its name and `read`.
template <typename Read>
bool readUsageSection(ByteReader& r, std::string& error, Read read) {
    const uint32_t n = r.u32();
    if (!r.ok() || n > MAX_TRAFFIC_SOURCES) {
        error = "usage of more interfaces than the history keeps";
        return false;
    }
    std::set<std::string> seen;
    for (uint32_t i = 0; i < n; ++i) {
        std::string name;
        if (!r.str(name, MAX_SOURCE_NAME) || !sourceNameFault(name).empty() || !seen.insert(name).second) {
            error = "usage " + std::to_string(i) + ": a bad or repeated interface name";
            return false;
        }
        if (!read(name)) {
            error = "usage of " + name + ": bad day rows, interval or percentiles";
            return false;
        }
    }
    return true;
}

}  // namespace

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
    usage.tracks = std::move(tracks);
    dropUsageWithoutSeries();
    markWritten(at);
    return true;
}

void History::dropUsageWithoutSeries() {
    // Usage only of interfaces the history keeps, so there are never more
    // tracks than a snapshot may hold.
    for (auto it = usage.tracks.begin(); it != usage.tracks.end();)
        it = ifaces_.count(it->first) ? std::next(it) : usage.tracks.erase(it);
}

// ---- Journal records ----
//
//   u32 time of writing
//   u32 number of series removed to make room; each: u8 source kind, name
//   u32 number of series that changed; each:
//     u8 source kind, name
//     for traffic, per direction (in, then out): u8 mask, bit 0: its newest
//       reading follows (u8 set, i64 wall time in ns, u64 the counter as
//       read, u64 its running total), bit p (1 to 4): the point ring p
//       measures its next rate from (u8 set, i64 wall time in ns, u64
//       running total); only what changed since the last record
//     u8 mask of the rings that follow (bit p - 1: ring p); each: u32 the
//       time (wall seconds) after which its entries are dropped before the
//       new ones are stored, u32 slot count, the slots oldest first as in
//       the snapshot (two-slot entries whole)

void History::markWritten(const Moment& now) {
    writtenOffsetNs_ = now.wallNs - now.steadyNs;
    for (GaugeSeries* g : {cpu_.get(), ram_.get(), hdd_.get(), volt_.get(), temp_.get()}) g->markWritten();
    for (TrafficMap* map : {&ifaces_, &queues_})
        for (auto& m : *map) {
            m.second->markWritten();
            m.second->written_[0] = m.second->track_[0];
            m.second->written_[1] = m.second->track_[1];
        }
    for (auto& u : usage.tracks) u.second.markWritten();
    removed_.clear();
}

void History::encodeChanges(const Moment& now, ByteWriter& w) {
    auto sameFed = [](const auto& a, const auto& b) {
        return a.set == b.set && (!a.set || (a.steadyNs == b.steadyNs && a.total == b.total));
    };
    const long long offset = now.wallNs - now.steadyNs;
    const bool stepped = offset - writtenOffsetNs_ > STEP_TOLERANCE_NS || writtenOffsetNs_ - offset > STEP_TOLERANCE_NS;
    if (stepped) {
        for (TrafficMap* map : {&ifaces_, &queues_})
            for (auto& m : *map) m.second->changed_ = true;
        writtenOffsetNs_ = offset;
    }
    std::vector<Series*> changed;
    for (GaugeSeries* g : {cpu_.get(), ram_.get(), hdd_.get(), volt_.get(), temp_.get()})
        if (g->changed_) changed.push_back(g);
    for (TrafficMap* map : {&ifaces_, &queues_})
        for (auto& m : *map)
            if (m.second->changed_) changed.push_back(m.second.get());
    w.u32(uint32_t(wallSeconds(now.wallNs)));
    w.u32(uint32_t(removed_.size()));
    for (const auto& gone : removed_) {
        w.u8(gone.first);
        w.str(gone.second);
    }
    removed_.clear();
    w.u32(uint32_t(changed.size()));
    for (Series* s : changed) {
        w.u8(s->kind());
        w.str(s->name());
        if (isTraffic(s->kind())) {
            auto* t = static_cast<TrafficSeries*>(s);
            for (int d = 0; d < 2; ++d) {
                const auto& track = t->track_[d];
                const auto& was = t->written_[d];
                const bool set = track.set && track.count > 0, wasSet = was.set && was.count > 0;
                const auto& newest = track.points[set ? track.count - 1 : 0];
                const auto& old = was.points[wasSet ? was.count - 1 : 0];
                unsigned int mask = 0;
                if (set != wasSet ||
                    (set && (newest.steadyNs != old.steadyNs || newest.total != old.total || track.raw != was.raw)))
                    mask |= 1;
                for (unsigned int p = 1; p <= PERIOD_COUNT; ++p)
                    if (!sameFed(track.fed[p - 1], was.fed[p - 1])) mask |= 1u << p;
                if (stepped) mask = 0x1F;  // every wall time again, through the new offset
                w.u8(mask);
                if (mask & 1) {
                    putPoint(w, set, newest.steadyNs, now);
                    w.u64(set ? track.raw : 0);
                    w.u64(set ? newest.total : 0);
                }
                for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
                    if (!(mask & (1u << p))) continue;
                    const auto& f = track.fed[p - 1];
                    putPoint(w, f.set, f.steadyNs, now);
                    w.u64(f.set ? f.total : 0);
                }
            }
            t->written_[0] = t->track_[0];
            t->written_[1] = t->track_[1];
        }
        unsigned int rings = 0;
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p)
            if (s->ringChanged_[p - 1]) rings |= 1u << (p - 1);
        w.u8(rings);
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            if (!(rings & (1u << (p - 1)))) continue;
            const unsigned int kept = s->keptThrough_[p - 1];
            CompactRing& r = s->ring(p);
            unsigned int later = 0;
            r.forEachSlot([&](int time, const unsigned int*) { later += fromRingTime(time) > kept; });
            w.u32(kept);
            w.u32(later);
            r.forEachSlot([&](int time, const unsigned int* v) {
                if (fromRingTime(time) <= kept) return;
                w.u32(fromRingTime(time));
                for (unsigned int k = 0; k < s->values(); ++k) w.u32(v[k]);
            });
        }
        s->markWritten();
    }
    unsigned int changedUsage = 0;
    for (const auto& u : usage.tracks) changedUsage += u.second.changed();
    w.u32(changedUsage);
    for (auto& u : usage.tracks) {
        if (!u.second.changed()) continue;
        w.str(u.first);
        u.second.encodeChanges(w);
    }
}

bool History::applyChanges(std::string_view record, const Moment& at, std::string& error, unsigned int version) {
    ByteReader r(reinterpret_cast<const unsigned char*>(record.data()), record.size());
    r.u32();  // time of writing: informational
    const uint64_t maxSeries = 5 + 2 * MAX_TRAFFIC_SOURCES;
    auto name = [&r](unsigned int kind, std::string& into) {
        // The names the history can hold: none for a resource, else one a
        // request can reach.
        return r.str(into, MAX_SOURCE_NAME) && kindFacts(kind) &&
               (isTraffic(kind) ? sourceNameFault(into).empty() : into.empty());
    };
    const uint32_t removals = r.u32();
    if (!r.ok() || removals > 2 * MAX_TRAFFIC_SOURCES) {
        error = "a record removes more series than the history keeps";
        return false;
    }
    std::vector<std::pair<unsigned int, std::string>> removed(removals);
    for (auto& gone : removed) {
        gone.first = r.u8();
        if (!name(gone.first, gone.second) || !isTraffic(gone.first)) {
            error = "a record removes a series of a bad kind or name";
            return false;
        }
    }
    struct Change {
        unsigned int kind = 0;
        std::string name;
        unsigned int trackMask[2] = {0, 0};
        struct Held {
            bool set = false;
            long long wallNs = 0;
            unsigned long long raw = 0, total = 0;
        } newest[2], fed[2][PERIOD_COUNT];
        unsigned int rings = 0;
        unsigned int kept[PERIOD_COUNT] = {0, 0, 0, 0};
        std::vector<std::array<unsigned int, 5>> slots[PERIOD_COUNT];
    };
    const uint32_t count = r.u32();
    if (!r.ok() || count > maxSeries) {
        error = "a record names more series than the history keeps";
        return false;
    }
    std::vector<Change> changes(count);
    std::set<std::pair<unsigned int, std::string>> seen;
    for (uint32_t i = 0; i < count; ++i) {
        Change& c = changes[i];
        const std::string where = "record series " + std::to_string(i);
        c.kind = r.u8();
        if (!name(c.kind, c.name) || !seen.emplace(c.kind, c.name).second) {
            error = where + ": bad source kind or name, or repeated";
            return false;
        }
        const bool traffic = isTraffic(c.kind);
        if (traffic) {
            for (int d = 0; d < 2; ++d) {
                c.trackMask[d] = r.u8();
                if (c.trackMask[d] > 0x1F) r.fail();
                if (c.trackMask[d] & 1) {
                    readPoint(r, c.newest[d].set, c.newest[d].wallNs);
                    c.newest[d].raw = r.u64();
                    c.newest[d].total = r.u64();
                }
                for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
                    if (!(c.trackMask[d] & (1u << p))) continue;
                    readPoint(r, c.fed[d][p - 1].set, c.fed[d][p - 1].wallNs);
                    c.fed[d][p - 1].total = r.u64();
                }
            }
            if (!r.ok()) {
                error = where + ": bad traffic counters";
                return false;
            }
        }
        const unsigned int values = curvesOf(c.kind);
        c.rings = r.u8();
        if (!r.ok() || c.rings > 0xF) {
            error = where + ": bad ring mask";
            return false;
        }
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            if (!(c.rings & (1u << (p - 1)))) continue;
            c.kept[p - 1] = r.u32();
            const uint32_t slots = r.u32();
            const uint32_t most = traffic ? 2 * WINDOW_COLUMNS : WINDOW_COLUMNS;
            if (!r.ok() || slots > most || !r.canHold(slots, version >= 5 ? values + 1 : 4 * (values + 1))) {
                error = where + ": ring " + std::to_string(p) + " claims " + std::to_string(slots) + " slots";
                return false;
            }
            // Oldest first, after the time kept; a first half followed by
            // its second half at the same time.
            long long previous = c.kept[p - 1];
            bool secondDue = false;
            unsigned int entries = 0;
            for (uint32_t k = 0; k < slots; ++k) {
                std::array<unsigned int, 5> slot{};
                slot[0] = r.u32();
                bool flagged = false;
                for (unsigned int j = 0; j < values; ++j) {
                    slot[1 + j] = r.u32();
                    flagged = flagged || (slot[1 + j] & 0x80000000u);
                }
                const bool ordered = secondDue ? slot[0] == previous && !flagged : slot[0] > previous;
                if (!r.ok() || !ordered || (flagged && !traffic)) {
                    error = where + ": ring " + std::to_string(p) + " has a slot out of order or half an entry";
                    return false;
                }
                entries += !secondDue;
                secondDue = flagged;
                previous = slot[0];
                c.slots[p - 1].push_back(slot);
            }
            if (secondDue || entries > WINDOW_COLUMNS) {
                error = where + ": ring " + std::to_string(p) + " ends inside a two-slot entry or holds too many";
                return false;
            }
        }
    }
    // The usage of the record, checked on copies of the tracks it changes.
    std::map<std::string, InterfaceUsageTrack> tracks;
    if (version >= 2 && !readUsageSection(r, error, [&](const std::string& name) {
            auto it = usage.tracks.find(name);
            InterfaceUsageTrack& t = tracks[name];
            if (it != usage.tracks.end()) t = it->second;
            return t.applyChanges(r, usage.config.of(name));
        }))
        return false;
    if (!r.ok() || r.remaining() != 0) {
        error = r.ok() ? "trailing bytes after the record's last series" : "a record ends inside a series";
        return false;
    }
    // Room for the new traffic series once the removed ones are gone.
    size_t room[2] = {MAX_TRAFFIC_SOURCES - ifaces_.size(), MAX_TRAFFIC_SOURCES - queues_.size()};
    for (const auto& gone : removed) {
        TrafficMap& map = gone.first == SOURCE_IFACE ? ifaces_ : queues_;
        room[gone.first == SOURCE_IFACE] += map.count(gone.second);
    }
    for (const Change& c : changes) {
        if (!isTraffic(c.kind)) continue;
        TrafficMap& map = c.kind == SOURCE_IFACE ? ifaces_ : queues_;
        bool stays = map.count(c.name) > 0;
        for (const auto& gone : removed) stays = stays && !(gone.first == c.kind && gone.second == c.name);
        if (stays) continue;
        if (room[c.kind == SOURCE_IFACE] == 0) {
            error = "a record adds more traffic series than the history keeps";
            return false;
        }
        --room[c.kind == SOURCE_IFACE];
    }

    // Checked: from here on it applies.
    for (const auto& gone : removed) {
        (gone.first == SOURCE_IFACE ? ifaces_ : queues_).erase(gone.second);
        if (gone.first == SOURCE_IFACE) usage.tracks.erase(gone.second);
    }
    for (auto& t : tracks) {
        t.second.markWritten();
        usage.tracks[t.first] = std::move(t.second);
    }
    for (const Change& c : changes) {
        Series* s = nullptr;
        switch (c.kind) {
        case SOURCE_CPU: s = cpu_.get(); break;
        case SOURCE_RAM: s = ram_.get(); break;
        case SOURCE_HDD: s = hdd_.get(); break;
        case SOURCE_VOLT: s = volt_.get(); break;
        case SOURCE_TEMP: s = temp_.get(); break;
        default: {
            TrafficMap& map = c.kind == SOURCE_IFACE ? ifaces_ : queues_;
            auto& slot = map[c.name];
            if (!slot) slot = std::make_unique<TrafficSeries>(c.kind, c.name);
            s = slot.get();
        }
        }
        if (isTraffic(c.kind)) {
            auto* t = static_cast<TrafficSeries*>(s);
            for (int d = 0; d < 2; ++d) {
                if (c.trackMask[d] & 1)
                    t->restoreReading(d, c.newest[d].set, c.newest[d].wallNs, c.newest[d].raw, c.newest[d].total, at);
                for (unsigned int p = 1; p <= PERIOD_COUNT; ++p)
                    if (c.trackMask[d] & (1u << p))
                        t->restoreFed(d, p, c.fed[d][p - 1].set, c.fed[d][p - 1].wallNs, c.fed[d][p - 1].total, at);
            }
            t->cutAtRestore();
        }
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            if (!(c.rings & (1u << (p - 1)))) continue;
            s->dropRingAfter(p, c.kept[p - 1]);
            const auto& slots = c.slots[p - 1];
            for (size_t k = 0; k < slots.size(); ++k) {
                const auto& a = slots[k];
                if (!isTraffic(c.kind)) {
                    static_cast<GaugeSeries*>(s)->storeEntry(p, a[0], &a[1]);
                    continue;
                }
                CompactRing& ring = s->ring(p);
                const bool two = (a[1] | a[2]) & 0x80000000u;
                if (ring.getSize() == 0 || s->newestEntry(p) < a[0]) {
                    if (two)
                        ring.storeDoubleValue(toRingTime(a[0]), a[1], a[2], slots[k + 1][1], slots[k + 1][2]);
                    else
                        ring.storeSingleValue(toRingTime(a[0]), a[1], a[2]);
                }
                k += two;
            }
        }
    }
    return true;
}

void History::finishReplay(const Moment& at) {
    const unsigned int now = unsigned(std::clamp(wallSeconds(at.wallNs), 0LL, LAST_RING_SECOND));
    const unsigned int from = unsigned(std::max<long long>(0, (long long)now - getIntervSize(4)));
    std::vector<Series*> all = {cpu_.get(), ram_.get(), hdd_.get(), volt_.get(), temp_.get()};
    for (TrafficMap* map : {&ifaces_, &queues_})
        for (auto& m : *map) all.push_back(m.second.get());
    for (Series* s : all)
        for (auto& ring : s->rings_) ring.fixRestoredData(toRingTime(from), toRingTime(now), 0);
    // As a snapshot's restore does, a traffic series with nothing left to
    // go on from is not kept: a save would write it, and its restore would
    // drop it.
    for (TrafficMap* map : {&ifaces_, &queues_})
        for (auto it = map->begin(); it != map->end();)
            it = it->second->nothingToRestore() ? map->erase(it) : std::next(it);
    dropUsageWithoutSeries();
    markWritten(at);
}

}  // namespace statd
