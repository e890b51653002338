// The drawing that writes straight into the canvas rows (graphs/canvas.h)
// sets exactly the pixels of the libgd calls it stands in for: lines, the
// rectangle outline, text and upward text, seen through a decoded GIF and
// compared with a canvas that libgd itself drew.
#include <gtest/gtest.h>

#include <gdfonts.h>

#include "graphs/canvas.h"
#include "image_check.h"

namespace {

struct LineCase {
    const char* name;
    int x1, y1, x2, y2;
};

TEST(DirectDrawing, LinesInsideMatchLibgd) {
    const LineCase cases[] = {
        {"flat rising", 2, 30, 40, 20},   {"flat falling", 2, 5, 40, 25},  {"steep rising", 10, 38, 14, 1},
        {"steep falling", 30, 2, 22, 39}, {"right to left", 45, 10, 3, 12}, {"diagonal", 0, 0, 39, 39},
        {"horizontal", 5, 7, 44, 7},      {"vertical", 9, 3, 9, 36},        {"one point", 17, 17, 17, 17},
        {"curve step", 20, 30, 21, 2},    {"half slope", 1, 1, 5, 3},       {"half slope up", 3, 8, 1, 4},
    };
    for (const LineCase& c : cases) {
        Canvas ours(0, 48, 40), theirs(0, 48, 40);
        canvasLine(ours, c.x1, c.y1, c.x2, c.y2, BLACK);
        gdImageLine(theirs, c.x1, c.y1, c.x2, c.y2, BLACK);
        EXPECT_EQ(differences(decodeCanvas(ours), theirs), "") << c.name;
    }
}

// An end outside the canvas: the pixels inside are those of the whole walk,
// as libgd draws the same line on a canvas large enough to hold it.
TEST(DirectDrawing, LinesLeavingTheCanvasKeepTheirPath) {
    const LineCase cases[] = {
        {"off the left", -30, 4, 15, 19}, {"off the top", 12, -25, 3, 30}, {"through", -20, -7, 70, 50},
        {"outside", -9, -9, -2, -1},
    };
    const int margin = 40;
    for (const LineCase& c : cases) {
        Canvas ours(0, 48, 40), big(0, 48 + 2 * margin, 40 + 2 * margin);
        canvasLine(ours, c.x1, c.y1, c.x2, c.y2, BLACK);
        gdImageLine(big, c.x1 + margin, c.y1 + margin, c.x2 + margin, c.y2 + margin, BLACK);
        Canvas want(0, 48, 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) want.pixel(x, y, gdImageGetPixel(big, x + margin, y + margin));
        EXPECT_EQ(differences(decodeCanvas(ours), want), "") << c.name;
    }
}

TEST(DirectDrawing, RectangleMatchesLibgd) {
    Canvas ours, theirs;
    canvasRectangle(ours, 105, 10, 490, 150, BLACK);
    gdImageRectangle(theirs, 105, 10, 490, 150, BLACK);
    EXPECT_EQ(differences(decodeCanvas(ours), theirs), "");
}

struct TextCase {
    const char* name;
    int x, y;
    const char* text;
};

TEST(DirectDrawing, TextMatchesLibgd) {
    const TextCase cases[] = {
        {"label", 3, 2, "  4.50 Mb"},  {"every glyph row", 0, 0, "gjpqy|_^"},   {"past the right", 40, 5, "Week 09"},
        {"past the bottom", 2, 30, "0"}, {"off the top left", -4, -6, "Mon"}, {"high bytes", 1, 10, "\xb0\xe9\xff"},
        {"empty", 5, 5, ""},
    };
    for (const TextCase& c : cases) {
        Canvas ours(0, 60, 40), theirs(0, 60, 40);
        canvasString(ours, gdFontSmall, c.x, c.y, c.text, BLACK);
        gdImageString(theirs, gdFontSmall, c.x, c.y, reinterpret_cast<unsigned char*>(const_cast<char*>(c.text)),
                      BLACK);
        EXPECT_EQ(differences(decodeCanvas(ours), theirs), "") << c.name;

        Canvas oursUp(0, 40, 60), theirsUp(0, 40, 60);
        canvasStringUp(oursUp, gdFontSmall, c.y, 59 - c.x, c.text, RED);
        gdImageStringUp(theirsUp, gdFontSmall, c.y, 59 - c.x,
                        reinterpret_cast<unsigned char*>(const_cast<char*>(c.text)), RED);
        EXPECT_EQ(differences(decodeCanvas(oursUp), theirsUp), "") << c.name << " upwards";
    }
}

}  // namespace
