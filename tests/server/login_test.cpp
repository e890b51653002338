// The pieces of the web host's login that keep it cheap and fair: the
// cache of verified logins and the pool that runs password hashes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/auth_cache.h"
#include "server/hash_pool.h"

using namespace webhost;

namespace {

// The caller passes the time in, so the cases move the clock by argument and need no sleeping. The
// lifetime is half open: an entry remembered at t is found at t + LIFETIME_MS - 1 and no longer at
// t + LIFETIME_MS. The whole header value must match, so neither a prefix nor a changed last byte
// is a hit.
TEST(CredentialCache, RemembersAVerifiedLoginForItsLifetimeOnly) {
    CredentialCache cache;
    const long long t = 1000000;
    cache.remember("Basic YWxpY2U6c2VjcmV0", t, "alice", 7);
    struct Case {
        const char* what;
        std::string authorization;
        long long at;
        bool found;
    } cases[] = {
        {"the same value", "Basic YWxpY2U6c2VjcmV0", t + 1, true},
        {"just before the end of its lifetime", "Basic YWxpY2U6c2VjcmV0", t + CredentialCache::LIFETIME_MS - 1, true},
        {"at the end of its lifetime", "Basic YWxpY2U6c2VjcmV0", t + CredentialCache::LIFETIME_MS, false},
        {"one byte different", "Basic YWxpY2U6c2VjcmV1", t + 1, false},
        {"a prefix of it", "Basic YWxpY2U6c2Vjcm", t + 1, false},
        {"nothing", "", t + 1, false},
    };
    for (const Case& c : cases) {
        // Both outputs start anew in each case, so a hit that failed to fill them would leave "-"
        // and 0 and show up below.
        std::string user = "-";
        unsigned int id = 0;
        EXPECT_EQ(cache.find(c.authorization, c.at, user, id), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(user, "alice");
            EXPECT_EQ(id, 7u);
        }
    }
    // Verified again: a new lifetime from then.
    cache.remember("Basic YWxpY2U6c2VjcmV0", t + 50000, "alice", 7);
    // This lookup comes 50000 ms after the second remember and 100000 ms after the first, so it
    // holds only while LIFETIME_MS is more than 50000.
    std::string user;
    unsigned int id = 0;
    EXPECT_TRUE(cache.find("Basic YWxpY2U6c2VjcmV0", t + 100000, user, id));
}

// Entries go in by rising number and rising time, so "Basic 0" is the oldest by either measure.
// One entry beyond CAPACITY must cost exactly that one.
TEST(CredentialCache, KeepsAtMostItsCapacityTheOldestMakingRoom) {
    CredentialCache cache;
    const size_t n = CredentialCache::CAPACITY + 1;
    for (size_t i = 0; i < n; ++i) cache.remember("Basic " + std::to_string(i), 1000 + long(i), "u", unsigned(i));
    std::string user;
    unsigned int id = 0;
    EXPECT_FALSE(cache.find("Basic 0", 2000, user, id)) << "the oldest made room";
    // The second oldest, the middle and the newest entry are sampled. The first of them would be
    // gone if the cache dropped more than one entry to make room. The id equals the entry's
    // number, so a mix-up of entries shows as well.
    for (size_t i : {size_t(1), n / 2, n - 1}) {
        EXPECT_TRUE(cache.find("Basic " + std::to_string(i), 2000, user, id)) << i;
        EXPECT_EQ(id, unsigned(i));
    }
}

// A gate the pool's checks wait at, so a test decides when they finish.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    // The predicate covers spurious wakeups and a release that came before the wait. Nothing
    // closes the gate again, so checks that start after release pass straight through.
    void wait() {
        std::unique_lock<std::mutex> hold(lock);
        opened.wait(hold, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        // Several pool threads may be waiting here at once, so all are woken.
        opened.notify_all();
    }
};

// Records the order in which jobs finish.
struct Finished {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> order;
    // Called from the jobs' done callbacks while the test thread may be in waitFor, hence the
    // lock. The tests read order without it, but only after waiting for the last job they queued.
    void add(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        order.push_back(what);
        changed.notify_all();
    }
    // Returns false after 20 seconds, so a job that never finishes fails the test instead of
    // hanging it. The test is "at least n" because further jobs may finish before the waiter
    // wakes.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return order.size() >= n; });
    }
};

// Builds a job with address, check and done alone; key, adopt and alive keep their defaults unless
// a test sets them. The callback keeps the bare pointer, so finished must outlive the job; a null
// pointer records nothing.
HashPool::Job job(const std::string& address, std::function<bool()> check, Finished* finished,
                  const std::string& name) {
    HashPool::Job j;
    j.address = address;
    j.check = std::move(check);
    j.done = [finished, name](bool) {
        if (finished) finished->add(name);
    };
    return j;
}

