// UTF-8 well-formedness, strict: a sequence is well formed when its lead
// byte gives its length (C2-DF two bytes, E0-EF three, F0-F4 four), each
// further byte is 10xxxxxx, and it is no overlong form (E0 80-9F, F0 80-8F),
// no surrogate (ED A0-BF) and nothing above U+10FFFF (F4 90-BF). C0, C1 and
// F5-FF begin nothing; a sequence cut short by the end is not well formed.
//
// The one place this rule lives: the JSON, HTML and metrics writers walk
// text with utf8Length and put U+FFFD in place of each byte that begins
// no well-formed sequence (one U+FFFD per byte, so the count of
// replacements says how many bytes were dropped).
//
// Pure functions of their arguments; none fails or allocates beyond its
// result.
#ifndef STATGRAPH_TEXT_UTF8_H
#define STATGRAPH_TEXT_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// U+FFFD REPLACEMENT CHARACTER as UTF-8.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// The length (1 to 4) of the well-formed sequence that begins at s[at];
// 0 when none begins there, or when at is not inside s.
size_t utf8Length(std::string_view s, size_t at);

// True when the whole of s is well-formed UTF-8 (the empty text is).
bool isUtf8(std::string_view s);

// How many bytes at the start of s are well-formed UTF-8: s.size() for
// well-formed text, else the offset of the first byte that begins no
// well-formed sequence. Cutting there never splits a character.
size_t utf8ValidPrefix(std::string_view s);

// s with each byte that begins no well-formed sequence replaced by U+FFFD;
// well-formed text comes back unchanged.
std::string utf8Scrub(std::string_view s);

}  // namespace text

#endif
