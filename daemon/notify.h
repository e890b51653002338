// The service manager's notifications (sd_notify's protocol, without
// libsystemd): a datagram of "KEY=VALUE" lines to the Unix socket that
// $NOTIFY_SOCKET names (a path, or an abstract name written with a
// leading '@').
//
// statgraph serve and statd send READY=1 once they listen and the service
// is up, RELOADING=1 (with MONOTONIC_USEC) before a reload and READY=1
// after it, STOPPING=1 when they begin to stop, and WATCHDOG=1 every half
// of $WATCHDOG_USEC while it is set (and $WATCHDOG_PID, when set, is this
// process). Without $NOTIFY_SOCKET nothing is sent.
//
// Threads: send() from one thread at a time.
#ifndef STATGRAPH_DAEMON_NOTIFY_H
#define STATGRAPH_DAEMON_NOTIFY_H

#include <string>

namespace ops {

class Notifier {
public:
    // From the environment: $NOTIFY_SOCKET, $WATCHDOG_USEC, $WATCHDOG_PID.
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    bool active() const { return !address_.empty(); }
    // Sends `state` ("READY=1", lines joined by '\n'); false when it
    // could not be sent (or nobody listens for it).
    bool send(const std::string& state);
    bool ready() { return send("READY=1"); }
    bool reloading();  // RELOADING=1 and MONOTONIC_USEC
    bool stopping() { return send("STOPPING=1"); }
    bool watchdog() { return send("WATCHDOG=1"); }

    // Between two WATCHDOG=1 in milliseconds (half of $WATCHDOG_USEC);
    // 0 when the service manager keeps no watchdog.
    long long watchdogIntervalMs() const { return watchdogMs_; }

private:
    std::string address_;  // the socket's path, or '\0' and an abstract name
    int fd_ = -1;
    long long watchdogMs_ = 0;
};

}  // namespace ops

#endif
