// The GIF writer: the fixed bytes around the image data, the staging buffer's
// writes to the stream, and LZW data that giflib decodes to exactly the
// canvas, for every palette size and for pictures that fill the code table.
#include <gtest/gtest.h>

#include <gd.h>

#include <cmath>
#include <random>
#include <sstream>
#include <streambuf>

#include "graphs/gif_writer.h"
#include "image_check.h"
#include "reference_gif.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

gdImageStruct* canvasWithColours(int width, int height, int colours) {
    gdImageStruct* im = gdImageCreate(width, height);
    for (int i = 0; i < colours; ++i) gdImageColorAllocate(im, i, 255 - i, (i * 7) & 255);
    return im;
}

struct HeadCase {
    int colours;
    int packed;     // screen descriptor's packed byte
    int tableSize;  // entries in the global colour table
    int minCodeSize;
};

TEST(GifWriter, HeadAndTailBytes) {
    const HeadCase cases[] = {
        {0, 0x80, 2, 2},   {1, 0x80, 2, 2},    {2, 0x80, 2, 2},     {3, 0x91, 4, 2},     {4, 0x91, 4, 2},
        {5, 0xA2, 8, 3},   {7, 0xA2, 8, 3},    {8, 0xA2, 8, 3},     {9, 0xB3, 16, 4},    {17, 0xC4, 32, 5},
        {33, 0xD5, 64, 6}, {65, 0xE6, 128, 7}, {129, 0xF7, 256, 8}, {256, 0xF7, 256, 8},
    };
    for (const HeadCase& c : cases) {
        gdImageStruct* im = canvasWithColours(500, 170, c.colours);
        const std::string gif = encodeCanvas(im);
        std::string head = "GIF87a" + bytes({0xF4, 0x01, 0xAA, 0x00, c.packed, 0, 0});
        for (int i = 0; i < c.tableSize; ++i)
            head += i < c.colours ? bytes({i, 255 - i, (i * 7) & 255}) : bytes({0, 0, 0});
        head += bytes({0x2C, 0, 0, 0, 0, 0xF4, 0x01, 0xAA, 0x00, 0x00, c.minCodeSize});
        ASSERT_GT(gif.size(), head.size() + 2);
        EXPECT_EQ(gif.substr(0, head.size()), head) << c.colours << " colours";
        EXPECT_EQ(gif.substr(gif.size() - 2), bytes({0x00, 0x3B})) << c.colours << " colours";
        DecodedGif d = decodeGif(gif);
        EXPECT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.version, "GIF87a");
        gdImageDestroy(im);
    }
}

