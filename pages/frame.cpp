#include "pages/frame.h"

#include <ctime>

#include "pages/html.h"
#include "service/fields.h"
#include "servlet/myservlet.h"

namespace {

// The title start; the error page indents it by four spaces, the head not.
constexpr std::string_view TITLE_START = "<title>Zentarix Router ";
constexpr std::string_view INDENTED_TITLE_START = "    <title>Zentarix Router ";

// From the end of the title to the end of the page head (the refresh is
// 300 seconds).
constexpr std::string_view HEAD_END =
    "</title>\n"
    "<meta http-equiv=\"refresh\" content=\"300\" />\n"
    "<style type=\"text/css\">\n"
    "<!--\n"
    "  h2, h3 {\n"
    "    margin-top : 2px;\n"
    "    margin-bottom : 2px;\n"
    "  }\n"
    "  h1 {\n"
    "    margin-top : 2px;\n"
    "    margin-bottom : 0px;\n"
    "  }\n"
    "  p {\n"
    "    text-indent : 100px;\n"
    "    font-size : small;\n"
    "    margin-top : 1px;\n"
    "    margin-bottom : 1px;\n"
    "  }\n"
    "-->\n"
    "</style>\n"
    "</head>\n"
    "\n"
    "<body>\n"
    "\n"
    "<a name=\"top\"></a>\n";

// The footer, around the mount point's path (/graphs unless the page is
// served at another mount).
constexpr std::string_view FOOTER_START =
    "<br />\n"
    "<a href=\"";
constexpr std::string_view FOOTER_END =
    "/\">Main page</a>\n"
    "</body>\n"
    "</html>\n";

const char* statusText(unsigned int status, bool knowsInvalidId) {
    if (status == STATUS_NO_ACCESS) return "NO ACCESS";
    if (status == STATUS_INVALID_ID && knowsInvalidId) return "INVALID ID";
    return "";
}

// The C locale's names, as asctime prints them.
const char WEEKDAYS[] = "SunMonTueWedThuFriSat";
const char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// The 25 bytes of ctime: "Wed Mar 13 06:00:00 2024\n" (the day of the
// month padded with a space, the year as many digits as it has). False
// when the time has no local form.
bool putCtime(PageWriter& out, time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return false;
    if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_year < -1900 + 1000 ||
        tm.tm_year > 9999 - 1900) {
        // Outside what the short form below covers; ctime_r says it.
        char text[64];
        if (!ctime_r(&t, text)) return false;
        out << std::string_view(text);
        return true;
    }
    char* p = out.room(25);
    memcpy(p, WEEKDAYS + 3 * tm.tm_wday, 3);
    p[3] = ' ';
    memcpy(p + 4, MONTHS + 3 * tm.tm_mon, 3);
    p[7] = ' ';
    p[8] = tm.tm_mday >= 10 ? char('0' + tm.tm_mday / 10) : ' ';
    p[9] = char('0' + tm.tm_mday % 10);
    p[10] = ' ';
    const int clock[3] = {tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (int k = 0; k < 3; ++k) {
        p[11 + 3 * k] = char('0' + clock[k] / 10);
        p[12 + 3 * k] = char('0' + clock[k] % 10);
        p[13 + 3 * k] = k < 2 ? ':' : ' ';
    }
    const int year = 1900 + tm.tm_year;
    p[20] = char('0' + year / 1000);
    p[21] = char('0' + year / 100 % 10);
    p[22] = char('0' + year / 10 % 10);
    p[23] = char('0' + year % 10);
    p[24] = '\n';
    out.advance(25);
    return true;
}

}  // namespace

void routerTitlePart(PageWriter& out) {
    if (!routerid.empty()) out << " -&gt; " << routerid;
}

void plainPageHead(PageWriter& out) {
    out << XHTML_HEAD_START << INDENTED_TITLE_START;
    routerTitlePart(out);
    out << " -> Graphing</title>\n"
           "</head>\n"
           "<body>\n";
}

void MyServlet::reportError(Response& response, const std::string& message) {
    response.addHeader("Content-Type", "text/html", false);
    PageWriter out(response.getBufferedOutput(true), 1024);
    plainPageHead(out);
    out << "    <h1>ERROR: " << message
        << "!</h1>\n"
           "</body>\n"
           "</html>\n";
}

void singlePageHeader(PageWriter& out, std::string_view title) {
    out << XHTML_HEAD_START << TITLE_START;
    routerTitlePart(out);
    out << " -> " << title << HEAD_END;
}

void singlePageFooter(PageWriter& out) { out << FOOTER_START << mountlink << FOOTER_END; }

void sourceErrorPage(PageWriter& out, unsigned int status, std::string_view titleTail, bool knowsInvalidId,
                     std::string_view lastItem) {
    out << XHTML_HEAD_START << INDENTED_TITLE_START;
    routerTitlePart(out);
    out << titleTail
        << "</head>\n"
           "<body>\n"
           "<h1>ERROR: "
        << std::string_view(statusText(status, knowsInvalidId))
        << "</h1>\n"
           "</body>\n"
        << lastItem;
}

void lastUpdateLines(PageWriter& out, unsigned int updateTime) {
    // localtime_r: the web host runs requests in parallel, and ctime's static
    // buffer would be shared between them. Same text as ctime.
    out << "Last update: ";
    putCtime(out, time_t(updateTime));
    out << "<br />\n"
           "<br />\n";
}
