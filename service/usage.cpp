/*
 * Builds the usage questions and translates usage reports and five-minute intervals to and from
 * flat reply messages. A reply holds parallel arrays with one entry per interface; lists of
 * varying length, such as days or earlier cycles, are laid end to end beside an array of counts.
 * The decoders check array sizes against each other before they index, then walk the rows with
 * running positions. Encoder and decoder therefore have to agree on order, on entries per row and
 * on flag bits, and a change to one needs the same change in the other.
 */
#include "service/usage.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "service/requests.h"

namespace {

// Rates travel in 64-bit integer arrays as their bit pattern, so no precision is lost: 1.0 becomes
// 0x3FF0000000000000. memcpy reads the bits without breaking the aliasing rules, as a pointer cast
// would.
unsigned long long doubleBits(double v) {
    unsigned long long bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Undoes doubleBits, except that NaN, infinities and negative numbers come back as 0.
double bitsDouble(unsigned long long bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // A reply is outside input: what is no finite rate reads as none.
    return std::isfinite(v) && v >= 0 ? v : 0;
}

// Bit 2 is inverted: it is set when the row was not recorded, so a word that uses only the two
// lower bits reads as recorded. A complete, estimated, recorded day gives 3; an incomplete one
// that was not recorded gives 4 (6 if estimated). Days and hours share this encoding.
unsigned int dayFlags(bool complete, bool estimated, bool recorded) {
    return (complete ? 1 : 0) | (estimated ? 2 : 0) | (recorded ? 0 : 4);
}

// One shape for the cycle arrays of a reply: the two per interface
// (current, previous) and the earlier cycles have the same fields, each
// under ids of its own; `elapsed` only the two have.
struct CycleIds {
    vorn::string_array_id start, end;
    vorn::u64_array_id startUnix, endUnix, rx, tx, p95;
    vorn::u32_array_id intervals, above, recorded;
    // Null when the set has no such array; insertInto and CycleView both test it before use.
    const vorn::u32_array_id* elapsed;
};
// Gives CYCLE_IDS an object to point at; at namespace scope it lives as long as the program.
const vorn::u32_array_id CYCLE_ELAPSED_ID = fld::USAGE_CYCLE_ELAPSED;
// The initializers follow the member order of CycleIds. Several members share a type, so two
// swapped ids would still compile and exchange their data on the wire.
const CycleIds CYCLE_IDS{fld::USAGE_CYCLE_START,    fld::USAGE_CYCLE_END,       fld::USAGE_CYCLE_START_UNIX,
                         fld::USAGE_CYCLE_END_UNIX, fld::USAGE_CYCLE_RX,        fld::USAGE_CYCLE_TX,
                         fld::USAGE_CYCLE_P95,      fld::USAGE_CYCLE_INTERVALS, fld::USAGE_CYCLE_ABOVE,
                         fld::USAGE_CYCLE_RECORDED, &CYCLE_ELAPSED_ID};
const CycleIds EARLIER_IDS{fld::USAGE_EARLIER_START,
                           fld::USAGE_EARLIER_END,
                           fld::USAGE_EARLIER_START_UNIX,
                           fld::USAGE_EARLIER_END_UNIX,
                           fld::USAGE_EARLIER_RX,
                           fld::USAGE_EARLIER_TX,
                           fld::USAGE_EARLIER_P95,
                           fld::USAGE_EARLIER_INTERVALS,
                           fld::USAGE_EARLIER_ABOVE,
                           fld::USAGE_EARLIER_RECORDED,
                           nullptr};

// Collects cycles column by column. Index k means the same cycle in each array except p95, which
// holds four entries per cycle.
struct CycleArrays {
    std::vector<std::string> start, end;
    std::vector<unsigned long long> startUnix, endUnix, rx, tx, p95;
    std::vector<unsigned int> intervals, above, elapsed, recorded;

    void add(const UsageCycle& c) {
        start.push_back(c.start);
        end.push_back(c.end);
        startUnix.push_back(static_cast<unsigned long long>(c.startUnix));
        endUnix.push_back(static_cast<unsigned long long>(c.endUnix));
        rx.push_back(c.rxBytes);
        tx.push_back(c.txBytes);
        // The order received, sent, maximum, sum is what CycleView::read expects at 4k to 4k + 3;
        // cycle 2 takes entries 8 to 11.
        for (double v : {c.p95RxBps, c.p95TxBps, c.p95MaxBps, c.p95SumBps}) p95.push_back(doubleBits(v));
        intervals.push_back(c.intervals);
        above.push_back(c.intervalsAboveCommitted);
        // Filled for earlier cycles too, though insertInto leaves the array out when the id set
        // has no elapsed id.
        elapsed.push_back(c.intervalsElapsed);
        recorded.push_back(c.recorded ? 1 : 0);
    }
    // Moves the arrays into the message, so call it once, after the last add.
    void insertInto(vorn::message& m, const CycleIds& id) {
        m.insert(id.start, std::move(start));
        m.insert(id.end, std::move(end));
        m.insert(id.startUnix, std::move(startUnix));
        m.insert(id.endUnix, std::move(endUnix));
        m.insert(id.rx, std::move(rx));
        m.insert(id.tx, std::move(tx));
        m.insert(id.p95, std::move(p95));
        m.insert(id.intervals, std::move(intervals));
        m.insert(id.above, std::move(above));
        if (id.elapsed) m.insert(*id.elapsed, std::move(elapsed));
        m.insert(id.recorded, std::move(recorded));
    }
};

// The cycle arrays of a reply, read back.
struct CycleView {
    // References into the message, not copies: the message must outlive the view and stay
    // unchanged meanwhile.
    const std::vector<std::string>&start, &end;
    const std::vector<unsigned long long>&startUnix, &endUnix, &rx, &tx, &p95;
    // recorded has to be declared before elapsed. Members are initialized in declaration order,
    // and elapsed is bound to recorded when the id set has no elapsed array.
    const std::vector<unsigned int>&intervals, &above, &recorded, &elapsed;

    CycleView(const vorn::message& m, const CycleIds& id)
        : start(m[id.start]),
          end(m[id.end]),
          startUnix(m[id.startUnix]),
          endUnix(m[id.endUnix]),
          rx(m[id.rx]),
          tx(m[id.tx]),
          p95(m[id.p95]),
          intervals(m[id.intervals]),
          above(m[id.above]),
          recorded(m[id.recorded]),
          elapsed(id.elapsed ? m[*id.elapsed] : recorded) {}
    // Every array of `n` cycles; `optional` ones (elapsed, recorded) may be
    // absent (an older service).
    bool agree(unsigned long long n, bool optional) const {
        // Four rates per cycle: with three interfaces, the current and previous cycles make n = 6
        // and p95 must hold 24 entries. With n = 0 all arrays must be empty.
        bool ok = p95.size() == 4 * n;
        for (size_t size : {start.size(), end.size(), startUnix.size(), endUnix.size(), rx.size(), tx.size(),
                            intervals.size(), above.size()})
            ok = ok && size == n;
        // For the earlier cycles elapsed is an alias of recorded, so the same size is simply
        // tested twice. When optional, each of the two may be missing on its own.
        for (size_t size : {elapsed.size(), recorded.size()}) ok = ok && (size == n || (optional && size == 0));
        return ok;
    }
    // Does no bounds checks of its own: k must be below the n that agree accepted.
    void read(size_t k, UsageCycle& c, bool withElapsed) const {
        c.start = start[k];
        c.end = end[k];
        c.startUnix = static_cast<long long>(startUnix[k]);
        c.endUnix = static_cast<long long>(endUnix[k]);
        c.rxBytes = rx[k];
        c.txBytes = tx[k];
        c.p95RxBps = bitsDouble(p95[4 * k]);
        c.p95TxBps = bitsDouble(p95[4 * k + 1]);
        c.p95MaxBps = bitsDouble(p95[4 * k + 2]);
        c.p95SumBps = bitsDouble(p95[4 * k + 3]);
        c.intervals = intervals[k];
        c.intervalsAboveCommitted = above[k];
        // withElapsed must be false for the earlier cycles, where elapsed refers to the recorded
        // flags and would deliver 0 or 1 as a count. An array that was not sent gives 0.
        c.intervalsElapsed = withElapsed && !elapsed.empty() ? elapsed[k] : 0;
        // Without the array a cycle counts as recorded.
        c.recorded = recorded.empty() || recorded[k] != 0;
    }
};

// The history arrays of a reply (the previous cycle's days, the hours).
struct HistoryArrays {
    // Both counts get one entry per interface, even when it has no rows; the other arrays hold the
    // rows of all interfaces end to end.
    std::vector<unsigned int> dayCount, dayFlags, hourCount, hourFlags;
    std::vector<std::string> dayDate, hourStart;
    std::vector<unsigned long long> dayRx, dayTx, hourStartUnix, hourRx, hourTx;
    // Set once any interface has a row. From then on the whole set is sent, zero counts included,
    // because decodeHistory wants a count for each interface.
    bool any = false;

    void add(const InterfaceUsage& u) {
        dayCount.push_back(unsigned(u.previous.days.size()));
        for (const UsageDay& d : u.previous.days) {
            dayDate.push_back(d.date);
            dayRx.push_back(d.rxBytes);
            dayTx.push_back(d.txBytes);
            // The leading :: is needed: inside this struct the plain name means the member vector,
            // which hides the function.
            dayFlags.push_back(::dayFlags(d.complete, d.estimated, d.recorded));
        }
        hourCount.push_back(unsigned(u.hours.size()));
        for (const UsageHour& h : u.hours) {
            hourStart.push_back(h.start);
            hourStartUnix.push_back(static_cast<unsigned long long>(h.startUnix));
            hourRx.push_back(h.rxBytes);
            hourTx.push_back(h.txBytes);
            hourFlags.push_back(::dayFlags(h.complete, h.estimated, h.recorded));
        }
        any = any || !u.previous.days.empty() || !u.hours.empty();
    }
    // Like CycleArrays, this gives its arrays away and can be used once.
    void insertInto(vorn::message& m) {
        if (!any) return;  // none: a reply as before
        m.insert(fld::USAGE_PREV_DAY_COUNT, std::move(dayCount));
        m.insert(fld::USAGE_PREV_DAY_DATE, std::move(dayDate));
        m.insert(fld::USAGE_PREV_DAY_RX, std::move(dayRx));
        m.insert(fld::USAGE_PREV_DAY_TX, std::move(dayTx));
        m.insert(fld::USAGE_PREV_DAY_FLAGS, std::move(dayFlags));
        m.insert(fld::USAGE_HOUR_COUNT, std::move(hourCount));
        m.insert(fld::USAGE_HOUR_START, std::move(hourStart));
        m.insert(fld::USAGE_HOUR_START_UNIX, std::move(hourStartUnix));
        m.insert(fld::USAGE_HOUR_RX, std::move(hourRx));
        m.insert(fld::USAGE_HOUR_TX, std::move(hourTx));
        m.insert(fld::USAGE_HOUR_FLAGS, std::move(hourFlags));
    }
};

// Reads the history arrays into the interfaces; false when they do not
// agree (all or none; counts one per interface, summing to the rows).
bool decodeHistory(const vorn::message& reply, std::vector<InterfaceUsage>& list) {
    // The list must already have one element per interface, as its size is what the counts are
    // checked against. Nothing is appended until all checks have passed, so a false return leaves
    // the list as it was.
    const auto& dayCount = reply[fld::USAGE_PREV_DAY_COUNT];
    const auto& dayDate = reply[fld::USAGE_PREV_DAY_DATE];
    const auto& dayRx = reply[fld::USAGE_PREV_DAY_RX];
    const auto& dayTx = reply[fld::USAGE_PREV_DAY_TX];
    const auto& dayFlag = reply[fld::USAGE_PREV_DAY_FLAGS];
    const auto& hourCount = reply[fld::USAGE_HOUR_COUNT];
    const auto& hourStart = reply[fld::USAGE_HOUR_START];
    const auto& hourUnix = reply[fld::USAGE_HOUR_START_UNIX];
    const auto& hourRx = reply[fld::USAGE_HOUR_RX];
    const auto& hourTx = reply[fld::USAGE_HOUR_TX];
    const auto& hourFlag = reply[fld::USAGE_HOUR_FLAGS];
    // Without counts, rows could not be assigned to an interface, so leftover rows make the reply
    // malformed.
    if (dayCount.empty() && hourCount.empty())
        return dayDate.empty() && dayRx.empty() && dayTx.empty() && dayFlag.empty() && hourStart.empty() &&
               hourUnix.empty() && hourRx.empty() && hourTx.empty() && hourFlag.empty();
    if (dayCount.size() != list.size() || hourCount.size() != list.size()) return false;
    // Summed in 64 bits because 32-bit sums could wrap: two counts of 2^31 would add up to 0 and
    // match empty arrays.
    unsigned long long days = 0, hours = 0;
    for (unsigned int c : dayCount) days += c;
    for (unsigned int c : hourCount) hours += c;
    // These equalities are what keep the unchecked indexing in the loops below within the arrays.
    if (dayDate.size() != days || dayRx.size() != days || dayTx.size() != days || dayFlag.size() != days ||
        hourStart.size() != hours || hourUnix.size() != hours || hourRx.size() != hours || hourTx.size() != hours ||
        hourFlag.size() != hours)
        return false;
    // Positions in the joined rows, carried on from one interface to the next. Day counts of 2, 0
    // and 3 give the first interface rows 0 and 1, the second none and the third rows 2 to 4.
    size_t day = 0, hour = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        for (unsigned int d = 0; d < dayCount[i]; ++d, ++day) {
            const unsigned int f = dayFlag[day];
            // Decodes the word built by the dayFlags function; 6 means incomplete, estimated and
            // not recorded.
            UsageDay row{dayDate[day], dayRx[day], dayTx[day], (f & 1) != 0, (f & 2) != 0, (f & 4) == 0};
            // A row that was not recorded carries no figures, so whatever was sent with it is
            // dropped. The comma keeps all the assignments under the if; estimated is left as
            // received.
            if (!row.recorded) row.rxBytes = row.txBytes = 0, row.complete = false;
            list[i].previous.days.push_back(std::move(row));
        }
        // Hours follow the same scheme with their own position and flags.
        for (unsigned int h = 0; h < hourCount[i]; ++h, ++hour) {
            const unsigned int f = hourFlag[hour];
            UsageHour row{hourStart[hour], static_cast<long long>(hourUnix[hour]),
                          hourRx[hour],    hourTx[hour],
                          (f & 1) != 0,    (f & 2) != 0,
                          (f & 4) == 0};
            if (!row.recorded) row.rxBytes = row.txBytes = 0, row.complete = false;
            list[i].hours.push_back(std::move(row));
        }
    }
    return true;
}

}  // namespace

