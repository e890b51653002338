// The bytes every page of the plug-in starts with, as the page tests
// expect them.
#ifndef STATGRAPH_TESTS_SUPPORT_PAGE_HEAD_H
#define STATGRAPH_TESTS_SUPPORT_PAGE_HEAD_H

#include <string>

// Up to and with the content type; the title follows.
inline constexpr char DOCUMENT_START[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"  "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\" />\n";

// The head of the main page and of the error page, the router without an
// identity, up to the start of the body.
inline const std::string PAGE_HEAD = std::string(DOCUMENT_START) +
                                     "    <title>Zentarix Router  -> Graphing</title>\n"
                                     "</head>\n"
                                     "<body>\n";

#endif
