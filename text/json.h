// JSON string literals written by hand, for the replies and logs that are
// put together without a JSON library (the usage report, the request log).
//
// A literal is the text in double quotes: '"' and '\' escaped with a
// backslash, every byte below 0x20 as \u00XX (lower-case hexadecimal),
// DEL and well-formed UTF-8 (text/utf8.h) as themselves. A byte that
// begins no well-formed sequence is written as `bad` says:
//   Replace    U+FFFD, one for each such byte: the reader sees that
//              something unreadable was there (reports for people)
//   CodePoint  \u00XX, the byte's own value as a code point: nothing is
//              lost, each byte can be told again (the request log)
//
// Pure; never fails.
#ifndef STATGRAPH_TEXT_JSON_H
#define STATGRAPH_TEXT_JSON_H

#include <string>
#include <string_view>

namespace text {

enum class BadBytes { Replace, CodePoint };

// Appends the literal of `bytes` to `out`.
void appendJsonString(std::string& out, std::string_view bytes, BadBytes bad = BadBytes::Replace);
// The literal of `bytes`.
std::string jsonString(std::string_view bytes, BadBytes bad = BadBytes::Replace);

}  // namespace text

#endif
