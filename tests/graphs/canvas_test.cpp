// The canvas primitives the graphs are drawn with: our axis-parallel solid
// and dotted lines, and what the drawing relies on from libgd (rectangle,
// text, upward text, colour allocation), each seen through a decoded GIF.
#include <gtest/gtest.h>

#include <gdfonts.h>

#include <climits>

#include "graphs/lines.h"
#include "image_check.h"

namespace {

using LineFunction = void (*)(gdImageStruct*, int, int, int, int);

struct LineCase {
    const char* name;
    LineFunction draw;
    bool vertical;
    int along1, along2, across;
    std::vector<int> set;  // coordinates along the line that are set
};

TEST(Lines, SetExactlyTheirPixels) {
    const LineCase cases[] = {
        {"dotted 10..20", gdImageHorDottedLine, false, 10, 20, 5, {10, 13, 16, 19}},
        {"dotted 20..10", gdImageHorDottedLine, false, 20, 10, 5, {10, 13, 16, 19}},
        {"dotted 0..0", gdImageVertDottedLine, true, 0, 0, 7, {0}},
        {"vertical equal ends", gdImageVertLine, true, 4, 4, 3, {4}},
        {"vertical reversed", gdImageVertLine, true, 6, 2, 3, {2, 3, 4, 5, 6}},
        {"horizontal off the left", gdImageHorLine, false, -5, 2, 1, {0, 1, 2}},
        {"horizontal off both ends", gdImageHorLine, false, -100, 100, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"vertical off the bottom", gdImageVertLine, true, 8, 30, 1, {8, 9, 10, 11}},
        // The dots keep their spacing from the true start, not from the edge.
        {"dotted from -4", gdImageHorDottedLine, false, -4, 9, 2, {2, 5, 8}},
        {"dotted from far off", gdImageVertDottedLine, true, INT_MIN, 11, 2, {1, 4, 7, 10}},
        {"dotted past the end", gdImageHorDottedLine, false, 8, INT_MAX, 0, {8}},
        {"row outside", gdImageHorLine, false, 0, 9, 12, {}},
        {"column outside", gdImageVertDottedLine, true, 0, 11, -1, {}},
    };
    for (const LineCase& c : cases) {
        Canvas im(0, 10, 12);
        c.draw(im, c.vertical ? c.across : c.along1, c.vertical ? c.along1 : c.along2, c.vertical ? c.along2 : c.across,
               BLACK);
        Canvas want(0, 10, 12);
        for (int a : c.set) want.pixel(c.vertical ? c.across : a, c.vertical ? a : c.across, BLACK);
        EXPECT_EQ(differences(decodeCanvas(im), want), "") << c.name;
    }
}

TEST(Canvas, FrameRectangle) {
    Canvas im;
    gdImageRectangle(im, 105, 10, 490, 150, BLACK);
    Canvas want;
    for (int x = 105; x <= 490; ++x) {
        want.pixel(x, 10, BLACK);
        want.pixel(x, 150, BLACK);
    }
    for (int y = 11; y <= 149; ++y) {
        want.pixel(105, y, BLACK);
        want.pixel(490, y, BLACK);
    }
    EXPECT_EQ(differences(decodeCanvas(im), want), "");
}

TEST(Canvas, TextIsCutAtTheEdgeAndUpwardTextStaysInItsCell) {
    // A string running past the right edge keeps the glyph columns inside.
    Canvas im(0, 20, 15);
    gdImageString(im, gdFontSmall, 10, 1, reinterpret_cast<unsigned char*>(const_cast<char*>("WWW")), BLACK);
    gdImageString(im, gdFontSmall, 0, 0, reinterpret_cast<unsigned char*>(const_cast<char*>("")), BLACK);
    DecodedGif d = decodeCanvas(im);
    ASSERT_TRUE(d.ok);
    Canvas wide(0, 40, 15);
    wide.text(10, 1, "WWW");
    int inked = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(d.at(x, y), gdImageGetPixel(wide, x, y)) << x << "," << y;
            inked += d.at(x, y) == BLACK;
        }
    EXPECT_GT(inked, 0);

    // One upward glyph at (x, y) covers columns x..x+12 and rows y-5..y.
    Canvas up(0, 40, 40);
    up.textUp(10, 20, "M");
    DecodedGif u = decodeCanvas(up);
    ASSERT_TRUE(u.ok);
    int minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (const std::string& p : pixelsOf(u, BLACK)) {
        const int x = std::stoi(p), y = std::stoi(p.substr(p.find(',') + 1));
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    EXPECT_GE(minX, 10);
    EXPECT_LE(maxX, 22);
    EXPECT_GE(minY, 15);
    EXPECT_LE(maxY, 20);
}

TEST(Canvas, The257thColourIsRefused) {
    Canvas im(0, 2, 2);  // three colours already
    for (int i = 3; i < 256; ++i) EXPECT_EQ(gdImageColorAllocate(im, i, i, i), i);
    EXPECT_EQ(gdImageColorAllocate(im, 1, 2, 3), -1);
    EXPECT_EQ(gdImageColorsTotal(im.get()), 256);
}

}  // namespace
