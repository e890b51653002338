// Decoding GIF bytes with giflib, a decoder independent of our writer, so
// pixel checks look at what a browser would see.
#ifndef STATGRAPH_TESTS_SUPPORT_GIF_DECODE_H
#define STATGRAPH_TESTS_SUPPORT_GIF_DECODE_H

#include <array>
#include <string>
#include <vector>

struct DecodedGif {
    bool ok = false;
    std::string error;
    std::string version;  // "GIF87a" or "GIF89a"
    int width = 0, height = 0;
    std::vector<std::array<int, 3>> palette;  // global colour table
    std::vector<unsigned char> pixels;        // colour indices, row by row
    int at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    std::array<int, 3> rgb(int x, int y) const { return palette[size_t(at(x, y))]; }
};

DecodedGif decodeGif(const std::string& bytes);

#endif
