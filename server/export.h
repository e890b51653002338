// Data export: the samples of every graph as JSON or CSV, outside the
// plug-in's /graphs.
//
//   /export/SOURCE/PERIOD.EXT          SOURCE cpu, ram, hdd, volt, temp
//   /export/SOURCE/NAME/PERIOD.EXT     SOURCE iface, queue
//   PERIOD daily, weekly, monthly, yearly; EXT json or csv
//   /export/iface/NAME/usage.EXT       the interface's usage (service/usage.h)
//   /export/iface/NAME/intervals.EXT   its cycle's 5-minute intervals (the audit trail)
//
// The path is split before it is decoded, as the plug-in splits its own:
// the source is the text before the first slash, the file the text after
// the last, and NAME everything between (slashes included); each is then
// percent-decoded once, so iface/a/b/daily.json and iface/a%2Fb/daily.json
// both name the interface "a/b".
//
// Two questions, with the requester's requesterId: the source's Params
// question (status, unit, curve names) and the same Data question that its
// graph image asks. Answers:
//
//   200  the samples, values joined from their two-slot form to 64 bits,
//        as the service holds them (unit: bit/s, KiB, percent, thousandths
//        of a degree Celsius or of a volt), with times in seconds and ISO
//        8601 UTC; CSV with a header row "time,time_utc,CURVE..." and CRLF
//        line ends
//   403  the service says no access (-3)
//   404  an unknown source, period or form of path; a name the service does
//        not know (-2); an invalid period (-1)
//   502  any other refusal;  503  no answer from the service
//
// Intervals asks the intervals question (service/usage.h), the same
// statuses: JSON as intervalsJson writes it; CSV with the header row
// "interface,start_unix,start_utc,rx_bytes,tx_bytes,covered_seconds,
// rx_bps,tx_bps,max_bps,sum_bps,estimated,in_95th" and a row per closed
// interval of the current cycle, rates as the float the 95th takes.
//
// Usage asks the usage question of the one interface instead, with the
// same statuses: JSON as usageJson writes it; CSV with the header row
// "interface,row,date,start,end,rx_bytes,tx_bytes,total_bytes,complete,
// p95_rx_bps,p95_tx_bps,p95_max_bps,p95_sum_bps,intervals,
// intervals_above_committed,intervals_elapsed,estimated", then the row
// "previous", the row "current", a row "earlier" per cycle before the
// previous, newest first (cycles: start, end, percentiles and
// the intervals they are of, those measured whole, of those ended) and
// one row "day" per day of the current cycle (date, bytes, complete yes or
// no, estimated yes or no). What nothing was read of (a day or cycle
// before the first reading) has empty bytes and complete "not recorded";
// percentiles of no interval are empty.
//
// An error is {"error": "..."} for .json paths and a line of text otherwise.
// No data is ever sent with a refusal.
//
// Threads: a pure function of its arguments and the service's answers.
#ifndef STATGRAPH_SERVER_EXPORT_H
#define STATGRAPH_SERVER_EXPORT_H

#include <string>
#include <vector>

#include "host/servlet.h"
#include "server/vocabulary.h"

namespace webhost {

constexpr const char EXPORT_PREFIX[] = "/export";

// The answer to a path that starts with EXPORT_PREFIX (query string cut).
HttpAnswer exportAnswer(Context& ctx, const std::string& path, unsigned int requesterId);

// One sample of a Data reply with its values joined to 64 bits.
struct Sample {
    unsigned int time = 0;
    std::vector<unsigned long long> values;
};

// Reads the record array of a Data reply as the graph images read it
// (readRecordValues, service/two_slot.h): n samples of m values, a record
// holding a first half whose second half exists being followed by its
// continuation record. Stops at the end of the array, whatever n says. m
// above MAX_VALUES_PER_SAMPLE reads as no samples.
constexpr unsigned int MAX_VALUES_PER_SAMPLE = 64;
std::vector<Sample> decodeSamples(const std::vector<unsigned int>& words, unsigned int n, unsigned int m);

// Seconds as ISO 8601 UTC, "2024-03-13T06:00:00Z".
std::string isoUtc(long long seconds);

// One CSV field: quoted when it holds a comma, a quote, CR or LF (quotes
// doubled); a text that a spreadsheet would take for a formula (starting
// with = + - @ TAB or CR) gets a leading single quote first.
std::string csvText(const std::string& text);

}  // namespace webhost

#endif
