/*
 * Decides where well-formed UTF-8 sequences begin and end. utf8Length holds the rule, and the
 * other functions step through text by its result.
 */
#include "text/utf8.h"

namespace text {

size_t utf8Length(std::string_view s, size_t at) {
    if (at >= s.size()) return 0;
    const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // at is below s.size() here, so the subtraction cannot wrap, and the reads below stay inside
    // s.
    if (n == 0 || s.size() - at < n) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
    // The second byte's range narrows after four lead bytes: below it the
    // form is overlong, above it a surrogate or beyond U+10FFFF.
    const unsigned char d = byte(at + 1);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
        return 0;
    return n;
}

size_t utf8ValidPrefix(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t n = utf8Length(s, i);
        // Without this break a length of 0 would never advance i.
        if (n == 0) break;
        i += n;
    }
    return i;
}

bool isUtf8(std::string_view s) { return utf8ValidPrefix(s) == s.size(); }

std::string utf8Scrub(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            out += REPLACEMENT;
            // Only one byte is skipped, so a cut-off E2 82 gives two replacements, the second for
            // the stray 82.
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace text
