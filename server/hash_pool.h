// The password hashes of logins, on a few threads of their own, so that no
// request thread ever waits for one: a request whose login needs a hash
// hands it here and gives up its thread; the hash's end hands it back.
//
// One hash per credentials: a job carries a key (the digest of its
// credentials); a job of the same address and key as one that waits or
// runs becomes its twin and gets that job's outcome without a hash of its
// own (a browser sends a page's images on six connections at once, all
// with the same new login). Twins count nowhere: the limits below count
// distinct credentials.
//
// The queue is bounded: at most QUEUE checks wait or run, and at most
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
// A job whose client has gone (alive() false when its turn comes) is
// dropped unchecked: its done(false) comes at once, it costs no hash and
// counts as neither failure nor success; a twin of it, if any, takes its
// place in the queue. So the checks of connections a guesser has closed
// never stand between a user and the documented longest wait.
//
// Threads: submit() from any thread; check, adopt, alive and done run on
// the pool's. The destructor drops the jobs that wait and joins the
// threads after the ones that run.
#ifndef STATGRAPH_SERVER_HASH_POOL_H
#define STATGRAPH_SERVER_HASH_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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
        std::string address;  // the client's address bytes
        // The credentials' digest: jobs of one address with the same key
        // share one check ("": a job of its own).
        std::string key;
        std::function<bool()> check;  // the hash: true when the login is right
        // A twin's outcome from the outcome of the check it waited for,
        // without a hash (null: that outcome as it is).
        std::function<bool(bool)> adopt;
        // False when nobody waits for the answer any more (null: always true).
        std::function<bool()> alive;
        std::function<void(bool)> done;  // after it, with its outcome (false: dropped unchecked too)
    };
    enum class Outcome { Queued, Twin, Full, AddressFull };

    explicit HashPool(unsigned int threads = THREADS);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Queued, or a twin of a job that waits or runs (done() comes after
    // that job's check), or refused with the seconds after which to try again.
    Outcome submit(Job job, unsigned int& retryAfterSeconds);
    // Takes every job that waits off the queue and calls its done(false)
    // (and its twins') here, unchecked (the server stops: nothing waits for
    // a delay). Twins of a check that runs get its outcome as usual.
    void dropWaiting();
    // How long the next check of `address` would wait now (ms).
    long long delayMs(const std::string& address) const;

private:
    struct Record {
        unsigned int failures = 0;
        long long notBeforeMs = 0, lastFailureMs = 0;
        size_t pending = 0;  // its checks queued or running (twins not counted)
    };
    // A check and the twins that wait for it.
    struct Group {
        Job first;
        std::vector<Job> twins;
    };
    struct Waiting {
        std::shared_ptr<Group> group;
        unsigned long long order;
    };
    void work();
    Record& record(const std::string& address, long long now);
    static std::string groupKey(const Job& job) { return job.key.empty() ? "" : job.address + '\0' + job.key; }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Waiting> queue_;
    size_t running_ = 0;
    unsigned long long order_ = 0;
    std::unordered_map<std::string, Record> records_;
    // The groups that wait or run, by address and key (jobs with a key only).
    std::unordered_map<std::string, std::shared_ptr<Group>> groups_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace webhost

#endif
