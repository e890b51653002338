/*
 * Runs login checks on worker threads behind a bounded queue that slows failing addresses down.
 * submit() joins a job to a group with the same key or queues a new group; work() picks one that
 * may run, checks its first job and passes the outcome to that job and its twins. lock_ guards the
 * queue, the records and the groups, and is let go around the jobs' callbacks, which may take long
 * or call back into the pool.
 */
#include "server/hash_pool.h"

#include <chrono>

namespace webhost {

namespace {

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 3 failures give 250 ms, 4 give 500, and 8 give 250 << 5 = 8000, the maximum. From 6 doublings on
// the shift is skipped, so a long run of failures cannot overflow it.
long long failureDelay(unsigned int failures) {
    if (failures < HashPool::FREE_FAILURES) return 0;
    const unsigned int doublings = failures - HashPool::FREE_FAILURES;
    return doublings >= 6 ? HashPool::MAX_DELAY_MS : std::min(HashPool::MAX_DELAY_MS, HashPool::DELAY_MS << doublings);
}

}  // namespace

HashPool::HashPool(unsigned int threads) {
    for (unsigned int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

HashPool::~HashPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so a worker about to sleep cannot miss it.
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// Call with lock_ held. An address with pending checks is passed over, as its count is still to be
// taken down. A new record starts with lastFailureMs at now, so it does not look stale at once.
HashPool::Record& HashPool::record(const std::string& address, long long now) {
    auto it = records_.find(address);
    if (it != records_.end()) return it->second;
    if (records_.size() >= ADDRESSES) {
        // Forget the stalest address that has nothing queued.
        auto stalest = records_.end();
        for (auto r = records_.begin(); r != records_.end(); ++r)
            if (!r->second.pending &&
                (stalest == records_.end() || r->second.lastFailureMs < stalest->second.lastFailureMs))
                stalest = r;
        if (stalest != records_.end()) records_.erase(stalest);
    }
    Record& r = records_[address];
    r.lastFailureMs = now;
    return r;
}

HashPool::Outcome HashPool::submit(Job job, unsigned int& retryAfterSeconds) {
    const long long now = nowMs();
    const std::string key = groupKey(job);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!key.empty()) {
            // Looked up before the limits, so a twin is taken even when the queue or its address
            // is full.
            auto twin = groups_.find(key);
            if (twin != groups_.end()) {
                twin->second->twins.push_back(std::move(job));
                return Outcome::Twin;
            }
        }
        if (queue_.size() + running_ >= QUEUE) {
            retryAfterSeconds = 1;
            return Outcome::Full;
        }
        Record& r = record(job.address, now);
        // The pending count is carried over: those checks are still queued or running and will
        // take it down.
        if (r.failures && now - r.lastFailureMs > FORGET_MS) r = Record{0, 0, now, r.pending};
        if (r.pending >= PER_ADDRESS) {
            // Rounds up to whole seconds: 2300 ms gives 3, and 1000 or less gives 1.
            const long long wait = r.notBeforeMs - now;
            retryAfterSeconds = wait > 1000 ? unsigned((wait + 999) / 1000) : 1;
            return Outcome::AddressFull;
        }
        ++r.pending;
        auto group = std::make_shared<Group>();
        group->first = std::move(job);
        if (!key.empty()) groups_[key] = group;
        queue_.push_back(Waiting{std::move(group), ++order_});
    }
    changed_.notify_one();
    return Outcome::Queued;
}

void HashPool::dropWaiting() {
    std::deque<Waiting> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Queue and groups change under one lock, so no twin can join a dropped group; done() is
        // called after the lock is let go, as it may call submit().
        dropped.swap(queue_);
        for (const Waiting& w : dropped) {
            --records_[w.group->first.address].pending;
            groups_.erase(groupKey(w.group->first));
        }
    }
    for (Waiting& w : dropped) {
        w.group->first.done(false);
        for (Job& twin : w.group->twins) twin.done(false);
    }
}

long long HashPool::delayMs(const std::string& address) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = records_.find(address);
    if (it == records_.end()) return 0;
    const long long wait = it->second.notBeforeMs - nowMs();
    return wait > 0 ? wait : 0;
}

void HashPool::work() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        // The job to run: may run now, fewest failures of its address, oldest.
        const long long now = nowMs();
        auto next = queue_.end();
        long long soonest = 0;
        unsigned int fewest = 0;
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            const Record& r = records_[it->group->first.address];
            if (r.notBeforeMs > now) {
                if (!soonest || r.notBeforeMs < soonest) soonest = r.notBeforeMs;
                continue;
            }
            // The strict comparison keeps the earlier job on a tie, and the queue stands in order
            // of arrival, so that is the older one.
            if (next == queue_.end() || r.failures < fewest) {
                next = it;
                fewest = r.failures;
            }
        }
        if (next == queue_.end()) {
            if (soonest)
                changed_.wait_for(hold, std::chrono::milliseconds(soonest - now));
            else
                changed_.wait(hold);
            continue;
        }
        Waiting w = std::move(*next);
        queue_.erase(next);
        Group& group = *w.group;
        const std::string address = group.first.address;
        ++running_;
        // The address's next check waits for this one's outcome.
        const long long notBefore = records_[address].notBeforeMs;
        // Holds the address's other jobs back for up to 8001 ms, just beyond the longest delay;
        // the outcome then replaces this value, or the old one is put back if the job is dropped.
        records_[address].notBeforeMs = now + MAX_DELAY_MS + 1;
        hold.unlock();
        const bool alive = !group.first.alive || group.first.alive();
        hold.lock();
        if (!alive) {
            // Dropped unchecked: no outcome for the address; a twin, if
            // any, takes its place in the queue.
            --running_;
            records_[address].notBeforeMs = notBefore;
            Job gone = std::move(group.first);
            if (!group.twins.empty()) {
                group.first = std::move(group.twins.front());
                group.twins.erase(group.twins.begin());
                // The group keeps its order number, so it goes back ahead of later jobs; pending
                // stays as it is, since one check still stands for the group.
                auto at = queue_.begin();
                while (at != queue_.end() && at->order < w.order) ++at;
                queue_.insert(at, std::move(w));
            } else {
                --records_[address].pending;
                groups_.erase(groupKey(gone));
            }
            changed_.notify_all();
            hold.unlock();
            gone.done(false);
            hold.lock();
            continue;
        }
        hold.unlock();
        const bool ok = group.first.check();
        hold.lock();
        --running_;
        Record& r = records_[address];
        --r.pending;
        // Read again because the check took time: the delay runs from its end.
        const long long after = nowMs();
        if (ok) {
            r.failures = 0;
            r.notBeforeMs = 0;
        } else {
            ++r.failures;
            r.lastFailureMs = after;
            r.notBeforeMs = after + failureDelay(r.failures);
        }
        // No twin joins once the group is out of the table.
        groups_.erase(groupKey(group.first));
        std::vector<Job> twins;
        twins.swap(group.twins);
        // Another address's job may wait for a thread; this one's for the delay.
        changed_.notify_all();
        hold.unlock();
        group.first.done(ok);
        for (Job& twin : twins) twin.done(twin.adopt ? twin.adopt(ok) : ok);
        hold.lock();
    }
}

}  // namespace webhost
