/*
 * Keeps a time-stamped history in a block of slots that first grows and then turns over in place.
 * A store compares the slot count with the capacity and either appends or replaces the slot at the
 * cursor; both paths raise the last time, from which the start of a period is counted back. Since
 * the cursor rests on the oldest slot, reading forward from it goes from old to new, and one step
 * back gives the newest. Restored data is rebuilt in time order with the cursor at the front, so
 * that later stores can rely on this again.
 */
#include "store/circle.h"

#include <climits>
#include <map>
#include <utility>

#include "service/periods.h"
#include "service/two_slot.h"

template class Circle<IOEntry>;
template class Circle<SingleEntry>;
template class Circle<VoltEntry>;
template class Circle<TempEntry>;

ACircle::ACircle(ACircle&& other) noexcept
    : slots_(std::move(other.slots_)), cursor_(other.cursor_), maxSize_(other.maxSize_), lastTime_(other.lastTime_) {
    // Whatever the move left behind, the source must end with no slots, or two rings would delete
    // the same objects. It keeps its capacity and last time.
    other.slots_.clear();
    other.cursor_ = 0;
}

ACircle& ACircle::operator=(ACircle&& other) noexcept {
    // On self-assignment destroyAll would delete the very objects about to be taken over.
    if (this != &other) {
        destroyAll();
        slots_ = std::move(other.slots_);
        cursor_ = other.cursor_;
        maxSize_ = other.maxSize_;
        lastTime_ = other.lastTime_;
        other.slots_.clear();
        other.cursor_ = 0;
    }
    return *this;
}

ACircle::~ACircle() { destroyAll(); }

void ACircle::destroyAll() {
    for (std::size_t i = 0, n = slots_.size(); i < n; ++i) delete slots_[i].second;
    slots_.clear();
    cursor_ = 0;
}

unsigned int ACircle::getDoubleValueCount() const { return 0; }
void ACircle::setDoubleValueCount(unsigned int) {}

void ACircle::dump(std::ostream& os) {
    const std::size_t n = slots_.size();
    // The walk wraps, so k counts the slots and ends it after one full turn.
    std::size_t i = cursor_ < n ? cursor_ : 0;
    for (std::size_t k = 0; k < n; ++k, i = nextIndex(i)) {
        os << slots_[i].first << " : ";
        if (slots_[i].second)
            slots_[i].second->dump(os);
        else
            os << std::endl;
    }
}

std::size_t ACircle::indexOf(Slot* p) const { return slots_.indexOf(p); }

ACircle::Slot* ACircle::storenew(DataObject* object, int time) {
    if (slots_.size() < maxSize_) return expand(object, time);
    return writeOver(object, time);
}

ACircle::Slot* ACircle::expand(DataObject* object, int time) {
    if (!object) return getEnd();
    slots_.push_back(Slot(time, object));
    // While the ring grows, index 0 is the oldest slot. With capacity 3, times 10, 20 and 30 fill
    // it; 40 then replaces 10 and leaves the cursor at 1, on 20.
    cursor_ = 0;
    raiseLastTime(time);
    return at(slots_.size() - 1);
}

ACircle::Slot* ACircle::writeOver(DataObject* object, int time) {
    if (slots_.empty() || !object) return getEnd();
    if (cursor_ >= slots_.size()) cursor_ = 0;
    const std::size_t written = cursor_;
    Slot& s = slots_[written];
    // Storing the object the slot already holds must not delete it, as the slot would then point
    // to freed memory.
    if (s.second != object) delete s.second;
    s.first = time;
    s.second = object;
    cursor_ = nextIndex(written);
    raiseLastTime(time);
    return at(written);
}

void ACircle::setMaxSize(unsigned int maxSize) {
    maxSize_ = maxSize;
    slots_.setGrowthLimit(maxSize);
}

unsigned int ACircle::getSize() { return static_cast<unsigned int>(slots_.size()); }

void ACircle::clear() {
    destroyAll();
    lastTime_ = 0;
}

