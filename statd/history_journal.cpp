// The journal's records (statd/journal.h) that the history writes and
// replays: History's markWritten, encodeChanges, applyChanges and
// finishReplay.
#include <algorithm>
#include <set>

#include "service/periods.h"
#include "service/sources.h"
#include "statd/history.h"
#include "statd/history_codec.h"
#include "statd/kinds.h"
#include "statd/snapshot.h"

namespace statd {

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
    // The gap between the wall and the steady clock, through which putPoint turns steady times
    // into wall times. encodeChanges compares the current gap with it to notice that the wall
    // clock was stepped.
    writtenOffsetNs_ = now.wallNs - now.steadyNs;
    for (GaugeSeries* g : {cpu_.get(), ram_.get(), hdd_.get(), volt_.get(), temp_.get()}) g->markWritten();
    for (TrafficMap* map : {&ifaces_, &queues_})
        for (auto& m : *map) {
            m.second->markWritten();
            // The tracks are copied whole, so that encodeChanges can compare each reading and ring
            // point with what was last written and leave out those that stand unchanged.
            m.second->written_[0] = m.second->track_[0];
            m.second->written_[1] = m.second->track_[1];
        }
    usage.markWritten();
    // The next record starts from the state as it is now, so a removal noted earlier has nothing
    // left to tell it.
    removed_.clear();
}

// Builds a record of what differs from the state last written, and moves that state on while
// encoding. A record is therefore a step and not a full state: it makes sense only on top of
// everything written before it, in order. If nothing changed it is 16 bytes long: the time and
// three zero counts (removals, series, usage).
void History::encodeChanges(const Moment& now, ByteWriter& w) {
    // Two unset points are equal whatever times and totals they still hold, since an unset point
    // is written as zeros.
    auto sameFed = [](const auto& a, const auto& b) {
        return a.set == b.set && (!a.set || (a.steadyNs == b.steadyNs && a.total == b.total));
    };
    const long long offset = now.wallNs - now.steadyNs;
    // Points are kept in steady time but written in wall time, so a step of the wall clock makes
    // those already written wrong even for a series without new readings. Both directions are
    // tested, as the clock may be set forward or back.
    const bool stepped = offset - writtenOffsetNs_ > STEP_TOLERANCE_NS || writtenOffsetNs_ - offset > STEP_TOLERANCE_NS;
    if (stepped) {
        for (TrafficMap* map : {&ifaces_, &queues_})
            for (auto& m : *map) m.second->changed_ = true;
        // Moved on only at a step. Smaller shifts thus add up against the offset last written, and
        // a slow drift crosses the tolerance in the end instead of passing unnoticed record by
        // record.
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
    // Removals precede the changes because applyChanges erases first: a series removed and then
    // created again under its name is in both lists, and comes back without its old rings.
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
                // A track without points counts as unset. This also guards the index below: with a
                // count of 0, count - 1 would lie outside the points, so point 0 is referred to
                // instead and its contents are not written.
                const bool set = track.set && track.count > 0, wasSet = was.set && was.count > 0;
                const auto& newest = track.points[set ? track.count - 1 : 0];
                const auto& old = was.points[wasSet ? was.count - 1 : 0];
                unsigned int mask = 0;
                if (set != wasSet ||
                    (set && (newest.steadyNs != old.steadyNs || newest.total != old.total || track.raw != was.raw)))
                    mask |= 1;
                // Bit 0 is taken by the newest reading, so ring p has bit p here, while in the
                // ring mask further down it has bit p - 1. If only ring 2's point moved, the mask
                // is 4 and one point of 17 bytes follows (1 + 8 + 8).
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
            // Copied only after both directions were compared and written; done earlier, the
            // comparison would find no difference.
            t->written_[0] = t->track_[0];
            t->written_[1] = t->track_[1];
        }
        unsigned int rings = 0;
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p)
            if (s->ringChanged_[p - 1]) rings |= 1u << (p - 1);
        w.u8(rings);
        for (unsigned int p = 1; p <= PERIOD_COUNT; ++p) {
            if (!(rings & (1u << (p - 1)))) continue;
            // Entries up to this time are already written and stay as they are; those after it are
            // sent again in full. With 600 kept and slots at 300, 600, 900 and 900 (one two-slot
            // entry), two slots are written, and the replay drops what it holds after 600 before
            // storing them.
            const unsigned int kept = s->keptThrough_[p - 1];
            CompactRing& r = s->ring(p);
            unsigned int later = 0;
            // The count goes ahead of the slots, so the ring is walked twice, and both walks must
            // choose the same slots. The halves of a two-slot entry share their time, so the test
            // takes or leaves them together.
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
    usage.encodeChanges(w);
}