// An empty name leaves the field out instead of sending an empty string.
vorn::message usageQuestion(unsigned int requesterId, const std::string& interface) {
    vorn::message request = requestHead(requesterId, HANDLER_USAGE, CMD_USAGE);
    if (!interface.empty()) request.insert(fld::USAGE_NAME, interface);
    return request;
}

// For callers without a requester id: it sets the command and the route itself rather than going
// through requestHead.
vorn::message usageQuestion(const std::string& interface) {
    vorn::message request;
    request.insert(fld::COMMAND, static_cast<unsigned int>(CMD_USAGE));
    request.insert_vector(fld::ROUTE, STATS_RECEIVER, HANDLER_USAGE);
    if (!interface.empty()) request.insert(fld::USAGE_NAME, interface);
    return request;
}

// Extends the usage question, so command and handler are the same; only the extra field tells the
// two apart.
vorn::message intervalsQuestion(unsigned int requesterId, const std::string& interface, bool previous) {
    vorn::message request = usageQuestion(requesterId, interface);
    // The two choices are 1 and 2, so the field is never sent as 0.
    request.insert(fld::USAGE_WANT_INTERVALS, previous ? 2u : 1u);
    return request;
}

// Series 0 is received, 1 sent, 2 the larger of both, and any other number their sum. The rate is
// taken over the time covered, not over the full interval: 750,000 bytes in 60 covered seconds are
// 100,000 bit/s. No covered time gives 0 and avoids the division.
float usageIntervalRate(const UsageInterval& i, int series) {
    const double seconds = double(i.coveredNs) / 1e9;
    if (seconds <= 0) return 0;
    // Converted to double before the factor 8, which could overflow a 64-bit integer.
    const double rx = double(i.rxBytes) * 8 / seconds, tx = double(i.txBytes) * 8 / seconds;
    const double v = series == 0 ? rx : series == 1 ? tx : series == 2 ? std::max(rx, tx) : rx + tx;
    // As the tails keep it: a rate beyond a float's range stays the largest.
    return static_cast<float>(std::min(v, double(FLT_MAX)));
}

