// The service's own ring: the history of one source and period, as the
// ring store keeps it (store/io_circle.h, store/rings.h) where the service
// uses it, in a third of the memory.
//
// What it keeps: up to `capacity` entries, oldest first, in strictly rising
// ring times (nothing is stored at or before the newest entry; such a store
// is refused and returns false). Once full, each store overwrites the
// oldest entry. An entry is `values` words (1 to 4); in a traffic ring (two
// values, in and out) an entry with bit 31 set in either word is the first
// half of a two-slot entry (service/two_slot.h), which also keeps its second
// half's two words and counts as two slots, as in the store's traffic ring.
// Entries are counted, not times: a ring with gaps keeps entries older than
// its window, exactly as the store's rings do.
//
// getData, getStats, getSize, getDoubleValueCount, getLastTime,
// getStartTime and fixRestoredData answer as the store's rings of the same
// entries (maxSize `capacity`; for traffic `capacity` - 1, which holds
// `capacity` entries), with a new ring's lastTime already at the smallest
// time. The window of getData is the slots newer than getStartTime(period).
//
// Memory: per entry its words and one byte for its time, the step from the
// entry before in whole intervals (1 to 255); a time off the interval grid,
// or further on, takes the escape byte 0 and its own word in a side array
// made for the first one and freed with the last. Second halves live in a
// side array of two words per entry the same way. The storage grows by
// doubling up to the capacity, so a full ring has no slack. A full ring of
// 384 traffic entries takes 3.4 KiB (the store's: 12 KiB of slots and
// entries).
//
// Ownership: the ring owns its arrays; it moves, it does not copy. Threads:
// none of its own; the owner serialises the calls. Failure: growing throws
// std::bad_alloc and leaves the ring as it was.
#ifndef STATGRAPH_STATD_COMPACT_RING_H
#define STATGRAPH_STATD_COMPACT_RING_H

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/stats.h"

namespace statd {

class CompactRing {
public:
    // A slot as the store's rings hand them out: the time and the words of
    // an entry, or of either half of a two-slot entry.
    struct Slot {
        int time = 0;
        unsigned int words[4] = {0, 0, 0, 0};
    };

    CompactRing() = default;
    // `interval`: the seconds between the ring's entries (the grid its time
    // steps count on), at least 1; `capacity` at most 65535.
    CompactRing(unsigned int values, bool traffic, int interval, unsigned int capacity);
    CompactRing(CompactRing&&) noexcept = default;
    CompactRing& operator=(CompactRing&&) noexcept = default;

    unsigned int values() const { return values_; }
    // Slots: entries, two-slot entries counting twice.
    unsigned int getSize() const { return size_ + doubles_; }
    unsigned int getDoubleValueCount() const { return doubles_; }
    // The newest entry's time; the smallest time when the ring is empty.
    int getLastTime() const { return size_ ? newest_ : INT_MIN; }
    // getLastTime() - the span of `period` (service/periods.h), no lower
    // than the smallest time; 0 for an unknown period.
    int getStartTime(unsigned int period) const;
    // The records (time + shift, then the words) of the slots newer than
    // getStartTime(period), oldest first, into `data` (replacing what it
    // held); returns the number of entries. An empty ring returns 0 and
    // leaves `data` untouched.
    int getData(std::vector<unsigned int>& data, int shift, unsigned int period) const;
    // The maximum, average and current of each value of that window.
    void getStats(std::vector<Stats>& stats, unsigned int period) const;

    // An entry of `values` words (a traffic ring takes unflagged words here).
    bool store(int time, const unsigned int* words);
    // Traffic: bit/s, a two-slot entry when either is 2^31 or more.
    bool addNewEntry(int time, unsigned long long in, unsigned long long out);
    // Traffic: the words of one slot, or of both halves (in1/out1 carry the
    // flag; without it the entry is a single one of in1/out1).
    bool storeSingleValue(int time, unsigned int in, unsigned int out);
    bool storeDoubleValue(int time, unsigned int in1, unsigned int out1, unsigned int in2, unsigned int out2);

    // Keeps the entries whose time + shift lies in [from, to] (64-bit, so
    // no time wraps into the range), their times shifted, two-slot entries
    // whole. Returns the new lastTime; the smallest time when nothing is
    // kept or the ring was empty.
    int fixRestoredData(int from, int to, int shift);
    // Replaces the entries with slots read from elsewhere, as the store's
    // rings take them through expand and fixRestoredData(from, to, 0): a
    // traffic slot with a flagged word and the slot after it are one entry
    // (a flagged last slot is dropped), entries outside [from, to] go, of
    // entries with one time the last one stays, and the rest are kept in
    // time order (the newest `capacity` of them).
    void restore(const std::vector<Slot>& slots, int from, int to);

    // f(time, words) for every slot, oldest first: a two-slot entry as its
    // first half and then its second.
    template <class F>
    void forEachSlot(F f) const {
        long long t = oldest_;
        for (unsigned int i = 0; i < size_; ++i) {
            const unsigned int c = cell(i);
            if (i > 0) t = timeAfter(t, c);
            f(int(t), words(c));
            if (isDouble(c)) f(int(t), second_.get() + 2 * c);
        }
    }

private:
    unsigned int cell(unsigned int i) const {
        const unsigned int c = head_ + i;
        return c >= allocated_ ? c - allocated_ : c;
    }
    const unsigned int* words(unsigned int c) const { return block_.get() + size_t(c) * values_; }
    unsigned int* words(unsigned int c) { return block_.get() + size_t(c) * values_; }
    unsigned char* steps() const {
        return reinterpret_cast<unsigned char*>(block_.get() + size_t(allocated_) * values_);
    }
    bool isDouble(unsigned int c) const { return traffic_ && ((words(c)[0] | words(c)[1]) & 0x80000000u) != 0; }
    // The time of the entry in cell c that follows one at time t.
    long long timeAfter(long long t, unsigned int c) const {
        const unsigned char s = steps()[c];
        return s ? t + (long long)s * interval_ : escaped_[c];
    }
    // getData's walk for N values, from the window's start.
    template <unsigned int N>
    int window(std::vector<unsigned int>& data, int start, unsigned int shift) const;
    // Stores an entry (first words, second half or null) after the newest.
    bool put(int time, const unsigned int* first, const unsigned int* second);
    // Drops the oldest entry, or the newest, with what it holds aside
    // (newTime: the time of the entry before it). The side arrays stay
    // until trim(), which frees those no entry uses any more.
    void dropOldest();
    void dropNewest(long long newTime);
    void trim();
    void grow();

    std::unique_ptr<unsigned int[]> block_;   // allocated_ x values_ words, then allocated_ step bytes
    std::unique_ptr<int[]> escaped_;          // per cell: the time of an entry with step byte 0
    std::unique_ptr<unsigned int[]> second_;  // per cell: the second half of a two-slot entry
    int interval_ = 1;
    int oldest_ = 0;  // times of the oldest and the newest entry (when there are entries)
    int newest_ = 0;
    uint16_t capacity_ = 0, allocated_ = 0, head_ = 0, size_ = 0;
    uint16_t doubles_ = 0, escapes_ = 0;
    uint8_t values_ = 1;
    bool traffic_ = false;
};

}  // namespace statd

#endif
