// The literal that opens every page head.
#ifndef STATGRAPH_PAGES_HTML_H
#define STATGRAPH_PAGES_HTML_H

#include <string_view>

// The XHTML 1.0 Transitional document type line, the html start line, the
// head start and the content type line, each ending with a line feed.
inline constexpr std::string_view XHTML_HEAD_START =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"  "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\" />\n";

#endif
