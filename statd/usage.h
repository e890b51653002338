// Usage and billing per interface: bytes in and out per local day and per
// billing cycle, the 95th percentile of the cycle's 5-minute rates, the
// 5-minute intervals above a committed rate, and a projection of the
// cycle's total.
//
// Fed by the history (History::record) with each measured span of an
// interface's counters: the bytes the history itself counted between two
// readings (wraps, resets and steps of the clock already handled there),
// only where the history gives a rate (a span of at most 300 s). A span is
// split at local midnight and at the 5-minute boundaries (multiples of
// 300 s, which are local too: every zone's offset is a multiple of 15
// minutes), its bytes in proportion to the time. Days and cycles are local
// calendar days of the interface's zone (statd/zone.h): a 23- or 25-hour
// day of daylight saving is one day with its true bytes. A cycle starts at
// local midnight of its start day (1 to 31; a month shorter than that
// starts it on its last day) and ends where the next one starts. A clock
// set back covers wall time twice: the time a day's readings cover stops
// at 26 hours and an interval's at its 300 s, the bounds the reader of a
// snapshot holds them to.
//
// 95th percentile: of n 5-minute rates, the value of rank ceil(0.95 n)
// (what is left after the top 5 % are cut). A cycle has at most 8940
// intervals (31 days and a 25-hour day), so the value is among the
// floor(n / 20) + 1 <= TAIL_CAP largest: each of the four series (in, out,
// the larger of the two, their sum) keeps its TAIL_CAP largest rates as
// 32-bit floats in a min-heap, which makes the percentile exact (to a
// float's 6e-8) in at most 4 x 448 x 4 bytes = 7 KiB per interface,
// growing with the intervals seen. A longer cycle (a clock stepped back
// and counted twice) reads the TAIL_CAP-th largest, a lower bound.
//
// Kept in the snapshot and the journal (History's codec): the day rows
// from the previous cycle's start on, the open 5-minute interval, the
// current cycle's tails and the previous cycle's figures; a journal
// record holds the day rows that changed, the open interval and the rates
// of the intervals closed since the last record, replayed through the
// same call that closes an interval live (after more than 64 of them, the
// whole track instead).
//
// Threads: none; the history's lock covers it.
#ifndef STATGRAPH_STATD_USAGE_H
#define STATGRAPH_STATD_USAGE_H

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "service/usage.h"
#include "statd/zone.h"

namespace statd {

class ByteWriter;
class ByteReader;

constexpr long long USAGE_INTERVAL = 300;
constexpr size_t TAIL_CAP = 448;
// An interval counts once the readings cover this much of it.
constexpr long long USAGE_MIN_COVER_NS = 30'000'000'000LL;
// Day rows kept: the current and the previous cycle, at most 31 days each.
constexpr size_t MAX_USAGE_DAYS = 64;

// One interface's settings (--usage FILE).
struct UsageSettings {
    Zone zone;  // its name is the IANA name
    unsigned int startDay = 1;
    unsigned long long quotaBytes = 0;
    double committedBps = 0;
};

// The cycle holding local day `day` for a start day of 1..31: its first and
// its end day (exclusive), local day numbers.
void cycleDays(long long day, unsigned int startDay, long long& first, long long& end);

// The largest TAIL_CAP values of a series and how many values it saw.
class Tail {
public:
    void add(double v);
    // The value of rank ceil(0.95 n) of the n added; 0 without values.
    double p95(unsigned int n) const;
    const std::vector<float>& values() const { return heap_; }
    // Restores the values (any order); false when there are too many or
    // one is no finite rate.
    bool restore(std::vector<float> values);
    void clear() { heap_.clear(); }

private:
    std::vector<float> heap_;  // min-heap
};

class InterfaceUsageTrack {
public:
    // The bytes of one measured span, wall times in ns.
    void add(const UsageSettings& s, long long fromNs, long long toNs, unsigned long long rx, unsigned long long tx);
    // Closes the 5-minute interval `index` (its start / 300) with its
    // rates: into the tails of its cycle, a new cycle after the end of
    // the current one; an interval before the current cycle is ignored.
    void takeInterval(const UsageSettings& s, long long index, double rxBps, double txBps);
    // The report of this interface at `now` (name and settings filled in
    // by the caller).
    void fill(const UsageSettings& s, long long now, InterfaceUsage& out) const;

