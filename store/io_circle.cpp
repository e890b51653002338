#include "store/io_circle.h"

#include <iostream>
#include <memory>
#include <typeinfo>

#include "service/two_slot.h"
#include "store/window.h"
#include "store/words.h"

namespace {
// The exported functions of a shared library may be replaced at load time,
// so calls to them are not inlined: the stores call this and the private
// helpers below, which are inline.
inline unsigned long long increase(unsigned long long p, unsigned long long c) { return c >= p ? c - p : c; }
}  // namespace

unsigned long long difference(unsigned long long p, unsigned long long c) { return increase(p, c); }

unsigned int IOCircle::getDoubleValueCount() const { return doubleValueCount_; }
void IOCircle::setDoubleValueCount(unsigned int count) { doubleValueCount_ = count; }

inline bool IOCircle::isFull() const {
    // 64-bit: maxSize + count must not wrap for a capacity near 2^32.
    return slots_.size() > static_cast<unsigned long long>(maxSize_) + getDoubleValueCount();
}

inline bool IOCircle::isFirstHalf(std::size_t index) const {
    const IOEntry* e = static_cast<const IOEntry*>(slots_[index].second);
    return e && flaggedWord(e->in | e->out);
}

void IOCircle::appendSlot(int time, unsigned int in, unsigned int out) {
    // Room up to the slots a full ring of these entries holds, and for the
    // second half of the entry being stored.
    slots_.setGrowthLimit(static_cast<std::size_t>(maxSize_) + getDoubleValueCount() + 2);
    std::unique_ptr<IOEntry> e(new IOEntry(in, out));
    slots_.push_back(Slot(time, e.get()));
    e.release();
    cursor_ = 0;
    raiseLastTime(time);
}

inline void IOCircle::overwrite(Slot& s, int time, unsigned int in, unsigned int out) {
    // The old entry is replaced by one with the new values. A plain IOEntry
    // is reused in place (nothing outside the ring may keep a pointer to an
    // object the ring destroys, so nothing can tell it from a new one), which
    // spares an allocation per store; an object of a class derived from it
    // (stored with storenew) is replaced by a plain one.
    s.first = time;
    if (s.second && typeid(*s.second) == typeid(IOEntry)) {
        IOEntry* e = static_cast<IOEntry*>(s.second);
        e->in = in;
        e->out = out;
        return;
    }
    std::unique_ptr<IOEntry> e(new IOEntry(in, out));
    delete s.second;
    s.second = e.release();
}

void IOCircle::addAverage(int time, unsigned long long in, unsigned long long out) {
    if (prevIn_ == ~0ull || prevOut_ == ~0ull) {
        prevIn_ = in;
        prevOut_ = out;
        lastTime_ = time;
        return;
    }
    // 64-bit: the span between two 32-bit times may not fit in 32 bits.
    long long dt = static_cast<long long>(time) - lastTime_;
    if (dt <= 0) dt = 1;
    const unsigned long long span = static_cast<unsigned long long>(dt);
    addEntry(time, 8 * (increase(prevIn_, in) / span), 8 * (increase(prevOut_, out) / span));
    prevIn_ = in;
    prevOut_ = out;
}

void IOCircle::addNewEntry(int time, unsigned long long in, unsigned long long out) { addEntry(time, in, out); }

void IOCircle::storeSingleValue(int time, unsigned int in, unsigned int out) { storeSingle(time, in, out); }

void IOCircle::storeDoubleValue(int time, unsigned int in1, unsigned int out1, unsigned int in2, unsigned int out2) {
    storeDouble(time, in1, out1, in2, out2);
}

inline void IOCircle::addEntry(int time, unsigned long long in, unsigned long long out) {
    if (in < 0x80000000ull && out < 0x80000000ull) {
        storeSingle(time, static_cast<unsigned int>(in), static_cast<unsigned int>(out));
        return;
    }
    unsigned int in1 = static_cast<unsigned int>(in), in2 = 0;
    unsigned int out1 = static_cast<unsigned int>(out), out2 = 0;
    if (in >= 0x80000000ull) splitDoubleValue(in, in1, in2);
    if (out >= 0x80000000ull) splitDoubleValue(out, out1, out2);
    storeDouble(time, in1, out1, in2, out2);
}

inline void IOCircle::storeSingle(int time, unsigned int in, unsigned int out) {
    if (!isFull()) {
        appendSlot(time, in, out);
        return;
    }
    if (cursor_ >= slots_.size()) cursor_ = 0;
    const std::size_t c = cursor_;
    // A single entry over a two-slot one: its second half goes. (A first half
    // on the last slot has no second half to remove.)
    if (isFirstHalf(c) && c + 1 < slots_.size()) {
        delete slots_[c + 1].second;
        slots_.erase(c + 1);
        if (doubleValueCount_ > 0) --doubleValueCount_;
    }
    overwrite(slots_[c], time, in, out);
    cursor_ = nextIndex(c);
    raiseLastTime(time);
}

inline void IOCircle::storeDouble(int time, unsigned int in1, unsigned int out1, unsigned int in2, unsigned int out2) {
    if (!isFull()) {
        // Room for both halves first, so that the pair is never left half
        // stored at the end.
        slots_.setGrowthLimit(static_cast<std::size_t>(maxSize_) + getDoubleValueCount() + 2);
        slots_.reserve(slots_.size() + 2);
        appendSlot(time, in1, out1);
        appendSlot(time, in2, out2);
        ++doubleValueCount_;
        return;
    }
    if (cursor_ >= slots_.size()) cursor_ = 0;
    const std::size_t c = cursor_;
    if (isFirstHalf(c) && c + 1 < slots_.size()) {
        overwrite(slots_[c + 1], time, in2, out2);
    } else {
        // Over a single entry: the second half is inserted after it (appended
        // when it is the last slot), which leaves the cursor's index as it is.
        std::unique_ptr<IOEntry> second(new IOEntry(in2, out2));
        slots_.insert(c + 1, Slot(time, second.get()));
        second.release();
        ++doubleValueCount_;
    }
    overwrite(slots_[c], time, in1, out1);
    cursor_ = nextIndex(nextIndex(c));
    raiseLastTime(time);
}

void IOCircle::dumpDataTypes() {
    std::cerr << "data: ";
    const std::size_t n = slots_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool atCursor = i == cursor_;
        if (!slots_[i].second) {
            std::cerr << "n ";
        } else if (isFirstHalf(i)) {
            std::cerr << (atCursor ? "D-D " : "d-d ");
            ++i;  // its second half
        } else {
            std::cerr << (atCursor ? "S " : "s ");
        }
    }
    std::cerr << std::endl;
}

int IOCircle::getData(std::vector<unsigned int>& data, int shift, unsigned int period) {
    if (slots_.empty()) return 0;
    return extractWindow<IOEntry, VALUES>(
        slots_, cursor_, getStartTime(period), shift, data,
        [](const IOEntry& e, unsigned int* out) {
            out[0] = e.in;
            out[1] = e.out;
        },
        // A two-slot entry counts once, at its second half.
        [](const IOEntry& e) { return !flaggedWord(e.in | e.out); });
}

void IOCircle::getStats(std::vector<Stats>& stats, unsigned int period) {
    std::vector<unsigned int> data;
    getData(data, 0, period);
    getDataStats(stats, data, VALUES);
}
