// The usage report: bytes per local day and per billing cycle of each
// interface, its quota and projection, the 95th percentile of the cycle's
// 5-minute rates and the intervals above a committed rate; the question the
// web host asks for it (CMD_USAGE, our own command after CMD_CURRENT) and
// the codec of the reply, both ways, plus the JSON the export serves.
//
// The service answers the question under the same grant-then-name test as
// an interface's Params question: without a name it lists every interface
// the requester may see; with one, STATUS says granted (0), -3 when the
// requester may not see that name, -2 when the service has no usage for it.
//
// Pure functions; decodeUsage treats the reply as outside input (every
// array length checked against the others) and never throws.
#ifndef STATGRAPH_SERVICE_USAGE_H
#define STATGRAPH_SERVICE_USAGE_H

#include <string>
#include <vector>

#include "host/message.h"
#include "service/fields.h"

struct UsageDay {      // one local calendar day of the cycle
    std::string date;  // "2026-12-24" in the interface's zone
    unsigned long long rxBytes = 0, txBytes = 0;
    bool complete = true;    // false: the service did not run all day (gaps)
    bool estimated = false;  // holds bytes of a gap, spread over it in proportion to time
    bool recorded = true;    // false: nothing of the day was read (before the service ran,
                             // or it did not run that day): no bytes, not 0 bytes
};

struct UsageHour {      // one local hour
    std::string start;  // local start, ISO 8601 with offset ("2026-10-25T02:00:00+01:00")
    long long startUnix = 0;
    unsigned long long rxBytes = 0, txBytes = 0;
    bool complete = true;    // false: the readings did not cover all of it
    bool estimated = false;  // holds bytes of a gap, spread over it in proportion to time
    bool recorded = true;    // false: nothing of the hour was read: no bytes, not 0 bytes
};

struct UsageCycle {
    std::string start, end;  // local start and end, ISO 8601 with offset:
                             // "2026-12-01T00:00:00+05:45"; end exclusive
    long long startUnix = 0, endUnix = 0;
    unsigned long long rxBytes = 0, txBytes = 0;  // == the sum of the day rows
    std::vector<UsageDay> days;                   // the current cycle: one per day so far; the
                                                  // previous: its days (a question of one interface)
    // 95th percentile of the cycle's 5-minute rates, bits per second
    double p95RxBps = 0, p95TxBps = 0, p95MaxBps = 0, p95SumBps = 0;
    // The 5-minute intervals the percentiles are of: those measured whole
    // (none of their bytes estimated, none of their time unread), and of
    // them those whose max(rx, tx) rate is above the committed rate.
    unsigned int intervals = 0;
    unsigned int intervalsAboveCommitted = 0;
    unsigned int intervalsElapsed = 0;  // the cycle's intervals that have ended (so far)
    bool recorded = true;               // false: no day of the cycle was read (no bytes, not 0)
};

// Alert thresholds of an interface (the usage file's "alerts"): at these
// per cent of the quota used; when the cycle is projected over its quota;
// at this many intervals above the committed rate (0: none).
struct UsageAlerts {
    std::vector<unsigned int> quotaPercent;  // ascending, 1 to 1000
    bool projectedOverQuota = false;
    unsigned int intervalsAboveCommitted = 0;
    bool any() const { return !quotaPercent.empty() || projectedOverQuota || intervalsAboveCommitted; }
};

struct InterfaceUsage {
    std::string name;
    std::string zone;                       // IANA name, "UTC" by default
    unsigned int startDay = 1;              // 1..31 (a short month starts on its last day)
    unsigned int startMinute = 0;           // minutes after local midnight the cycle starts (optional)
    unsigned long long quotaBytes = 0;      // 0: no quota
    double committedBps = 0;                // 0: none
    unsigned long long projectedBytes = 0;  // rx+tx at the cycle's end at the rate so far
    UsageCycle current, previous;           // previous has no day rows
    std::vector<UsageCycle> earlier;        // cycles before the previous, newest first, no day rows
    UsageAlerts alerts;                     // its thresholds (none by default)
    // A question of one interface: every local hour of today and the 7
    // days before, oldest first, up to the current one.
    std::vector<UsageHour> hours;
};

