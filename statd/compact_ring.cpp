/*
 * Keeps a time-ordered history in a circular block that packs each entry's words with one step
 * byte, so a time is found by walking from the oldest entry and adding steps. The storing calls
 * and restore end in put, which grows the storage or drops the oldest entry, while getData walks
 * the same cells into flat records. Off-grid times and second halves sit in two side arrays
 * indexed by the same cells, and the counts of such entries tell trim when to free them.
 */
#include "statd/compact_ring.h"

#include <algorithm>
#include <map>

#include "service/periods.h"
#include "service/two_slot.h"

namespace statd {

namespace {
constexpr unsigned int FLAG = 0x80000000u;
// Free to serve as the marker because times rise strictly, so no stored step is ever 0.
constexpr unsigned char ESCAPE = 0;
constexpr long long MOST_STEPS = 255;
}  // namespace

// Allocates nothing; the first put does that through grow. The interval is a divisor in put, so it
// may not be 0, and traffic needs exactly two values because the flag test reads words 0 and 1.
CompactRing::CompactRing(unsigned int values, bool traffic, int interval, unsigned int capacity)
    : interval_(std::max(interval, 1)),
      capacity_(uint16_t(std::min(capacity, 65535u))),
      values_(uint8_t(std::clamp(values, 1u, 4u))),
      traffic_(traffic && values == 2) {}

int CompactRing::getStartTime(unsigned int period) const {
    const unsigned int span = getIntervSize(period);
    if (span == INVALID_SPAN) return 0;
    // In 64 bits, since an empty ring's last time is already INT_MIN and the subtraction would
    // overflow an int.
    const long long start = static_cast<long long>(getLastTime()) - span;
    return start < INT_MIN ? INT_MIN : static_cast<int>(start);
}

int CompactRing::getData(std::vector<unsigned int>& data, int shift, unsigned int period) const {
    if (size_ == 0) return 0;
    const int start = getStartTime(period);
    switch (values_) {
    case 1: return window<1>(data, start, unsigned(shift));
    case 2: return window<2>(data, start, unsigned(shift));
    case 3: return window<3>(data, start, unsigned(shift));
    default: return window<4>(data, start, unsigned(shift));
    }
}

template <unsigned int N>
int CompactRing::window(std::vector<unsigned int>& data, int start, unsigned int shift) const {
    const unsigned char* step = steps();
    const long long interval = interval_;
    // The window is the newest entries: the times first, up to the oldest
    // entry in it (cell c, time t, logical index i).
    long long t = oldest_;
    unsigned int c = head_, i = 0;
    auto next = [&] {
        c = c + 1 == allocated_ ? 0 : c + 1;
        ++i;
        t = step[c] ? t + step[c] * interval : escaped_[c];
    };
    while (t <= start) {
        if (i + 1u == size_) return 0;
        next();
    }
    // An upper bound: getSize() also counts slots before the window, and the final resize cuts the
    // surplus.
    data.resize(size_t(getSize()) * (N + 1));
    unsigned int* out = data.data();
    const unsigned int* words = block_.get();
    if (!escaped_ && !second_) {
        // No escapes and no two-slot entries (the most rings): the steps
        // and words of each of the two runs of cells in turn.
        const unsigned int count = size_ - i;
        // With 8 cells, c = 6 and 5 entries left, the first run covers cells 6 and 7 and the
        // second cells 0 to 2. The window's first entry adds no step because t is already its
        // time.
        for (unsigned int left = count, first = 1; left > 0; c = 0) {
            const unsigned int end = std::min<unsigned int>(allocated_, c + left);
            left -= end - c;
            for (; c < end; ++c, first = 0) {
                if (!first) t += step[c] * interval;
                const unsigned int* w = words + size_t(c) * N;
                out[0] = static_cast<unsigned int>(t) + shift;
                for (unsigned int k = 0; k < N; ++k) out[1 + k] = w[k];
                out += N + 1;
            }
        }
        data.resize(size_t(out - data.data()));
        return int(count);
    }
    const bool flags = N == 2 && traffic_;
    int count = 0;
    for (;;) {
        const unsigned int* w = words + size_t(c) * N;
        // Unsigned: the time word wraps like the 32-bit word it is.
        out[0] = static_cast<unsigned int>(t) + shift;
        for (unsigned int k = 0; k < N; ++k) out[1 + k] = w[k];
        out += N + 1;
        // A two-slot entry counts once, at its second half (unflagged).
        if (flags && ((w[0] | w[1]) & FLAG)) {
            const unsigned int* h = second_.get() + 2 * size_t(c);
            out[0] = static_cast<unsigned int>(t) + shift;
            out[1] = h[0];
            out[2] = h[1];
            out += 3;
            count += !((h[0] | h[1]) & FLAG);
        } else {
            ++count;
        }
        if (i + 1u == size_) break;
        next();
    }
    data.resize(size_t(out - data.data()));
    return count;
}

void CompactRing::getStats(std::vector<Stats>& stats, unsigned int period) const {
    std::vector<unsigned int> data;
    getData(data, 0, period);
    getDataStats(stats, data, values_);
}

bool CompactRing::store(int time, const unsigned int* w) { return put(time, w, nullptr); }

bool CompactRing::addNewEntry(int time, unsigned long long in, unsigned long long out) {
    if (in < FLAG && out < FLAG) return storeSingleValue(time, unsigned(in), unsigned(out));
    // A value below 2^31 stays whole in its first word with 0 in the second half: for in =
    // 3000000000 and out = 5 only in is split, and out keeps the words 5 and 0.
    unsigned int first[2] = {unsigned(in), unsigned(out)}, second[2] = {0, 0};
    if (in >= FLAG) splitDoubleValue(in, first[0], second[0]);
    if (out >= FLAG) splitDoubleValue(out, first[1], second[1]);
    return put(time, first, second);
}

bool CompactRing::storeSingleValue(int time, unsigned int in, unsigned int out) {
    const unsigned int w[2] = {in, out};
    return put(time, w, nullptr);
}

bool CompactRing::storeDoubleValue(int time, unsigned int in1, unsigned int out1, unsigned int in2, unsigned int out2) {
    const unsigned int first[2] = {in1, out1}, second[2] = {in2, out2};
    return put(time, first, second);
}

bool CompactRing::put(int time, const unsigned int* first, const unsigned int* second) {
    if (capacity_ == 0 || (size_ > 0 && time <= newest_)) return false;
    const bool twoSlot = traffic_ && ((first[0] | first[1]) & FLAG);
    const long long step = size_ ? (long long)time - newest_ : 0;
    // With an interval of 60, a step of 180 is stored as byte 3, while 90 is off the grid and
    // 15360 would need 256, so both of these escape.
    const bool escape = size_ > 0 && (step % interval_ != 0 || step / interval_ > MOST_STEPS);
    // Every allocation before anything changes.
    if (size_ == allocated_ && size_ < capacity_) grow();
    if (escape && !escaped_) escaped_.reset(new int[allocated_]);
    if (twoSlot && !second_) second_.reset(new unsigned int[2 * size_t(allocated_)]);
    // A full ring of 4 cells with head_ 1 frees cell 1 here, leaving head_ 2 and size_ 3; cell(3)
    // below then wraps to that same cell.
    if (size_ == capacity_) dropOldest();

    const unsigned int c = cell(size_);
    std::copy(first, first + values_, words(c));
    if (twoSlot) {
        second_[2 * c] = second ? second[0] : 0;
        second_[2 * c + 1] = second ? second[1] : 0;
        ++doubles_;
    }
    if (size_ == 0) {
        oldest_ = time;
        steps()[c] = 1;  // the oldest entry's time is oldest_
    } else if (escape) {
        steps()[c] = ESCAPE;
        escaped_[c] = time;
        ++escapes_;
    } else {
        steps()[c] = static_cast<unsigned char>(step / interval_);
    }
    newest_ = time;
    ++size_;
    // Must follow the counting above: a side array just made for this entry would otherwise be
    // freed while its count is still 0.
    trim();
    return true;
}

void CompactRing::trim() {
    if (doubles_ == 0) second_.reset();
    if (escapes_ == 0) escaped_.reset();
}

void CompactRing::dropOldest() {
    if (isDouble(cell(0))) --doubles_;
    head_ = uint16_t(cell(1));
    --size_;
    if (size_ == 0) return;
    // The next entry becomes the oldest: its time moves to oldest_.
    const unsigned int n = cell(0);
    // The step byte counts from the entry just dropped, whose time oldest_ still holds, so it is
    // read before the 1 below overwrites it.
    oldest_ = int(timeAfter(oldest_, n));
    if (steps()[n] == ESCAPE) --escapes_;
    steps()[n] = 1;
}

// The caller supplies the time because an escape byte holds no distance back to the entry before.
void CompactRing::dropNewest(long long newTime) {
    const unsigned int c = cell(size_ - 1u);
    if (isDouble(c)) --doubles_;
    if (size_ > 1 && steps()[c] == ESCAPE) --escapes_;
    --size_;
    newest_ = int(newTime);
}

// Doubles from 8 cells up to the capacity (for 384: 8, 16, 32, 64, 128, 256, 384) and unrolls the
// ring so that the oldest entry lands in cell 0.
void CompactRing::grow() {
    const unsigned int n = std::min<unsigned int>(capacity_, std::max(8u, 2u * allocated_));
    std::unique_ptr<unsigned int[]> block(new unsigned int[size_t(n) * values_ + (n + 3) / 4]);
    std::unique_ptr<int[]> escaped(escaped_ ? new int[n] : nullptr);
    std::unique_ptr<unsigned int[]> second(second_ ? new unsigned int[2 * size_t(n)] : nullptr);
    unsigned char* steps = reinterpret_cast<unsigned char*>(block.get() + size_t(n) * values_);
    for (unsigned int i = 0; i < size_; ++i) {
        const unsigned int c = cell(i);
        std::copy(words(c), words(c) + values_, block.get() + size_t(i) * values_);
        steps[i] = this->steps()[c];
        if (escaped) escaped[i] = escaped_[c];
        if (second) second[2 * i] = second_[2 * c], second[2 * i + 1] = second_[2 * c + 1];
    }
    // Members change only after the copy, since cell() and steps() locate the old data through
    // allocated_ and head_.
    block_ = std::move(block);
    escaped_ = std::move(escaped);
    second_ = std::move(second);
    allocated_ = uint16_t(n);
    head_ = 0;
}

int CompactRing::fixRestoredData(int from, int to, int shift) {
    if (size_ == 0) return INT_MIN;
    // Times rise, so what is kept is one run of entries [first, last].
    std::vector<long long> times(size_);
    unsigned int first = size_, last = 0;
    for (unsigned int i = 0; i < size_; ++i) {
        times[i] = i ? timeAfter(times[i - 1], cell(i)) : oldest_;
        const long long shifted = times[i] + shift;
        if (shifted < from || shifted > to) continue;
        if (first == size_) first = i;
        last = i;
    }
    if (first == size_) {
        while (size_ > 0) dropOldest();
        trim();
        return INT_MIN;
    }
    while (size_ > last + 1u) dropNewest(times[size_ - 2u]);
    // The front goes last: times is indexed by position from the original oldest entry, which the
    // trimming of the newest end relies on.
    for (unsigned int i = 0; i < first; ++i) dropOldest();
    if (shift != 0) {
        // Step bytes are relative and survive a shift; only the absolute times need it. The loop
        // starts at 1 because the oldest entry's byte is never the escape.
        oldest_ = int(oldest_ + (long long)shift);
        newest_ = int(newest_ + (long long)shift);
        for (unsigned int i = 1; i < size_; ++i)
            if (steps()[cell(i)] == ESCAPE) escaped_[cell(i)] += shift;
    }
    trim();
    return newest_;
}

void CompactRing::restore(const std::vector<Slot>& slots, int from, int to) {
    struct Unit {
        unsigned int first[4];
        unsigned int second[2];
        bool twoSlot;
    };
    // The map sorts the slots by time and lets a later one replace an earlier one of the same
    // time.
    std::map<int, Unit> kept;
    for (size_t i = 0; i < slots.size(); ++i) {
        const Slot& s = slots[i];
        Unit u{};
        std::copy(s.words, s.words + 4, u.first);
        u.twoSlot = traffic_ && ((s.words[0] | s.words[1]) & FLAG);
        if (u.twoSlot) {
            if (i + 1 == slots.size()) break;  // its second half is missing
            ++i;
            u.second[0] = slots[i].words[0];
            u.second[1] = slots[i].words[1];
        }
        // Checked only after a second half has been consumed, so the second half of an entry out
        // of range is not mistaken for an entry of its own.
        if (s.time < from || s.time > to) continue;
        kept[s.time] = u;
    }
    while (size_ > 0) dropOldest();
    trim();
    // put refuses times that do not rise, hence the emptied ring and the sorted order; beyond the
    // capacity it drops the oldest.
    for (const auto& [time, u] : kept) put(time, u.first, u.twoSlot ? u.second : nullptr);
}

}  // namespace statd
