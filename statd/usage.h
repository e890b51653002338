// Usage and billing per interface: bytes in and out per local day and per
// billing cycle, the 95th percentile of the cycle's 5-minute rates, the
// 5-minute intervals above a committed rate, and a projection of the
// cycle's total.
//
// Fed by the history (History::record) with each span between two
// readings of an interface's counters: the bytes the history itself
// counted between them (wraps, resets and steps of the clock already
// handled there). Every byte of a counter that went on is counted: a span
// of at most 300 s is measured; a longer one (a gap in the readings, the
// service stopped and its snapshot restored) and the first span of an
// interface made again under its name within the service's life (its
// counters from zero) are estimated: their bytes are real but when in the
// span they passed is not known. A reset gives no bytes (a reboot: a
// restored reading from before the steady clock's start; a counter that
// went back; a recreated interface counting more than its link carries).
// A span is split at local midnight and at the 5-minute boundaries
// (multiples of 300 s, which are local too: every zone's offset is a
// multiple of 15 minutes), its bytes in proportion to the time; a day or
// interval that got estimated bytes is marked so. Days and cycles are
// local calendar days of the interface's zone (statd/zone.h): a 23- or
// 25-hour day of daylight saving is one day with its true bytes. A cycle
// starts at local midnight of its start day (1 to 31; a month shorter
// than that starts it on its last day) and ends where the next one
// starts. A clock set back covers wall time twice: the time a day's
// readings cover stops at 26 hours and an interval's at its 300 s, the
// bounds the reader of a snapshot holds them to. A day no reading covers
// (before the first, or a day the service did not run and whose bytes no
// counter kept) has no row: it is not recorded, which the report says
// instead of 0 bytes; so is a cycle without any.
//
// The cycle's intervals: those the readings measured whole (at least
// USAGE_MIN_COVER_NS of measured spans, no estimated bytes) enter the
// 95th percentile and the count of intervals above the committed rate;
// one covered in part (the first after a start, the last before a stop)
// or estimated does not, since rated over its covered time a few seconds
// would weigh as five minutes. The report gives their count and how many
// of the cycle's intervals have ended.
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
// Earlier cycles: when a cycle stops being the previous one, its totals
// (the sum of its day rows), four percentiles and interval counts are
// kept as a fixed record of 56 bytes, MAX_EARLIER_CYCLES of them (with
// the current and the previous, 26 months: 1.3 KiB per interface when
// full), in the snapshot after the track and in a journal record only
// when they changed (once a cycle), flagged in the day rows' count so
// that tracks of older formats, which never set the flag, still load.
//
// Hours: the bytes of each local hour (its start instant: a 23- or 25-hour
// day has 23 or 25 of them, a zone 5:45 off UTC hours at :15 UTC) of the
// newest local day and the 7 before it, in the snapshot as a string of
// varints (about 14 bytes an hour) and in a journal record those from the
// first that changed on (one or two a save).
//
// Kept in the snapshot and the journal (History's codec): the day rows
// of the last 64 local days, the hour rows, the open 5-minute interval, the
// current cycle's tails and the previous cycle's figures; a journal
// record holds the day rows that changed, the open interval and the rates
// of the intervals closed since the last record, replayed through the
// same call that closes an interval live (after more than 64 of them, the
// whole track instead).
//
// The audit trail: each closed interval of the current cycle (its bytes,
// covered time, estimated or not, entered in the 95th or not) as a record
// of varints, about 4 bytes and its byte counts, kept in the snapshot
// whole and in a journal record as the bytes appended since the last.
//
// Threads: none; the history's lock covers it.
#ifndef STATGRAPH_STATD_USAGE_H
#define STATGRAPH_STATD_USAGE_H

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/usage.h"
#include "statd/zone.h"

