// This machine's readings, through the collectors.
#include <cstdio>
#include <map>

#include "statd/readings.h"

namespace {

class SystemReadings : public ReadingSource {
public:
    SystemReadings(std::string procRoot, std::string sysRoot, std::string diskMount,
                   std::vector<QueueDefinition> config)
        : procRoot_(std::move(procRoot)),
          sysRoot_(std::move(sysRoot)),
          diskMount_(std::move(diskMount)),
          config_(std::move(config)),
          cpu_(procRoot_) {}

    void read(int, Readings& out) override {
        out.hasCpu = cpu_.sample(out.cpuPercent);
        out.hasMemory = readMemory(procRoot_, out.memory);
        out.hasDisk = readDisk(diskMount_, out.disk);
        if (!readInterfaces(procRoot_, out.interfaces)) out.interfaces.clear();
        if (!readSensors(sysRoot_, out.sensors)) out.sensors = SensorReading();
        readQueues(out.queues);
    }

private:
    void readQueues(std::vector<QueueReading>& out) {
        std::vector<HtbClass> classes;
        std::string error;
        if (!readHtbClasses(classes, error)) {
            // Traffic control may be out of reach (no netlink, no rights):
            // the service runs on without queues.
            if (!htbWarned_ && !error.empty()) fprintf(stderr, "statgraph statd: no queues: %s\n", error.c_str());
            htbWarned_ = true;
            return;
        }
        std::map<std::string, const HtbClass*> byLabel;
        for (const HtbClass& c : classes) byLabel[c.label] = &c;
        for (const QueueDefinition& q : queuesFor(config_, classes)) {
            QueueReading r;
            r.name = q.name;
            if (auto it = byLabel.find(q.uploadClass); !q.uploadClass.empty() && it != byLabel.end()) {
                r.uploadBytes = it->second->bytes;
                r.uploadRate = it->second->rateBits;
                r.uploadCeil = it->second->ceilBits;
            }
            if (auto it = byLabel.find(q.downloadClass); !q.downloadClass.empty() && it != byLabel.end()) {
                r.downloadBytes = it->second->bytes;
                r.downloadRate = it->second->rateBits;
                r.downloadCeil = it->second->ceilBits;
            }
            r.sourceNetworks = q.sourceNetworks;
            r.destAddress = q.destAddress;
            r.destNetmask = q.destNetmask;
            out.push_back(std::move(r));
        }
    }

    std::string procRoot_, sysRoot_, diskMount_;
    std::vector<QueueDefinition> config_;
    CpuCollector cpu_;
    bool htbWarned_ = false;
};

}  // namespace

std::unique_ptr<ReadingSource> makeSystemReadings(std::string procRoot, std::string sysRoot, std::string diskMount,
                                                  std::vector<QueueDefinition> queueConfig) {
    return std::make_unique<SystemReadings>(std::move(procRoot), std::move(sysRoot), std::move(diskMount),
                                            std::move(queueConfig));
}
