// The service's history: per source one ring per period, fed from base
// samples at the period boundaries.
//
// Periods and their averaging intervals (the time one plot column covers):
// daily 300 s, weekly 1800 s, monthly 7200 s, yearly 86400 s. Entries are
// stored at multiples of the interval; the entry at boundary b covers the
// interval that ends at b. Each ring holds the whole 384-column window of its
// period (384 entries).
//
// Time: the wall clock's seconds label samples and entries; the steady
// clock measures every rate (statd/clock.h). Time in a ring only moves
// forward: nothing is stored at or before its newest entry. Entries more
// than FUTURE_TOLERANCE seconds ahead of the clock (the clock was stepped
// back) are dropped at the next sample, so new samples show at once; one
// report line tells of a step (a change of wall - steady of more than
// STEP_TOLERANCE_NS) and of what it dropped.
//
// - Gauges (CPU %, memory and disk KiB, voltages, temperatures) store the
//   mean of the base samples of the interval, rounded to the nearest; the
//   entry is written when the first sample of a later interval arrives. A
//   sample of an earlier interval (the clock went back) drops the open one.
// - Traffic (interfaces, queues): each counter reading carries the steady
//   moment it was read. A counter that went back is a 32-bit wrap or a
//   reset (counterStep below). A boundary's steady moment is found through
//   the sample's wall/steady pair, the counter there is interpolated between
//   the two readings around it, and the entry is the increase since the
//   ring's previous point over the steady time between them, in bit/s
//   (CompactRing::addNewEntry; two-slot entries from 2^31 bit/s). Across a
//   reset, an impossible reading or a reading gap of more than two
//   intervals there is no entry, and the ring measures again from the next
//   reading. No entry covers more than two intervals of steady time, and
//   none is stored at or before the ring's newest.
// - Readings no real machine gives (a rate beyond what the link carries,
//   CPU above 100 %, more memory or disk used than there is, a temperature
//   above 2000 °C, a voltage above 1000 V) are not stored; they are counted
//   (impossibleReadings) and reported: the first at once, then at most one
//   line an hour.
//
// Ring times: the rings (statd/compact_ring.h) keep signed 32-bit times
// (the type of the ring store, whose rings' answers they give), the
// wall clock and the replies unsigned 32-bit seconds, which reach
// 2106-02-07 06:28:15 UTC. A ring time is the wall second minus 2^31
// (toRingTime), an order-keeping map of the whole unsigned range; the
// rings hand out their samples with the time shift RING_DATA_SHIFT, which
// gives back the wall seconds, and the snapshot keeps wall seconds. A
// clock outside the unsigned range records nothing, with one report line.
//
// Ownership: History owns every series and ring. Threads: none of its own;
// the service holds one lock around every call. Failure: decode() refuses
// a payload that fails any bound, leaving the history as it was.
#ifndef STATGRAPH_STATD_HISTORY_H
#define STATGRAPH_STATD_HISTORY_H

#include <array>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/periods.h"
#include "statd/clock.h"
#include "statd/compact_ring.h"
#include "statd/readings.h"
#include "statd/usage.h"

