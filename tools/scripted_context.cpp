/*
 * Writes and flushes the request's log line, if there is a log, before it looks up the fixture's
 * reply.
 */
#include "tools/scripted_context.h"

vorn::message ScriptedContext::request(const vorn::message& request, unsigned int timeoutMs) {
    if (log_) {
        std::string line = requestLogLine(request, timeoutMs) + "\n";
        std::lock_guard<std::mutex> hold(logLock_);
        log_->write(line.data(), std::streamsize(line.size()));
        log_->flush();
    }
    return fixture_.answer(request);
}