// One closed 5-minute interval of the current cycle, the audit trail of
// its 95th percentile (/export/iface/NAME/intervals.EXT).
struct UsageInterval {
    long long start = 0;  // unix seconds, a multiple of 300
    unsigned long long rxBytes = 0, txBytes = 0;
    long long coveredNs = 0;  // the time measured readings covered, at most 300 s
    bool estimated = false;   // holds bytes of a gap spread in proportion to time
    bool entered = false;     // went into the 95th (measured whole: >= 299 s, nothing estimated)
};

// An interval's rate as the 95th percentile takes it: bytes x 8 over the
// covered seconds, in double, then kept as a 32-bit float (the tails'
// precision); `series` 0 in, 1 out, 2 the larger, 3 the sum.
float usageIntervalRate(const UsageInterval& i, int series);
// "2027-01-03T22:45:00Z"; and covered nanoseconds as seconds ("300",
// "160.8125"), exact.
std::string utcText(long long unixSeconds);
std::string coveredText(long long ns);

struct UsageReport {
    long long now = 0;
    std::vector<InterfaceUsage> interfaces;
};

namespace fld {
// The Usage question's fields, ids 42xx. Request: the head and, for one
// interface, its name in USAGE_NAME. Reply: STATUS (fields.h), USAGE_NOW,
// and per interface one element of each per-interface array, two of each
// per-cycle array (current, then previous; the p95 array four per cycle:
// rx, tx, max, sum), and the current cycle's days flattened in interface
// order, USAGE_DAY_COUNT saying how many belong to each.
constexpr vorn::string_id USAGE_NAME(0x1068);                 // 4200, request: one interface
constexpr vorn::u64_id USAGE_NOW(0x1069);                     // 4201, seconds (two's complement)
constexpr vorn::string_array_id USAGE_NAMES(0x106A);          // 4202
constexpr vorn::string_array_id USAGE_ZONES(0x106B);          // 4203
constexpr vorn::u32_array_id USAGE_START_DAY(0x106C);         // 4204
constexpr vorn::u32_array_id USAGE_START_MINUTE(0x106D);      // 4205
constexpr vorn::u64_array_id USAGE_QUOTA(0x106E);             // 4206, bytes
constexpr vorn::u64_array_id USAGE_COMMITTED(0x106F);         // 4207, bit/s, IEEE 754 bits
constexpr vorn::u64_array_id USAGE_PROJECTED(0x1070);         // 4208, bytes
constexpr vorn::string_array_id USAGE_CYCLE_START(0x1072);    // 4210, ISO 8601 local
constexpr vorn::string_array_id USAGE_CYCLE_END(0x1073);      // 4211
constexpr vorn::u64_array_id USAGE_CYCLE_START_UNIX(0x1074);  // 4212, two's complement
constexpr vorn::u64_array_id USAGE_CYCLE_END_UNIX(0x1075);    // 4213
constexpr vorn::u64_array_id USAGE_CYCLE_RX(0x1076);          // 4214, bytes
constexpr vorn::u64_array_id USAGE_CYCLE_TX(0x1077);          // 4215
constexpr vorn::u64_array_id USAGE_CYCLE_P95(0x1078);         // 4216, bit/s, IEEE 754 bits
constexpr vorn::u32_array_id USAGE_CYCLE_INTERVALS(0x1079);   // 4217
constexpr vorn::u32_array_id USAGE_CYCLE_ABOVE(0x107A);       // 4218
constexpr vorn::u32_array_id USAGE_DAY_COUNT(0x107C);         // 4220
constexpr vorn::string_array_id USAGE_DAY_DATE(0x107D);       // 4221
constexpr vorn::u64_array_id USAGE_DAY_RX(0x107E);            // 4222
constexpr vorn::u64_array_id USAGE_DAY_TX(0x107F);            // 4223
// 4224: bit 0 complete (else with gaps), bit 1 estimated, bit 2 not recorded.
constexpr vorn::u32_array_id USAGE_DAY_COMPLETE(0x1080);
constexpr vorn::u32_array_id USAGE_CYCLE_RECORDED(0x1081);  // 4225, 1 recorded, 0 not (optional)
constexpr vorn::u32_array_id USAGE_CYCLE_ELAPSED(0x1082);   // 4226, intervals ended (optional)
// The earlier cycles (optional), flattened in interface order, newest
// first; USAGE_EARLIER_COUNT says how many belong to each interface; the
// p95 array four per cycle.
constexpr vorn::u32_array_id USAGE_EARLIER_COUNT(0x1083);       // 4227
constexpr vorn::string_array_id USAGE_EARLIER_START(0x1084);    // 4228
constexpr vorn::string_array_id USAGE_EARLIER_END(0x1085);      // 4229
constexpr vorn::u64_array_id USAGE_EARLIER_START_UNIX(0x1086);  // 4230
constexpr vorn::u64_array_id USAGE_EARLIER_END_UNIX(0x1087);    // 4231
constexpr vorn::u64_array_id USAGE_EARLIER_RX(0x1088);          // 4232
constexpr vorn::u64_array_id USAGE_EARLIER_TX(0x1089);          // 4233
constexpr vorn::u64_array_id USAGE_EARLIER_P95(0x108A);         // 4234
constexpr vorn::u32_array_id USAGE_EARLIER_INTERVALS(0x108B);   // 4235
constexpr vorn::u32_array_id USAGE_EARLIER_ABOVE(0x108C);       // 4236
constexpr vorn::u32_array_id USAGE_EARLIER_RECORDED(0x108D);    // 4237
// The audit trail (the intervals question): in the request, USAGE_NAME and
// USAGE_WANT_INTERVALS 1 (the current cycle) or 2 (the previous); the
// reply is the usage reply of that interface and that cycle's closed
// intervals in the order they closed.
constexpr vorn::u32_id USAGE_WANT_INTERVALS(0x108E);          // 4238, request
constexpr vorn::u64_array_id USAGE_INTERVAL_START(0x108F);    // 4239, unix seconds
constexpr vorn::u64_array_id USAGE_INTERVAL_RX(0x1090);       // 4240, bytes
constexpr vorn::u64_array_id USAGE_INTERVAL_TX(0x1091);       // 4241
constexpr vorn::u64_array_id USAGE_INTERVAL_COVERED(0x1092);  // 4242, ns
constexpr vorn::u32_array_id USAGE_INTERVAL_FLAGS(0x1093);    // 4243, bit 0 estimated, bit 1 entered
// The alert thresholds (optional): per interface the count of its quota
// percentages, those flattened, 1 when projected over the quota alerts,
// the count of intervals above the committed rate that does (0: none).
constexpr vorn::u32_array_id USAGE_ALERT_QUOTA_COUNT(0x1094);    // 4244
constexpr vorn::u32_array_id USAGE_ALERT_QUOTA_PERCENT(0x1095);  // 4245
constexpr vorn::u32_array_id USAGE_ALERT_PROJECTED(0x1096);      // 4246
constexpr vorn::u32_array_id USAGE_ALERT_ABOVE(0x1097);          // 4247
// The history of a question of one interface (optional): the previous
// cycle's days as the current's (count, date, rx, tx, flags) and the
// hours (count, local start, unix start, rx, tx, flags as a day's).
constexpr vorn::u32_array_id USAGE_PREV_DAY_COUNT(0x1098);    // 4248
constexpr vorn::string_array_id USAGE_PREV_DAY_DATE(0x1099);  // 4249
constexpr vorn::u64_array_id USAGE_PREV_DAY_RX(0x109A);       // 4250
constexpr vorn::u64_array_id USAGE_PREV_DAY_TX(0x109B);       // 4251
constexpr vorn::u32_array_id USAGE_PREV_DAY_FLAGS(0x109C);    // 4252
constexpr vorn::u32_array_id USAGE_HOUR_COUNT(0x109D);        // 4253
constexpr vorn::string_array_id USAGE_HOUR_START(0x109E);     // 4254
constexpr vorn::u64_array_id USAGE_HOUR_START_UNIX(0x109F);   // 4255
constexpr vorn::u64_array_id USAGE_HOUR_RX(0x10A0);           // 4256
constexpr vorn::u64_array_id USAGE_HOUR_TX(0x10A1);           // 4257
constexpr vorn::u32_array_id USAGE_HOUR_FLAGS(0x10A2);        // 4258
}  // namespace fld

