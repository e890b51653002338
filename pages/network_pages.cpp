// The pages of one interface and of one queue (a traffic-shaping rule).
#include "format/address.h"
#include "format/number.h"
#include "host/looper.h"
#include "pages/escape.h"
#include "pages/frame.h"
#include "pages/sections.h"
#include "service/fields.h"
#include "servlet/myservlet.h"

namespace {

// A first guess at a page's length: two curves in four sections.
constexpr size_t PAGE_GUESS = 8192;

// Reads the status of the reply; writes the error
// page and returns false unless the status grants access.
bool grantedOrError(PageWriter& out, const vorn::message& reply, std::string_view errorTail,
                    std::string_view lastItem) {
    const unsigned int status = reply.get(fld::STATUS, STATUS_NO_ACCESS);
    if (status == STATUS_GRANTED) return true;
    sourceErrorPage(out, status, errorTail, true, lastItem);
    return false;
}

// The name as the service echoes it, escaped; markup for an unnamed one.
void putName(PageWriter& out, const vorn::message& reply, std::string_view unnamed) {
    const std::string name = reply.get(fld::NAME, std::string());
    if (name.empty())
        out << unnamed;
    else
        putHtml(out, name);
}

unsigned int updateTime(const vorn::message& reply) {
    return reply.get(fld::UPDATE_TIME, vorn::getLooper()->getLocaltime());
}

// A rate limit in bits per second; 0 is no limit.
std::string_view limitText(const vorn::message& reply, vorn::u64_id field, NumberText& text) {
    text = intValueText(reply.get(field, 0), 0, true, 0);
    return text.view();
}

}  // namespace

void MyServlet::singleIfacePage(const char* name, unsigned int requesterId, Context& ctx, Response& response) {
    response.addHeader("Content-Type", "text/html", false);
    PageWriter out(response.getBufferedOutput(true), PAGE_GUESS);
    const vorn::message reply = getIfaceParams(ctx, requesterId, name);
    if (!grantedOrError(out, reply, " -> Interface Traffic Graphs</title>\n", "</html>\n")) return;

    singlePageHeader(out, "Interface Traffic Graphing");
    out << "<h1>Interface Statistics</h1>\n"
           "<h2>";
    putName(out, reply, "<i>Unnamed interface</i>");
    out << "</h2>\n";
    lastUpdateLines(out, updateTime(reply));
    out << "<hr />\n";
    entryGraphs(out, reply, 'i');
    singlePageFooter(out);
}

void MyServlet::singleQueuePage(const char* name, unsigned int requesterId, Context& ctx, Response& response) {
    response.addHeader("Content-Type", "text/html", false);
    PageWriter out(response.getBufferedOutput(true), PAGE_GUESS);
    const vorn::message reply = getQueueParams(ctx, requesterId, name);
    if (!grantedOrError(out, reply, " -> Queue Traffic Graphs</title>\n", "</html>")) return;

    // No source list at all means every source; a list without a complete
    // pair shows nothing.
    const std::string sources = reply.has(fld::SRC_NETWORKS) ? ipVectToStr(reply.get(fld::SRC_NETWORKS)) : "0.0.0.0/0";
    singlePageHeader(out, "Queue Traffic Graphing");
    out << "<h1>Queue Statistics</h1>\n"
           "<h2>";
    putName(out, reply, "<i>Unnamed queue</i>");
    NumberText first, second, total;
    out << "</h2>\n"
           "Source-addresses: "
        << sources
        << "<br />\n"
           // The destination always carries a length, "/0" included, counted
           // from the mask's lowest one bit.
           "Destination-address: "
        << ip2str(reply.get(fld::DST_ADDRESS, 0)) << '/' << countBits(reply.get(fld::DST_NETMASK, 0))
        << "<br />\n"
           // The second figure of each pair is curve 0's.
           "Max-limit: "
        << limitText(reply, fld::MAX_LIMIT_1, first) << '/' << limitText(reply, fld::MAX_LIMIT_0, second)
        << " (Total: " << limitText(reply, fld::MAX_LIMIT_TOTAL, total) << ")<br />\n";
    // The texts of the line above are copied out; the buffers are free again.
    out << "Limit-at: " << limitText(reply, fld::LIMIT_AT_1, first) << '/' << limitText(reply, fld::LIMIT_AT_0, second)
        << " (Total: " << limitText(reply, fld::LIMIT_AT_TOTAL, total) << ")<br />\n";
    lastUpdateLines(out, updateTime(reply));
    out << "<hr />\n";
    entryGraphs(out, reply, 'q');
    singlePageFooter(out);
}
