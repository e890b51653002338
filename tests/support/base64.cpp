/*
 * Packs up to three input bytes into a 24-bit word and writes it as four six-bit letters; one
 * leftover byte gives two letters and "==", two give three letters and "=".
 */
#include "base64.h"

std::string base64(const std::string& text) {
    static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        unsigned int w = unsigned(static_cast<unsigned char>(text[i])) << 16;
        if (i + 1 < text.size()) w |= unsigned(static_cast<unsigned char>(text[i + 1])) << 8;
        if (i + 2 < text.size()) w |= static_cast<unsigned char>(text[i + 2]);
        out += B64[w >> 18 & 63];
        out += B64[w >> 12 & 63];
        out += i + 1 < text.size() ? B64[w >> 6 & 63] : '=';
        out += i + 2 < text.size() ? B64[w & 63] : '=';
    }
    return out;
}
