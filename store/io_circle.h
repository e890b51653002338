// The traffic ring: turns cumulative 64-bit in and out counters into bit
// rates and keeps them as entries of one or two slots.
//
// An entry with a rate of 2^31 or more takes two adjacent slots with the same
// time, each direction encoded as a two-slot value (service/two_slot.h): the
// first half has bit 31 set in in or out, the slot after it is the second
// half. Invariants kept by every store below: the two halves are adjacent,
// first before second, never split across the end of the storage;
// doubleValueCount is the number of two-slot entries; the cursor is on the
// oldest entry once the ring is full. The ring grows while it has at most
// maxSize + doubleValueCount slots, so it holds maxSize + 1 entries.
// storenew knows nothing of two-slot entries: store traffic only through
// addAverage, addNewEntry, storeSingleValue and storeDoubleValue.
//
// clear() leaves doubleValueCount and the previous counters as they were;
// reset the count with setDoubleValueCount(0) after a clear, and set it after
// restoring slots from elsewhere (fixRestoredData does it itself).
// Ownership, threads and failure as for every ring (store/circle.h).
#ifndef STATGRAPH_STORE_IO_CIRCLE_H
#define STATGRAPH_STORE_IO_CIRCLE_H

#include "store/circle.h"

// Increase of a counter from p to c: c - p, or c when the counter went back
// (it restarted from zero).
unsigned long long difference(unsigned long long p, unsigned long long c);

class IOCircle : public Circle<IOEntry> {
public:
    static constexpr unsigned int VALUES = 2;

    void getStats(std::vector<Stats>& stats, unsigned int period) override;
    // Writes both records of a two-slot entry and counts the entry once.
    int getData(std::vector<unsigned int>& data, int shift, unsigned int period) override;
    unsigned int getDoubleValueCount() const override;
    void setDoubleValueCount(unsigned int count) override;

    // Time and cumulative byte counters. The first call only records them;
    // each later one stores 8 x (increase / seconds since lastTime), the
    // span taken as one second when it is not positive.
    void addAverage(int time, unsigned long long in, unsigned long long out);
    // Stores the two values as a single entry when both are below 2^31,
    // otherwise as a two-slot entry.
    void addNewEntry(int time, unsigned long long in, unsigned long long out);
    void storeSingleValue(int time, unsigned int in, unsigned int out);
    // in1/out1 go to the first slot, in2/out2 to the second.
    void storeDoubleValue(int time, unsigned int in1, unsigned int out1, unsigned int in2, unsigned int out2);
    // The slot-kind map on the standard error stream: "data: " then per
    // entry "S "/"s " (single) or "D-D "/"d-d " (two-slot), upper case at the
    // cursor, "n " for a slot without object, and a line end.
    void dumpDataTypes();

private:
    // The bodies of addNewEntry, storeSingleValue and storeDoubleValue,
    // which the stores call directly.
    void addEntry(int time, unsigned long long in, unsigned long long out);
    void storeSingle(int time, unsigned int in, unsigned int out);
    void storeDouble(int time, unsigned int in1, unsigned int out1, unsigned int in2, unsigned int out2);
    bool isFull() const;
    bool isFirstHalf(std::size_t index) const;
    void appendSlot(int time, unsigned int in, unsigned int out);
    // The slot takes the time and an entry with these values.
    void overwrite(Slot& s, int time, unsigned int in, unsigned int out);

    unsigned long long prevIn_ = ~0ull;  // all ones: no counter yet
    unsigned long long prevOut_ = ~0ull;
    unsigned int doubleValueCount_ = 0;
};

#endif
