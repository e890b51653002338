// The ring: a bounded history of time-stamped samples. It grows one slot per
// store up to its capacity (maxSize) and from then on overwrites its oldest
// slot, at the cursor. Circle<T> binds a ring to one entry class.
//
// A slot is (time, object). Positions handed out are pointers to slots and
// stay valid until the next call that changes the ring; the end position
// (one past the last slot, getEnd()) stands for no slot. Inside, the cursor
// is kept as an index, so it names the same slot however the storage grows,
// shrinks or moves; the last slot is always the last of the storage. The
// storage is one block with a gap of unused slots in it (store/slots.h), so
// that the traffic ring can insert and remove slots next to its cursor
// cheaply; navigate with getNext and getPrev, never by pointer arithmetic.
//
// Ownership: the ring owns the object of every slot and destroys it when the
// slot is overwritten, dropped or cleared, and with the ring. Rings move but
// do not copy. Every object in a Circle<T> is a T (store only T objects).
// Threads: no lock of its own; the owner serialises all calls on one ring.
// Failure: a store into an empty ring of capacity 0 (the capacity of a new
// ring until setMaxSize) stores nothing, returns the end position and leaves
// the object with the caller; so does a store of a null object. Navigation
// on an empty ring gives the end position.
#ifndef STATGRAPH_STORE_CIRCLE_H
#define STATGRAPH_STORE_CIRCLE_H

#include <cstddef>
#include <ostream>
#include <utility>
#include <vector>

#include "store/entries.h"
#include "store/slots.h"
#include "store/stats.h"

class ACircle {
public:
    using Slot = SlotBuffer::Slot;

    ACircle() = default;
    ACircle(const ACircle&) = delete;
    ACircle& operator=(const ACircle&) = delete;
    ACircle(ACircle&& other) noexcept;
    ACircle& operator=(ACircle&& other) noexcept;

    // Virtual slot order: getStats, getData, getDoubleValueCount,
    // setDoubleValueCount, createNew, copy, dump, destructor.

    // Maximum, average and current of each value column of the window of a
    // period (store/rings.h).
    virtual void getStats(std::vector<Stats>& stats, unsigned int period) = 0;
    // The records of the slots newer than getStartTime(period), oldest first,
    // each time plus `shift`; returns the number of entries. An empty ring
    // returns 0 and leaves `data` untouched.
    virtual int getData(std::vector<unsigned int>& data, int shift, unsigned int period) = 0;
    // Number of two-slot entries; 0 except in the traffic ring.
    virtual unsigned int getDoubleValueCount() const;
    virtual void setDoubleValueCount(unsigned int count);
    // A new entry of the ring's class with all fields 0, owned by the caller.
    virtual DataObject* createNew() = 0;
    // Copies every field of `from` into `to`; both are of the ring's class.
    virtual void copy(DataObject* to, DataObject* from) = 0;
    // From the cursor once around: time " : " and the object's dump line.
    virtual void dump(std::ostream& os);
    virtual ~ACircle();

    // Storage. storenew appends while the ring holds fewer than maxSize slots
    // and overwrites the oldest slot once it is full; the ring then owns the
    // object. Each returns the slot now holding the object (or the end).
    Slot* storenew(DataObject* object, int time);
    // Appends a slot; the cursor goes back to the first (oldest) slot.
    Slot* expand(DataObject* object, int time);
    // Overwrites the slot at the cursor and moves the cursor on, wrapping.
    Slot* writeOver(DataObject* object, int time);
    // A capacity below the present size removes nothing; it stops growth.
    void setMaxSize(unsigned int maxSize);
    unsigned int getSize();
    // Destroys every object; the ring is empty with lastTime 0.
    void clear();
    // Repairs slots restored from elsewhere: adds `shift` to every time,
    // drops the slots outside [from, to], keeps the last slot of each time,
    // and sorts by time. The traffic ring keeps a two-slot entry whole (both
    // halves, in order, under the first half's time) and sets its two-slot
    // count to the entries kept; a first half with no slot after it is
    // dropped. Returns the new lastTime: the greatest time kept, or
    // -2147483648 when nothing is kept or the ring is empty (then unchanged).
    int fixRestoredData(int from, int to, int shift);

    // Navigation.
    Slot* getFirst();  // the cursor
    Slot* read();      // the cursor
    Slot* getLast();   // the slot before the cursor: the newest
    // The slot after p, wrapping from the last (or the end) to the first.
    Slot* getNext(Slot* const& p);
    // The slot before p, wrapping from the first (or the end) to the last.
    Slot* getPrev(Slot* const& p);
    // The slot at the cursor; the cursor moves on by one. Removes nothing.
    Slot* pop();
    Slot* getEnd();

    // lastTime - getIntervSize(period) (service/periods.h); 0 for an
    // unknown period. A start below the smallest time clamps to -2147483648.
    int getStartTime(unsigned int period);

    // The greatest time stored so far: -1 in a new ring, 0 after clear.
    int getLastTime() const { return lastTime_; }
    unsigned int getMaxSize() const { return maxSize_; }

protected:
    // Index of a position; the size for the end position or a pointer that
    // names no slot of this ring.
    std::size_t indexOf(Slot* p) const;
    Slot* at(std::size_t index) { return slots_.ptr(index); }
    void raiseLastTime(int time) {
        if (time > lastTime_) lastTime_ = time;
    }
    // The index after i, wrapping from the last slot to the first.
    std::size_t nextIndex(std::size_t i) const { return i + 1 >= slots_.size() ? 0 : i + 1; }
    void destroyAll();

    SlotBuffer slots_;
    // The next slot to overwrite: the first while the ring grows, then the
    // oldest. slots_.size() is the end position (an empty ring only).
    std::size_t cursor_ = 0;
    unsigned int maxSize_ = 0;
    int lastTime_ = -1;
};

// A ring of T entries: createNew makes a T, copy copies a T.
template <class T>
class Circle : public ACircle {
public:
    DataObject* createNew() override { return new T(); }
    void copy(DataObject* to, DataObject* from) override {
        T* t = dynamic_cast<T*>(to);
        T* f = dynamic_cast<T*>(from);
        if (t && f) *t = *f;
    }
};

extern template class Circle<IOEntry>;
extern template class Circle<SingleEntry>;
extern template class Circle<VoltEntry>;
extern template class Circle<TempEntry>;

#endif