namespace statd {

class ByteWriter;

constexpr unsigned int PERIOD_COUNT = 4;
constexpr unsigned int WINDOW_COLUMNS = PERIOD_STEPS;
// Averaging interval of period 1..4, in seconds.
int periodInterval(unsigned int period);
// The start of the interval holding t (t rounded down to a multiple of I).
long long boundaryAtOrBefore(long long t, long long interval);

inline int toRingTime(unsigned int wall) { return static_cast<int>(static_cast<long long>(wall) - 2147483648LL); }
inline unsigned int fromRingTime(int ring) {
    return static_cast<unsigned int>(static_cast<long long>(ring) + 2147483648LL);
}
// getData's time shift that makes the time words wall seconds again.
constexpr int RING_DATA_SHIFT = INT_MIN;
// The last wall second a ring time holds: 2106-02-07 06:28:15 UTC.
constexpr long long LAST_RING_SECOND = 0xFFFFFFFFLL;

// How far ahead of the clock an entry may lie before it counts as one from
// the future, and the change of wall - steady that counts as a step.
constexpr int FUTURE_TOLERANCE = 60;
constexpr long long STEP_TOLERANCE_NS = NS_PER_SECOND;

// Most interfaces (and, apart, queues) that the history keeps. When a new
// one appears beyond it, the series whose source has been gone longest
// makes room; with every source present, the newcomer is not recorded.
constexpr size_t MAX_TRAFFIC_SOURCES = 256;
// Longest interface or queue name kept.
constexpr size_t MAX_SOURCE_NAME = 255;
// Why the history can neither keep nor answer for an interface or queue of
// this name ("" when it can): a request reaches a source only by a name of
// 1 to MAX_SOURCE_NAME bytes without a NUL (the plug-in passes names on as
// zero-terminated strings). Said as the end of a sentence on the name.
std::string sourceNameFault(const std::string& name);

class Series {
public:
    Series(unsigned int kind, std::string name);
    virtual ~Series();
    Series(const Series&) = delete;
    Series& operator=(const Series&) = delete;

    unsigned int kind() const { return kind_; }
    const std::string& name() const { return name_; }
    // Values per sample: 1, 2 (in, out), 3 (temperatures), 4 (voltages).
    unsigned int values() const { return values_; }
    CompactRing& ring(unsigned int period) { return rings_[period - 1]; }
    // The wall second of the newest entry of a ring; 0 when it is empty.
    unsigned int newestEntry(unsigned int period);
    // Time of the newest base sample, else of the newest entry, else 0.
    unsigned int updateTime();
    bool empty();
    // Drops the entries later than `limit` (wall seconds) from every ring;
    // returns how many.
    unsigned int dropAfter(unsigned int limit);

    // The newest base sample this series was part of since the service
    // started (0: none; restored history and the demo's generated one do
    // not count). Gauges: the values as stored (percent, KiB, thousandths),
    // present where the sample had the curve. Traffic: bit/s over the steady
    // time between the newest two readings, present where that is at most
    // MAX_RATE_INTERVAL seconds and the counter did not go back.
    unsigned int lastSampleTime() const { return lastSample_; }
    unsigned long long lastValue(unsigned int curve) const { return last_[curve]; }
    bool lastPresent(unsigned int curve) const { return lastPresent_[curve]; }

