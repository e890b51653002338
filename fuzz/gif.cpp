// The GIF writer on random canvases: size, colour table and pixels come
// from the fuzz data (pixel bytes, runs, or noise of a chosen density, so
// that large canvases and full code tables are reached from small inputs). The file is decoded back with giflib, an
// independent decoder, and must give the same size, colour table and pixels; the fixed bytes of the head and the end
// must be the writer's, and the stream must see the bytes in writes of at most 4095 bytes. Every byte must also be that
// of the plain greedy coding of tests/graphs/reference_gif.h.
#include <gd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "graphs/gif_writer.h"
#include "tests/graphs/reference_gif.h"
#include "tests/support/gif_decode.h"

namespace {

// A stream that keeps its bytes and the size of its largest write.
class RecordingBuf : public std::stringbuf {
public:
    size_t largest = 0;
    size_t writes = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        largest = std::max(largest, size_t(n));
        ++writes;
        return std::stringbuf::xsputn(s, n);
    }
};

[[noreturn]] void fail(const char* what, int x = -1, int y = -1) {
    fprintf(stderr, "gif: %s (%d, %d)\n", what, x, y);
    abort();
}

int tableBits(int colours) {
    int b = 1;
    while (b < 8 && colours > (1 << b)) ++b;
    return b;
}

}  // namespace

// Input: a head of 13 bytes, then 3 bytes per colour, then pixel data.
//   0      flags: bit 7 lets pixels name any index, allocated or not (the
//          drawing code never does that: only the absence of faults is
//          checked then)
//   1-2    width - 1 (modulo 640), little-endian
//   3-4    height - 1 (modulo 200)
//   5-6    colours (modulo 257)
//   7      pixels: 0 one byte each, 1 runs (2-byte length, value), 2 noise
//   8      noise density: how often, of 64, the noise changes the pixel
//   9-12   noise seed
// Missing bytes read as 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto byte = [&]() -> unsigned int { return at < size ? data[at++] : (at++, 0u); };
    auto word = [&]() {
        unsigned int lo = byte();
        return lo | byte() << 8;
    };
    const unsigned int flags = byte();
    const int width = 1 + int(word() % 640);
    const int height = 1 + int(word() % 200);
    const int colours = int(word() % 257);
    const unsigned int mode = byte() % 3;
    const unsigned int density = byte() % 65;
    uint32_t noise = byte();
    noise |= byte() << 8;
    noise |= byte() << 16;
    noise |= uint32_t(byte()) << 24;
    noise |= 1;
    const bool anyIndex = flags & 0x80;

    gdImagePtr im = gdImageCreate(width, height);
    if (!im) return 0;
    for (int i = 0; i < colours; ++i) {
        int r = int(byte()), g = int(byte()), b = int(byte());
        if (gdImageColorAllocate(im, r, g, b) != i) fail("colour allocation", i);
    }
    const unsigned int range = anyIndex ? 256 : unsigned(std::max(colours, 1));
    unsigned int run = 0, value = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (mode == 0) {
                value = byte() % range;
            } else if (mode == 1) {
                if (run == 0) {
                    run = 1 + word() % 2000;
                    value = byte() % range;
                }
                --run;
            } else {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                if ((noise & 63) < density) value = (noise >> 8) % range;
            }
            im->pixels[y][x] = (unsigned char)value;
        }
    }

    RecordingBuf buf;
    {
        std::ostream out(&buf);
        auto gif = std::make_unique<GIFContext>(out);
        gif->gdImageGif(im);
    }
    const std::string bytes = buf.str();
    if (buf.largest > 4095) fail("a write of more than 4095 bytes");
    if (bytes != referenceGif(im)) fail("bytes unlike the plain greedy coding's");

    const int bits = tableBits(colours);
    const size_t table = size_t(3) << bits;
    if (bytes.size() < 13 + table + 10 + 1 + 2) fail("file too short");
    if (bytes.compare(0, 6, "GIF87a") != 0) fail("not GIF87a");
    auto le16 = [&](size_t i) { return (unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8; };
    if (le16(6) != width || le16(8) != height) fail("screen size");
    if ((unsigned char)bytes[10] != (0x80 | (bits - 1) << 4 | (bits - 1)) || bytes[11] != 0 || bytes[12] != 0)
        fail("screen descriptor");
    for (int i = 0; i < (1 << bits); ++i) {
        const unsigned char* rgb = reinterpret_cast<const unsigned char*>(bytes.data()) + 13 + 3 * i;
        bool allocated = i < colours;
        if (rgb[0] != (allocated ? im->red[i] : 0) || rgb[1] != (allocated ? im->green[i] : 0) ||
            rgb[2] != (allocated ? im->blue[i] : 0))
            fail("colour table entry", i);
    }
    const size_t descriptor = 13 + table;
    const std::string expected = std::string("\x2C\0\0\0\0", 5);
    if (bytes.compare(descriptor, 5, expected) != 0 || le16(descriptor + 5) != width ||
        le16(descriptor + 7) != height || bytes[descriptor + 9] != 0)
        fail("image descriptor");
    const int minCodeSize = bits < 2 ? 2 : bits;
    if (bytes[descriptor + 10] != minCodeSize) fail("minimum code size");
    if (bytes.compare(bytes.size() - 2, 2, std::string("\0\x3B", 2)) != 0) fail("end of file");

    DecodedGif d = decodeGif(bytes);
    if (!d.ok) {
        fprintf(stderr, "gif: giflib: %s\n", d.error.c_str());
        abort();
    }
    if (d.width != width || d.height != height) fail("decoded size");
    if (d.palette.size() != size_t(1) << bits) fail("decoded colour table");
    const int alphabet = 1 << minCodeSize;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (d.at(x, y) != im->pixels[y][x] % alphabet) fail("decoded pixel", x, y);
    gdImageDestroy(im);
    return 0;
}