// The question the web host asks: command CMD_USAGE, route {25,
// HANDLER_USAGE}, the requester, and the interface's name unless it is ""
// (all the requester may see).
vorn::message usageQuestion(unsigned int requesterId, const std::string& interface);
// The same without a requester field: a request that is nobody's, answered
// only where the service has no access policy.
vorn::message usageQuestion(const std::string& interface /* "" = all */);

// The intervals question: the usage question of one interface asking for
// its current cycle's intervals as well (USAGE_WANT_INTERVALS 1), or with
// `previous` the previous cycle's (2: none when the service kept none of
// that cycle); the same access rules.
vorn::message intervalsQuestion(unsigned int requesterId, const std::string& interface, bool previous = false);
// Adds the intervals to a reply of encodeUsage (the service's side).
void encodeIntervals(vorn::message& reply, const std::vector<UsageInterval>& intervals);
// The intervals of a granted reply; false (with `error`) when its arrays
// do not agree or an interval is out of bounds; none sent is none.
bool decodeIntervals(const vorn::message& reply, std::vector<UsageInterval>& out, std::string& error);
// What /export/iface/NAME/intervals.json serves: the interface, its
// current cycle's bounds and figures ("current"), and the intervals; with
// `previous` (intervals-previous.json), the previous cycle's ("previous").
std::string intervalsJson(const InterfaceUsage& u, const std::vector<UsageInterval>& intervals, bool previous = false);

