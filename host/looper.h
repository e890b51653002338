// The host's event loop, as far as the plug-in sees it: its clock.
//
// getLocaltime() is the real clock (seconds since the epoch, as an unsigned
// 32-bit count) unless a test, the probe or a fixture has fixed it with
// setFixedTime. The clock is process-wide and safe to read from any thread.
#ifndef STATGRAPH_HOST_LOOPER_H
#define STATGRAPH_HOST_LOOPER_H

namespace vorn {

class Looper {
public:
    unsigned int getLocaltime();
    // Fixes the clock at `seconds` until clearFixedTime().
    void setFixedTime(unsigned int seconds);
    void clearFixedTime();
};

Looper* getLooper();

}  // namespace vorn

#endif
