/*
 * Passes a servlet's questions to the statistics service within the time left to the request,
 * logging each and marking the worker as waiting meanwhile.
 */
#include "server/host_context.h"

#include <cerrno>
#include <cstring>

#include "fixture/fixture.h"

namespace webhost {

std::unique_ptr<RequestLog> RequestLog::open(const std::string& path, std::string& error) {
    // The w truncates an earlier log; the e closes the descriptor on exec.
    FILE* f = fopen(path.c_str(), "we");
    if (!f) {
        error = "cannot write the request log " + path + ": " + strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<RequestLog>(new RequestLog(f));
}

RequestLog::~RequestLog() { fclose(file_); }

void RequestLog::write(const vorn::message& request, unsigned int timeoutMs) {
    std::string line = requestLogLine(request, timeoutMs) + "\n";
    std::lock_guard<std::mutex> hold(lock_);
    fwrite(line.data(), 1, line.size(), file_);
    fflush(file_);
}

vorn::message HostContext::request(const vorn::message& request, unsigned int timeoutMs) {
    // Logged before the budget is looked at, so a question that is not sent on still has its line.
    if (log_) log_->write(request, timeoutMs);
    long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
    if (left <= 0) return vorn::message();
    // With 1500 ms left, a time-out of 5000 is cut to 1500.
    const unsigned int ms = (unsigned long long)left < timeoutMs ? unsigned(left) : timeoutMs;
    // Lives until ask() has ended, so the slot is cleared on an exception as well.
    PeerWait waiting(wait_);
    return service_.ask(request, ms);
}

PeerWait::PeerWait(ServiceWait* slot) : slot_(slot) {
    if (!slot_) return;
    slot_->sinceMs.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

PeerWait::~PeerWait() {
    if (!slot_) return;
    slot_->sinceMs.store(0);
    slot_->replies.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace webhost