    static constexpr int MAX_RATE_INTERVAL = 300;

protected:
    friend class History;
    // Drops the entries of ring `period` later than `limit` (wall seconds);
    // how many.
    unsigned int dropRingAfter(unsigned int period, unsigned int limit);
    // What the state directory holds of this series (its snapshot and
    // journal): `changed_` once anything of it changed since it was last
    // written; per ring, whether it changed and the time up to which its
    // entries are still those written (all later ones are new).
    void markWritten();
    unsigned int kind_;
    std::string name_;
    unsigned int values_;
    std::array<CompactRing, PERIOD_COUNT> rings_;
    bool changed_ = true;
    bool ringChanged_[PERIOD_COUNT] = {true, true, true, true};
    unsigned int keptThrough_[PERIOD_COUNT] = {0, 0, 0, 0};
    unsigned int lastSample_ = 0;
    unsigned long long last_[4] = {0, 0, 0, 0};
    bool lastPresent_[4] = {false, false, false, false};
};

class GaugeSeries : public Series {
public:
    GaugeSeries(unsigned int kind, std::string name);
    // One base sample: values[i] counts only where present[i].
    void add(unsigned int t, const unsigned int* values, const bool* present);
    // Stores an entry as it is (the demo's generated history), unless the
    // ring holds one at or after t. Returns whether it was stored.
    bool storeEntry(unsigned int period, unsigned int t, const unsigned int* values);

private:
    struct Bucket {
        long long end = 0;  // the boundary the bucket is stored at; 0 = no bucket
        unsigned long long sum[4] = {0, 0, 0, 0};
        unsigned int count[4] = {0, 0, 0, 0};
    };
    void flush(unsigned int period);
    std::array<Bucket, PERIOD_COUNT> buckets_;
};

// A counter that went back is either a 32-bit wrap or a reset. A wrap
// needs a previous value below 2^32 on a counter never read at 2^32 or more
// and an increase that fits the steady time between the reads: with the
// link's speed known, the count of wraps whose increase the link can carry
// and whose rate lies nearest the previous one (several wraps when the
// speed allows); without it, one wrap at most 4 times the previous rate.
// Anything else is a reset: no rate until the next reading. A 32-bit
// counter that did not go back may have wrapped too: with the speed and
// the previous rate known, the count of wraps nearest that rate is taken.
// An increase the link cannot carry is an impossible reading.
struct CounterStep {
    enum Kind { INCREASE, RESET, IMPOSSIBLE } kind = RESET;
    unsigned long long increase = 0;
};
// `previousRate` in bytes/s, negative when unknown; `linkBits` 0 when the
// speed is unknown; `wide`: the counter was read at 2^32 or more before.
CounterStep counterStep(unsigned long long previous, unsigned long long current, long long steadyNs,
                        unsigned long long linkBits, double previousRate, bool wide);
// The bytes a link of `linkBits` carries at most in `steadyNs` between two
// reads: (1.25 x the seconds + 2 s) at its speed, for framing and clock
// slack and for drivers that refresh their counters from the hardware only
// every second or two.
unsigned long long linkAllowance(unsigned long long linkBits, long long steadyNs);

class TrafficSeries : public Series {
public:
    TrafficSeries(unsigned int kind, std::string name);
    struct Reading {
        unsigned long long value = 0;
        long long steadyNs = 0;  // when it was read
    };
    // One base sample of the cumulative byte counters, taken at `sample`.
    // `linkBits`: the link's speed, 0 when unknown; `recreated`: a new
    // source under the old name (its counters started again). Returns the
    // number of impossible readings (0 to 2), which give no rate.
    int add(const Moment& sample, const Reading& in, const Reading& out, unsigned long long linkBits = 0,
            bool recreated = false);
    // Feeds the exact counters of boundary t to one ring (the demo's
    // history); `now` maps wall seconds to steady time.
    void feedBoundary(unsigned int period, unsigned int t, const Moment& now, unsigned long long in,
                      unsigned long long out);
    // Whether the ring of `period` has a point to compute the next rate from.
    bool primed(unsigned int period) const { return track_[0].fed[period - 1].set; }
    // The byte counters of the newest base sample, as the source counted
    // them (meaningful when lastSampleTime() is not 0).
    unsigned long long lastIn() const { return track_[0].raw; }
    unsigned long long lastOut() const { return track_[1].raw; }
    // The span between the newest two readings (steady ns) and the bytes
    // counted over it per direction, when the counter went on (no reset)
    // in at least one direction; a direction without one counts 0.
    // `estimated`: the span is longer than MAX_RATE_INTERVAL (a gap in the
    // readings, a stop of the service) or its bytes are those of an
    // interface made again during it: they are real, but when in the span
    // they passed is not known.
    bool lastSpan(long long& fromNs, long long& toNs, unsigned long long& in, unsigned long long& out,
                  bool& estimated) const;

private:
    friend class History;
    // A point of a counter: its running total (the bytes counted since the
    // track began) at a steady moment.
    struct Point {
        long long steadyNs = 0;
        unsigned long long total = 0;
        bool measured = false;   // the total rose by what the counter said since the point before
        bool estimated = false;  // by all a recreated interface counted since it was made
    };
    // One direction: the newest three readings, and per ring the point its
    // next rate is measured from.
    struct Track {
        bool set = false;
        unsigned long long raw = 0;  // the counter as read last
        bool wide = false;           // read at 2^32 or more: a 64-bit counter
        bool restored = false;       // `raw` came from a snapshot: no wrap across the gap
        double rate = -1;            // bytes/s of the newest measured span, -1 unknown
        Point points[3];             // oldest first, `count` of them
        int count = 0;
        struct Fed {
            bool set = false;
            long long steadyNs = 0;
            unsigned long long total = 0;
        } fed[PERIOD_COUNT];
    };
    enum class Boundary { RATE, NONE };
    // Takes one reading; false for an impossible one.
    bool take(Track& t, const Reading& r, unsigned long long linkBits, bool recreated);
    // The rate of `t` at the boundary with steady moment sb of a ring of
    // interval I; `after` receives the steady moment before which no later
    // boundary can have a rate either.
    Boundary atBoundary(Track& t, unsigned int period, long long sb, unsigned long long& bits, long long& after);
    void storeRates(unsigned int period, unsigned int b, unsigned long long in, unsigned long long out);

