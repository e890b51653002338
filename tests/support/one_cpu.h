// Runs a function on a thread of its own held to one CPU (the first this
// process may run on), for tests of what the HTTP server does when it
// starts one worker: threads it starts and processes it spawns inherit the
// mask. The calling thread's own mask is left as it is. Returns false, with
// nothing run, when the mask cannot be set.
#ifndef STATGRAPH_TESTS_SUPPORT_ONE_CPU_H
#define STATGRAPH_TESTS_SUPPORT_ONE_CPU_H

#include <sched.h>

#include <functional>
#include <thread>

inline bool onOneCpu(const std::function<void()>& run) {
    bool held = false;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return;
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &set)) ++cpu;
        if (cpu == CPU_SETSIZE) return;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) return;
        held = true;
        run();
    }).join();
    return held;
}

#endif
