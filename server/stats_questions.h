// The questions the web host itself asks the statistics service, for
// /export and /metrics, and the reading of their sample arrays.
//
// They are built exactly as the plug-in builds its own (service/fields.h):
// the head command, route {25, handler}, requester, then the name, then
// the period, so the service applies the same access rules to them. The
// web host does not link the plug-in, so the few lines of building and the
// two-slot join live here too.
//
// Everything here is a pure function of its arguments, or a constant table.
#ifndef STATGRAPH_SERVER_STATS_QUESTIONS_H
#define STATGRAPH_SERVER_STATS_QUESTIONS_H

#include <string>
#include <vector>

#include "host/message.h"

// A source as the web host's own paths name it.
struct StatsSource {
    const char* keyword;          // cpu, ram, hdd, volt, temp, iface, queue
    unsigned int kind;            // 1 queue .. 7 temperature: the CURRENT_SOURCE numbering
    bool named;                   // iface and queue take a name
    unsigned int handler;
    unsigned int paramsCommand;
    unsigned int dataCommand;
};

constexpr unsigned int SOURCE_COUNT = 7;
// In the order the main page shows them: the resources, the sensors, the
// interfaces, the queues.
extern const StatsSource STATS_SOURCES[SOURCE_COUNT];
// The source of a keyword (exact, case-sensitive), or null.
const StatsSource* findSource(const std::string& keyword);

// A period as the image files name it.
struct StatsPeriod {
    const char* name;             // daily, weekly, monthly, yearly
    unsigned int id;              // 1..4
    unsigned int spanSeconds;     // the time one graph covers
};
constexpr unsigned int PERIOD_COUNT_HOST = 4;
extern const StatsPeriod STATS_PERIODS[PERIOD_COUNT_HOST];
const StatsPeriod* findPeriod(const std::string& name);

vorn::message identityQuestion();
vorn::message statsQuestion(unsigned int requesterId, unsigned int handler, unsigned int command);
vorn::message paramsQuestion(const StatsSource& source, unsigned int requesterId, const std::string& name);
vorn::message dataQuestion(const StatsSource& source, unsigned int requesterId, const std::string& name,
                           unsigned int period);
vorn::message currentQuestion(const StatsSource& source, unsigned int requesterId, const std::string& name);

// One sample of a Data reply with its values joined to 64 bits.
struct Sample {
    unsigned int time = 0;
    std::vector<unsigned long long> values;
};

// Reads the record array of a Data reply as the graph images read it: n
// samples of m values, a record holding a first half (bit 31 set) whose
// second half exists being followed by its continuation record. Stops at
// the end of the array, whatever n says. m above MAX_VALUES_PER_SAMPLE
// reads as no samples.
constexpr unsigned int MAX_VALUES_PER_SAMPLE = 64;
std::vector<Sample> decodeSamples(const std::vector<unsigned int>& words, unsigned int n, unsigned int m);

// Percent-decoding of one path component as the plug-in does it: %XX with
// two hexadecimal digits becomes that byte, anything else stays as it is.
std::string percentDecode(const std::string& text);

// Seconds as ISO 8601 UTC, "2024-03-13T06:00:00Z".
std::string isoUtc(long long seconds);

#endif