// The count is written even when it is 0, because the reader expects one. The test in both loops
// must be the same, or the count would not match the tracks that follow.
void UsageBook::encodeChanges(ByteWriter& w) {
    unsigned int changed = 0;
    for (const auto& u : tracks) changed += u.second.changed();
    w.u32(changed);
    for (auto& u : tracks) {
        if (!u.second.changed()) continue;
        w.str(u.first);
        u.second.encodeChanges(w);
    }
}

// Reads the whole record into local copies and checks it before touching any series, so a refused
// record returns false with the history as it was. Records must be applied in the order they were
// written, each on the state the one before left; finishReplay then trims the result.
bool History::applyChanges(std::string_view record, const Moment& at, std::string& error, unsigned int version) {
    ByteReader r(reinterpret_cast<const unsigned char*>(record.data()), record.size());
    r.u32();  // time of writing: informational
    const uint64_t maxSeries = 5 + 2 * MAX_TRAFFIC_SOURCES;
    // Passing this check also means that the kind is a known one. The later code relies on that:
    // curvesOf gets the kind unchecked, and the switch that picks the series takes every kind but
    // the five resources for traffic.
    auto name = [&r](unsigned int kind, std::string& into) {
        // The names the history can hold: none for a resource, else one a
        // request can reach.
        return r.str(into, MAX_SOURCE_NAME) && kindFacts(kind) &&
               (isTraffic(kind) ? sourceNameFault(into).empty() : into.empty());
    };
    const uint32_t removals = r.u32();
    // Checked before the vector is sized from it, so that a damaged count cannot ask for a huge
    // allocation.
    if (!r.ok() || removals > 2 * MAX_TRAFFIC_SOURCES) {
        error = "a record removes more series than the history keeps";
        return false;
    }
    std::vector<std::pair<unsigned int, std::string>> removed(removals);
    for (auto& gone : removed) {
        gone.first = r.u8();
        // The name check alone would accept a resource with its empty name; the five resource
        // series are fixed and cannot be removed.
        if (!name(gone.first, gone.second) || !isTraffic(gone.first)) {
            error = "a record removes a series of a bad kind or name";
            return false;
        }
    }
    // One series as read, held back until the rest of the record is checked. What a mask leaves
    // out keeps its default here, so the masks must be consulted before newest, fed, kept or slots
    // are used.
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
        // Word 0 of a slot is its time in wall seconds; the value words start at 1.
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
        // The kind is part of the key, so an interface and a queue may share a name, but the same
        // series may not come twice.
        if (!name(c.kind, c.name) || !seen.emplace(c.kind, c.name).second) {
            error = where + ": bad source kind or name, or repeated";
            return false;
        }
        const bool traffic = isTraffic(c.kind);
        if (traffic) {
            for (int d = 0; d < 2; ++d) {
                c.trackMask[d] = r.u8();
                // Failing the reader is enough: the reads below go on, and the one check after
                // both directions refuses the record.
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
                // The first slot must lie after the time kept. With 600 kept, 900 (flagged), 900
                // and 1200 pass as three slots but two entries: the second 900 is allowed only
                // because a second half is due. An unflagged 900 followed by another 900 is
                // refused, as is a first slot at 600.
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
            // Storing relies on this: for a flagged slot it reads the slot after it without asking
            // whether there is one.
            if (secondDue || entries > WINDOW_COLUMNS) {
                error = where + ": ring " + std::to_string(p) + " ends inside a two-slot entry or holds too many";
                return false;
            }
        }
    }
    // The usage of the record, checked on copies of the tracks it changes.
    std::map<std::string, InterfaceUsageTrack> tracks;
    // A version 1 record has no usage section, so the tracks stay empty and the reader should
    // already be at its end.
    if (version >= 2 && !readUsageSection(r, error, [&](const std::string& name) {
            InterfaceUsageTrack& t = tracks[name] = usage.copyOf(name);
            return t.applyChanges(r, usage.config.of(name));
        }))
        return false;
    // Left-over bytes mean that the record was not laid out as it was read here, so it is refused
    // even though every field looked valid.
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
        // A series that the same record removes counts as new, because it is erased before the
        // changes apply.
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
        if (gone.first == SOURCE_IFACE) usage.forget(gone.second);
    }
    // After the removals, so that usage which the record brings for an interface removed and
    // created again is not forgotten along with the old one.
    usage.apply(std::move(tracks));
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
            // For a new name this inserts an empty pointer, which must be filled at once: the
            // loops over the maps elsewhere follow each pointer without a test.
            auto& slot = map[c.name];
            if (!slot) slot = std::make_unique<TrafficSeries>(c.kind, c.name);
            s = slot.get();
        }
        }
        if (isTraffic(c.kind)) {
            auto* t = static_cast<TrafficSeries*>(s);
            for (int d = 0; d < 2; ++d) {
                // Readings and points that the record leaves out keep the values from the snapshot
                // or an earlier record.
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
            // Must come before storing: an entry that was still changing when last written is in
            // the ring in its older form, and this makes way for the new one.
            s->dropRingAfter(p, c.kept[p - 1]);
            const auto& slots = c.slots[p - 1];
            for (size_t k = 0; k < slots.size(); ++k) {
                const auto& a = slots[k];
                if (!isTraffic(c.kind)) {
                    static_cast<GaugeSeries*>(s)->storeEntry(p, a[0], &a[1]);
                    continue;
                }
                CompactRing& ring = s->ring(p);
                // The same test that marked a first half while reading; a flag on either value is
                // enough.
                const bool two = (a[1] | a[2]) & 0x80000000u;
                // Entries are appended only in time order. The size is asked first, as an empty
                // ring has no newest entry to compare with.
                if (ring.getSize() == 0 || s->newestEntry(p) < a[0]) {
                    if (two)
                        ring.storeDoubleValue(toRingTime(a[0]), a[1], a[2], slots[k + 1][1], slots[k + 1][2]);
                    else
                        ring.storeSingleValue(toRingTime(a[0]), a[1], a[2]);
                }
                // Steps over the second half, whether or not the entry was stored, so it is not
                // taken for an entry of its own.
                k += two;
            }
        }
    }
    return true;
}

// To be called once after the last record. applyChanges does not hold entries against the yearly
// window or the current time, so this is done here for all rings, with the bounds that decode
// uses.
void History::finishReplay(const Moment& at) {
    const unsigned int now = unsigned(std::clamp(wallSeconds(at.wallNs), 0LL, LAST_RING_SECOND));
    // Subtracted as signed numbers: with the clock at 1000 seconds the result is negative and
    // becomes 0, where unsigned arithmetic would wrap to a time far in the future.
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
    // Only after the empty series are gone, since it keeps the usage of the interfaces still in
    // the map.
    dropUsageWithoutSeries();
    // Last, so that the trimmed state is what the next record is compared with.
    markWritten(at);
}

}  // namespace statd
