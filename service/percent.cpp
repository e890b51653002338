/*
 * Forwards each call unchanged to its counterpart in namespace text.
 */
#include "service/percent.h"

#include "text/percent.h"

int fromHex(char c) { return text::hexValue(c); }

std::string esc2str(const std::string& s) { return text::percentDecode(s); }

std::string percentEncode(const std::string& s) { return text::percentEncode(s); }
