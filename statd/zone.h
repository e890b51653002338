// Time zones from the system's TZif files (/usr/share/zoneinfo): what
// offset from UTC a zone has at an instant, which local calendar day an
// instant falls on, and when a local time happens in UTC.
//
// Zone::parse reads TZif versions 1 to 4 (the 64-bit data of version 2 and
// later when present): the transitions, their local time types and the
// footer's POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"), which gives the
// offset for instants after the last transition. A file with leap-second
// records (the "right/" zones) is refused: its transition times count leap
// seconds, times here are POSIX seconds, and the offsets such a zone gives
// for them would be wrong. It is a pure parser of outside
// input: every count is checked against the bytes that are there, and a
// file that fails a check is refused with the reason.
//
// loadZone checks the name first (letters, digits and "_+-./", no "..",
// no leading "/", at most 255 bytes), so nothing outside the zoneinfo
// directory is ever opened, and reads only a regular file of at most
// 1 MiB. Never setenv("TZ")/localtime: a Zone is a value, and const
// Zones may be used from any number of threads.
#ifndef STATGRAPH_STATD_ZONE_H
#define STATGRAPH_STATD_ZONE_H

#include <string>
#include <string_view>
#include <vector>

namespace statd {

constexpr char ZONEINFO_DIR[] = "/usr/share/zoneinfo";

// The POSIX TZ rule of a footer: standard offset, and, when it has one,
// the daylight-saving offset and the two yearly changes.
struct ZoneRule {
    int stdOffset = 0;  // seconds east of UTC
    bool hasDst = false;
    int dstOffset = 0;
    struct Change {
        char form = 'M';  // 'J' (1..365, no Feb 29), 'D' (0..365), 'M' (month.week.weekday)
        int day = 0, month = 0, week = 0, weekday = 0;
        int time = 7200;  // local seconds after midnight, -167 h .. 167 h
    } start, end;
    // Offset at instant t.
    int offsetAt(long long t) const;
};
// Parses a POSIX TZ string; false when it is none.
bool parseZoneRule(std::string_view text, ZoneRule& out);

class Zone {
public:
    Zone() = default;  // UTC
    // Reads a TZif file; false with the reason (and *this unchanged).
    bool parse(std::string_view tzif, std::string& error);

    // Seconds east of UTC at instant t (POSIX seconds).
    int offsetAt(long long t) const;
    // The local calendar day (days since 1970-01-01) that t falls on.
    long long localDay(long long t) const;
    // The instant at which local time `local` (seconds since 1970-01-01
    // local) happens: the first one when it happens twice (a clock set
    // back), the end of the gap when it never does (a clock set forward).
    long long toUtc(long long local) const;
    // The start of local day `day`, as an instant.
    long long dayStart(long long day) const { return toUtc(day * 86400); }
    // "2026-12-01T00:00:00+05:45" for instant t.
    std::string isoLocal(long long t) const;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

private:
    std::string name_ = "UTC";
    std::vector<long long> times_;      // transitions, ascending
    std::vector<unsigned char> index_;  // the type each transition starts
    std::vector<int> offsets_ = {0};    // per type, seconds east of UTC
    bool hasRule_ = false;
    ZoneRule rule_;
};

// Whether `name` may name a zone (see above).
bool zoneNameValid(const std::string& name);
// Loads DIR/NAME; false with the reason. "UTC" needs no file.
bool loadZone(const std::string& name, Zone& out, std::string& error, const std::string& dir = ZONEINFO_DIR);

}  // namespace statd

#endif
