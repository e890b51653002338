// The HTTP server's workers on the one epoll instance, and the monitor that
// adds workers while some sleep in service questions, lets a surplus go,
// and runs the sweeps of admission.cpp.
#include "server/http_state.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace webhost {

using namespace http;

namespace {

// A worker asleep this long in a question to the statistics service, while
// no other worker waits for events, makes the monitor add workers.
const long long STUCK_MS = 5;
// Extra workers beyond the base count go after this long of surplus.
const long long SURPLUS_MS = 5000;
// After a burst of requests, this long without an answer hands malloc's
// free memory back to the system.
const long long TRIM_QUIET_MS = 1000;
// The most events a lone worker takes from one epoll_wait (work()).
const int EVENTS_AT_ONCE = 64;

// What the requests of a burst allocated and freed (answers, connection
// buffers, the arenas of workers that drew at once) stays with malloc,
// free but resident, until something asks for it: handed back here, once
// per burst, in whole pages.
void trimFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The thread is not running nor waiting to run (/proc/self/task/TID/stat).
bool asleep(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    // "TID (NAME) STATE ...": the name may hold anything, the last ')' ends it.
    const char* end = strrchr(text, ')');
    return end && end[1] == ' ' && end[2] != 'R';
}

}  // namespace

namespace http {

unsigned int cpusAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? unsigned(n) : 1;
}

}  // namespace http

bool HttpServer::State::spawn() {
    auto* w = new Worker;
    try {
        w->thread = std::thread([this, w] { work(w); });
    } catch (const std::exception&) {
        delete w;
        if (!spawnFailed.exchange(true)) report("cannot start another worker thread");
        return false;
    }
    std::lock_guard<std::mutex> hold(workersLock);
    workers.push_back(w);
    return true;
}

