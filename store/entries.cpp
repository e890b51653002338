#include "store/entries.h"

#include <atomic>
#include <iostream>
#include <new>
#include <thread>

namespace {

// Under AddressSanitizer every entry is a heap block of its own, so that a
// use after delete is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOLED = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool POOLED = false;
#else
constexpr bool POOLED = true;
#endif
#else
constexpr bool POOLED = true;
#endif

// Cells of one size, cut from chunks taken from the heap. A free cell holds
// the link to the next free one. Constant-initialised and never destroyed,
// so entries may come and go at any time of the process's life.
class CellPool {
public:
    explicit constexpr CellPool(std::size_t cell) : cell_(cell) {}

    void* take() {
        Lock lock(busy_);
        if (FreeCell* c = free_) {
            free_ = c->next;
            return c;
        }
        if (static_cast<std::size_t>(end_ - next_) < cell_) refill();
        void* p = next_;
        next_ += cell_;
        return p;
    }
    void give(void* p) {
        Lock lock(busy_);
        FreeCell* c = static_cast<FreeCell*>(p);
        c->next = free_;
        free_ = c;
    }

private:
    struct FreeCell {
        FreeCell* next;
    };
    // The critical sections are a few instructions long: spin, yielding to
    // the holder when it is not running.
    class Lock {
    public:
        explicit Lock(std::atomic<bool>& busy) : busy_(busy) {
            while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        }
        ~Lock() { busy_.store(false, std::memory_order_release); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        std::atomic<bool>& busy_;
    };

    static constexpr std::size_t CHUNK_BYTES = 32 * 1024;
    // The chunks are chained through their first word, so that they stay
    // reachable (leak checkers see them as still in use, which they are).
    void refill() {
        char* chunk = static_cast<char*>(::operator new(CHUNK_BYTES));
        *reinterpret_cast<char**>(chunk) = chunks_;
        chunks_ = chunk;
        next_ = chunk + alignof(std::max_align_t);
        end_ = chunk + CHUNK_BYTES;
    }

    const std::size_t cell_;
    std::atomic<bool> busy_{false};
    FreeCell* free_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    char* chunks_ = nullptr;
};

// 16, 24 and 32 bytes: IOEntry and SingleEntry take 16, VoltEntry and
// TempEntry 24.
CellPool POOLS[3] = {CellPool(16), CellPool(24), CellPool(32)};

CellPool* poolFor(std::size_t size) {
    if (!POOLED || size > 32) return nullptr;
    return &POOLS[size <= 16 ? 0 : size <= 24 ? 1 : 2];
}

}  // namespace

void* DataObject::operator new(std::size_t size) {
    if (CellPool* pool = poolFor(size)) return pool->take();
    return ::operator new(size);
}

void DataObject::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (CellPool* pool = poolFor(size))
        pool->give(p);
    else
        ::operator delete(p);
}

void DataObject::dump(std::ostream&) { std::cout << "DataObject BASE dump()" << std::endl; }
DataObject::~DataObject() = default;

void IOEntry::dump(std::ostream& os) { os << in << ';' << out << std::endl; }
IOEntry::~IOEntry() = default;

void SingleEntry::dump(std::ostream& os) { os << "counter = " << counter << std::endl; }
SingleEntry::~SingleEntry() = default;

void VoltEntry::dump(std::ostream& os) {
    os << "VoltEntry ==>   core: " << core << "; v330: " << v330 << "; v500: " << v500 << "; v1200: " << v1200
       << std::endl;
}
VoltEntry::~VoltEntry() = default;

void TempEntry::dump(std::ostream& os) {
    os << "TempEntry ==>   lm87 t0: " << lm87t0 << "; cpu t0: " << cput0 << "; board t0: " << boardt0 << std::endl;
}
TempEntry::~TempEntry() = default;
