// One moment of everything the service records: what the collectors (or
// the demo router, or a test) saw at one base sample.
//
// A ReadingSource fills a Readings each few seconds; the history turns
// those base samples into ring entries at the period boundaries. A source
// that cannot read one part leaves its has* flag false (or its list empty)
// and the history stores nothing for that part at that moment.
//
// Threads: a ReadingSource belongs to the collecting loop's thread.
#ifndef STATGRAPH_STATD_READINGS_H
#define STATGRAPH_STATD_READINGS_H

#include <memory>
#include <string>
#include <vector>

#include "statd/collectors.h"

namespace statd {

// A queue as the history records it: the byte counters of its two curves
// (0 upload, 1 download) with the steady moments they were read, and what
// its page shows.
struct QueueReading {
    std::string name;
    unsigned long long uploadBytes = 0, downloadBytes = 0;
    long long uploadReadNs = UNSTAMPED, downloadReadNs = UNSTAMPED;
    unsigned long long uploadRate = 0, uploadCeil = 0;      // limit-at, max-limit of curve 0, bit/s
    unsigned long long downloadRate = 0, downloadCeil = 0;  // the same of curve 1
    std::vector<unsigned int> sourceNetworks;               // (address, netmask) pairs, first octet high
    unsigned int destAddress = 0, destNetmask = 0;
};

struct Readings {
    bool hasCpu = false;
    unsigned int cpuPercent = 0;
    bool hasMemory = false;
    MemoryReading memory;
    bool hasDisk = false;
    DiskReading disk;
    std::vector<InterfaceCounters> interfaces;
    SensorReading sensors;
    std::vector<QueueReading> queues;
};

class ReadingSource {
public:
    virtual ~ReadingSource();
    // Reads the present moment. `at` is the sample's moment on the service
    // clock (for sources that synthesise their readings); a source that
    // reads counters stamps each with `clock`'s steady time of its read.
    virtual void read(const Moment& at, const Clock& clock, Readings& out) = 0;
    // Pairs HTB classes as `queues` says from the next read on (a reload);
    // false for a source that reads no queues.
    virtual bool setQueueConfig(std::vector<QueueDefinition> queues);
};

// This machine, through the collectors: CPU, memory, the disk of
// `diskMount`, every interface, hwmon sensors, HTB queues (paired as
// `queueConfig` says, or one queue per class when it is empty).
std::unique_ptr<ReadingSource> makeSystemReadings(std::string procRoot, std::string sysRoot, std::string diskMount,
                                                  std::vector<QueueDefinition> queueConfig);

}  // namespace statd

#endif
