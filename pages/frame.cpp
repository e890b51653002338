#include "pages/frame.h"

#include <ctime>

#include "service/fields.h"
#include "servlet/html.h"
#include "servlet/myservlet.h"

namespace {

// The title start; the error page indents it by four spaces, the head not.
const char TITLE_START[] = "<title>Zentarix Router ";
const unsigned int REFRESH_SECONDS = 300;

void routerTitlePart(std::ostream& out) {
    if (!routerid.empty()) out << " -&gt; " << routerid;
}

const char* statusText(unsigned int status, bool knowsInvalidId) {
    if (status == STATUS_NO_ACCESS) return "NO ACCESS";
    if (status == STATUS_INVALID_ID && knowsInvalidId) return "INVALID ID";
    return "";
}

}  // namespace

void singlePageHeader(std::ostream& out, const char* title) {
    out << XHTML_DOCTYPE_LINE << XHTML_START_LINE
        << "<head>\n"
        << "<meta http-equiv=\"Content-Type\" "
        << "content=\"text/html; charset=ISO-8859-1\" />\n"
        << TITLE_START;
    routerTitlePart(out);
    out << " -> " << title << "</title>\n"
        << "<meta http-equiv=\"refresh\" content=\"" << REFRESH_SECONDS << "\" />\n"
        << "<style type=\"text/css\">\n"
        << "<!--\n"
        << "  h2, h3 {\n"
        << "    margin-top : 2px;\n"
        << "    margin-bottom : 2px;\n"
        << "  }\n"
        << "  h1 {\n"
        << "    margin-top : 2px;\n"
        << "    margin-bottom : 0px;\n"
        << "  }\n"
        << "  p {\n"
        << "    text-indent : 100px;\n"
        << "    font-size : small;\n"
        << "    margin-top : 1px;\n"
        << "    margin-bottom : 1px;\n"
        << "  }\n"
        << "-->\n"
        << "</style>\n"
        << "</head>\n"
        << "\n"
        << "<body>\n"
        << "\n"
        << "<a name=\"top\"></a>\n";
}

void singlePageFooter(std::ostream& out) {
    out << "<br />\n"
        << "<a href=\"/"
        << "graphs"
        << "/\">Main page</a>\n"
        << "</body>\n"
        << "</html>" << std::endl;
}

void sourceErrorPage(std::ostream& out, unsigned int status, const char* titleTail, bool knowsInvalidId,
                     const char* lastItem) {
    out << XHTML_DOCTYPE_LINE << XHTML_START_LINE
        << "<head>\n"
        << "<meta http-equiv=\"Content-Type\" "
        << "content=\"text/html; charset=ISO-8859-1\" />\n"
        << "    " << TITLE_START;
    routerTitlePart(out);
    out << titleTail
        << "</head>\n"
        << "<body>\n"
        << "<h1>ERROR: " << statusText(status, knowsInvalidId) << "</h1>\n"
        << "</body>\n"
        << lastItem;
}

void lastUpdateLines(std::ostream& out, unsigned int updateTime) {
    // ctime_r: the web host runs requests in parallel, and ctime's static
    // buffer would be shared between them. Same text.
    time_t t = time_t(updateTime);
    char text[64];
    out << "Last update: ";
    if (ctime_r(&t, text)) out << text;
    out << "<br />\n"
        << "<br />\n";
}