TEST(GifWriter, TransparentCanvasGetsAControlExtension) {
    gdImageStruct* im = canvasWithColours(4, 3, 2);
    gdImageColorTransparent(im, 1);
    const std::string gif = encodeCanvas(im);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    // Header 13 bytes, then the 2-entry table.
    EXPECT_EQ(gif.substr(19, 8), bytes({0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(gif[27], '\x2C');
    gdImageDestroy(im);
}

// A stream that remembers every write it is handed.
class WriteLog : public std::streambuf {
public:
    std::vector<std::string> writes;
    std::string all() const {
        std::string s;
        for (const auto& w : writes) s += w;
        return s;
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        writes.emplace_back(s, size_t(n));
        return n;
    }
    int_type overflow(int_type c) override {
        writes.emplace_back(1, static_cast<char>(c));
        return c;
    }
};

TEST(GifWriter, StreamSeesWritesOfAtMost4095Bytes) {
    // Noise in 256 colours codes to far more than 4095 bytes.
    gdImageStruct* big = canvasWithColours(300, 200, 256);
    std::mt19937 random(7);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) gdImageSetPixel(big, x, y, int(random() % 256));
    WriteLog log;
    std::ostream out(&log);
    GIFContext* gif = new GIFContext(out);
    gif->gdImageGif(big);
    delete gif;
    ASSERT_GT(log.writes.size(), 5u);
    for (const std::string& w : log.writes) EXPECT_LE(w.size(), 4095u);
    for (size_t i = 0; i + 1 < log.writes.size(); ++i) EXPECT_GE(log.writes[i].size(), 4095u - 255);
    EXPECT_EQ(log.all(), encodeCanvas(big));
    DecodedGif d = decodeGif(log.all());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(differences(d, big), "");
    gdImageDestroy(big);

    gdImageStruct* small = canvasWithColours(10, 10, 2);
    WriteLog once;
    std::ostream out2(&once);
    gif = new GIFContext(out2);
    gif->gdImageGif(small);
    delete gif;
    EXPECT_EQ(once.writes.size(), 1u);
    gdImageDestroy(small);
}

TEST(GifWriter, MyBufFlushesBeforeItemsThatDoNotFit) {
    WriteLog log;
    std::ostream out(&log);
    MyBuf buf(out);
    std::string run(4094, 'a');
    buf.pushBuff(run.data(), 4094);
    EXPECT_TRUE(log.writes.empty());
    buf.pushWord(0x0201);  // one byte free: the word goes after a flush
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0], run);
    buf.push('b');
    buf.pushBuff(run.data(), 4093);  // 3 staged, 4092 free: flush first
    ASSERT_EQ(log.writes.size(), 2u);
    EXPECT_EQ(log.writes[1], bytes({0x01, 0x02}) + "b");
    buf.processWriting();
    buf.processWriting();  // nothing staged: no empty write
    ASSERT_EQ(log.writes.size(), 3u);
    EXPECT_EQ(log.writes[2], std::string(4093, 'a'));
}

// Pictures that giflib must decode to exactly the canvas: every palette size
// from 1 to 256 colours, tiny and odd sizes, long runs, and noise that
// fills the 4096-code table many times over.
TEST(GifWriter, DecodesToTheCanvas) {
    struct Picture {
        const char* name;
        int width, height, colours;
        int kind;  // 0 noise, 1 runs, 2 one colour, 3 stripes
    };
    std::vector<Picture> pictures = {
        {"1x1", 1, 1, 1, 2},
        {"2x1 noise", 2, 1, 2, 0},
        {"one row", 700, 1, 3, 1},
        {"one column", 1, 300, 5, 0},
        {"white graph", 500, 170, 7, 2},
        {"stripes", 500, 170, 7, 3},
        {"long runs", 1200, 900, 8, 1},
        {"noise 8", 640, 480, 8, 0},
        {"noise 2", 333, 77, 2, 0},
    };
    for (int colours = 1; colours <= 256; colours = colours < 20 ? colours + 1 : colours * 2 - 1)
        pictures.push_back({"palette sweep", 97, 61, colours, colours % 2 ? 0 : 1});
    pictures.push_back({"256 colours", 257, 129, 256, 0});
    std::mt19937 random(1);
    for (const Picture& p : pictures) {
        gdImageStruct* im = canvasWithColours(p.width, p.height, p.colours);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                int c = 0;
                switch (p.kind) {
                case 0: c = int(random() % unsigned(p.colours)); break;
                case 1: c = int((x / (1 + (y * 7 + 3) % 61) + y / 5) % p.colours); break;
                case 2: c = p.colours - 1; break;
                case 3: c = x % 12 == 0 ? 1 : (y % 3 == 0 && x % 3 == 0 ? 2 : 0); break;
                }
                gdImageSetPixel(im, x, y, c);
            }
        const std::string gif = encodeCanvas(im);
        EXPECT_TRUE(gif == referenceGif(im)) << p.name << " with " << p.colours << " colours: other bytes";
        DecodedGif d = decodeGif(gif);
        ASSERT_TRUE(d.ok) << p.name << " " << p.colours << ": " << d.error;
        EXPECT_EQ(differences(d, im), "") << p.name << " with " << p.colours << " colours";
        gdImageDestroy(im);
    }
}

