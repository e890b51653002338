/*
 * Escapes text for HTML and for URL components, decodes the latter, and tests file name endings.
 */
#include "servlet/escape.h"

#include <cctype>
#include <cstdio>
#include <cstring>

std::string str2html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#039;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string str2esc(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Without the cast a byte from 0x80 up would be negative where char is signed, and would
        // print as FFFFFF.. instead of two digits.
        unsigned char b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
            out += c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%2.2X", b);
            out += hex;
        }
    }
    return out;
}

// Valid for hex digits only, which esc2str checks first: 'A' is 65, less 55 gives 10.
int fromHex(char c) {
    unsigned int d = static_cast<unsigned char>(c) - '0';
    if (d <= 9) return int(d);
    return toupper(static_cast<unsigned char>(c)) - 55;
}

std::string esc2str(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // A % without two hex digits after it is kept as it is. Decoded text is not scanned again:
        // %2541 becomes %41, not A.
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

bool hasSufix(const char* text, const char* suffix) {
    size_t t = strlen(text), s = strlen(suffix);
    // Needed before the subtraction below, which would point ahead of the text.
    if (s > t) return false;
    return memcmp(text + t - s, suffix, s) == 0;
}
