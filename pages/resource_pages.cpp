// The five system-resource pages: CPU, memory, disk, voltage, temperature.
#include "format/number.h"
#include "host/looper.h"
#include "pages/frame.h"
#include "pages/sections.h"
#include "service/fields.h"
#include "servlet/myservlet.h"

namespace {

// What tells the five pages apart. `sizeLabel` (memory, disk) prints field
// 0xC94 when it is not 0; `noDataTest` (voltage, temperature) leaves the
// update line and the sections out when the update time is 0.
struct ResourcePage {
    std::string_view headTitle;
    std::string_view errorTail;
    std::string_view heading;
    std::string_view sizeLabel;  // empty: none
    bool noDataTest;
    char sourceType;
    std::string_view lastItem;
};

// A first guess at a page's length: up to four curves in four sections.
constexpr size_t PAGE_GUESS = 8192;

// clang-format off
//   head title  error title tail  heading  size label  no-data test  source type  last item
const ResourcePage CPU_PAGE = {"CPU Usage Graphing", " -> CPU Usage Graphs</title>\n", "<h1>CPU Usage</h1>",
                               {}, false, 'r', "</html>\n"};
const ResourcePage RAM_PAGE = {"Memory Usage Graphing", " -> Memory Usage Graphs</title>\n",
                               "<h1>Memory Usage Graphing</h1>", "Memory Size: ", false, 'r', "</html>"};
const ResourcePage HDD_PAGE = {"Disk Usage Graphing", " -> Disk Usage Graphs</title>\n",
                               "<h1>Disk Usage Graphing</h1>", "Total disk space: ", false, 'r', "</html>\n"};
const ResourcePage VOLT_PAGE = {"Router Voltage Graphing", " -> Router Voltage Graphs</title>\n",
                                "<h1>Router Voltage</h1>", {}, true, 'v', "</html>\n"};
const ResourcePage TEMP_PAGE = {"Router Temperature Graphing", " -> Temperature Graphs</title>\n",
                                "<h1>Router Temperature</h1>", {}, true, 't', "</html>\n"};
// clang-format on

// The page frame around one Params reply; `ask` sends the question.
template <typename Ask>
void resourcePage(const ResourcePage& page, Response& response, Ask ask) {
    response.addHeader("Content-Type", "text/html", false);
    PageWriter out(response.getBufferedOutput(true), PAGE_GUESS);
    const vorn::message reply = ask();
    const unsigned int status = reply.get(fld::STATUS, STATUS_NO_ACCESS);
    if (status != STATUS_GRANTED) {
        // Only the interface and queue pages know "invalid id".
        sourceErrorPage(out, status, page.errorTail, false, page.lastItem);
        return;
    }

    singlePageHeader(out, page.headTitle);
    const unsigned int updateTime = reply.get(fld::UPDATE_TIME, vorn::getLooper()->getLocaltime());
    out << page.heading << '\n';
    if (!page.sizeLabel.empty()) {
        const unsigned int size = reply.get(fld::REFERENCE, 0);
        if (size != 0) out << page.sizeLabel << intValueText(size, 1, false, 0).view() << "<br />\n";
    }
    if (page.noDataTest && updateTime == 0) {
        out << "<h2>No data!</h2>\n";
    } else {
        lastUpdateLines(out, updateTime);
        out << "<hr />\n";
        entryGraphs(out, reply, page.sourceType);
    }
    singlePageFooter(out);
}

}  // namespace

void MyServlet::singleCpuPage(unsigned int requesterId, Context& ctx, Response& response) {
    resourcePage(CPU_PAGE, response, [&] { return getCpuParams(ctx, requesterId); });
}

void MyServlet::singleRamPage(unsigned int requesterId, Context& ctx, Response& response) {
    resourcePage(RAM_PAGE, response, [&] { return getRamParams(ctx, requesterId); });
}

void MyServlet::singleHddPage(unsigned int requesterId, Context& ctx, Response& response) {
    resourcePage(HDD_PAGE, response, [&] { return getHddParams(ctx, requesterId); });
}

void MyServlet::singleVoltPage(unsigned int requesterId, Context& ctx, Response& response) {
    resourcePage(VOLT_PAGE, response, [&] { return getVoltParams(ctx, requesterId); });
}

void MyServlet::singleTempPage(unsigned int requesterId, Context& ctx, Response& response) {
    resourcePage(TEMP_PAGE, response, [&] { return getTempParams(ctx, requesterId); });
}
