// Byte-wise text transforms for pages and paths. None of them fails; each
// returns a new string, or (putHtml, putEsc) writes the same text to a page.
// Decoding a path component is the protocol's (service/percent.h).
#ifndef STATGRAPH_PAGES_ESCAPE_H
#define STATGRAPH_PAGES_ESCAPE_H

#include <string>
#include <string_view>

class PageWriter;

// HTML-escapes < > & " ' (every other byte is copied).
std::string str2html(const std::string& text);
// Percent-encodes every byte but 0-9 A-Z a-z, as %XX with upper-case digits.
std::string str2esc(const std::string& text);
// The texts of str2html and str2esc, written to a page.
void putHtml(PageWriter& out, std::string_view text);
void putEsc(PageWriter& out, std::string_view text);
// Whether the zero-terminated text ends with the zero-terminated suffix.
bool hasSufix(const char* text, const char* suffix);

#endif