    void encode(ByteWriter& w) const;
    bool decode(ByteReader& r);
    // Journal: what changed since the last markWritten, and its replay.
    bool changed() const { return dirtyFromDay_ != LLONG_MAX || !closed_.empty() || openChanged_ || whole_; }
    void encodeChanges(ByteWriter& w);
    bool applyChanges(ByteReader& r, const UsageSettings& s);
    void markWritten();

    struct Day {
        long long day = 0;  // local day number
        unsigned long long rx = 0, tx = 0;
        long long coveredMs = 0;
    };
    const std::vector<Day>& days() const { return days_; }
    // The end of the newest span taken (wall ns), 0 when none.
    long long newestNs() const { return newestNs_; }

private:
    void addPiece(const UsageSettings& s, long long fromNs, long long toNs, unsigned long long rx,
                  unsigned long long tx);
    void closeOpen(const UsageSettings& s);
    Day& dayRow(long long day);
    void prune();

    std::vector<Day> days_;  // ascending
    struct Open {
        long long index = LLONG_MIN;  // none
        unsigned long long rx = 0, tx = 0;
        long long coveredNs = 0;
    } open_;
    struct Cycle {
        long long start = LLONG_MIN, end = LLONG_MIN;  // instants; LLONG_MIN: none
        long long firstDay = 0, endDay = 0;
        unsigned int intervals = 0, above = 0;
    };
    Cycle current_;
    Tail tails_[4];  // rx, tx, max, sum
    Cycle previous_;
    double previousP95_[4] = {0, 0, 0, 0};
    // Journal state.
    long long dirtyFromDay_ = LLONG_MAX;
    bool openChanged_ = false;
    struct Closed {
        long long index;
        double rx, tx;
    };
    std::vector<Closed> closed_;
    bool whole_ = false;  // more closed than a record lists: it holds the whole track
    bool replaying_ = false;
    long long newestNs_ = 0;
};

// The usage configuration: per interface, or the default.
struct UsageConfig {
    UsageSettings fallback;
    std::map<std::string, UsageSettings> interfaces;
    const UsageSettings& of(const std::string& name) const {
        auto it = interfaces.find(name);
        return it == interfaces.end() ? fallback : it->second;
    }
};

// Reads a --usage file (the strict JSON reader):
//   { "default": { SETTINGS }, "interfaces": { "NAME": { SETTINGS }, ... } }
// SETTINGS: "startDay" 1..31, "zone" an IANA name, "quotaBytes" and
// "committedBps" numbers >= 0; an interface takes what it does not say
// from "default". False with an error naming the file, the key and its
// line: a key given twice or unknown, an unknown zone, an impossible day.
bool loadUsageConfig(const std::string& path, UsageConfig& out, std::string& error,
                     const std::string& zoneDir = ZONEINFO_DIR);
bool parseUsageConfig(const std::string& text, const std::string& file, UsageConfig& out, std::string& error,
                      const std::string& zoneDir = ZONEINFO_DIR);

// Every interface's track.
class UsageBook {
public:
    UsageConfig config;
    std::map<std::string, InterfaceUsageTrack> tracks;

    void add(const std::string& name, long long fromNs, long long toNs, unsigned long long rx, unsigned long long tx) {
        tracks[name].add(config.of(name), fromNs, toNs, rx, tx);
    }
    // The report of one interface (null when it has no track) at `now`.
    bool fill(const std::string& name, long long now, InterfaceUsage& out) const;
};

}  // namespace statd

#endif
