/*
 * Supplies wall and steady time in nanoseconds, either from the system clocks or from two counters
 * that callers move by hand under a mutex. The moves below never lower the steady counter, while
 * the wall counter may go either way.
 */
#include "statd/clock.h"

#include <time.h>

namespace statd {

Clock::~Clock() = default;

namespace {
long long read(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<long long>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec;
}
}  // namespace

Moment SystemClock::moment() const {
    Moment m;
    m.wallNs = read(CLOCK_REALTIME);
    m.steadyNs = read(CLOCK_MONOTONIC);
    return m;
}

long long SystemClock::steadyNs() const { return read(CLOCK_MONOTONIC); }

Moment FakeClock::moment() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both values are copied under one lock, so a move on another thread cannot split the pair.
    return Moment{wall_, steady_};
}

long long FakeClock::steadyNs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steady_;
}

void FakeClock::setNs(long long wallNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the wall from 100 to 130 adds 30 to steady; setting it back to 90 leaves steady
    // alone.
    if (wallNs > wall_) steady_ += wallNs - wall_;
    wall_ = wallNs;
}

void FakeClock::advanceNs(long long ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ += ns;
    if (ns > 0) steady_ += ns;
}

// Moves the wall alone, as a clock correction would, so the two counters drift apart by ns.
void FakeClock::stepNs(long long ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ += ns;
}

}  // namespace statd
