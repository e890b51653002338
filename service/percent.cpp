/*
 * Converts text to and from percent-coding in one left-to-right pass over its bytes, so decoding
 * what the encoder wrote gives back the same bytes.
 */
#include "service/percent.h"

#include <cctype>

int fromHex(char c) {
    // A character below '0' wraps to a huge unsigned value, so one comparison tests both ends.
    unsigned int d = static_cast<unsigned char>(c) - '0';
    if (d <= 9) return int(d);
    return toupper(static_cast<unsigned char>(c)) - 55;
}

std::string esc2str(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // A cut-off "%4" at the end is copied as it stands. Decoded output is not scanned again:
        // "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < n && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(16 * fromHex(text[i + 1]) + fromHex(text[i + 2]));
            i += 3;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

std::string percentEncode(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}
