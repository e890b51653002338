// Literals shared by every page head.
#ifndef STATGRAPH_SERVLET_HTML_H
#define STATGRAPH_SERVLET_HTML_H

#include <ostream>

// The XHTML 1.0 Transitional document type line and the html start line,
// each ending with a line feed.
extern const char XHTML_DOCTYPE_LINE[];
extern const char XHTML_START_LINE[];

// The plain page head of the error page and the main page: document type,
// html, head with content type and the title with routerid, then "<body>\n".
void plainPageHead(std::ostream& out);

#endif
