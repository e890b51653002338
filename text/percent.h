// Percent-encoding of URL path components and form values, and its
// decoding. The web host's links, the Prometheus client's forms and the
// path components the plug-in and the export split off all go through
// here; the plug-in's own links keep their encoder (pages/escape.h).
//
// Pure functions; none fails.
#ifndef STATGRAPH_TEXT_PERCENT_H
#define STATGRAPH_TEXT_PERCENT_H

#include <string>
#include <string_view>

namespace text {

// The unreserved characters of RFC 3986 besides letters and digits.
constexpr char UNRESERVED[] = "-._~";

// Every byte but A-Z a-z 0-9 and the bytes of `keep` as %XX (upper-case
// hexadecimal). With the default, a path component or a form value that
// any reader decodes to the same bytes; with keep "", only letters and
// digits stay (a name that is safe in any part of a URL or an id).
std::string percentEncode(std::string_view text, std::string_view keep = UNRESERVED);

// Decodes each %XX (either case) to its byte; a % not followed by two
// hexadecimal digits stays as it is, and so does every other byte. Decode
// after splitting a path: an encoded slash stays inside its component.
std::string percentDecode(std::string_view text);

// The value 0-15 of a hexadecimal digit (either case), -1 for any other
// byte.
int hexValue(char c);

}  // namespace text

#endif
