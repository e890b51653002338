// The Context that the web host hands to the servlet for each request: it
// carries the servlet's questions to the statistics service, and writes each
// question to the request log when one is kept (--log-requests).
//
// A HostContext lives on the stack of one request. The service and the log
// outlive every request and are shared by all of them.
#ifndef STATGRAPH_SERVER_HOST_CONTEXT_H
#define STATGRAPH_SERVER_HOST_CONTEXT_H

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "host/service.h"
#include "host/servlet.h"

// One JSON line per question (the probe's --log-requests format), written
// whole and flushed under a lock, so lines of parallel requests never mix.
class RequestLog {
public:
    static std::unique_ptr<RequestLog> open(const std::string& path, std::string& error);
    ~RequestLog();
    void write(const vorn::message& request, unsigned int timeoutMs);

private:
    explicit RequestLog(FILE* file) : file_(file) {}
    FILE* file_;
    std::mutex lock_;
};

class HostContext : public Context {
public:
    HostContext(StatsService& service, RequestLog* log) : service_(service), log_(log) {}
    std::string getName() const override { return "statgraph"; }
    // The service's reply; a message without fields when it failed or did
    // not answer within timeoutMs.
    vorn::message request(const vorn::message& request, unsigned int timeoutMs) override;

private:
    StatsService& service_;
    RequestLog* log_;
};

#endif
