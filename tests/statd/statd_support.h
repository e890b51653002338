// Test support for the statistics service: readings a test sets by hand,
// requests as the plug-in builds them, a service on a fake clock, and a
// temporary state directory.
#ifndef STATGRAPH_TESTS_STATD_STATD_SUPPORT_H
#define STATGRAPH_TESTS_STATD_STATD_SUPPORT_H

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/fields.h"
#include "statd/snapshot.h"
#include "statd/statd.h"
#include "support/temp_dir.h"

namespace statd {

// Readings the test changes between samples (shared with the service,
// which owns a forwarding source).
struct CannedReadings {
    std::mutex mutex;
    Readings now;
    void set(const std::function<void(Readings&)>& change) {
        std::lock_guard<std::mutex> lock(mutex);
        change(now);
    }
};

class CannedSource : public ReadingSource {
public:
    explicit CannedSource(std::shared_ptr<CannedReadings> canned) : canned_(std::move(canned)) {}
    void read(const Moment&, const Clock&, Readings& out) override {
        std::lock_guard<std::mutex> lock(canned_->mutex);
        out = canned_->now;
    }

private:
    std::shared_ptr<CannedReadings> canned_;
};

// A small router: CPU, memory, disk, all sensors, two interfaces, one queue.
inline void typicalReadings(Readings& r) {
    r.hasCpu = true;
    r.cpuPercent = 40;
    r.hasMemory = true;
    r.memory = {65536, 262144};
    r.hasDisk = true;
    r.disk = {1000, 4000};
    for (int i = 0; i < 4; ++i) {
        r.sensors.hasVolt[i] = true;
        r.sensors.volt[i] = 1000u * unsigned(i + 1);
    }
    for (int i = 0; i < 3; ++i) {
        r.sensors.hasTemp[i] = true;
        r.sensors.temp[i] = 40000u + 1000u * unsigned(i);
    }
    r.interfaces = {{"ether1", 0, 0}, {"ether2", 0, 0}};
    QueueReading q;
    q.name = "guests";
    q.uploadRate = 1000000;
    q.uploadCeil = 2000000;
    q.downloadRate = 5000000;
    q.downloadCeil = 10000000;
    q.sourceNetworks = {0xC0A80000u, 0xFFFFFF00u};
    q.destAddress = 0x0A000000u;
    q.destNetmask = 0xFF000000u;
    r.queues = {q};
}

// The history's snapshot payload as a string (the service writes it from
// its ByteWriter; tests compare and frame strings).
inline std::string encodedHistory(History& h, int now, unsigned int version = SNAPSHOT_VERSION) {
    ByteWriter w;
    h.encode(now, w, version);
    if (!w.ok()) abort();
    return std::string(w.bytes().view());
}

using ::TempDir;

// A service on a fake clock fed by canned readings; no collecting thread.
struct TestService {
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<CannedReadings> readings = std::make_shared<CannedReadings>();
    std::vector<std::string> reports;
    std::unique_ptr<Statd> statd;

    explicit TestService(long long start, StatdConfig config = StatdConfig())
        : clock(std::make_shared<FakeClock>(start)) {
        config.report = [this](const std::string& m) { reports.push_back(m); };
        std::string error;
        statd = Statd::create(std::move(config), std::make_unique<CannedSource>(readings), clock, error);
        if (!statd) reportsError = error;
    }
    std::string reportsError;

    // Base samples every `step` seconds up to and including `until`.
    void run(long long until, int step = 5) {
        while (clock->now() <= until) {
            statd->collectOnce();
            clock->advance(step);
        }
    }
    vorn::message ask(const vorn::message& m) { return statd->answer(m); }
};

// Requests as the plug-in builds them.
inline vorn::message statsRequest(unsigned int command, unsigned int handler, unsigned int requester) {
    vorn::message m;
    m.insert(fld::COMMAND, command);
    m.insert_vector(fld::ROUTE, STATS_RECEIVER, handler);
    m.insert(fld::REQUESTER, requester);
    return m;
}
inline vorn::message paramsRequest(unsigned int command, unsigned int handler, unsigned int requester,
                                   const std::string* name = nullptr) {
    vorn::message m = statsRequest(command, handler, requester);
    if (name) m.insert(fld::PARAMS_NAME, *name);
    return m;
}
inline vorn::message dataRequest(unsigned int command, unsigned int handler, unsigned int requester,
                                 unsigned int period, const std::string* name = nullptr) {
    vorn::message m = statsRequest(command, handler, requester);
    if (name) m.insert(fld::DATA_NAME, *name);
    m.insert(fld::PERIOD, period);
    return m;
}
inline vorn::message identityRequest() {
    vorn::message m;
    m.insert(fld::COMMAND, IDENTITY_COMMAND);
    m.insert_vector(fld::ROUTE, IDENTITY_RECEIVER, IDENTITY_HANDLER);
    return m;
}

}  // namespace statd

#endif
