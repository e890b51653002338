/*
 * Builds canned replies, wraps them in a fixture keyed by command, and fetches a page body under a
 * fixed clock. A test shapes a reply, usually from grantedReply, hands it to serviceAnswering and
 * passes the resulting fixture to pageBody.
 */
#include "page_support.h"

#include "host/looper.h"
#include "service/fields.h"
#include "tests/support/harness.h"

Fixture serviceAnswering(unsigned int command, const vorn::message& reply, const std::string& identity) {
    Fixture f;
    vorn::message identityWhen, identityReply, when;
    identityWhen.insert(fld::COMMAND, IDENTITY_COMMAND);
    if (!identity.empty()) identityReply.insert(fld::IDENTITY, identity);
    when.insert(fld::COMMAND, command);
    f.entries.push_back({identityWhen, identityReply});
    f.entries.push_back({when, reply});
    return f;
}

vorn::message grantedReply() {
    vorn::message reply;
    reply.insert(fld::STATUS, 0);
    reply.insert(fld::UPDATE_TIME, 0);
    return reply;
}

std::string pageBody(const std::string& path, const Fixture& fixture, unsigned int now) {
    // The looper outlives this call, so the time is set before the request and cleared afterwards
    // to keep it from leaking into later tests.
    vorn::getLooper()->setFixedTime(now);
    std::string body = get("/graphs/" + path, fixture).body;
    vorn::getLooper()->clearFixedTime();
    return body;
}

void putStatistics(vorn::message& reply, const std::vector<unsigned long long>& values) {
    for (unsigned int p = 1; p <= 4; ++p) {
        reply.insert(fld::statsMax(p), values);
        reply.insert(fld::statsAverage(p), values);
        reply.insert(fld::statsCurrent(p), values);
    }
}
