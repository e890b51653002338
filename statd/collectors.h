// Collectors: this machine's statistics, read from /proc, /sys, statvfs and
// traffic control. Each collector reads one moment; the service keeps the
// history. Roots are parameters so that tests read captured files.
//
// Failure: a collector that cannot read its source returns false (and says
// why in `error` where it takes one); the service then stores no sample for
// that source at that moment. Nothing here throws.
// Threads: a collector object belongs to one thread (the collecting loop).
#ifndef STATGRAPH_STATD_COLLECTORS_H
#define STATGRAPH_STATD_COLLECTORS_H

#include <climits>
#include <string>
#include <vector>

#include "statd/clock.h"

namespace statd {

// The steady moment of a reading that was not stamped: the history takes
// the sample's own moment for it.
constexpr long long UNSTAMPED = LLONG_MIN;

// CPU load in percent from the deltas of the "cpu" line of /proc/stat.
class CpuCollector {
public:
    explicit CpuCollector(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
    // The load since the previous call, 0..100. The first call only primes
    // the counters and returns false, as does a call whose counters went back
    // (it primes them again) or that comes before the next clock tick (the
    // previous counters stay the base).
    bool sample(unsigned int& percent);

private:
    std::string procRoot_;
    bool primed_ = false;
    unsigned long long prevBusy_ = 0, prevTotal_ = 0;
};

// Memory in KiB from /proc/meminfo: used = MemTotal - MemAvailable.
struct MemoryReading {
    unsigned long long usedKiB = 0, totalKiB = 0;
};
bool readMemory(const std::string& procRoot, MemoryReading& out);

// Disk space in KiB of the file system holding `mountPoint` (statvfs):
// used = (blocks - free) x fragment size, total = blocks x fragment size.
struct DiskReading {
    unsigned long long usedKiB = 0, totalKiB = 0;
};
bool readDisk(const std::string& mountPoint, DiskReading& out);

// An interface with its 64-bit byte counters (in = received, out = sent).
// This machine's come from the link dump of route netlink (statd/route.h);
// captured files, and a machine whose netlink fails, are read from
// PROC/net/dev and SYS/class/net: the same counters.
constexpr unsigned int CARRIER_UNKNOWN = ~0u;
struct InterfaceCounters {
    std::string name;
    unsigned long long inBytes = 0, outBytes = 0;
    long long readNs = UNSTAMPED;
    unsigned long long linkBits = 0;                // the link's speed in bit/s; 0 unknown
    unsigned int ifindex = 0;                       // the kernel's index; a new one is a new interface; 0 unknown
    unsigned int carrierChanges = CARRIER_UNKNOWN;  // times the link went up or down (netlink only)
};
// Every interface of /proc/net/dev, in the order of the file. The caller
// stamps readNs, the steady moment of the read, and readLinks adds what
// /sys says.
bool readInterfaces(const std::string& procRoot, std::vector<InterfaceCounters>& out);
// From SYSROOT/class/net/NAME: ifindex, and the speed (readLinkSpeed).
void readLinks(const std::string& sysRoot, std::vector<InterfaceCounters>& interfaces);
// The speed in bit/s from SYSROOT/class/net/NAME/speed (Mbit/s) of an
// interface with a device behind it (a "device" entry); 0 for none. A
// virtual interface's speed is no limit of its traffic (tun says 10, veth
// 10000), and -1 or an unreadable file is no speed.
unsigned long long readLinkSpeed(const std::string& sysRoot, const std::string& name);

// Temperatures (milli-degrees Celsius) and voltages (millivolts) from
// /sys/class/hwmon, mapped onto the three temperature curves and the four
// voltage curves (core, 3.3 V, 5 V, 12 V). A curve the machine has no
// sensor for is absent (has* false). Temperatures below 0 read as 0.
// Returns false when no curve has a reading (no hwmon devices, none readable).
struct SensorReading {
    bool hasTemp[3] = {false, false, false};
    unsigned int temp[3] = {0, 0, 0};
    bool hasVolt[4] = {false, false, false, false};
    unsigned int volt[4] = {0, 0, 0, 0};
    std::string tempNames[3];  // what each curve shows, for the legend
    std::string voltNames[4];
};
bool readSensors(const std::string& sysRoot, SensorReading& out);

// Queues from Linux traffic control: HTB classes read over route netlink
// (statd/route.h).
struct HtbClass {
    std::string device;               // interface name
    unsigned int handle = 0;          // major << 16 | minor
    std::string label;                // "DEVICE:MAJOR:MINOR" in hexadecimal, e.g. "eth0:1:10"
    unsigned long long rateBits = 0;  // limit-at, bits per second
    unsigned long long ceilBits = 0;  // max-limit, bits per second
    unsigned long long bytes = 0;     // the class's byte counter
    long long readNs = UNSTAMPED;     // steady moment of the dump that read it
};
// Every HTB class of the calling thread's network namespace, through a
// socket of its own (the service keeps one RouteCollector instead). With a
// clock, each class is stamped with the middle of its interface's class
// dump on the clock's steady time.
bool readHtbClasses(std::vector<HtbClass>& out, std::string& error, const Clock* clock = nullptr);

// A queue as the pages show it: two curves (0 upload, 1 download) made of
// one or two HTB classes, with the networks it applies to.
struct QueueDefinition {
    std::string name;
    std::string uploadClass;                   // HtbClass::label, "" for none
    std::string downloadClass;                 // HtbClass::label, "" for none
    std::vector<unsigned int> sourceNetworks;  // (address, netmask) pairs, host order
    unsigned int destAddress = 0, destNetmask = 0;
};
// Loads the optional queue configuration (JSON). Without one, every HTB
// class is a queue of its own, named by its label, on curve 0.
bool loadQueueConfig(const std::string& path, std::vector<QueueDefinition>& out, std::string& error);
// The same for the text of the file at `path` (named in errors).
bool parseQueueConfig(const std::string& text, const std::string& path, std::vector<QueueDefinition>& out,
                      std::string& error);
// The queues of the configuration, or one per class when `config` is empty.
std::vector<QueueDefinition> queuesFor(const std::vector<QueueDefinition>& config,
                                       const std::vector<HtbClass>& classes);

}  // namespace statd

#endif