namespace {

// The first half of a two-slot traffic entry: an IOEntry with a flagged word.
bool isTrafficFirstHalf(const DataObject* object) {
    // The cast gives null for a null object or another entry class, so rings of those treat every
    // slot as an entry of its own.
    const IOEntry* e = dynamic_cast<const IOEntry*>(object);
    return e && (isDoubleValue(e->in) || isDoubleValue(e->out));
}

}  // namespace

int ACircle::fixRestoredData(int from, int to, int shift) {
    if (slots_.empty()) return INT_MIN;
    // Starts below every possible time, so the result comes from the kept entries alone, even when
    // the shift makes them all earlier than before.
    lastTime_ = INT_MIN;

    // One unit per kept entry: a slot, or both halves of a two-slot entry,
    // which travel together so that no half is ever lost or reordered.
    struct Unit {
        DataObject* first;
        DataObject* second;  // null for a one-slot entry
    };
    std::map<int, Unit> kept;
    auto destroy = [](Unit& u) {
        delete u.first;
        delete u.second;
    };
    const std::size_t n = slots_.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Each object is taken out of its slot, so that it has one owner at
        // every moment.
        const int restored = slots_[i].first;
        Unit u{std::exchange(slots_[i].second, nullptr), nullptr};
        if (isTrafficFirstHalf(u.first)) {
            if (i + 1 == n) {  // its second half is missing: nothing to decode
                destroy(u);
                continue;
            }
            // Advancing i here keeps the loop from taking the second half for an entry of its own.
            u.second = std::exchange(slots_[++i].second, nullptr);
        }
        // 64-bit, so a shift past the range of times drops the slot instead of
        // wrapping into the kept range.
        const long long t = static_cast<long long>(restored) + shift;
        // For example, 2147483000 shifted by 3600 is 2147486600, above any `to`; in 32 bits it
        // would wrap to -2147480696.
        if (t < from || t > to) {
            destroy(u);
            continue;
        }
        const int time = static_cast<int>(t);
        raiseLastTime(time);
        // The map sorts by time and holds one unit per time. Slots at 100, 200, 100 leave the
        // third and then the second; the first is destroyed.
        auto [it, inserted] = kept.emplace(time, u);
        if (!inserted) {
            destroy(it->second);
            it->second = u;
        }
    }

    // Every object now belongs to `kept`; rebuild the storage from it.
    slots_.clear();
    unsigned int twoSlotEntries = 0;
    for (auto& [time, u] : kept) {
        slots_.push_back(Slot(time, u.first));
        if (u.second) {
            slots_.push_back(Slot(time, u.second));
            ++twoSlotEntries;
        }
    }
    cursor_ = 0;
    // The traffic ring adds this count to its capacity to decide whether it is full, so it must
    // match the pairs just stored.
    setDoubleValueCount(twoSlotEntries);
    return lastTime_;
}

ACircle::Slot* ACircle::getFirst() { return at(cursor_); }
ACircle::Slot* ACircle::read() { return at(cursor_); }
ACircle::Slot* ACircle::getLast() { return getPrev(at(cursor_)); }
ACircle::Slot* ACircle::getEnd() { return slots_.end(); }

ACircle::Slot* ACircle::getNext(Slot* const& p) {
    const std::size_t n = slots_.size();
    const std::size_t i = indexOf(p);
    // The end position has index n, so it wraps to the first slot just as the last one does.
    return at(i + 1 >= n ? 0 : i + 1);
}

ACircle::Slot* ACircle::getPrev(Slot* const& p) {
    const std::size_t n = slots_.size();
    if (n == 0) return getEnd();
    const std::size_t i = indexOf(p);
    return at(i == 0 || i >= n ? n - 1 : i - 1);
}

ACircle::Slot* ACircle::pop() {
    if (cursor_ >= slots_.size()) return at(0);
    Slot* s = at(cursor_);
    cursor_ = nextIndex(cursor_);
    return s;
}

int ACircle::getStartTime(unsigned int period) {
    const unsigned int span = getIntervSize(period);
    if (span == INVALID_SPAN) return 0;
    // In 64 bits the unsigned span cannot turn the subtraction unsigned: last time 1000 and span
    // 3600 give -2600.
    const long long start = static_cast<long long>(lastTime_) - span;
    return start < INT_MIN ? INT_MIN : static_cast<int>(start);
}