    // Restores direction d's newest reading, or ring point of `period`,
    // from wall time `wallNs` at `at` under decode's rules (a reading from
    // the future is none; a point older than two of its intervals is
    // none); `set` false clears it.
    void restoreReading(int d, bool set, long long wallNs, unsigned long long raw, unsigned long long total,
                        const Moment& at);
    void restoreFed(int d, unsigned int period, bool set, long long wallNs, unsigned long long total, const Moment& at);
    // Sets the boundary up to which readings were handled from the newest
    // readings restored.
    void cutAtRestore();
    // Neither direction has a point a ring goes on from and no ring holds
    // an entry: a restore keeps nothing of it.
    bool nothingToRestore();
    Track track_[2];
    Track written_[2];  // the tracks as the state directory holds them
    bool cut_ = false;
    long long cutNs_ = 0;  // steady moment up to which boundaries were handled
};

class History {
public:
    History();

    // One base sample of everything, taken at `at` (wall seconds and the
    // steady moment of the sample; readings may carry their own).
    void record(const Moment& at, const Readings& readings);
    // The same at wall = steady = t seconds (tests, benchmarks).
    void record(long long t, const Readings& readings) { record(momentAt(t), readings); }
    // Whether the series was part of the newest base sample: its current
    // values are then the present ones (a source that vanished, or has not
    // been read since the start, has none).
    bool isCurrent(const Series& series) const {
        return series.lastSampleTime() != 0 && series.lastSampleTime() == latestSample_;
    }

    // Readings dropped as impossible since the start (see above).
    unsigned long long impossibleReadings() const { return impossible_; }
    // Where report lines go (steps of the clock and what they dropped, a
    // clock beyond the ring times, impossible readings); nowhere when empty.
    std::function<void(const std::string&)> report;

    GaugeSeries& cpu() { return *cpu_; }
    GaugeSeries& ram() { return *ram_; }
    GaugeSeries& hdd() { return *hdd_; }
    GaugeSeries& volt() { return *volt_; }
    GaugeSeries& temp() { return *temp_; }
    // The series of a name the collectors found, or null.
    TrafficSeries* iface(const std::string& name);
    TrafficSeries* queue(const std::string& name);
    // The series of a source kind: the gauge, or the interface or queue of
    // `name` (null as above, and for a number that is no kind).
    Series* series(unsigned int kind, const std::string& name);
    // Creates the series when it is new (null when the cap keeps it out).
    TrafficSeries* addIface(const std::string& name);
    TrafficSeries* addQueue(const std::string& name);
    // Names in display order: natural order, so ether2 comes before ether10.
    std::vector<std::string> ifaceNames() const;
    std::vector<std::string> queueNames() const;

    // Bytes per day and cycle of each interface, from the same readings
    // (statd/usage.h); kept in the snapshot and the journal.
    UsageBook usage;

    // What the latest readings said besides the samples.
    unsigned long long memTotalKiB = 0, diskTotalKiB = 0;
    SensorReading sensors;                          // names and presence of the sensor curves
    std::map<std::string, QueueReading> queueInfo;  // limits and networks of present queues

