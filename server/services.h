// The statistics services that `statgraph serve` can put behind its
// Context, besides the embedded one (statd/embedded.h):
//
// - FixtureService answers from a reply fixture (fixture/fixture.h), the
//   scripted service of the probe and the tests;
// - UnixSocketService is a client of a service on a Unix socket, speaking
//   the wire form of host/wire.h, one question after another on each
//   connection. It keeps at most MAX_CONNECTIONS open and reuses idle ones;
//   a question that finds them all busy waits for one, within its time-out.
//   Connecting, waiting, sending and receiving are all bounded by the
//   question's time-out; any failure (no service, refused, closed early, bad
//   frame, time-out) yields a message without fields, and the connection is
//   closed, so a late reply can never be taken for the answer to the next
//   question. A reused connection that the service closed meanwhile (it was
//   restarted) is retried once on a fresh one: the questions only read. The
//   first failure after a success, and the first success after a failure,
//   are reported on stderr once, so a dead service does not flood the log.
//
// Threads: ask() is safe from any number of request threads at once.
#ifndef STATGRAPH_SERVER_SERVICES_H
#define STATGRAPH_SERVER_SERVICES_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "host/service.h"

namespace webhost {

class FixtureService : public StatsService {
public:
    explicit FixtureService(Fixture fixture) : fixture_(std::move(fixture)) {}
    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override;

private:
    const Fixture fixture_;
};

class UnixSocketService : public StatsService {
public:
    static constexpr int MAX_CONNECTIONS = 16;

    // Null, with the reason in `error`, when `path` cannot be a socket address.
    static std::unique_ptr<UnixSocketService> create(const std::string& path, std::string& error);
    ~UnixSocketService() override;
    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override;

    // One question; false with the reason in `error`.
    bool exchange(const vorn::message& request, unsigned int timeoutMs, vorn::message& reply, std::string& error);

private:
    using Clock = std::chrono::steady_clock;
    explicit UnixSocketService(std::string path) : path_(std::move(path)) {}
    // An open connection (reused or new, `reused` says which), or -1.
    int acquire(Clock::time_point deadline, bool& reused, std::string& error);
    int connectFresh(Clock::time_point deadline, std::string& error);
    void release(int fd, bool keep);
    void reportState(bool ok, const std::string& error);

    const std::string path_;
    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<int> idle_;
    int open_ = 0;               // idle and busy
    std::atomic<int> state_{0};  // 0 unknown, 1 answering, -1 failing
};

}  // namespace webhost

#endif