// The reply of a granted question; the service's side. STATUS is 0.
vorn::message encodeUsage(const UsageReport& report);
// False with `error` set when the reply is empty (no answer), refused
// (STATUS not 0; error then says which status), or malformed (arrays of
// lengths that do not agree); `out` is then left empty.
bool decodeUsage(const vorn::message& reply, UsageReport& out, std::string& error);
// The status of a reply: STATUS, or STATUS_NO_ACCESS when absent.
unsigned int usageStatus(const vorn::message& reply);

// The state of an interface's cycle for a monitoring check, as exit
// codes of such checks go: OK 0; WARNING 1 when the cycle used at least
// `warnPercent` of its quota, is projected over it, or its 95th (the
// larger of in and out) is above the committed rate; CRITICAL 2 when it
// used more than its quota; UNKNOWN 3 when the state cannot be told.
enum class UsageState { OK = 0, WARNING = 1, CRITICAL = 2, UNKNOWN = 3 };
const char* usageStateName(UsageState state);
// The state of `u` and the facts behind it in words. An interface with
// alert thresholds takes its state from them (usageAlerts): the worst of
// the alerts that are on, OK when none is; `warnPercent` is then unused.
UsageState usageState(const InterfaceUsage& u, double warnPercent, std::string& facts);

// The alerts of an interface's current cycle, one per threshold set:
// "quota_P" on when at least P % of the quota is used (CRITICAL from
// 100 % on, else WARNING); "projected_over_quota" on when the projection
// is above the quota (WARNING); "intervals_above_committed" on when at
// least that many of the cycle's intervals were above the committed rate
// (WARNING). All are off while nothing of the cycle is recorded.
struct UsageAlert {
    std::string name;
    bool on = false;
    UsageState level = UsageState::WARNING;  // the state it gives when on
    std::string facts;                       // the figures, in words
};
std::vector<UsageAlert> usageAlerts(const InterfaceUsage& u);

// What /export/iface/NAME/usage.json serves: the report as one JSON object,
// keys in a fixed order, names' bytes that are not UTF-8 as U+FFFD.
std::string usageJson(const UsageReport& report);

#endif