// Adds five parallel arrays to a reply the caller has started; the status is left to the caller.
void encodeIntervals(vorn::message& reply, const std::vector<UsageInterval>& intervals) {
    std::vector<unsigned long long> start, rx, tx, covered;
    std::vector<unsigned int> flags;
    for (const UsageInterval& i : intervals) {
        start.push_back(static_cast<unsigned long long>(i.start));
        rx.push_back(i.rxBytes);
        tx.push_back(i.txBytes);
        covered.push_back(static_cast<unsigned long long>(i.coveredNs));
        // Bit 0 is estimated and bit 1 entered, so values run from 0 to 3, the range
        // decodeIntervals accepts.
        flags.push_back((i.estimated ? 1u : 0u) | (i.entered ? 2u : 0u));
    }
    reply.insert(fld::USAGE_INTERVAL_START, std::move(start));
    reply.insert(fld::USAGE_INTERVAL_RX, std::move(rx));
    reply.insert(fld::USAGE_INTERVAL_TX, std::move(tx));
    reply.insert(fld::USAGE_INTERVAL_COVERED, std::move(covered));
    reply.insert(fld::USAGE_INTERVAL_FLAGS, std::move(flags));
}

// Fills the list only after all intervals have passed, so it is empty after a failure. The status
// is not looked at here; usageStatus reads it.
bool decodeIntervals(const vorn::message& reply, std::vector<UsageInterval>& out, std::string& error) {
    out.clear();
    const auto& start = reply[fld::USAGE_INTERVAL_START];
    const auto& rx = reply[fld::USAGE_INTERVAL_RX];
    const auto& tx = reply[fld::USAGE_INTERVAL_TX];
    const auto& covered = reply[fld::USAGE_INTERVAL_COVERED];
    const auto& flags = reply[fld::USAGE_INTERVAL_FLAGS];
    const size_t n = start.size();
    bool ok = rx.size() == n && tx.size() == n && covered.size() == n && flags.size() == n;
    // Starts must be multiples of 300 and cover at most 300 seconds in nanoseconds: 600 passes,
    // 700 leaves 100 and fails. The signed cast matters for negative starts: -300 passes, while
    // the same bits read as unsigned would leave a remainder of 16. ok in the loop condition stops
    // at the first bad entry.
    for (size_t i = 0; ok && i < n; ++i)
        ok = static_cast<long long>(start[i]) % 300 == 0 && covered[i] <= 300'000'000'000ull && flags[i] < 4;
    if (!ok) {
        error = "the statistics service sent malformed intervals";
        return false;
    }
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        UsageInterval& v = out[i];
        v.start = static_cast<long long>(start[i]);
        v.rxBytes = rx[i];
        v.txBytes = tx[i];
        v.coveredNs = static_cast<long long>(covered[i]);
        v.estimated = (flags[i] & 1) != 0;
        v.entered = (flags[i] & 2) != 0;
    }
    return true;
}

