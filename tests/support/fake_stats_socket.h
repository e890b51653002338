// A statistics service on a Unix socket, for tests of its clients: it
// answers every frame with a function (after an optional delay), or
// misbehaves on purpose: accepts and never answers, closes before answering,
// sends a frame that does not decode, or announces a frame far too large.
//
// Each connection is served on its own thread, so one that hangs does not
// hold up the others. The destructor stops every thread and removes the
// socket file.
#ifndef STATGRAPH_TESTS_SUPPORT_FAKE_STATS_SOCKET_H
#define STATGRAPH_TESTS_SUPPORT_FAKE_STATS_SOCKET_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/message.h"

class FakeStatsSocket {
public:
    enum class Mode { Answer, Hang, CloseEarly, Garbage, HugeLength };
    using Answerer = std::function<vorn::message(const vorn::message&)>;

    // Listens on `path` (an existing file there is removed first).
    FakeStatsSocket(std::string path, Answerer answer);
    ~FakeStatsSocket();
    bool listening() const { return listenFd_ >= 0; }

    void setMode(Mode mode) { mode_ = mode; }
    void setDelayMs(int ms) { delayMs_ = ms; }
    int questions() const { return questions_; }
    int connections() const { return connections_; }  // accepted so far
    int mostAtOnce() const { return mostAtOnce_; }    // most connections open at one time
    const std::string& path() const { return path_; }

private:
    void acceptLoop();
    void serve(int fd);
    // Sleeps up to `ms`; false when stopping.
    bool pause(int ms);

    std::string path_;
    Answerer answer_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<Mode> mode_{Mode::Answer};
    std::atomic<int> delayMs_{0};
    std::atomic<int> questions_{0};
    std::atomic<int> connections_{0}, openNow_{0}, mostAtOnce_{0};
    std::thread acceptor_;
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
};

#endif