void HttpServer::State::work(Worker* self) {
    self->tid = pid_t(syscall(SYS_gettid));
    // One event; false for the wake-up that ends the workers.
    auto take = [this, self](const epoll_event& ev) {
        if (ev.data.ptr == &WAKE_TAG) return false;
        if (ev.data.ptr == &RETIRE_TAG) {
            // Drained, passed on while more are to go, armed again; the
            // loop's top takes this worker's share.
            uint64_t count;
            if (read(retireFd, &count, sizeof count) < 0) {
            }
            if (excess.load() > 1) retire();
            epoll_event again{};
            again.events = EPOLLIN | EPOLLONESHOT;
            again.data.ptr = &RETIRE_TAG;
            epoll_ctl(epfd, EPOLL_CTL_MOD, retireFd, &again);
        } else if (ev.data.ptr == &RESUME_TAG) {
            resumeOne(self->service);
        } else if (ev.data.ptr == &LISTEN_TAG) {
            acceptAll();
        } else {
            handleEvent(static_cast<Connection*>(ev.data.ptr), self->service);
        }
        return true;
    };
    epoll_event events[EVENTS_AT_ONCE];
    while (!quitting) {
        for (int n = excess.load(); n > 0;)
            if (excess.compare_exchange_weak(n, n - 1)) {
                self->done = true;
                return;
            }
        ++idle;
        // One event at a time: a handler that waits for the service must not
        // sit on events another worker could take. Where no handler waits
        // for another process (the service in this one, no fleet), nothing
        // is noted in the workers' ServiceWait, so the monitor never adds a
        // worker; alone on one CPU, the worker then takes whatever is ready
        // at once, as it would serve it all in turn anyway: one epoll_wait
        // for many requests. No time-out: a worker that is to go is woken
        // (retire()).
        const int most = baseWorkers == 1 && !host.waitsOnPeer() ? EVENTS_AT_ONCE : 1;
        int n = epoll_wait(epfd, events, most, -1);
        --idle;
        if (n < 0 && errno != EINTR) {
            report(std::string("waiting for events: ") + strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        bool going = true;
        for (int i = 0; i < n && going; ++i) going = take(events[i]);
        if (!going) break;
    }
    self->done = true;
}

void HttpServer::State::retire() {
    uint64_t one = 1;
    if (write(retireFd, &one, sizeof one) < 0) report(std::string("cannot wake a worker: ") + strerror(errno));
}

void HttpServer::State::lookBy(long long ms) {
    long long at = monitorAt.load();
    while (ms < at)
        if (monitorAt.compare_exchange_weak(at, ms)) {
            // Under the lock: the monitor is either before its look at
            // monitorAt (and sees this) or asleep (and is woken).
            std::lock_guard<std::mutex> hold(monitorLock);
            monitorWake.notify_one();
            return;
        }
}

void HttpServer::State::sweepBy(long long ms) {
    long long at = sweepAt.load();
    while (ms < at)
        if (sweepAt.compare_exchange_weak(at, ms)) break;
    lookBy(ms);
}

void HttpServer::State::monitor() {
    long long surplusSince = 0, lastSweep = 0, quietSince = 0;
    unsigned long long lastReplies = 0, answeredAtSweep = 0, answeredAtTrim = 0;
    std::unique_lock<std::mutex> hold(monitorLock, std::defer_lock);
    while (!quitting) {
        hold.lock();
        // Asleep until something is due: the next connection past its
        // time, a surplus of workers to end, or, while requests are being
        // handled, the next look for workers stuck in service questions.
        // Whatever needs a look earlier lowers monitorAt (lookBy).
        while (!quitting) {
            const long long at = monitorAt.load(), now = nowMs();
            if (at <= now) break;
            if (at == NEVER)
                monitorWake.wait(hold);
            else
                monitorWake.wait_for(hold, std::chrono::milliseconds(at - now));
        }
        // Not held while looking: lookBy() takes it.
        hold.unlock();
        if (quitting) break;
        long long now = nowMs();
        // From here on, whatever comes due lowers monitorAt again.
        monitorAt.store(NEVER);
        unsigned int stuck = 0, total = 0;
        {
            std::lock_guard<std::mutex> w(workersLock);
            total = unsigned(workers.size());
            unsigned long long replies = 0;
            for (Worker* worker : workers) replies += worker->service.replies.load(std::memory_order_relaxed);
            // While replies come, the service is busy, not stuck: more
            // workers would only queue for it too.
            const bool replying = replies != lastReplies;
            lastReplies = replies;
            if (idle.load() == 0 && !replying) {
                for (Worker* worker : workers) {
                    long long since = worker->service.sinceMs.load();
                    // Only a handler asleep in a service question is stuck:
                    // one that runs, waits for the CPU, or for a lock of the
                    // plug-in's, would only be slowed down further by more
                    // threads on the same cores.
                    stuck += since && now - since >= STUCK_MS && asleep(worker->tid);
                }
            }
        }
        // Twice as many new workers as are stuck: a burst of slow requests
        // is met within a few ticks (the extra ones go later).
        unsigned int added = 0;
        while (added < 2 * stuck && total + added < maxWorkers && spawn()) ++added;
        // From now on the sweeps watch for the surplus (below), though no
        // connection may come due for a long while.
        if (added) sweepBy(now + SWEEP_MS);
        if (handlers.load() > 0) lookBy(now + TICK_MS);
        // Answers since the last trim: a sweep watches for the quiet after them.
        if (answered.load(std::memory_order_relaxed) != answeredAtTrim) sweepBy(now + TRIM_QUIET_MS);
        const long long due = sweepAt.load();
        if (due > now) {
            lookBy(due);
            continue;
        }
        // At most every SWEEP_MS: connections that come due meanwhile wait
        // for the next sweep.
        if (now - lastSweep < SWEEP_MS) {
            lookBy(lastSweep + SWEEP_MS);
            continue;
        }
        lastSweep = now;
        sweepAt.store(NEVER);
        long long nextSweep = sweep(now);
        std::vector<Worker*> finished;
        int count;
        {
            std::lock_guard<std::mutex> w(workersLock);
            for (size_t i = 0; i < workers.size();) {
                if (workers[i]->done) {
                    finished.push_back(workers[i]);
                    workers[i] = workers.back();
                    workers.pop_back();
                } else {
                    ++i;
                }
            }
            count = int(workers.size());
        }
        for (Worker* w : finished) {
            w->thread.join();
            delete w;
        }
        const int surplus = std::min(idle.load(), count - int(baseWorkers)) - excess.load();
        if (surplus <= 0) {
            surplusSince = 0;
        } else if (!surplusSince) {
            surplusSince = now;
        } else if (now - surplusSince >= SURPLUS_MS) {
            excess += surplus;
            retire();
            surplusSince = 0;
        }
        // While there are more workers than the base, the monitor looks
        // again within SWEEP_MS even with nothing else due: the surplus
        // begins when the workers fall idle after their answers, and no
        // connection may come due for a long while then (an idle
        // connection's time-out, 15 s by default, would otherwise set the
        // surplus's start).
        if (surplusSince)
            nextSweep = std::min(nextSweep, surplusSince + SURPLUS_MS);
        else if (count > int(baseWorkers))
            nextSweep = std::min(nextSweep, now + SWEEP_MS);
        const unsigned long long answeredNow = answered.load(std::memory_order_relaxed);
        if (answeredNow != answeredAtSweep) {
            answeredAtSweep = answeredNow;
            quietSince = now;
        }
        if (answeredNow != answeredAtTrim) {
            if (now - quietSince >= TRIM_QUIET_MS && inFlight.load() == 0) {
                trimFreeMemory();
                answeredAtTrim = answeredNow;
            } else {
                nextSweep = std::min(nextSweep, quietSince + TRIM_QUIET_MS);
            }
        }
        // Workers asked to go are joined at the next sweep.
        if (excess.load() > 0 || !finished.empty()) nextSweep = std::min(nextSweep, now + SWEEP_MS);
        sweepBy(nextSweep);
    }
}

}  // namespace webhost
