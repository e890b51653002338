// Percent-decoding of one path component under the plug-in's names: the
// plug-in splits its paths before it decodes each component (an encoded
// slash stays inside a name). The rules themselves live in text/percent.h;
// these are the names the plug-in has always exported (the plug-in's own
// links keep their own encoder, pages/escape.h).
//
// Pure functions; none fails.
#ifndef STATGRAPH_SERVICE_PERCENT_H
#define STATGRAPH_SERVICE_PERCENT_H

#include <string>

// Decodes %XX (either case); a % not followed by two hex digits stays.
std::string esc2str(const std::string& text);
// Encodes every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper case): a path
// component or a form value that any reader decodes to the same bytes.
std::string percentEncode(const std::string& text);
// Value of one hexadecimal digit (only called for hex digits; -1 for
// any other byte).
int fromHex(char c);

#endif