namespace statd {

class ByteWriter;
class PageBuffer;
class ByteReader;

constexpr long long USAGE_INTERVAL = 300;
constexpr size_t TAIL_CAP = 448;
// An interval enters the 95th percentile when measured readings cover
// this much of it (all of it but a second of the readings' clock slack)
// and none of its bytes are estimated.
constexpr long long USAGE_MIN_COVER_NS = 299'000'000'000LL;
// Day rows kept: the 64 local days up to the newest (the current and the
// previous cycle, at most 31 days each, and at least 62 days).
constexpr size_t MAX_USAGE_DAYS = 64;
// Hour rows kept: the local hours of the newest day and the 7 days before
// it, at most 25 hours a day.
constexpr long long USAGE_HOUR_DAYS = 8;
constexpr size_t MAX_USAGE_HOURS = 8 * 25;
// Cycles kept before the previous one (with the current and the previous,
// 26 months): their totals, percentiles and interval counts.
constexpr size_t MAX_EARLIER_CYCLES = 24;

// One interface's settings (--usage FILE).
struct UsageSettings {
    Zone zone;  // its name is the IANA name
    unsigned int startDay = 1;
    unsigned long long quotaBytes = 0;
    double committedBps = 0;
    UsageAlerts alerts;  // "alerts": none by default
    // "alerts.command": run (no shell) at each crossing, the facts in its
    // environment; killed after commandTimeoutSeconds (1 to 300, 10).
    std::vector<std::string> alertCommand;
    unsigned int alertTimeoutSeconds = 10;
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
    // The bytes of one span between two readings, wall times in ns;
    // `estimated`: when in the span they passed is not known (a gap, a
    // stop, a recreated interface), so they are spread over it in
    // proportion to time, and the intervals they reach are estimated.
    // `linkBits` (0: unknown) caps the rate an estimated interval shows.
    void add(const UsageSettings& s, long long fromNs, long long toNs, unsigned long long rx, unsigned long long tx,
             bool estimated = false, unsigned long long linkBits = 0);
    // Closes the 5-minute interval `index` (its start / 300) with its
    // rates: into the tails of its cycle, a new cycle after the end of
    // the current one; an interval before the current cycle is ignored.
    // True when it entered the current cycle's figures.
    bool takeInterval(const UsageSettings& s, long long index, double rxBps, double txBps);
    // The audit trail: the closed intervals of the cycle starting at
    // `cycleStart` (unix seconds), in the order they closed; none when the
    // trail holds another cycle.
    void intervals(long long cycleStart, std::vector<UsageInterval>& out) const;
    // Bytes the trail holds (its records, not its capacity).
    size_t trailBytes() const { return trail_.size(); }
    // The trail of the cycle that ended when the next one's first
    // interval closed, until the service takes it (to a file of the state
    // directory, statd/usage_trail.h); false when none is waiting.
    bool takeFinishedTrail(long long& cycleStart, std::string& records);
    // The same, left where it is.
    bool finishedTrail(long long& cycleStart, std::string& records) const;
    // The report of this interface at `now` (name and settings filled in
    // by the caller); with `history`, the previous cycle's days and the
    // hours of the last USAGE_HOUR_DAYS local days as well.
    void fill(const UsageSettings& s, long long now, InterfaceUsage& out, bool history = false) const;

    void encode(ByteWriter& w) const;
    bool decode(ByteReader& r);
    // Journal: what changed since the last markWritten, and its replay.
    bool changed() const {
        return dirtyFromDay_ != LLONG_MAX || dirtyFromHour_ != LLONG_MAX || !closed_.empty() || openChanged_ ||
               whole_ || earlierChanged_ || trailReset_ || trailWritten_ != trail_.size();
    }
    void encodeChanges(ByteWriter& w);
    bool applyChanges(ByteReader& r, const UsageSettings& s);
    void markWritten();

    struct Day {  // 32 bytes
        unsigned long long rx = 0, tx = 0;
        int day = 0;             // local day number
        int coveredMs = 0;       // at most 26 hours
        bool estimated = false;  // holds bytes of a span spread in proportion to time
    };
    const std::vector<Day>& days() const { return days_; }
    struct Hour {  // 24 bytes: a local hour
        unsigned long long rx = 0, tx = 0;
        unsigned int start = 0;  // unix seconds of its local start
        unsigned int coveredMs : 31;
        unsigned int estimated : 1;
        Hour() : coveredMs(0), estimated(0) {}
    };
    const std::vector<Hour>& hours() const { return hours_; }
    // A cycle before the previous one, as it ended.
    struct Earlier {                   // 56 bytes
        int firstDay = 0, endDay = 0;  // local day numbers, end exclusive
        unsigned long long rx = 0, tx = 0;
        float p95[4] = {0, 0, 0, 0};  // rx, tx, max, sum
        unsigned int intervals = 0, above = 0;
        bool recorded = false;  // a day row of it was kept
    };
    const std::vector<Earlier>& earlier() const { return earlier_; }  // oldest first
    // Sets the earlier cycles (the demo's generated year), oldest first,
    // at most MAX_EARLIER_CYCLES, each ending before the next starts.
    void setEarlier(std::vector<Earlier> list) {
        earlier_ = std::move(list);
        earlierChanged_ = true;
    }
    // The end of the newest span taken (wall ns), 0 when none.
    long long newestNs() const { return newestNs_; }

private:
    void addPiece(const UsageSettings& s, long long fromNs, long long toNs, unsigned long long rx,
                  unsigned long long tx, bool estimated);
    void closeOpen(const UsageSettings& s);
    void fillHistory(const UsageSettings& s, long long now, InterfaceUsage& out) const;
    void appendTrail(const UsageSettings& s, bool entered);
    struct Cycle;
    void retire(const Cycle& c, const double* p95);
    Day& dayRow(long long day);
    Hour& hourRow(long long start);
    void prune();
    void pruneHours(const UsageSettings& s);

