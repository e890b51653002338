// CPU, memory, disk and interface collectors (see collectors.h).
#include "statd/collectors.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>
#include <string_view>

#include "service/u128.h"
#include "statd/sysfile.h"

namespace statd {

namespace {

// Caps on what one reading may cost. /proc/stat has the "cpu" line first;
// /proc/net/dev grows by about 130 bytes an interface, so 16 MiB is ample
// for the largest container hosts.
constexpr size_t STAT_CAP = 64 * 1024;
constexpr size_t MEMINFO_CAP = 64 * 1024;
constexpr size_t NETDEV_CAP = 16 * 1024 * 1024;
// A Linux interface name has at most 15 bytes (IFNAMSIZ - 1).
constexpr size_t IFNAME_MAX = 15;

// Sums the tick counters of the "cpu" line. busy = total - idle - iowait.
// guest and guest_nice are already counted in user and nice, so they are left out.
bool parseCpuLine(std::string_view text, unsigned long long& busy, unsigned long long& total) {
    size_t pos = 0;
    std::string_view line;
    while (sysfile::nextLine(text, pos, line)) {
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || (line[3] != ' ' && line[3] != '\t')) continue;
        line.remove_prefix(3);
        // user nice system idle iowait irq softirq steal; older kernels stop after idle.
        unsigned long long field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int count = 0;
        while (count < 8 && sysfile::takeU64(line, field[count])) ++count;
        if (count < 4) return false;
        unsigned long long sum = 0;
        for (unsigned long long f : field) {
            if (sum + f < sum) return false;  // beyond 64 bits: not a real reading
            sum += f;
        }
        total = sum;
        busy = sum - field[3] - field[4];
        return true;
    }
    return false;
}

}  // namespace

bool CpuCollector::sample(unsigned int& percent) {
    std::string text;
    unsigned long long busy = 0, total = 0;
    if (!sysfile::readCapped(procRoot_ + "/stat", STAT_CAP, text) || !parseCpuLine(text, busy, total)) return false;
    if (!primed_ || busy < prevBusy_ || total < prevTotal_) {
        // First reading, or the counters went back (a new boot of a restored
        // machine, a malformed file): start again from here.
        primed_ = true;
        prevBusy_ = busy;
        prevTotal_ = total;
        return false;
    }
    unsigned long long dTotal = total - prevTotal_, dBusy = busy - prevBusy_;
    if (dTotal == 0) return false;  // no tick since the last call; keep the old base
    prevBusy_ = busy;
    prevTotal_ = total;
    // idle and iowait may step back a little on some kernels, which makes
    // dBusy exceed dTotal; that is a fully busy interval.
    if (dBusy > dTotal) dBusy = dTotal;
    percent = static_cast<unsigned int>((static_cast<u128>(dBusy) * 100 + dTotal / 2) / dTotal);
    return true;
}

bool readMemory(const std::string& procRoot, MemoryReading& out) {
    std::string text;
    if (!sysfile::readCapped(procRoot + "/meminfo", MEMINFO_CAP, text)) return false;
    // Keys we use, in kB; the first occurrence of each counts.
    enum { TOTAL, AVAILABLE, FREE, BUFFERS, CACHED, KEYS };
    static const std::string_view NAMES[KEYS] = {"MemTotal", "MemAvailable", "MemFree", "Buffers", "Cached"};
    bool found[KEYS] = {};
    unsigned long long value[KEYS] = {};
    size_t pos = 0;
    std::string_view line;
    while (sysfile::nextLine(text, pos, line)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon), rest = line.substr(colon + 1);
        for (int k = 0; k < KEYS; ++k) {
            unsigned long long v = 0;
            if (!found[k] && key == NAMES[k] && sysfile::takeU64(rest, v)) {
                found[k] = true;
                value[k] = v;
            }
        }
    }
    if (!found[TOTAL]) return false;
    unsigned long long available = 0;
    if (found[AVAILABLE]) {
        available = value[AVAILABLE];
    } else if (found[FREE]) {
        // Kernels before 3.14 have no MemAvailable: free memory plus the page
        // cache and buffers is the usual estimate there.
        available = value[FREE];
        for (int k : {BUFFERS, CACHED})
            if (found[k] && available + value[k] >= available) available += value[k];
    } else {
        return false;
    }
    out.totalKiB = value[TOTAL];
    out.usedKiB = available < value[TOTAL] ? value[TOTAL] - available : 0;
    return true;
}

