#include "host/looper.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace vorn {

namespace {
// The fixed time in the low 32 bits, with bit 32 set while the clock is
// fixed; 0 means the real clock. One atomic word, so a reader never sees
// half an update.
std::atomic<uint64_t> fixedTime{0};
constexpr uint64_t FIXED = uint64_t(1) << 32;
}  // namespace

unsigned int Looper::getLocaltime() {
    uint64_t f = fixedTime.load(std::memory_order_relaxed);
    if (f & FIXED) return static_cast<unsigned int>(f);
    return static_cast<unsigned int>(::time(nullptr));
}

void Looper::setFixedTime(unsigned int seconds) { fixedTime.store(FIXED | seconds, std::memory_order_relaxed); }
void Looper::clearFixedTime() { fixedTime.store(0, std::memory_order_relaxed); }

Looper* getLooper() {
    static Looper looper;
    return &looper;
}

}  // namespace vorn
