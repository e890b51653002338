/*
 * Turns one request message into one reply. decode() checks the command and its route and fills a
 * Question, reply() picks the back-end member that answers it, and a writer for that question puts
 * the facts into fields in a fixed order. The writers move strings and vectors out of the facts,
 * so a facts object serves one reply only. ask() and answer() share this path; ask() also stops
 * exceptions and tells the back-end the outcome.
 */
#include "service/front.h"

#include <algorithm>

#include "service/names.h"

namespace front {

namespace {

// The size is tested first, so a short route is refused without reading past its end; extra
// elements refuse it too.
bool routed(const vorn::message& request, unsigned int receiver, unsigned int handler) {
    const std::vector<unsigned int>& route = request[fld::ROUTE];
    return route.size() == 2 && route[0] == receiver && route[1] == handler;
}

bool hasReference(const SourceKind& source) { return source.kind == SOURCE_RAM || source.kind == SOURCE_HDD; }

// A bare cast would wrap: 4294967296 would become 0, where the clamp gives 4294967295. Negative
// times become 0.
unsigned int clampTime(long long t) { return unsigned(std::clamp(t, 0LL, 0xFFFFFFFFLL)); }

vorn::message identityReply(std::string& identity) {
    vorn::message reply;
    // Moved in: the page asks it before each of its questions.
    reply.insert_field(fld::IDENTITY.raw(), vorn::FieldValue(std::move(identity)));
    return reply;
}

vorn::message infoReply(const Question& q, Listing& l) {
    vorn::message reply;
    // A kind without names has nothing to list, so its count is just 1 or 0 for offered or not.
    if (!q.source->named) {
        reply.insert(fld::INFO_COUNT, l.offered ? 1u : 0u);
        return reply;
    }
    // The count must be taken before the next insert moves the names away.
    reply.insert(fld::INFO_COUNT, unsigned(l.names.size()));
    reply.insert(fld::INFO_NAMES, std::move(l.names));
    return reply;
}

vorn::message paramsReply(const Question& q, ParamsFacts& f) {
    const SourceKind& source = *q.source;
    vorn::message reply;
    if (source.named) reply.insert(fld::NAME, q.name);
    reply.insert(fld::STATUS, f.status);
    // A refusal ends here, after the name (if any) and the status.
    if (f.status != STATUS_GRANTED) return reply;
    reply.insert(fld::UPDATE_TIME, f.updateTime);
    reply.insert(fld::CURVE_COUNT, source.curves);
    reply.insert(fld::UNIT, source.unit);
    reply.insert(fld::CURVE_NAMES, std::move(f.curveNames));
    if (hasReference(source)) reply.insert(fld::REFERENCE, f.reference);
    if (source.kind == SOURCE_QUEUE) {
        // Curve 0 is upload, curve 1 download. There is no limit over both
        // directions, so the totals read as unlimited.
        const QueueLimits& l = f.queue;
        reply.insert(fld::MAX_LIMIT_TOTAL, 0ull);
        reply.insert(fld::MAX_LIMIT_0, l.uploadCeil);
        reply.insert(fld::MAX_LIMIT_1, l.downloadCeil);
        reply.insert(fld::LIMIT_AT_TOTAL, 0ull);
        reply.insert(fld::LIMIT_AT_0, l.uploadRate);
        reply.insert(fld::LIMIT_AT_1, l.downloadRate);
        reply.insert(fld::DST_ADDRESS, l.destAddress);
        reply.insert(fld::DST_NETMASK, l.destNetmask);
        // Absent, the page shows "0.0.0.0/0": any source.
        if (!l.sourceNetworks.empty()) reply.insert(fld::SRC_NETWORKS, std::move(f.queue.sourceNetworks));
    }
    // Period ids start at 1 and the array at 0: period 4 reads stats[3].
    for (unsigned int p = 1; p <= 4; ++p) {
        PeriodStats& s = f.stats[p - 1];
        reply.insert(fld::statsMax(p), std::move(s.max));
        reply.insert(fld::statsAverage(p), std::move(s.average));
        reply.insert(fld::statsCurrent(p), std::move(s.current));
    }
    return reply;
}

vorn::message dataReply(const Question& q, DataFacts& f) {
    const SourceKind& source = *q.source;
    vorn::message reply;
    if (f.status != STATUS_GRANTED) {
        // This reply has no STATUS field, so the refusal code travels in the place of the sample
        // count.
        reply.insert(fld::SAMPLE_COUNT, f.status);
        return reply;
    }
    reply.insert(fld::SAMPLE_COUNT, f.count);
    reply.insert(fld::VALUES_PER_SAMPLE, source.curves);
    reply.insert(fld::END_TIME, clampTime(f.endTime));
    reply.insert(fld::DATA_UNIT, source.unit);
    reply.insert(fld::SAMPLES, std::move(f.samples));
    if (hasReference(source)) reply.insert(fld::DATA_REFERENCE, f.reference);
    return reply;
}

vorn::message currentReply(const Question& q, CurrentFacts& f) {
    const SourceKind& source = *q.source;
    vorn::message reply;
    reply.insert(fld::STATUS, f.status);
    if (f.status != STATUS_GRANTED) return reply;
    reply.insert(fld::UNIT, source.unit);
    reply.insert(fld::CURVE_NAMES, std::move(f.curveNames));
    // An unknown total is left out rather than sent as 0. It goes in before the test of fresh, so
    // a reply without new values can still carry it.
    if (hasReference(source) && f.total) reply.insert(fld::CURRENT_TOTAL, *f.total);
    // Still a granted reply: the missing time and values say that there is nothing new.
    if (!f.fresh) return reply;
    reply.insert(fld::CURRENT_TIME, f.time);
    reply.insert(fld::CURRENT_VALUES, std::move(f.values));
    reply.insert(fld::CURRENT_PRESENT, std::move(f.present));
    if (!f.counters.empty()) reply.insert(fld::COUNTERS, std::move(f.counters));
    return reply;
}

vorn::message usageReply(UsageFacts& f) {
    if (f.status != STATUS_GRANTED) {
        vorn::message refusal;
        refusal.insert(fld::STATUS, f.status);
        return refusal;
    }
    vorn::message reply = encodeUsage(f.report);
    // Adds to the message that encodeUsage built, so it has to come second.
    if (f.intervals) encodeIntervals(reply, *f.intervals);
    return reply;
}

// The reply of a decoded question other than Status, or the back-end's
// failure.
template <typename Facts, typename Write>
Result<vorn::message> written(Result<Facts>&& facts, Write write) {
    // A failed Result holds a default value; returning here keeps the writers from encoding it as
    // if it were found.
    if (!facts) return facts.failure();
    return write(*facts);
}

Result<vorn::message> reply(Backend& b, const Question& q) {
    switch (q.ask) {
    case Ask::Identity: return written(b.identity(q), [](std::string& identity) { return identityReply(identity); });
    case Ask::Status: return b.status();
    case Ask::Info: return written(b.info(q), [&q](Listing& l) { return infoReply(q, l); });
    case Ask::Params: return written(b.params(q), [&q](ParamsFacts& f) { return paramsReply(q, f); });
    case Ask::Data: return written(b.data(q), [&q](DataFacts& f) { return dataReply(q, f); });
    case Ask::Current:
        // decode() lets an unknown kind through with a null source. It is answered here because
        // currentReply() dereferences the source.
        if (!q.source) {
            vorn::message reply;
            reply.insert(fld::STATUS, STATUS_INVALID_ID);
            return reply;
        }
        return written(b.current(q), [&q](CurrentFacts& f) { return currentReply(q, f); });
    case Ask::Usage: break;
    }
    return written(b.usage(q), [](UsageFacts& f) { return usageReply(f); });
}

}  // namespace

// Fields are filled before the route is checked, so after false the Question may be half set and
// must be dropped.
bool decode(const vorn::message& request, Question& q) {
    const unsigned int command = request.get(fld::COMMAND, 0);
    // Every command but the identity's goes to this receiver; the cases below set the handler.
    unsigned int receiver = STATS_RECEIVER, handler = 0;
    switch (command) {
    case IDENTITY_COMMAND:
        q.ask = Ask::Identity;
        receiver = IDENTITY_RECEIVER;
        handler = IDENTITY_HANDLER;
        break;
    case CMD_STATUS:
        q.ask = Ask::Status;
        handler = HANDLER_STATUS;
        break;
    case CMD_CURRENT:
        q.ask = Ask::Current;
        handler = HANDLER_CURRENT;
        q.source = findSourceKind(request.get(fld::CURRENT_SOURCE, 0));
        break;
    case CMD_USAGE:
        q.ask = Ask::Usage;
        handler = HANDLER_USAGE;
        break;
    // Commands without a case of their own come from a lookup that gives the ask, source and
    // handler together.
    default: {
        CommandOf asked{};
        if (!findCommand(command, asked)) return false;
        q.ask = asked.ask;
        q.source = asked.source;
        handler = asked.handler;
    }
    }
    // The route must fit the command: a known command sent with another command's handler is
    // refused.
    if (!routed(request, receiver, handler)) return false;
    // The identity and the service's state are nobody's in particular.
    if (q.ask == Ask::Identity || q.ask == Ask::Status) return true;
    // Kept apart from the id, because an absent requester and requester 0 both read as 0 below.
    q.known = request.has(fld::REQUESTER);
    q.requester = request.get(fld::REQUESTER, 0);
    switch (q.ask) {
    case Ask::Params:
    case Ask::Data:
    case Ask::Current:
        q.named = q.source && q.source->named;
        // Params has its own name field; Data and Current share the other. An absent name reads as
        // empty while named stays true.
        if (q.named) q.name = request.get(q.ask == Ask::Params ? fld::PARAMS_NAME : fld::DATA_NAME, std::string());
        q.period = q.ask == Ask::Data ? request.get(fld::PERIOD, 0) : 0;
        break;
    case Ask::Usage:
        // Here named means that the field is present, so an empty name differs from no name.
        q.named = request.has(fld::USAGE_NAME);
        q.name = request.get(fld::USAGE_NAME, std::string());
        switch (request.get(fld::USAGE_WANT_INTERVALS, 0u)) {
        case 1: q.wantIntervals = Intervals::Current; break;
        case 2: q.wantIntervals = Intervals::Previous; break;
        default: q.wantIntervals = Intervals::None; break;
        }
        break;
    // Info needs no more than the requester: named stays false even for a named kind, and
    // infoReply() looks at the source instead.
    default: break;
    }
    return true;
}

vorn::message answer(Backend& backend, const vorn::message& request) {
    Question q;
    if (!decode(request, q)) return {};
    Result<vorn::message> r = reply(backend, q);
    return r ? std::move(*r) : vorn::message();
}

vorn::message ask(Backend& backend, const vorn::message& request) {
    // Declared outside the try, as is q, because the code after the catch uses both.
    static const Failure INTERNAL{"internal error"};
    Question q;
    try {
        if (!decode(request, q)) return {};
        Result<vorn::message> r = reply(backend, q);
        // A refusal status is still an answer and reports null. The failure lives in r, so a
        // back-end must copy what it wants to keep after the call.
        if (q.ask != Ask::Status) backend.settled(r ? nullptr : &r.failure());
        return r ? std::move(*r) : vorn::message();
    } catch (...) {
        // Nothing may escape into the web host's request thread.
    }
    // Only the catch leads here; every path through the try returns.
    if (q.ask != Ask::Status) backend.settled(&INTERNAL);
    return {};
}

// Gives exactly source.curves names whatever count is: with 2 curves and count 1, the second gets
// its default, and surplus labels are ignored.
std::vector<std::string> curveNames(const SourceKind& source, const std::string* labels, std::size_t count) {
    std::vector<std::string> names;
    names.reserve(source.curves);
    for (unsigned int c = 0; c < source.curves; ++c) {
        std::string label = labels && c < count ? legendName(labels[c]) : std::string();
        names.push_back(label.empty() ? std::string(source.curveNames[c]) : std::move(label));
    }
    return names;
}

}  // namespace front
