// The service's clock: seconds since the epoch as the rings keep them
// (signed 32-bit). The collecting loop and every answer read the time
// through a Clock, so tests drive consolidation with a FakeClock instead of
// waiting for real boundaries.
//
// Threads: now() may be called from any thread. FakeClock::set/advance are
// atomic stores; a test sets the time, then calls into the service.
#ifndef STATGRAPH_STATD_CLOCK_H
#define STATGRAPH_STATD_CLOCK_H

#include <atomic>

class Clock {
public:
    virtual ~Clock();
    virtual int now() const = 0;
};

// The real clock: the host's event-loop clock, so a fixed clock of the
// probe or a fixture applies here too.
class SystemClock : public Clock {
public:
    int now() const override;
};

class FakeClock : public Clock {
public:
    explicit FakeClock(int start = 0) : now_(start) {}
    int now() const override { return now_.load(std::memory_order_relaxed); }
    void set(int t) { now_.store(t, std::memory_order_relaxed); }
    void advance(int seconds) { now_.fetch_add(seconds, std::memory_order_relaxed); }

private:
    std::atomic<int> now_;
};

#endif
