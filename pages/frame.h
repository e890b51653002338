// The frames of pages. The plain head of the main page and of the routing
// error page (MyServlet::reportError, defined here: "ERROR: message!"
// under that head). The frame shared by the seven source pages (CPU,
// memory, disk, voltage, temperature, interface, queue): the head with
// title, refresh and style sheet, the footer that links back to the mount
// point (/graphs/, or where the request came in: `mountlink`),
// the short error page that replaces the whole page when the service
// refuses, and the update line.
//
// A source page handler adds "Content-Type: text/html", opens a PageWriter
// on the response's body, asks its Params question and reads the status (field 0xC81,
// absent = no access). Status 0: singlePageHeader, the page's own lines,
// entryGraphs (pages/sections.h), singlePageFooter. Any other status:
// sourceErrorPage and nothing else. No HTTP status is ever set.
//
// Everything here writes to the page it is given and reads the request's
// `routerid` (already HTML-escaped); safe on any thread that owns the page.
#ifndef STATGRAPH_PAGES_FRAME_H
#define STATGRAPH_PAGES_FRAME_H

#include <string_view>

#include "pages/page_writer.h"

// The plain page head: document type, html, head with content type and the
// title "Zentarix Router [ -&gt; routerid] -> Graphing", then "<body>\n".
void plainPageHead(PageWriter& out);

// Head and body opening; the title reads
// "Zentarix Router [ -&gt; routerid] -> TITLE".
void singlePageHeader(PageWriter& out, std::string_view title);
// Link to the main page, end of document, one line feed.
void singlePageFooter(PageWriter& out);
// " -&gt; routerid", or nothing without a router identity.
void routerTitlePart(PageWriter& out);

// The error page for a status other than 0. `titleTail` already holds
// " -> ", the page name and "</title>\n". The heading names -3 "NO ACCESS",
// and -2 "INVALID ID" only where `knowsInvalidId`; other statuses leave it
// empty. `lastItem` ends the document ("</html>\n" or "</html>").
void sourceErrorPage(PageWriter& out, unsigned int status, std::string_view titleTail, bool knowsInvalidId,
                     std::string_view lastItem);

// "Last update: ", the ctime text of `updateTime` in the server's local
// zone (24 characters and a line feed), then two "<br />\n".
void lastUpdateLines(PageWriter& out, unsigned int updateTime);

#endif