TEST(HashPool, RefusesAtOnceBeyondItsQueueAndBeyondOneAddressesShare) {
    // The gate and the record are declared before the pool, so they are destroyed after it and its
    // jobs can still use them.
    Gate gate;
    Finished finished;
    HashPool pool(1);
    unsigned int retry = 0;
    // While the gate is shut no check ends, so the pool's counts stand still and each refusal is
    // predictable. The result is true so that no failure slows an address down.
    auto blocked = [&] {
        gate.wait();
        return true;
    };
    for (size_t i = 0; i < HashPool::PER_ADDRESS; ++i)
        EXPECT_EQ(pool.submit(job("A", blocked, &finished, "A"), retry), HashPool::Outcome::Queued) << i;
    EXPECT_EQ(pool.submit(job("A", blocked, &finished, "A"), retry), HashPool::Outcome::AddressFull);
    EXPECT_GE(retry, 1u);
    // Each filler has an address of its own, so only the total can refuse it. A's jobs already
    // take PER_ADDRESS places, and the running job counts too: exactly QUEUE jobs are accepted
    // before C is turned away.
    for (size_t i = HashPool::PER_ADDRESS; i < HashPool::QUEUE; ++i)
        EXPECT_EQ(pool.submit(job("B" + std::to_string(i), blocked, &finished, "B"), retry), HashPool::Outcome::Queued)
            << i;
    // Cleared because the refusal for A has already set it; the 1 expected below must come from
    // the Full answer.
    retry = 0;
    EXPECT_EQ(pool.submit(job("C", blocked, &finished, "C"), retry), HashPool::Outcome::Full);
    EXPECT_EQ(retry, 1u);
    gate.release();
    ASSERT_TRUE(finished.waitFor(HashPool::QUEUE));
    // Room again once they are done.
    EXPECT_EQ(pool.submit(job(
                              "C", [] { return true; }, &finished, "C"),
                          retry),
              HashPool::Outcome::Queued);
    ASSERT_TRUE(finished.waitFor(HashPool::QUEUE + 1));
}

TEST(HashPool, FailuresSlowDownTheirAddressOnly) {
    Finished finished;
    HashPool pool(1);
    unsigned int retry = 0;
    // The failures a guesser may make for free, one after another.
    for (unsigned int i = 0; i < HashPool::FREE_FAILURES; ++i) {
        ASSERT_EQ(pool.submit(job(
                                  "guesser", [] { return false; }, &finished, "guess"),
                              retry),
                  HashPool::Outcome::Queued);
        // Waiting for each failure before the next keeps the count exact. The pool must have
        // counted the failure before it calls done, since delayMs is read right after.
        ASSERT_TRUE(finished.waitFor(i + 1));
        // The last free failure already starts the delay. If FREE_FAILURES were 3, i = 0 and 1
        // would expect none and i = 2 a delay.
        EXPECT_EQ(pool.delayMs("guesser") > 0, i + 1 >= HashPool::FREE_FAILURES) << i;
    }
    // delayMs gives what is left of the delay, which shrinks as time passes; half of DELAY_MS
    // leaves room for a slow test machine.
    EXPECT_GT(pool.delayMs("guesser"), HashPool::DELAY_MS / 2);
    EXPECT_EQ(pool.delayMs("user"), 0);
    // The guesser's next check waits for its delay; a user's, queued after
    // it, runs first.
    ASSERT_EQ(pool.submit(job(
                              "guesser", [] { return false; }, &finished, "guess"),
                          retry),
              HashPool::Outcome::Queued);
    ASSERT_EQ(pool.submit(job(
                              "user", [] { return true; }, &finished, "user"),
                          retry),
              HashPool::Outcome::Queued);
    ASSERT_TRUE(finished.waitFor(HashPool::FREE_FAILURES + 2));
    // The free failures fill the positions below FREE_FAILURES, so this is the first job to finish
    // after them.
    EXPECT_EQ(finished.order[HashPool::FREE_FAILURES], "user");
    EXPECT_EQ(finished.order[HashPool::FREE_FAILURES + 1], "guess");
    // One more failure: a longer delay.
    EXPECT_GT(pool.delayMs("guesser"), HashPool::DELAY_MS);
    // A success forgets them.
    ASSERT_EQ(pool.submit(job(
                              "guesser", [] { return true; }, &finished, "login"),
                          retry),
              HashPool::Outcome::Queued);
    // The right password still sits out the delay earned before it, so waitFor's limit must be
    // longer than that delay.
    ASSERT_TRUE(finished.waitFor(HashPool::FREE_FAILURES + 3));
    EXPECT_EQ(pool.delayMs("guesser"), 0);
}

