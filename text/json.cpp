/*
 * Writes JSON string literals by walking the bytes one UTF-8 sequence at a time; jsonString is
 * appendJsonString on a fresh string.
 */
#include "text/json.h"

#include "text/utf8.h"

namespace text {

namespace {

void codePoint(std::string& out, unsigned char c) {
    static const char HEX[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(HEX[c >> 4]);
    out.push_back(HEX[c & 0xF]);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes, BadBytes bad) {
    out.push_back('"');
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const size_t n = utf8Length(bytes, i);
        if (n == 0) {
            if (bad == BadBytes::Replace)
                out += REPLACEMENT;
            else
                codePoint(out, c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20) {
            codePoint(out, c);
        } else {
            out.append(bytes, i, n);
        }
        i += n;
    }
    out.push_back('"');
}

std::string jsonString(std::string_view bytes, BadBytes bad) {
    std::string out;
    out.reserve(bytes.size() + 2);
    appendJsonString(out, bytes, bad);
    return out;
}

}  // namespace text
