#include "tools/service_loop.h"

sigset_t blockServiceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

std::string changesNeedingRestart(const std::map<std::string, std::string>& running,
                                  const std::map<std::string, std::string>& read,
                                  const std::set<std::string>& applicable) {
    std::set<std::string> names;
    for (const auto& kv : running) names.insert(kv.first);
    for (const auto& kv : read) names.insert(kv.first);
    std::string out;
    for (const std::string& name : names) {
        if (applicable.count(name)) continue;
        auto a = running.find(name), b = read.find(name);
        const bool same = (a == running.end()) == (b == read.end()) && (a == running.end() || a->second == b->second);
        if (!same) out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}
