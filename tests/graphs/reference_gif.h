// A plain reference for the bytes our GIF writer must produce: greedy LZW
// one pixel at a time over a full (prefix, pixel) table, a clear code as
// soon as a code is sent with all 4096 codes in use, the code stream cut
// into sub-blocks of 255 bytes. The writer's coder is far faster (whole runs
// at a time); tests and the fuzz target check that both give the same
// bytes, so the fast one keeps the clear-code points and every bit.
// Header-only so the fuzz target can share it; nothing here is fast.
#ifndef STATGRAPH_TESTS_GRAPHS_REFERENCE_GIF_H
#define STATGRAPH_TESTS_GRAPHS_REFERENCE_GIF_H

#include <gd.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::string referenceGif(gdImageStruct* im) {
    std::string out;
    auto byte = [&](unsigned int b) { out += static_cast<char>(b & 0xFF); };
    auto word = [&](unsigned int w) {
        byte(w);
        byte(w >> 8);
    };
    int bits = 1;
    while (bits < 8 && im->colorsTotal > (1 << bits)) ++bits;
    const bool transparent = im->transparent >= 0;
    out += transparent ? "GIF89a" : "GIF87a";
    word(unsigned(im->sx));
    word(unsigned(im->sy));
    byte(0x80u | unsigned(bits - 1) << 4 | unsigned(bits - 1));
    byte(0);
    byte(0);
    for (int i = 0; i < (1 << bits); ++i) {
        const bool used = i < im->colorsTotal;
        byte(used ? unsigned(im->red[i]) : 0);
        byte(used ? unsigned(im->green[i]) : 0);
        byte(used ? unsigned(im->blue[i]) : 0);
    }
    if (transparent) {
        byte(0x21), byte(0xF9), byte(0x04), byte(0x01), byte(0), byte(0);
        byte(unsigned(im->transparent)), byte(0);
    }
    byte(0x2C);
    word(0), word(0), word(unsigned(im->sx)), word(unsigned(im->sy));
    byte(0);
    const int minCodeSize = bits < 2 ? 2 : bits;
    byte(unsigned(minCodeSize));

    // The code stream, least significant bit first.
    std::string data;
    std::uint64_t acc = 0;
    int count = 0;
    int codeBits = minCodeSize + 1;
    const unsigned int clear = 1u << minCodeSize, end = clear + 1;
    unsigned int next = clear + 2;
    auto put = [&](unsigned int code) {
        acc |= std::uint64_t(code) << count;
        count += codeBits;
        while (count >= 8) {
            data += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            count -= 8;
        }
    };
    // (prefix, pixel) -> code, valid when stamped with the current table's
    // generation (a clear code starts a new one).
    const size_t slots = size_t(4096) << minCodeSize;
    std::vector<std::uint16_t> table(slots);
    std::vector<std::uint32_t> stamp(slots);
    std::uint32_t generation = 0;
    auto restart = [&] {
        put(clear);
        ++generation;
        codeBits = minCodeSize + 1;
        next = clear + 2;
    };
    restart();
    const unsigned int mask = clear - 1;
    bool sent = false;
    if (im->sx > 0 && im->sy > 0) {
        unsigned int prefix = im->pixels[0][0] & mask;
        for (int y = 0; y < im->sy; ++y)
            for (int x = y == 0 ? 1 : 0; x < im->sx; ++x) {
                const unsigned int pixel = im->pixels[y][x] & mask;
                const size_t slot = size_t(prefix) << minCodeSize | pixel;
                if (stamp[slot] == generation) {
                    prefix = table[slot];
                    continue;
                }
                put(prefix);
                if (next < 4096) {
                    table[slot] = static_cast<std::uint16_t>(next);
                    stamp[slot] = generation;
                    ++next;
                    // Widened when the next code no longer fits, as a decoder
                    // that lags one code behind sees it.
                    if (next > (1u << codeBits) && codeBits < 12) ++codeBits;
                } else {
                    restart();
                }
                prefix = pixel;
            }
        put(prefix);
        sent = true;
    }
    if (sent && ++next > (1u << codeBits) && codeBits < 12) ++codeBits;
    put(end);
    if (count > 0) data += static_cast<char>(acc & 0xFF);
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = data.size() - at < 255 ? data.size() - at : 255;
        byte(unsigned(n));
        out.append(data, at, n);
    }
    byte(0);
    byte(0x3B);
    return out;
}

#endif