TEST(HashPool, OneAddressesChecksRunOneAtATimeOthersBeside) {
    Gate gate;
    Finished finished;
    HashPool pool(2);
    std::atomic<int> running{0}, most{0};
    auto check = [&] {
        int now = ++running;
        // Raises most to now unless it is already as high. A failed exchange reloads m with the
        // current value, so the loop ends once another thread has stored a higher or equal count;
        // the body has nothing to do.
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        gate.wait();
        --running;
        return true;
    };
    unsigned int retry = 0;
    ASSERT_EQ(pool.submit(job("A", check, &finished, "A1"), retry), HashPool::Outcome::Queued);
    ASSERT_EQ(pool.submit(job("A", check, &finished, "A2"), retry), HashPool::Outcome::Queued);
    ASSERT_EQ(pool.submit(job("B", check, &finished, "B"), retry), HashPool::Outcome::Queued);
    // B runs beside A1 while A2 waits for A1.
    for (int i = 0; i < 2000 && running.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(running.load(), 2);
    gate.release();
    ASSERT_TRUE(finished.waitFor(3));
    EXPECT_EQ(most.load(), 2);
    // The gate frees A1 and B together and either may finish first, so only A2 is ruled out.
    EXPECT_NE(finished.order[0], "A2") << "A2 ran before A1 was done";
}

// A browser's parallel requests with the same new credentials: one check,
// whose outcome every twin adopts; twins take none of the address's share.
TEST(HashPool, JobsWithTheSameCredentialsShareOneCheck) {
    struct Case {
        const char* what;
        bool right;
    } cases[] = {{"right credentials", true}, {"wrong credentials", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        Finished finished;
        HashPool pool(1);
        std::atomic<int> checks{0}, adopted{0}, verified{0};
        // All jobs come from address A and differ in their key alone, which decides whether a job
        // is a twin. The check counts itself before it waits at the gate.
        auto make = [&](const std::string& key) {
            HashPool::Job j = job(
                "A", [&] { return ++checks, gate.wait(), c.right; }, nullptr, "");
            j.key = key;
            j.adopt = [&](bool ok) { return ++adopted, ok; };
            j.done = [&](bool ok) {
                verified += ok;
                finished.add("");
            };
            return j;
        };
        unsigned int retry = 0;
        ASSERT_EQ(pool.submit(make("browser"), retry), HashPool::Outcome::Queued);
        for (int i = 0; i < 11; ++i) ASSERT_EQ(pool.submit(make("browser"), retry), HashPool::Outcome::Twin) << i;
        // The address's share is still there for other credentials.
        for (size_t i = 1; i < HashPool::PER_ADDRESS; ++i)
            EXPECT_EQ(pool.submit(make("other" + std::to_string(i)), retry), HashPool::Outcome::Queued) << i;
        // The first browser job and PER_ADDRESS - 1 others fill the share, so one more key is
        // refused.
        EXPECT_EQ(pool.submit(make("one more"), retry), HashPool::Outcome::AddressFull);
        gate.release();
        ASSERT_TRUE(finished.waitFor(12 + HashPool::PER_ADDRESS - 1));
        // One check for each distinct key: "browser" and the PER_ADDRESS - 1 others. The 11 twins
        // only adopt, yet each gets its own done call, which makes 12 for the browser.
        EXPECT_EQ(checks.load(), int(HashPool::PER_ADDRESS));
        EXPECT_EQ(adopted.load(), 11);
        EXPECT_EQ(verified.load(), c.right ? int(12 + HashPool::PER_ADDRESS - 1) : 0);
    }
}

// A job whose client has gone is dropped when its turn comes: no check, no
// failure for its address; a twin of it is checked in its place.
TEST(HashPool, AJobWhoseClientLeftIsDroppedUnchecked) {
    Gate gate;
    Finished finished;
    HashPool pool(1);
    std::atomic<int> checks{0};
    unsigned int retry = 0;
    // Holds the one thread until the others are queued.
    ASSERT_EQ(pool.submit(job(
                              "B", [&] { return gate.wait(), true; }, &finished, "blocker"),
                          retry),
              HashPool::Outcome::Queued);
    // The check would fail if it ran, and alive gives a fixed answer. The done set here replaces
    // the one from job() and adds the outcome to the name; the blocker keeps the plain one.
    auto make = [&](const std::string& key, bool alive, const std::string& name) {
        HashPool::Job j = job(
            "A", [&] { return ++checks, false; }, &finished, name);
        j.key = key;
        j.alive = [alive] { return alive; };
        j.done = [&finished, name](bool ok) { finished.add(name + (ok ? " ok" : " no")); };
        return j;
    };
    ASSERT_EQ(pool.submit(make("k", false, "gone"), retry), HashPool::Outcome::Queued);
    ASSERT_EQ(pool.submit(make("k", true, "twin"), retry), HashPool::Outcome::Twin);
    ASSERT_EQ(pool.submit(make("k2", false, "gone alone"), retry), HashPool::Outcome::Queued);
    gate.release();
    ASSERT_TRUE(finished.waitFor(4));
    // Dropped jobs still have done called, with false, and in their queue order; otherwise the
    // wait for 4 would run out.
    EXPECT_EQ(finished.order, (std::vector<std::string>{"blocker", "gone no", "twin no", "gone alone no"}));
    EXPECT_EQ(checks.load(), 1) << "only the twin was checked";
    // One failure (the twin's), far from the free ones: no delay.
    EXPECT_EQ(pool.delayMs("A"), 0);
}

}  // namespace
