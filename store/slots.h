// Internal to the rings: the slot storage, a sequence of (time, object)
// slots in storage order, kept in one block with a run of unused slots (the
// gap) somewhere inside it.
//
// Why a gap: the traffic ring inserts and removes slots in the middle of its
// storage, right after its cursor, each time a two-slot entry replaces a
// single one or the reverse. In a plain array every such change moves every
// slot behind it; here it moves the gap to the change, which costs the
// slots between the last change and this one. The cursor walks the ring one
// or two slots per store, so the gap follows it a few slots at a time (and
// across the storage once per turn of the ring).
//
// Indices are logical: slot i is the i-th in storage order, wherever the gap
// is. ptr(i) is its address; end() is the address one past the last slot
// (the block's end, or the gap's start when the gap is at the end).
// Addresses stay valid until the next insert, erase, push, reserve or move
// of the gap.
//
// The slots do not own their objects (the ring does). Threads: none.
// Failure: growing throws std::bad_alloc and leaves the storage as it was.
#ifndef STATGRAPH_STORE_SLOTS_H
#define STATGRAPH_STORE_SLOTS_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "store/entries.h"

class SlotBuffer {
public:
    using Slot = std::pair<int, DataObject*>;

    SlotBuffer() = default;
    SlotBuffer(SlotBuffer&& other) noexcept { swap(other); }
    SlotBuffer& operator=(SlotBuffer&& other) noexcept {
        SlotBuffer moved(std::move(other));
        swap(moved);
        return *this;
    }
    void swap(SlotBuffer& other) noexcept {
        block_.swap(other.block_);
        std::swap(gap_, other.gap_);
        std::swap(gapLength_, other.gapLength_);
        std::swap(limit_, other.limit_);
    }

    std::size_t size() const { return block_.size() - gapLength_; }
    bool empty() const { return size() == 0; }

    Slot& operator[](std::size_t i) { return block_[physical(i)]; }
    const Slot& operator[](std::size_t i) const { return block_[physical(i)]; }
    // The address of slot i; end() for i = size().
    Slot* ptr(std::size_t i) { return i < size() ? block_.data() + physical(i) : end(); }
    Slot* end() { return block_.data() + (gap_ == size() ? gap_ : block_.size()); }

    // The logical index of an address, or size() for one that names no slot
    // (the end, the gap, null, or outside the block).
    std::size_t indexOf(const Slot* p) const {
        const Slot* begin = block_.data();
        // std::less gives a total order even for a pointer into another object.
        if (!p || std::less<const Slot*>()(p, begin) || !std::less<const Slot*>()(p, begin + block_.size()))
            return size();
        const std::size_t k = static_cast<std::size_t>(p - begin);
        if (k < gap_) return k;
        if (k < gap_ + gapLength_) return size();
        return k - gapLength_;
    }

    // The most slots worth room for before growing beyond by small steps:
    // the storage grows by doubling up to it, so a ring that fills to its
    // capacity ends with a block of about that size and no slack.
    void setGrowthLimit(std::size_t limit) { limit_ = limit; }

    void push_back(const Slot& s) { insert(size(), s); }
    void insert(std::size_t i, const Slot& s) {
        if (gapLength_ == 0) grow(size() + 1);
        moveGap(i);
        block_[gap_] = s;
        ++gap_;
        --gapLength_;
    }
    void erase(std::size_t i) {
        moveGap(i);
        ++gapLength_;
    }
    // Empties the sequence; the block stays for the slots to come.
    void clear() {
        gap_ = 0;
        gapLength_ = block_.size();
    }
    void reserve(std::size_t n) {
        if (size() + gapLength_ < n) grow(n);
    }

    // f(slot) for the slots of logical [from, to), in order.
    template <class F>
    void visit(std::size_t from, std::size_t to, F f) const {
        const Slot* b = block_.data();
        const std::size_t split = std::min(std::max(from, gap_), to);
        for (std::size_t k = from; k < split; ++k) f(b[k]);
        for (std::size_t k = split + gapLength_; k < to + gapLength_; ++k) f(b[k]);
    }

private:
    std::size_t physical(std::size_t i) const { return i < gap_ ? i : i + gapLength_; }

    void moveGap(std::size_t to) {
        Slot* b = block_.data();
        if (to < gap_)
            std::move_backward(b + to, b + gap_, b + gap_ + gapLength_);
        else if (to > gap_)
            std::move(b + gap_ + gapLength_, b + to + gapLength_, b + gap_);
        gap_ = to;
    }

    // A new block of at least `least` slots; the gap keeps its place and
    // takes all the new room.
    void grow(std::size_t least) {
        const std::size_t n = size();
        std::size_t capacity =
            n < limit_ ? std::min(limit_, std::max<std::size_t>(8, 2 * n)) : n + std::max<std::size_t>(8, n / 16);
        capacity = std::max(capacity, least);
        std::vector<Slot> bigger(capacity);
        std::copy(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(gap_), bigger.begin());
        std::copy(block_.begin() + static_cast<std::ptrdiff_t>(gap_ + gapLength_), block_.end(),
                  bigger.end() - static_cast<std::ptrdiff_t>(n - gap_));
        block_.swap(bigger);
        gapLength_ = capacity - n;
    }

    std::vector<Slot> block_;  // the slots with the gap among them
    std::size_t gap_ = 0;      // logical index at which the gap lies
    std::size_t gapLength_ = 0;
    std::size_t limit_ = 0;
};

#endif