// A reply without a status counts as refused, not as granted.
unsigned int usageStatus(const vorn::message& reply) { return reply.get(fld::STATUS, STATUS_NO_ACCESS); }

// Flattens the report. Each pass of the loop adds exactly one entry to every per-interface array,
// even for empty lists, so index i means the same interface in all of them.
vorn::message encodeUsage(const UsageReport& report) {
    vorn::message m;
    m.insert(fld::STATUS, STATUS_GRANTED);
    m.insert(fld::USAGE_NOW, static_cast<unsigned long long>(report.now));
    std::vector<std::string> names, zones, dayDate;
    std::vector<unsigned int> startDay, startMinute, dayCount, dayComplete, earlierCount;
    std::vector<unsigned long long> quota, committed, projected, dayRx, dayTx;
    CycleArrays cycles, earlier;
    std::vector<unsigned int> alertQuotaCount, alertQuotaPercent, alertProjected, alertAbove;
    HistoryArrays history;
    for (const InterfaceUsage& u : report.interfaces) {
        history.add(u);
        // The thresholds vary in number, so they are joined into one array and divided up again by
        // this count.
        alertQuotaCount.push_back(unsigned(u.alerts.quotaPercent.size()));
        alertQuotaPercent.insert(alertQuotaPercent.end(), u.alerts.quotaPercent.begin(), u.alerts.quotaPercent.end());
        alertProjected.push_back(u.alerts.projectedOverQuota ? 1 : 0);
        alertAbove.push_back(u.alerts.intervalsAboveCommitted);
        names.push_back(u.name);
        zones.push_back(u.zone);
        startDay.push_back(u.startDay);
        startMinute.push_back(u.startMinute);
        quota.push_back(u.quotaBytes);
        committed.push_back(doubleBits(u.committedBps));
        projected.push_back(u.projectedBytes);
        // Current goes before previous: interface i owns cycles 2i and 2i + 1, the positions
        // decodeUsage reads.
        cycles.add(u.current);
        cycles.add(u.previous);
        earlierCount.push_back(unsigned(u.earlier.size()));
        // Earlier cycles have a set of arrays of their own, since their number differs between
        // interfaces; earlierCount divides them.
        for (const UsageCycle& c : u.earlier) earlier.add(c);
        dayCount.push_back(unsigned(u.current.days.size()));
        for (const UsageDay& d : u.current.days) {
            dayDate.push_back(d.date);
            dayRx.push_back(d.rxBytes);
            dayTx.push_back(d.txBytes);
            // Holds the whole flag word, not just completeness; only bit 0 says complete.
            dayComplete.push_back(dayFlags(d.complete, d.estimated, d.recorded));
        }
    }
    // The arrays are moved from here on, so nothing may read them after its insert.
    m.insert(fld::USAGE_NAMES, std::move(names));
    m.insert(fld::USAGE_ZONES, std::move(zones));
    m.insert(fld::USAGE_START_DAY, std::move(startDay));
    m.insert(fld::USAGE_START_MINUTE, std::move(startMinute));
    m.insert(fld::USAGE_QUOTA, std::move(quota));
    m.insert(fld::USAGE_COMMITTED, std::move(committed));
    m.insert(fld::USAGE_PROJECTED, std::move(projected));
    cycles.insertInto(m, CYCLE_IDS);
    m.insert(fld::USAGE_DAY_COUNT, std::move(dayCount));
    m.insert(fld::USAGE_DAY_DATE, std::move(dayDate));
    m.insert(fld::USAGE_DAY_RX, std::move(dayRx));
    m.insert(fld::USAGE_DAY_TX, std::move(dayTx));
    m.insert(fld::USAGE_DAY_COMPLETE, std::move(dayComplete));
    m.insert(fld::USAGE_EARLIER_COUNT, std::move(earlierCount));
    earlier.insertInto(m, EARLIER_IDS);
    m.insert(fld::USAGE_ALERT_QUOTA_COUNT, std::move(alertQuotaCount));
    m.insert(fld::USAGE_ALERT_QUOTA_PERCENT, std::move(alertQuotaPercent));
    m.insert(fld::USAGE_ALERT_PROJECTED, std::move(alertProjected));
    m.insert(fld::USAGE_ALERT_ABOVE, std::move(alertAbove));
    history.insertInto(m);
    return m;
}

