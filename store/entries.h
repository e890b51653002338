// Sample objects of the ring store: the polymorphic base DataObject and the
// four entry classes, one per kind of history.
//
// Every field is an unsigned 32-bit value, 0 in a new object. An IOEntry
// whose in or out has bit 31 set is the first half of a two-slot traffic
// entry (service/two_slot.h); the slot after it holds the second half.
//
// Memory: a year of history holds hundreds of thousands of entries of 16 to
// 32 bytes, so `new` takes them from pools of equal cells (store/entries.cpp)
// that spend no bookkeeping bytes per object; a heap block of its own would
// double the size of a 16-byte entry. Cells freed go back to their pool for
// the next entry; the pools keep their memory for the life of the process.
// Create entries with new and destroy them with delete as usual.
//
// Ownership: a ring owns the objects in its slots (store/circle.h); an object
// outside a ring belongs to whoever created it.
// Threads: plain data, no locking; the pools take a short lock of their own,
// so entries may be created and destroyed on any thread.
// Failure: new throws std::bad_alloc when no memory is left.
// Each dump writes one line and flushes the stream.
#ifndef STATGRAPH_STORE_ENTRIES_H
#define STATGRAPH_STORE_ENTRIES_H

#include <cstddef>
#include <ostream>

// Virtual slot order: dump, destructor.
class DataObject {
public:
    // "DataObject BASE dump()" on the standard output, not on `os`.
    virtual void dump(std::ostream& os);
    virtual ~DataObject();

    // From the entry pools for objects of up to 32 bytes, else the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
};

// Traffic of one sample: in and out, bits per second (or one half of each).
class IOEntry : public DataObject {
public:
    IOEntry() = default;
    IOEntry(unsigned int in, unsigned int out) : in(in), out(out) {}
    // in ";" out
    void dump(std::ostream& os) override;
    ~IOEntry() override;

    unsigned int in = 0;
    unsigned int out = 0;
};

// One counter per sample (CPU load, memory, disk).
class SingleEntry : public DataObject {
public:
    SingleEntry() = default;
    explicit SingleEntry(unsigned int counter) : counter(counter) {}
    // "counter = " counter
    void dump(std::ostream& os) override;
    ~SingleEntry() override;

    unsigned int counter = 0;
};

// Four supply voltages.
class VoltEntry : public DataObject {
public:
    VoltEntry() = default;
    VoltEntry(unsigned int core, unsigned int v330, unsigned int v500, unsigned int v1200)
        : core(core), v330(v330), v500(v500), v1200(v1200) {}
    // "VoltEntry ==>   core: " core "; v330: " v330 "; v500: " v500 "; v1200: " v1200
    void dump(std::ostream& os) override;
    ~VoltEntry() override;

    unsigned int core = 0;
    unsigned int v330 = 0;
    unsigned int v500 = 0;
    unsigned int v1200 = 0;
};

// Three temperatures.
class TempEntry : public DataObject {
public:
    TempEntry() = default;
    TempEntry(unsigned int lm87t0, unsigned int cput0, unsigned int boardt0)
        : lm87t0(lm87t0), cput0(cput0), boardt0(boardt0) {}
    // "TempEntry ==>   lm87 t0: " lm87t0 "; cpu t0: " cput0 "; board t0: " boardt0
    void dump(std::ostream& os) override;
    ~TempEntry() override;

    unsigned int lm87t0 = 0;
    unsigned int cput0 = 0;
    unsigned int boardt0 = 0;
};

#endif
