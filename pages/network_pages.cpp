// The pages of one interface and of one queue (a traffic-shaping rule).
#include <ostream>

#include "format/address.h"
#include "format/number.h"
#include "host/looper.h"
#include "pages/frame.h"
#include "pages/sections.h"
#include "service/fields.h"
#include "servlet/escape.h"
#include "servlet/myservlet.h"

namespace {

// Reads the status of the reply; writes the error
// page and returns false unless the status grants access.
bool grantedOrError(std::ostream& out, const vorn::message& reply, const char* errorTail, const char* lastItem) {
    const unsigned int status = reply.get(fld::STATUS, STATUS_NO_ACCESS);
    if (status == STATUS_GRANTED) return true;
    sourceErrorPage(out, status, errorTail, true, lastItem);
    return false;
}

// The name as the service echoes it, escaped; markup for an unnamed one.
std::string nameText(const vorn::message& reply, const char* unnamed) {
    const std::string name = reply.get(fld::NAME, std::string());
    return name.empty() ? std::string(unnamed) : str2html(name);
}

unsigned int updateTime(const vorn::message& reply) {
    return reply.get(fld::UPDATE_TIME, vorn::getLooper()->getLocaltime());
}

// A rate limit in bits per second; 0 is no limit.
std::string limitText(const vorn::message& reply, vorn::u64_id field) {
    return genIntValue(reply.get(field, 0), 0, true, 0);
}

}  // namespace

void MyServlet::singleIfacePage(const char* name, unsigned int requesterId, Context& ctx, Response& response) {
    response.addHeader("Content-Type", "text/html", false);
    std::ostream& out = response.getBufferedOutput(true);
    const vorn::message reply = getIfaceParams(ctx, requesterId, name);
    if (!grantedOrError(out, reply, " -> Interface Traffic Graphs</title>\n", "</html>\n")) return;

    singlePageHeader(out, "Interface Traffic Graphing");
    out << "<h1>Interface Statistics</h1>\n"
        << "<h2>" << nameText(reply, "<i>Unnamed interface</i>") << "</h2>\n";
    lastUpdateLines(out, updateTime(reply));
    out << "<hr />\n";
    entryGraphs(out, reply, 'i');
    singlePageFooter(out);
}

void MyServlet::singleQueuePage(const char* name, unsigned int requesterId, Context& ctx, Response& response) {
    response.addHeader("Content-Type", "text/html", false);
    std::ostream& out = response.getBufferedOutput(true);
    const vorn::message reply = getQueueParams(ctx, requesterId, name);
    if (!grantedOrError(out, reply, " -> Queue Traffic Graphs</title>\n", "</html>")) return;

    // No source list at all means every source; a list without a complete
    // pair shows nothing.
    const std::string sources = reply.has(fld::SRC_NETWORKS) ? ipVectToStr(reply.get(fld::SRC_NETWORKS)) : "0.0.0.0/0";
    singlePageHeader(out, "Queue Traffic Graphing");
    out << "<h1>Queue Statistics</h1>\n"
        << "<h2>" << nameText(reply, "<i>Unnamed queue</i>") << "</h2>\n"
        << "Source-addresses: " << sources << "<br />\n"
        // The destination always carries a length, "/0" included, counted
        // from the mask's lowest one bit.
        << "Destination-address: " << ip2str(reply.get(fld::DST_ADDRESS, 0)) << "/"
        << countBits(reply.get(fld::DST_NETMASK, 0)) << "<br />\n"
        // The second figure of each pair is curve 0's.
        << "Max-limit: " << limitText(reply, fld::MAX_LIMIT_1) << "/" << limitText(reply, fld::MAX_LIMIT_0)
        << " (Total: " << limitText(reply, fld::MAX_LIMIT_TOTAL) << ")<br />\n"
        << "Limit-at: " << limitText(reply, fld::LIMIT_AT_1) << "/" << limitText(reply, fld::LIMIT_AT_0)
        << " (Total: " << limitText(reply, fld::LIMIT_AT_TOTAL) << ")<br />\n";
    lastUpdateLines(out, updateTime(reply));
    out << "<hr />\n";
    entryGraphs(out, reply, 'q');
    singlePageFooter(out);
}
