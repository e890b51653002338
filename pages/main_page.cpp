// The main page: the index of what the requester may see, one section per
// Info question, in a fixed order.
#include <algorithm>

#include "pages/escape.h"
#include "pages/frame.h"
#include "service/fields.h"
#include "servlet/myservlet.h"

namespace {

// A first guess at the page's length: the head and a few names.
constexpr size_t MAIN_PAGE_GUESS = 2048;

}  // namespace

void MyServlet::mainPage(unsigned int requesterId, Response& response, Context& ctx) {
    response.addHeader("Content-Type", "text/html", false);
    PageWriter out(response.getBufferedOutput(true), MAIN_PAGE_GUESS);
    plainPageHead(out);
    out << "<h1>Traffic and system resource graphing</h1>\n";
    mainCpuMemPage(requesterId, out, ctx);
    mainVoltTempPage(requesterId, out, ctx);
    mainQueuePage(requesterId, out, ctx);
    mainIfacePage(requesterId, out, ctx);
    out << "</body>\n"
           "</html>\n";
}

void MyServlet::mainCpuMemPage(unsigned int requesterId, PageWriter& out, Context& ctx) {
    if (getCpuMemInfo(ctx, requesterId) != 1) return;
    out << "<a href='cpu/'>CPU usage</a><br />\n"
           "<a href='ram/'>Memory usage</a><br />\n"
           "<a href='hdd/'>Disk usage</a><br />\n"
           "<br />\n";
}

void MyServlet::mainVoltTempPage(unsigned int requesterId, PageWriter& out, Context& ctx) {
    if (getVoltTempInfo(ctx, requesterId) != 1) return;
    out << "<a href='volt/'>Voltage</a><br />\n"
           "<a href='temp/'>Temperature</a><br />\n"
           "<br />\n";
}

namespace {

// One list section. Only names that the reply holds are written, however
// large the count it claims.
void nameList(PageWriter& out, const vorn::message& reply, std::string_view singular, std::string_view plural,
              std::string_view linkStart) {
    unsigned int count = reply.get(fld::INFO_COUNT, 0);
    if (count == 0) return;
    out << "You have access to " << count << (count == 1 ? singular : plural) << '\n';
    const std::vector<std::string>& names = reply[fld::INFO_NAMES];
    size_t shown = std::min<size_t>(count, names.size());
    for (size_t i = 0; i < shown; ++i) {
        // The percent-encoded name holds only letters, digits and '%', which
        // HTML-escaping leaves as they are.
        out << linkStart;
        putEsc(out, names[i]);
        out << "/'>";
        putHtml(out, names[i]);
        out << "</a><br />\n";
    }
    out << "<br />\n";
}

}  // namespace

void MyServlet::mainQueuePage(unsigned int requesterId, PageWriter& out, Context& ctx) {
    nameList(out, getQueueInfo(ctx, requesterId), " queue:<br />", " queues:<br />", "<a href='queue/");
}

void MyServlet::mainIfacePage(unsigned int requesterId, PageWriter& out, Context& ctx) {
    nameList(out, getIfaceInfo(ctx, requesterId), " interface:<br />", " interfaces:<br />", "<a href='iface/");
}
