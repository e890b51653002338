// HTML text for the web host's own pages (the front page, login, usage,
// fleet and error pages); the plug-in's pages keep their own escapes in
// pages/escape.h, byte for byte.
//
// One rule, safe in element content and in quoted attribute values alike:
//   & < > " '            as &amp; &lt; &gt; &quot; &#39;
//   TAB and LF           as themselves (text a page may show in <pre> or
//                        a cell; both are plain whitespace to a reader)
//   other C0 bytes, DEL  as U+FFFD (a control byte has no place in text)
//   bytes that begin no well-formed UTF-8 sequence (text/utf8.h)
//                        as U+FFFD, one for each byte; the pages say utf-8
//   everything else      as itself
//
// Pure; never fails.
#ifndef STATGRAPH_TEXT_HTML_H
#define STATGRAPH_TEXT_HTML_H

#include <string>
#include <string_view>

namespace text {

std::string htmlText(std::string_view text);

}  // namespace text

#endif
