/*
 * Escapes text for HTML in one pass, choosing by utf8Length whether to copy a whole sequence or to
 * judge a single byte.
 */
#include "text/html.h"

#include "text/utf8.h"

namespace text {

std::string htmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8Length(text, i);
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // From here one byte is consumed, whether it is ASCII or malformed.
        ++i;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n': out.push_back(char(c)); break;
        default:
            // n is 0 only for bytes from 0x80 up, so a malformed byte matches no case above and
            // lands here.
            if (n == 0 || c < 0x20 || c == 0x7F)
                out += REPLACEMENT;
            else
                out.push_back(char(c));
        }
    }
    return out;
}

}  // namespace text