// Works in stages: presence, status, array sizes, then filling. The report is reset first, and
// each failure returns false with an error text and an empty report.
bool decodeUsage(const vorn::message& reply, UsageReport& out, std::string& error) {
    out = UsageReport();
    // Tested before the status, because usageStatus would turn an empty reply into "access
    // denied".
    if (reply.empty()) {
        error = "the statistics service did not answer";
        return false;
    }
    const unsigned int status = usageStatus(reply);
    if (status != STATUS_GRANTED) {
        error = status == STATUS_NO_ACCESS    ? "access denied"
                : status == STATUS_INVALID_ID ? "no such interface"
                                              : "refused with status " + std::to_string(status);
        return false;
    }
    const auto& names = reply[fld::USAGE_NAMES];
    const auto& zones = reply[fld::USAGE_ZONES];
    const auto& startDay = reply[fld::USAGE_START_DAY];
    const auto& startMinute = reply[fld::USAGE_START_MINUTE];
    const auto& quota = reply[fld::USAGE_QUOTA];
    const auto& committed = reply[fld::USAGE_COMMITTED];
    const auto& projected = reply[fld::USAGE_PROJECTED];
    const CycleView cycles(reply, CYCLE_IDS);
    const auto& dayCount = reply[fld::USAGE_DAY_COUNT];
    const auto& dayDate = reply[fld::USAGE_DAY_DATE];
    const auto& dayRx = reply[fld::USAGE_DAY_RX];
    const auto& dayTx = reply[fld::USAGE_DAY_TX];
    const auto& dayComplete = reply[fld::USAGE_DAY_COMPLETE];
    // The names set the number of interfaces that the other arrays are measured against.
    const size_t n = names.size();
    bool ok = zones.size() == n && startDay.size() == n && startMinute.size() == n && quota.size() == n &&
              committed.size() == n && projected.size() == n && dayCount.size() == n;
    // Elapsed and recorded are optional (older services send neither).
    ok = ok && cycles.agree(2 * n, true);
    // The count sums are 64 bits wide for the same reason as in decodeHistory.
    unsigned long long days = 0;
    for (unsigned int c : dayCount) days += c;
    ok = ok && dayDate.size() == days && dayRx.size() == days && dayTx.size() == days && dayComplete.size() == days;
    // The earlier cycles: all their arrays, or none (an older service).
    const auto& earlierCount = reply[fld::USAGE_EARLIER_COUNT];
    const CycleView earlierCycles(reply, EARLIER_IDS);
    unsigned long long earlier = 0;
    for (unsigned int c : earlierCount) earlier += c;
    ok = ok && (earlierCount.empty() || earlierCount.size() == n);
    // If the counts are missing, earlier is 0 and this demands that all the cycle arrays be empty
    // as well. Here recorded is not optional.
    ok = ok && earlierCycles.agree(earlier, false);
    // The alert thresholds: all four arrays, or none (an older service).
    const auto& alertQuotaCount = reply[fld::USAGE_ALERT_QUOTA_COUNT];
    const auto& alertQuotaPercent = reply[fld::USAGE_ALERT_QUOTA_PERCENT];
    const auto& alertProjected = reply[fld::USAGE_ALERT_PROJECTED];
    const auto& alertAbove = reply[fld::USAGE_ALERT_ABOVE];
    // This one array decides whether thresholds were sent; the others must then be present or
    // absent with it.
    const bool alerts = !alertQuotaCount.empty();
    unsigned long long percents = 0;
    for (unsigned int c : alertQuotaCount) percents += c;
    ok = ok &&
         (alerts ? alertQuotaCount.size() == n && alertProjected.size() == n && alertAbove.size() == n
                 : alertProjected.empty() && alertAbove.empty()) &&
         alertQuotaPercent.size() == percents;
    // The loops below index without checks and depend on this test. Only the history arrays are
    // checked later.
    if (!ok) {
        error = "the statistics service sent a malformed usage reply";
        return false;
    }
    out.now = static_cast<long long>(reply.get(fld::USAGE_NOW, 0));
    // Running positions in the joined arrays. They advance over all interfaces and must not be
    // reset for each one.
    size_t day = 0, earlierAt = 0, percentAt = 0;
    out.interfaces.resize(n);
    for (size_t i = 0; i < n; ++i) {
        InterfaceUsage& u = out.interfaces[i];
        if (alerts) {
            // Counts of 2 and 1 give the first interface entries 0 and 1 and the second entry 2.
            u.alerts.quotaPercent.assign(alertQuotaPercent.begin() + long(percentAt),
                                         alertQuotaPercent.begin() + long(percentAt + alertQuotaCount[i]));
            percentAt += alertQuotaCount[i];
            u.alerts.projectedOverQuota = alertProjected[i] != 0;
            u.alerts.intervalsAboveCommitted = alertAbove[i];
        }
        u.name = names[i];
        u.zone = zones[i];
        u.startDay = startDay[i];
        u.startMinute = startMinute[i];
        u.quotaBytes = quota[i];
        u.committedBps = bitsDouble(committed[i]);
        u.projectedBytes = projected[i];
        cycles.read(2 * i, u.current, true);
        cycles.read(2 * i + 1, u.previous, true);
        // The test for empty comes first because earlierCount[i] does not exist when the counts
        // were not sent.
        for (unsigned int e = 0; !earlierCount.empty() && e < earlierCount[i]; ++e, ++earlierAt) {
            UsageCycle c;
            earlierCycles.read(earlierAt, c, false);
            // Elapsed is not transmitted for earlier cycles, so it is derived from their length:
            // 30 days are 2,592,000 seconds, or 8640 intervals of 300. An end at or before the
            // start gives 0 instead of a negative length wrapping to a huge unsigned count.
            c.intervalsElapsed = c.endUnix > c.startUnix ? unsigned((c.endUnix - c.startUnix) / 300) : 0;
            u.earlier.push_back(std::move(c));
        }
        for (unsigned int d = 0; d < dayCount[i]; ++d, ++day) {
            const unsigned int state = dayComplete[day];
            // The same bits as in the history rows: 1 is complete, 2 estimated, 4 not recorded.
            UsageDay row{dayDate[day], dayRx[day], dayTx[day], (state & 1) != 0, (state & 2) != 0, (state & 4) == 0};
            if (!row.recorded) row.rxBytes = row.txBytes = 0, row.complete = false;
            u.current.days.push_back(row);
        }
    }
    // Comes last because it appends to the interfaces, which must already be in place and match
    // its counts. On failure the finished part is thrown away too, so callers don't see a report
    // without its history.
    if (!decodeHistory(reply, out.interfaces)) {
        out = UsageReport();
        error = "the statistics service sent a malformed usage reply";
        return false;
    }
    return true;
}
