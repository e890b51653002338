#include "statd/clock.h"

#include "host/looper.h"

Clock::~Clock() = default;

int SystemClock::now() const { return static_cast<int>(vorn::getLooper()->getLocaltime()); }
