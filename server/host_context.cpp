#include "server/host_context.h"

#include <cerrno>
#include <cstring>

#include "tools/fixture.h"

std::unique_ptr<RequestLog> RequestLog::open(const std::string& path, std::string& error) {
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
    if (log_) log_->write(request, timeoutMs);
    return service_.ask(request, timeoutMs);
}
