// The password hashes of logins, on a few threads of their own, so that no
// request thread ever waits for one: a request whose login needs a hash
// hands it here and gives up its thread; the hash's end hands it back.
//
// The queue is bounded: at most QUEUE jobs wait or run, and at most
// PER_ADDRESS of them come from one client address; beyond either, submit()
// refuses at once (the caller answers 503 with Retry-After). Failed checks
// slow their address down, and only it: after FREE_FAILURES failures in a
// row the next check of that address waits DELAY_MS, doubling with every
// further failure up to MAX_DELAY_MS (it waits in the queue, holding no
// thread); a success forgets them, as do FORGET_MS without a failure. The
// next job is the oldest one that may run among the addresses with the
// fewest failures, so a user who logs in passes a guesser's queue. At most
// ADDRESSES addresses are remembered (the stalest make room).
//
// Threads: submit() from any thread; check and done run on the pool's.
// The destructor drops the jobs that wait and joins the threads after the
// ones that run.
#ifndef STATGRAPH_SERVER_HASH_POOL_H
#define STATGRAPH_SERVER_HASH_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace webhost {

class HashPool {
public:
    static constexpr unsigned int THREADS = 2;
    static constexpr size_t QUEUE = 64, PER_ADDRESS = 4, ADDRESSES = 4096;
    static constexpr unsigned int FREE_FAILURES = 3;
    static constexpr long long DELAY_MS = 250, MAX_DELAY_MS = 8000, FORGET_MS = 600000;

    struct Job {
        std::string address;             // the client's address bytes
        std::function<bool()> check;     // the hash: true when the login is right
        std::function<void(bool)> done;  // after it, with its outcome
    };
    enum class Outcome { Queued, Full, AddressFull };

    explicit HashPool(unsigned int threads = THREADS);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Queued, or refused with the seconds after which to try again.
    Outcome submit(Job job, unsigned int& retryAfterSeconds);
    // Takes every job that waits off the queue and calls its done(false)
    // here, unchecked (the server stops: nothing waits for a delay).
    void dropWaiting();
    // How long the next check of `address` would wait now (ms).
    long long delayMs(const std::string& address) const;

private:
    struct Record {
        unsigned int failures = 0;
        long long notBeforeMs = 0, lastFailureMs = 0;
        size_t pending = 0;  // its jobs queued or running
    };
    struct Waiting {
        Job job;
        unsigned long long order;
    };
    void work();
    Record& record(const std::string& address, long long now);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Waiting> queue_;
    size_t running_ = 0;
    unsigned long long order_ = 0;
    std::unordered_map<std::string, Record> records_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace webhost

#endif
