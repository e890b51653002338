// The service's clocks. A Moment is read from two clocks at once: the wall
// clock (CLOCK_REALTIME), whose seconds label every sample and entry, and
// the steady clock (CLOCK_MONOTONIC), which never steps, so every rate is
// measured on it. The wall clock may be stepped (NTP, a manual set, a
// router that boots with a wrong date); the difference wall - steady then
// changes, which is how the history tells a step from time passing.
//
// The collecting loop and every answer read the time through a Clock, so
// tests drive consolidation with a FakeClock instead of waiting for real
// boundaries, and step its wall clock to play the faults of real ones.
//
// Threads: moment() and steadyNs() may be called from any thread.
#ifndef STATGRAPH_STATD_CLOCK_H
#define STATGRAPH_STATD_CLOCK_H

#include <mutex>

namespace statd {

constexpr long long NS_PER_SECOND = 1000000000LL;

struct Moment {
    long long wallNs = 0;    // nanoseconds since the epoch
    long long steadyNs = 0;  // nanoseconds since an arbitrary start
};

// Whole seconds of a wall time, rounded down (also before the epoch).
inline long long wallSeconds(long long wallNs) {
    long long s = wallNs / NS_PER_SECOND;
    return wallNs % NS_PER_SECOND < 0 ? s - 1 : s;
}
inline Moment momentAt(long long seconds) { return Moment{seconds * NS_PER_SECOND, seconds * NS_PER_SECOND}; }

class Clock {
public:
    virtual ~Clock();
    // Both clocks, read one right after the other.
    virtual Moment moment() const = 0;
    // The steady clock alone: collectors stamp each read with it.
    virtual long long steadyNs() const = 0;
    // The wall clock's whole seconds.
    long long now() const { return wallSeconds(moment().wallNs); }
};

class SystemClock : public Clock {
public:
    Moment moment() const override;
    long long steadyNs() const override;
};

// A clock the test moves. set() and advance() are time passing: both
// clocks move by the same amount (a set() to an earlier time cannot be
// time passing and steps the wall clock back alone). step() moves the wall
// clock alone, as NTP or a manual set does. The steady clock starts at the
// same count as the wall clock.
class FakeClock : public Clock {
public:
    explicit FakeClock(long long startSeconds = 0) : wall_(startSeconds * NS_PER_SECOND), steady_(wall_) {}
    Moment moment() const override;
    long long steadyNs() const override;
    void set(long long seconds) { setNs(seconds * NS_PER_SECOND); }
    void setNs(long long wallNs);
    void advance(long long seconds) { advanceNs(seconds * NS_PER_SECOND); }
    void advanceNs(long long ns);
    void step(long long seconds) { stepNs(seconds * NS_PER_SECOND); }
    void stepNs(long long ns);

private:
    mutable std::mutex mutex_;
    long long wall_, steady_;
};

}  // namespace statd

#endif
