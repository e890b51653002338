// The front of the statistics services: one question decoded once from a
// request message, one safe answer, and the replies written from what a
// back-end found. A statistics service is a Backend: it says only where
// the numbers come from (statd/: its own history under its access policy;
// prom/: PromQL for one instance of a fleet); which command asks what,
// the route each must carry, the fields of every reply and their order,
// the per-kind curves, units and default names (service/sources.h) are the
// front's, so every back-end answers byte for byte alike.
//
//   request --decode--> Question --Backend--> facts --front--> reply
//
// A request that is no question (an unknown command, a route that is not
// its handler's), a back-end's failure and an exception all get the empty
// reply, as a failed or timed-out request does: the page shows NO ACCESS,
// the image "- Data type error".
//
// Threads: the front keeps no state; a back-end's members are called from
// the thread that asks, as many at once as ask.
#ifndef STATGRAPH_SERVICE_FRONT_H
#define STATGRAPH_SERVICE_FRONT_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/message.h"
#include "service/fields.h"
#include "service/result.h"
#include "service/sources.h"
#include "service/usage.h"

namespace front {

// Which cycle's 5-minute intervals a question of usage asks for.
enum class Intervals { None, Current, Previous };

// A request, decoded: what it asks and of what, for whom.
struct Question {
    Ask ask = Ask::Identity;
    // Info, Params, Data: the source asked about. Current: the kind the
    // request names, null when it names none (answered "invalid id").
    const SourceKind* source = nullptr;
    // Whether the request names a requester (not read for the identity and
    // Status). One without is nobody's: it sees what a requester that no
    // grant names sees.
    bool known = false;
    unsigned int requester = 0;
    // Params, Data and Current of a named source: true, with its name
    // (fld::PARAMS_NAME, fld::DATA_NAME). Usage: whether fld::USAGE_NAME
    // is there, and what it holds.
    bool named = false;
    std::string name;
    unsigned int period = 0;  // Data: fld::PERIOD as asked (0 when absent)
    // Usage of one interface: fld::USAGE_WANT_INTERVALS 1 asks for the
    // current cycle's intervals, 2 for the previous cycle's; anything else
    // for none.
    Intervals wantIntervals = Intervals::None;
};

// Fills `out`, a Question as constructed; false for a request that is no
// question: a command none of the above (fld::COMMAND absent reads 0), or
// a route that is not {receiver, handler} of its command.
bool decode(const vorn::message& request, Question& out);

// What a back-end found, per question. A status is STATUS_GRANTED or the
// refusal the reply carries; nothing else of the facts is read then.

// Info: the names of a named kind (in natural order, service/names.h), or
// whether the others are offered.
struct Listing {
    bool offered = false;
    std::vector<std::string> names;
};

// A queue's limits (bit/s) and networks; unlimited and any when zero.
struct QueueLimits {
    unsigned long long uploadCeil = 0, downloadCeil = 0, uploadRate = 0, downloadRate = 0;
    unsigned int destAddress = 0, destNetmask = 0;
    std::vector<unsigned int> sourceNetworks;  // (address, netmask) pairs; none: left out
};

// One period's statistics table, one value per curve.
struct PeriodStats {
    std::vector<unsigned long long> max, average, current;
};

struct ParamsFacts {
    unsigned int status = STATUS_NO_ACCESS;
    unsigned int updateTime = 0;
    std::vector<std::string> curveNames;  // one per curve (see curveNames below)
    unsigned int reference = 0;           // memory and disk: the total, KiB
    QueueLimits queue;                    // a queue's
    PeriodStats stats[4];                 // periods 1 to 4
};

struct DataFacts {
    unsigned int status = STATUS_NO_ACCESS;  // STATUS_INVALID_TIME for a period none of the four
    unsigned int count = 0;                  // samples
    std::vector<unsigned int> samples;       // the records (service/two_slot.h)
    long long endTime = 0;                   // seconds: now (clamped to 32 bits)
    unsigned int reference = 0;              // memory and disk: the total, KiB
};

struct CurrentFacts {
    unsigned int status = STATUS_NO_ACCESS;
    std::vector<std::string> curveNames;
    std::optional<unsigned long long> total;  // memory and disk: the total, KiB, where known
    // The newest values, where there are any.
    bool fresh = false;
    unsigned int time = 0;
    std::vector<unsigned long long> values;
    std::vector<unsigned int> present;
    std::vector<unsigned long long> counters;  // traffic: the raw counters; none: left out
};

struct UsageFacts {
    unsigned int status = STATUS_GRANTED;
    UsageReport report;
    std::optional<std::vector<UsageInterval>> intervals;  // added to the reply when there
};

// Where the numbers come from. Each member answers one kind of question
// with its facts, or fails (a server it asks is down, slow or refuses);
// the access decision (grants, names that exist) is the back-end's.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Result<std::string> identity(const Question& q) = 0;
    virtual Result<Listing> info(const Question& q) = 0;
    virtual Result<ParamsFacts> params(const Question& q) = 0;
    virtual Result<DataFacts> data(const Question& q) = 0;
    // Only with q.source set.
    virtual Result<CurrentFacts> current(const Question& q) = 0;
    virtual Result<UsageFacts> usage(const Question& q) = 0;
    // The Status question: the service's own state, the reply as it
    // stands; a back-end that keeps none answers nothing (the empty
    // reply). Not a question of the numbers: settled() does not hear of it.
    virtual vorn::message status() { return {}; }
    // Hears how each question that reached the back-end went: null when it
    // was answered, else why not (an exception is "internal error"). Must
    // not throw.
    virtual void settled(const Failure*) {}
};

// The one safe answer: never throws. The reply, or the empty reply.
vorn::message ask(Backend& backend, const vorn::message& request);
// The same, but what the back-end throws goes through (tests and fuzz
// targets see it); settled() is not called.
vorn::message answer(Backend& backend, const vorn::message& request);

// The names of a source's curves: each its label through the legend filter
// (service/names.h), else, where that leaves nothing or there is none
// (index count and beyond, or no labels), the table's default name.
std::vector<std::string> curveNames(const SourceKind& source, const std::string* labels = nullptr,
                                    std::size_t count = 0);

}  // namespace front

#endif