// Runs longer than the run chains index, on a wide canvas.
TEST(GifWriter, VeryLongRunsDecode) {
    gdImageStruct* im = canvasWithColours(6000, 40, 4);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 6000; ++x) gdImageSetPixel(im, x, y, y % 7 == 0 && x > 5000 ? 3 : (x < 3000 ? 1 : 2));
    const std::string gif = encodeCanvas(im);
    EXPECT_TRUE(gif == referenceGif(im));
    DecodedGif d = decodeGif(gif);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(differences(d, im), "");
    gdImageDestroy(im);
}

// Byte for byte the plain greedy coding of the reference, on pictures that
// take the fast coder's every path: rows of every width around the 16-pixel
// steps it compares, runs that go on across row ends, runs of every length
// against the code table filling up mid-run, indices beyond the coded
// alphabet (coded modulo it), and a transparent canvas.
TEST(GifWriter, SameBytesAsPlainGreedyCoding) {
    struct Picture {
        const char* name;
        int width, height, colours;
        unsigned int (*pixel)(int x, int y, unsigned int noise);
    };
    const Picture pictures[] = {
        {"narrow rows", 1, 40, 2, [](int, int y, unsigned int) { return unsigned(y % 3 == 0); }},
        {"runs over row ends", 7, 300, 3, [](int x, int y, unsigned int) { return unsigned((y * 7 + x) / 23 % 3); }},
        {"growing runs", 999, 60, 8,
         [](int x, int y, unsigned int) { return unsigned((x + y * 999) / (1 + (x + y * 999) % 97) % 8); }},
        {"runs in noise", 640, 200, 8,
         [](int x, int, unsigned int n) { return x % 50 < 30 ? unsigned(x / 50 % 8) : n % 8; }},
        {"sparse noise", 500, 170, 5, [](int, int, unsigned int n) { return n % 61 == 0 ? n % 5 : 0u; }},
        {"indices beyond the alphabet", 300, 50, 5, [](int x, int, unsigned int n) { return x % 9 ? n % 256 : 7u; }},
        {"four colours beyond", 120, 40, 3,
         [](int x, int y, unsigned int) { return unsigned((x / 3 + y) * 37 % 256); }},
    };
    std::mt19937 random(3);
    for (const Picture& p : pictures)
        for (int width : {p.width, 15, 16, 17, 31, 32, 33, 48}) {
            gdImageStruct* im = canvasWithColours(width, p.height, p.colours);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < width; ++x) im->pixels[y][x] = static_cast<unsigned char>(p.pixel(x, y, random()));
            EXPECT_TRUE(encodeCanvas(im) == referenceGif(im)) << p.name << ", " << width << " wide";
            gdImageDestroy(im);
        }
    Canvas graph(2);
    gdImageColorTransparent(graph, WHITE);
    gdImageRectangle(graph, 105, 10, 490, 150, BLACK);
    for (int x = 106; x < 490; ++x) gdImageLine(graph, x, 149 - x % 70, x, 149, CURVE0);
    for (int y = 10; y <= 150; y += 3)
        for (int x = 117; x < 490; x += 12) gdImageSetPixel(graph, x, y, BLACK);
    EXPECT_TRUE(encodeCanvas(graph) == referenceGif(graph));
}

// Our coding is greedy LZW like libgd's writer: the same graph costs no more
// bytes than libgd's file (the benchmark reports both sizes).
TEST(GifWriter, SizeIsWithinFivePercentOfLibgd) {
    Canvas im(2);
    gdImageRectangle(im, 105, 10, 490, 150, BLACK);
    for (int x = 106; x < 490; ++x) {
        const int h = 60 + int(50 * std::sin(x / 20.0));
        gdImageLine(im, x, 149 - h, x, 149, CURVE0);
        gdImageSetPixel(im, x, 100 + int(30 * std::cos(x / 15.0)), CURVE1);
    }
    for (int y = 10; y <= 150; y += 3)
        for (int x = 117; x < 490; x += 12) gdImageSetPixel(im, x, y, BLACK);
    int size = 0;
    void* theirs = gdImageGifPtr(im, &size);
    gdFree(theirs);
    const std::string ours = encodeCanvas(im);
    EXPECT_LE(double(ours.size()), 1.05 * size);
    EXPECT_TRUE(decodeGif(ours).ok);
}

}  // namespace
