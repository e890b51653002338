// The statistics services that `statgraph serve` can put behind its
// Context, besides the embedded one (statd/embedded.h):
//
// - FixtureService answers from a reply fixture (tools/fixture.h), the
//   scripted service of the probe and the tests;
// - UnixSocketService is a client of a service on a Unix socket, speaking
//   the wire form of host/wire.h: one connection per question, so a reply
//   can never be taken for the answer to another one. Connecting, sending
//   and receiving are all bounded by the question's time-out; any failure
//   (no service, refused, closed early, bad frame, time-out) yields a
//   message without fields. The first failure after a success, and the
//   first success after a failure, are reported on stderr once, so a dead
//   service does not flood the log.
//
// Threads: ask() is safe from any number of request threads at once.
#ifndef STATGRAPH_SERVER_SERVICES_H
#define STATGRAPH_SERVER_SERVICES_H

#include <atomic>
#include <memory>
#include <string>

#include "host/service.h"
#include "tools/fixture.h"

class FixtureService : public StatsService {
public:
    explicit FixtureService(Fixture fixture) : fixture_(std::move(fixture)) {}
    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override;

private:
    const Fixture fixture_;
};

class UnixSocketService : public StatsService {
public:
    // Null, with the reason in `error`, when `path` cannot be a socket address.
    static std::unique_ptr<UnixSocketService> create(const std::string& path, std::string& error);
    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override;

    // One question on a fresh connection; false with the reason in `error`.
    bool exchange(const vorn::message& request, unsigned int timeoutMs, vorn::message& reply, std::string& error);

private:
    explicit UnixSocketService(std::string path) : path_(std::move(path)) {}
    void reportState(bool ok, const std::string& error);

    const std::string path_;
    std::atomic<int> state_{0};   // 0 unknown, 1 answering, -1 failing
};

#endif