bool readDisk(const std::string& mountPoint, DiskReading& out) {
    struct statvfs vfs;
    if (statvfs(mountPoint.c_str(), &vfs) != 0) return false;
    unsigned long long blocks = vfs.f_blocks, freeBlocks = vfs.f_bfree < vfs.f_blocks ? vfs.f_bfree : vfs.f_blocks;
    // 128-bit products: blocks x fragment size passes 64 bits only on
    // file systems of many exbibytes, but must not wrap there either.
    u128 total = static_cast<u128>(blocks) * vfs.f_frsize / 1024;
    u128 used = static_cast<u128>(blocks - freeBlocks) * vfs.f_frsize / 1024;
    const unsigned long long MAX = ~0ULL;
    out.totalKiB = total > MAX ? MAX : static_cast<unsigned long long>(total);
    out.usedKiB = used > MAX ? MAX : static_cast<unsigned long long>(used);
    return true;
}

bool readInterfaces(const std::string& procRoot, std::vector<InterfaceCounters>& out) {
    out.clear();
    std::string text;
    if (!sysfile::readCapped(procRoot + "/net/dev", NETDEV_CAP, text)) return false;
    std::set<std::string, std::less<>> seen;
    size_t pos = 0;
    std::string_view line;
    while (sysfile::nextLine(text, pos, line)) {
        // "NAME: rx_bytes rx_packets ... (8 receive fields) tx_bytes ...". The
        // two heading lines have no ':'; a name cannot contain one, so the
        // first ':' ends it. Large counters may follow the ':' without a blank.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = sysfile::trim(line.substr(0, colon)), rest = line.substr(colon + 1);
        if (name.empty() || name.size() > IFNAME_MAX) continue;
        unsigned long long field[9];
        int count = 0;
        while (count < 9 && sysfile::takeU64(rest, field[count])) ++count;
        if (count < 9) continue;  // a short or garbled line is skipped, not guessed
        // A name appears once per namespace; a repeat would feed one ring twice.
        if (!seen.insert(std::string(name)).second) continue;
        InterfaceCounters c;
        c.name = std::string(name);
        c.inBytes = field[0];
        c.outBytes = field[8];
        out.push_back(std::move(c));
    }
    return true;
}

unsigned long long readLinkSpeed(const std::string& sysRoot, const std::string& name) {
    // A name that would leave its folder is no interface of /sys.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return 0;
    const std::string dir = sysRoot + "/class/net/" + name;
    struct stat st;
    std::string text;
    std::string_view v;
    long long mbits = 0;
    if (::lstat((dir + "/device").c_str(), &st) == 0 && sysfile::readCapped(dir + "/speed", 64, text) &&
        sysfile::takeI64(v = text, mbits) && mbits > 0 && mbits <= 100000000)
        return static_cast<unsigned long long>(mbits) * 1000000ull;
    return 0;
}

void readLinks(const std::string& sysRoot, std::vector<InterfaceCounters>& interfaces) {
    for (InterfaceCounters& c : interfaces) {
        c.linkBits = 0;
        c.ifindex = 0;
        if (c.name.empty() || c.name == "." || c.name == ".." || c.name.find('/') != std::string::npos) continue;
        std::string text;
        unsigned long long index = 0;
        std::string_view v;
        if (sysfile::readCapped(sysRoot + "/class/net/" + c.name + "/ifindex", 64, text) &&
            sysfile::takeU64(v = text, index) && index <= ~0u)
            c.ifindex = static_cast<unsigned int>(index);
        c.linkBits = readLinkSpeed(sysRoot, c.name);
    }
}

}  // namespace statd