    // The snapshot payload, and its restore. decode() keeps only samples
    // in [now - yearly span, now] and primes the traffic rings that were fed
    // recently enough to go on without a gap; it reads the payloads of
    // format `version` (statd/snapshot.h). encode() appends to `out` (check
    // out.ok() after it). The moment maps the steady moments kept in the
    // traffic series to wall time and back.
    // `version`: SNAPSHOT_VERSION, or 4 for the slots of versions 1 to 4
    // (tests that frame older files).
    void encode(const Moment& now, ByteWriter& out, unsigned int version = 5);
    bool decode(std::string_view payload, unsigned int version, const Moment& now, std::string& error);
    // The same at wall = steady = now seconds, in the present format.
    void encode(long long now, ByteWriter& out, unsigned int version = 5) { encode(momentAt(now), out, version); }
    bool decode(std::string_view payload, long long now, std::string& error);

    // Journal records (statd/journal.h). encodeChanges() appends to `out`
    // what changed since the history was last written (restored, or
    // written whole or as a record): the series removed to make room, and
    // for each series that changed its new ring entries (after the time up
    // to which each ring is as written) and, for traffic, the points its
    // rates go on from; from then on all of it counts as written.
    // markWritten() counts everything as written (a snapshot of it was
    // made). applyChanges() replays one record through the calls live
    // recording makes, under decode's rules for the points (at `now`);
    // a record that fails any check changes nothing. finishReplay() keeps,
    // after the last record, only the entries in decode's window and the
    // traffic series decode keeps.
    void encodeChanges(const Moment& now, ByteWriter& out);
    void markWritten(const Moment& now);
    // `version`: the journal's (1 has no usage section).
    bool applyChanges(std::string_view record, const Moment& now, std::string& error, unsigned int version = 2);
    void finishReplay(const Moment& now);

private:
    struct NaturalLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using TrafficMap = std::map<std::string, std::unique_ptr<TrafficSeries>, NaturalLess>;
    TrafficSeries* addTraffic(TrafficMap& map, unsigned int kind, const std::string& name,
                              const std::vector<std::string>& present);
    // Drops the usage of interfaces without a series (decode, replay).
    void dropUsageWithoutSeries();
    // What record() records, by kind. ringSecond: the sample's wall
    // second `t`, or false (reported once) when the rings cannot hold it.
    bool ringSecond(const Moment& at, unsigned int& t);
    void recordResources(unsigned int t, long long steadyNs, const Readings& r);  // CPU, memory, disk
    void recordSensors(unsigned int t, long long steadyNs, const SensorReading& reading);
    void recordInterfaces(const Moment& at, const std::vector<InterfaceCounters>& interfaces);
    // An interface's usage: the span its series measured last.
    void recordUsage(const Moment& at, const std::string& name, const TrafficSeries& series,
                     unsigned long long linkBits);
    void recordQueues(const Moment& at, const std::vector<QueueReading>& queues);
    // Steps of the wall clock and entries from the future, before a sample.
    void checkTime(const Moment& at, unsigned int t);
    // Counts an impossible reading and reports it (rate-limited).
    void impossible(long long steadyNs, const std::string& what);

    std::unique_ptr<GaugeSeries> cpu_, ram_, hdd_, volt_, temp_;
    TrafficMap ifaces_, queues_;
    std::vector<std::string> presentIfaces_, presentQueues_;
    // Series removed to make room since the history was last written.
    std::vector<std::pair<unsigned int, std::string>> removed_;
    // Wall - steady when it was written whole: the records keep wall times
    // of the steady moments in the traffic series, so after a step all of
    // them are written again.
    long long writtenOffsetNs_ = 0;
    unsigned int latestSample_ = 0;  // time of the newest record()
    bool beyondReported_ = false;
    bool sampled_ = false;
    long long lastOffsetNs_ = 0;                   // wall - steady of the newest record()
    std::map<std::string, unsigned int> ifindex_;  // each interface's index when read last
    unsigned long long impossible_ = 0, impossibleUnreported_ = 0;
    bool impossibleReported_ = false;
    long long impossibleReportNs_ = 0;
    std::string impossibleLatest_;
};

}  // namespace statd

#endif
