// The frame shared by the seven source pages (CPU, memory, disk, voltage,
// temperature, interface, queue): the head with title, refresh and style
// sheet, the footer that links back to /graphs/, the short error page that
// replaces the whole page when the service refuses, and the update line.
//
// A source page handler adds "Content-Type: text/html", takes the buffered
// body stream, asks its Params question and reads the status (field 0xC81,
// absent = no access). Status 0: singlePageHeader, the page's own lines,
// entryGraphs (pages/sections.h), singlePageFooter. Any other status:
// sourceErrorPage and nothing else. No HTTP status is ever set.
//
// Everything here writes to the stream it is given and reads the request's
// `routerid` (already HTML-escaped); safe on any thread that owns the stream.
#ifndef STATGRAPH_PAGES_FRAME_H
#define STATGRAPH_PAGES_FRAME_H

#include <ostream>

// Head and body opening; the title reads
// "Zentarix Router [ -&gt; routerid] -> TITLE".
void singlePageHeader(std::ostream& out, const char* title);
// Link to the main page, end of document, one line feed, flush.
void singlePageFooter(std::ostream& out);

// The error page for a status other than 0. `titleTail` already holds
// " -> ", the page name and "</title>\n". The heading names -3 "NO ACCESS",
// and -2 "INVALID ID" only where `knowsInvalidId`; other statuses leave it
// empty. `lastItem` ends the document ("</html>\n" or "</html>").
void sourceErrorPage(std::ostream& out, unsigned int status, const char* titleTail, bool knowsInvalidId,
                     const char* lastItem);

// "Last update: ", the ctime text of `updateTime` in the server's local
// zone (24 characters and a line feed), then two "<br />\n".
void lastUpdateLines(std::ostream& out, unsigned int updateTime);

#endif