    std::vector<Day> days_;    // ascending
    std::vector<Hour> hours_;  // ascending
    struct Open {
        long long index = LLONG_MIN;  // none
        unsigned long long rx = 0, tx = 0;
        long long coveredNs = 0;
        bool estimated = false;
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
    std::vector<Earlier> earlier_;
    bool earlierChanged_ = false;  // journal: since the last record
    // Journal state.
    long long dirtyFromDay_ = LLONG_MAX;
    long long dirtyFromHour_ = LLONG_MAX;  // a start
    bool openChanged_ = false;
    struct Closed {
        long long index;
        double rx, tx;
    };
    std::vector<Closed> closed_;
    bool whole_ = false;  // more closed than a record lists: it holds the whole track
    bool replaying_ = false;
    long long newestNs_ = 0;
    // The audit trail of the cycle starting at trailStart_ (LLONG_MIN:
    // none): a record of varints per closed interval (see usage.cpp).
    std::string trail_;
    long long trailStart_ = LLONG_MIN;
    long long trailLast_ = 0;  // the index of its newest record
    size_t trailWritten_ = 0;  // journal: bytes of it written
    bool trailReset_ = false;  // journal: it started again since
    // The finished cycle's trail, waiting for the service (not kept in
    // the snapshot: a file of its own holds it once taken).
    std::shared_ptr<PageBuffer> finishedTrail_;
    long long finishedStart_ = LLONG_MIN;
    void finishTrail(long long nextStart);
};

// The records of a trail of the cycle starting at `cycleStart` as
// intervals; false when one is malformed.
bool decodeTrail(const std::string& records, long long cycleStart, std::vector<UsageInterval>& out);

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
// SETTINGS: "startDay" 1..31, "zone" an IANA name (not a "right/" one),
// "quotaBytes" 1 to 2^64 - 1, "committedBps" whole bit/s 1 to 10^15, each
// of the two null for none (0 is refused: it would read as a limit);
// "alerts" { "quotaPercent": [P, ...] whole per cent 1 to 1000, ascending;
// "projectedOverQuota": true|false; "intervalsAboveCommitted": 1 to 8940 },
// the quota's needing quotaBytes, the intervals' committedBps; an
// interface takes what it does not say from "default". False with an error naming the file, the key and its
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

    // What the history does with the tracks: one goes with its interface's
    // series (forget, keepOnly); the snapshot holds them all and a journal
    // record those that changed, as its usage section (u32 count, then per
    // interface its name and the track's bytes; written in
    // statd/history_codec.cpp and statd/history_journal.cpp). A record's
    // changes are read into copies (copyOf: the track held, or a new one),
    // checked with the rest of the record, then put in place (apply).
    void forget(const std::string& name) { tracks.erase(name); }
    template <typename Keep>
    void keepOnly(Keep keep) {
        for (auto it = tracks.begin(); it != tracks.end();) it = keep(it->first) ? std::next(it) : tracks.erase(it);
    }
    void encode(ByteWriter& w) const;
    void encodeChanges(ByteWriter& w);
    void markWritten() {
        for (auto& t : tracks) t.second.markWritten();
    }
    InterfaceUsageTrack copyOf(const std::string& name) const {
        auto it = tracks.find(name);
        return it == tracks.end() ? InterfaceUsageTrack() : it->second;
    }
    void restore(std::map<std::string, InterfaceUsageTrack> all) { tracks = std::move(all); }
    void apply(std::map<std::string, InterfaceUsageTrack> changed) {
        for (auto& t : changed) {
            t.second.markWritten();
            tracks[t.first] = std::move(t.second);
        }
    }

    void add(const std::string& name, long long fromNs, long long toNs, unsigned long long rx, unsigned long long tx,
             bool estimated = false, unsigned long long linkBits = 0) {
        tracks[name].add(config.of(name), fromNs, toNs, rx, tx, estimated, linkBits);
    }
    // The report of one interface (null when it has no track) at `now`;
    // `history` as for InterfaceUsageTrack::fill.
    bool fill(const std::string& name, long long now, InterfaceUsage& out, bool history = false) const;
};

}  // namespace statd

#endif
