// Percent-decoding of one path component: the plug-in splits its paths
// before it decodes each component (an encoded slash stays inside a name),
// and the web host's export paths are decoded the same way.
//
// Pure functions; none fails.
#ifndef STATGRAPH_SERVICE_PERCENT_H
#define STATGRAPH_SERVICE_PERCENT_H

#include <string>

// Decodes %XX (either case); a % not followed by two hex digits stays.
std::string esc2str(const std::string& text);
// Value of one hexadecimal digit (only called for hex digits).
int fromHex(char c);

#endif
