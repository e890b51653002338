// This machine's readings, through the collectors.
#include <map>
#include <mutex>

#include "daemon/log.h"

#include "statd/readings.h"

namespace statd {

namespace {

// Gathers one round of readings per read call by running the collectors in turn; one that fails
// leaves its own part unset or empty and the rest still run. Only config_ is locked: cpu_ and
// htbWarned_ are used by read without a lock, so reads must not overlap each other, while
// setQueueConfig may run beside one.
class SystemReadings : public ReadingSource {
public:
    SystemReadings(std::string procRoot, std::string sysRoot, std::string diskMount,
                   std::vector<QueueDefinition> config)
        : procRoot_(std::move(procRoot)),
          sysRoot_(std::move(sysRoot)),
          diskMount_(std::move(diskMount)),
          config_(std::move(config)),
          cpu_(procRoot_) {}

    void read(const Moment&, const Clock& clock, Readings& out) override {
        out.hasCpu = cpu_.sample(out.cpuPercent);
        out.hasMemory = readMemory(procRoot_, out.memory);
        out.hasDisk = readDisk(diskMount_, out.disk);
        // Every counter carries the moment it was read: the middle of the read.
        const long long before = clock.steadyNs();
        if (!readInterfaces(procRoot_, out.interfaces)) out.interfaces.clear();
        // One stamp serves the whole pass: a read from 1000 to 1400 ns gives 1000 + 400 / 2 =
        // 1200.
        const long long readNs = before + (clock.steadyNs() - before) / 2;
        for (InterfaceCounters& c : out.interfaces) c.readNs = readNs;
        // Works on the list filled above, so it has to come after readInterfaces.
        readLinks(sysRoot_, out.interfaces);
        if (!readSensors(sysRoot_, out.sensors)) out.sensors = SensorReading();
        readQueues(clock, out.queues);
    }

    // Takes effect at the next copy of config_ in readQueues; a round past that point finishes
    // with the old list.
    bool setQueueConfig(std::vector<QueueDefinition> queues) override {
        std::lock_guard<std::mutex> lock(configMutex_);
        config_ = std::move(queues);
        return true;
    }

private:
    // Appends to out without clearing it, and adds nothing when the classes cannot be read.
    void readQueues(const Clock& clock, std::vector<QueueReading>& out) {
        std::vector<HtbClass> classes;
        std::string error;
        if (!readHtbClasses(classes, error, &clock)) {
            // Traffic control may be out of reach (no netlink, no rights):
            // the service runs on without queues.
            if (!htbWarned_ && !error.empty()) ops::warning("statgraph statd: no queues: " + error);
            // Never reset, so a lasting failure does not log on every round.
            htbWarned_ = true;
            return;
        }
        // The map points into classes, which must stay unchanged while it is used. Of two classes
        // with the same label the later one wins.
        std::map<std::string, const HtbClass*> byLabel;
        for (const HtbClass& c : classes) byLabel[c.label] = &c;
        std::vector<QueueDefinition> config;
        {
            // Held just for the copy, so a reload does not wait for the matching below.
            std::lock_guard<std::mutex> lock(configMutex_);
            config = config_;
        }
        for (const QueueDefinition& q : queuesFor(config, classes)) {
            QueueReading r;
            r.name = q.name;
            // A queue that names no class, or one not found, is still reported, with its upload
            // fields left as QueueReading sets them.
            if (auto it = byLabel.find(q.uploadClass); !q.uploadClass.empty() && it != byLabel.end()) {
                r.uploadBytes = it->second->bytes;
                r.uploadReadNs = it->second->readNs;
                r.uploadRate = it->second->rateBits;
                r.uploadCeil = it->second->ceilBits;
            }
            if (auto it = byLabel.find(q.downloadClass); !q.downloadClass.empty() && it != byLabel.end()) {
                r.downloadBytes = it->second->bytes;
                r.downloadReadNs = it->second->readNs;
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
    std::mutex configMutex_;  // guards config_, replaced by a reload
    std::vector<QueueDefinition> config_;
    // Declared after procRoot_ because the constructor builds it from that member, the parameter
    // having been moved from by then.
    CpuCollector cpu_;
    bool htbWarned_ = false;
};

}  // namespace

std::unique_ptr<ReadingSource> makeSystemReadings(std::string procRoot, std::string sysRoot, std::string diskMount,
                                                  std::vector<QueueDefinition> queueConfig) {
    return std::make_unique<SystemReadings>(std::move(procRoot), std::move(sysRoot), std::move(diskMount),
                                            std::move(queueConfig));
}

}  // namespace statd
