// The value axis: the round top and the five labels for each kind of source,
// the failures, tops far beyond 64-bit products, and the axis as drawn.
#include <gd.h>
#include <gdfonts.h>
#include <gtest/gtest.h>

#include "format/units.h"
#include "graphs/value_axis.h"
#include "image_check.h"
#include "service/sources.h"
#include "servlet/myservlet.h"

namespace {

// Two functions are driven here: calcTypeUnits, which turns a data maximum into a round axis top
// and five labels, and imageVertUnits, which draws such labels with their level lines and title.
// The table tests pass each top by reference and compare the rewritten top, the labels and the
// returned message, which is empty on success. The drawing tests take ready-made labels, decode
// the finished canvas and compare it with one painted from known coordinates, so a fault in the
// scaling cannot hide one in the drawing.
struct AxisCase {
    const char* name;
    unsigned int sourceKind, unitKind;
    // The first goes in and the second must come out. Bit rates round up, as 1001 to 1200, while
    // memory keeps its true value, as 70000. Voltages and temperatures count thousandths, so 12000
    // reads as 12.00 V.
    unsigned long long top, scaledTop;
    // Listed from the top of the axis down: full, three quarters, half, one quarter and zero.
    // Fractions are cut, not rounded: a top of 6 gives 6, 4, 3, 1, 0.
    std::vector<std::string> labels;
};

// clang-format off
const AxisCase AXES[] = {
    {"cpu at 100", SOURCE_CPU, 2, 100, 100, {" 100%", "  75%", "  50%", "  25%", "   0%"}},
    {"cpu without samples", SOURCE_CPU, 2, 4, 4, {"   4%", "   3%", "   2%", "   1%", "   0%"}},
    {"interface 5 Mb", SOURCE_IFACE, 0, 5000000, 6000000,
     {"   6.00 Mb", "   4.50 Mb", "   3.00 Mb", "   1.50 Mb", "   0.00 Mb"}},
    {"interface without samples", SOURCE_IFACE, 0, 4, 4, {"   4b", "   3b", "   2b", "   1b", "   0b"}},
    {"interface 6: quarters round down", SOURCE_IFACE, 0, 6, 6, {"   6b", "   4b", "   3b", "   1b", "   0b"}},
    {"interface 1000", SOURCE_IFACE, 0, 1000, 1000, {"1000b", " 750b", " 500b", " 250b", "   0b"}},
    {"interface 1001: a step of the first prefix", SOURCE_IFACE, 0, 1001, 1200,
     {"1200.00 b", " 900.00 b", " 600.00 b", " 300.00 b", "   0.00 b"}},
    {"queue, the largest step", SOURCE_QUEUE, 0, 2000000000000000000ull, 2000000000000000000ull,
     {"2000.00 Pb", "1500.00 Pb", "1000.00 Pb", " 500.00 Pb", "   0.00 Pb"}},
    {"memory 64 MiB", SOURCE_RAM, 1, 65536, 65536,
     {"  64.00 MiB", "  48.00 MiB", "  32.00 MiB", "  16.00 MiB", "   0.00 MiB"}},
    {"memory 70000 KiB stays", SOURCE_RAM, 1, 70000, 70000,
     {"  68.35 MiB", "  51.26 MiB", "  34.17 MiB", "  17.08 MiB", "   0.00 MiB"}},
    {"memory 50 KiB: the true top", SOURCE_RAM, 1, 50, 50,
     {"  50.00 KiB", "  37.50 KiB", "  25.00 KiB", "  12.50 KiB", "   0.00 KiB"}},
    {"disk 2^60 KiB", SOURCE_HDD, 1, 1ull << 60, 1ull << 60,
     {"1024.00 EiB", " 768.00 EiB", " 512.00 EiB", " 256.00 EiB", "   0.00 EiB"}},
    {"disk of size 0", SOURCE_HDD, 1, 0, 0,
     {"   0.00 KiB", "   0.00 KiB", "   0.00 KiB", "   0.00 KiB", "   0.00 KiB"}},
    {"voltage 12 V", SOURCE_VOLT, 4, 12000, 12000, {"  12.00 V", "   9.00 V", "   6.00 V", "   3.00 V", "   0.00 V"}},
    // 150000 V: the second "V" unit is 100000 times the first.
    {"voltage in the second V", SOURCE_VOLT, 4, 150000000, 400000000,
     {"   4.00 V", "   3.00 V", "   2.00 V", "   1.00 V", "   0.00 V"}},
    {"temperature 45.5", SOURCE_TEMP, 3, 45500, 50000,
     {"  50.00 \xB0" "C", "  37.50 \xB0" "C", "  25.00 \xB0" "C",
      "  12.50 \xB0" "C", "   0.00 \xB0" "C"}},
    // Voltage scaling over bit rates, with a top at the two-slot limit.
    {"thousandths of bits near 2^62", SOURCE_VOLT, 0, 4611686018427387904ull, 6000000000000000000ull,
     {"   6.00 Pb", "   4.50 Pb", "   3.00 Pb", "   1.50 Pb", "   0.00 Pb"}},
};
// clang-format on

TEST(ValueAxis, TopsAndLabels) {
    for (const AxisCase& c : AXES) {
        // The call overwrites its argument, so it works on a copy of the constant row.
        unsigned long long top = c.top;
        std::string labels[5];
        EXPECT_EQ(calcTypeUnits(c.sourceKind, top, labels, c.unitKind), "") << c.name;
        EXPECT_EQ(top, c.scaledTop) << c.name;
        EXPECT_EQ(std::vector<std::string>(labels, labels + 5), c.labels) << c.name;
    }
}

struct FailCase {
    const char* name;
    unsigned int sourceKind, unitKind;
    unsigned long long top;
};

// Several rows sit one past a limit: 2 x 10^18 bits is accepted in the table above, and one more
// is refused here. A refusal must change nothing the caller passed in.
TEST(ValueAxis, FailsBeyondTheKind) {
    const FailCase cases[] = {
        {"percent above 2000", SOURCE_CPU, 2, 2001},
        {"unit kind 5", SOURCE_IFACE, 5, 4},
        {"unit kind 0xFFFFFFFE", SOURCE_IFACE, 0xFFFFFFFEu, 4},
        {"bits beyond 2000 Pb", SOURCE_IFACE, 0, 2000000000000000001ull},
        {"KiB beyond 2048 EiB", SOURCE_RAM, 1, (1ull << 61) + 1},
        {"temperature beyond one unit", SOURCE_TEMP, 3, 2000000001ull},
        {"largest 64-bit top", SOURCE_QUEUE, 0, ~0ull},
        {"thousandths of bits beyond 2^64", SOURCE_VOLT, 0, ~0ull},
        // The first step that fits, 20 x 10^3 x 10^15, is beyond 64 bits; in
        // 64-bit products 350 x 10^18 would wrap to a false fit of 1.796 x 10^19.
        {"a step beyond 64 bits", SOURCE_VOLT, 0, 17000000000000000000ull},
    };
    for (const FailCase& c : cases) {
        unsigned long long top = c.top;
        // Filled beforehand so that a label written before the failure was noticed would show.
        std::string labels[5] = {"a", "b", "c", "d", "e"};
        EXPECT_EQ(calcTypeUnits(c.sourceKind, top, labels, c.unitKind), "- incorrect data source type") << c.name;
        EXPECT_EQ(top, c.top) << c.name;
        // Joining the first and last label checks both ends of the array in one comparison.
        EXPECT_EQ(labels[0] + labels[4], "ae") << c.name;
    }
}

// Labels at x = 30 on their level lines, dotted rules from 104 to 491, the
// title upwards at x = 7 centred on y = 80; nothing else.
TEST(ValueAxis, DrawnLeftOfThePlot) {
    // The labels stay the same for all three kinds, so only the title may differ between the
    // pictures.
    for (unsigned int unitKind : {0u, 1u, 3u}) {
        const std::string labels[5] = {"   6.00 Mb", "   4.50 Mb", "   3.00 Mb", "   1.50 Mb", "   0.00 Mb"};
        Canvas im(2);
        int colours[5] = {WHITE, BLACK, RED, CURVE0, CURVE1};
        MyServlet().imageVertUnits(im, colours, labels, unitKind);
        Canvas want(2);
        // Text tops fall at 4, 39, 74, 109 and 144. The first four lie six pixels above the rules
        // at 10, 45, 80 and 115; the zero label has no rule of its own here.
        for (int k = 0; k < 5; ++k) want.text(30, 4 + 35 * k, labels[k]);
        for (int y : {115, 80, 45, 10})
            for (int x = 104; x <= 491; x += 3) want.pixel(x, y, BLACK);
        const std::string title = UNIT_KIND[unitKind].title;
        // Upward text starts at its lowest point, so half its length is added to the centre. With
        // six pixels a character, 15 characters give 80 + 45 = 125.
        want.textUp(7, 80 + int(title.size()) * 6 / 2, title);
        EXPECT_EQ(differences(decodeCanvas(im), want), "") << "unit kind " << unitKind;
    }
}

// "Bits per second", 15 characters, reads upwards from y = 125 to 36 in
// columns 7 to 19.
TEST(ValueAxis, TitleSpan) {
    Canvas im(0);
    int colours[3] = {WHITE, BLACK, RED};
    const std::string none[5];
    MyServlet().imageVertUnits(im, colours, none, 0);
    // The starting values are inverted so that the first pixel replaces them all.
    int minX = 999, maxX = -1, minY = 999, maxY = -1;
    for (const std::string& p : pixelsOf(decodeCanvas(im), BLACK)) {
        // Each entry reads "x,y"; stoi stops at the comma, so the whole string yields x.
        const int x = std::stoi(p), y = std::stoi(p.substr(p.find(',') + 1));
        if (x > 30) continue;  // the level lines
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    EXPECT_GE(minX, 7);
    EXPECT_LE(maxX, 19);
    EXPECT_GE(minY, 36);
    EXPECT_LE(maxY, 125);
    // Also catches a missing title: with no pixels found, the four bounds above still pass, but
    // this difference is -1000.
    EXPECT_GT(maxY - minY, 80);
}

// The temperature axis reads "°C": the small font's glyph 0xB0 is the degree
// ring (so byte B0, the degree sign of ISO-8859-1, draws it), and the title
// and every label spell it with that byte, the title two glyphs long and
// centred on y = 80.
TEST(ValueAxis, TemperatureInDegreesCelsius) {
    const char* const RING[13] = {"......", "......", "..##..", ".#..#.", ".#..#.", "..##..", "......",
                                  "......", "......", "......", "......", "......", "......"};
    const gdFontPtr font = gdFontGetSmall();
    ASSERT_EQ(font->w, 6);
    ASSERT_EQ(font->h, 13);
    ASSERT_GT(font->offset + font->nchars, 0xB0);
    const char* glyph = font->data + (0xB0 - font->offset) * font->w * font->h;
    for (int y = 0; y < 13; ++y) {
        std::string row;
        for (int x = 0; x < 6; ++x) row += glyph[y * 6 + x] ? '#' : '.';
        EXPECT_EQ(row, RING[y]) << "row " << y;
    }

    unsigned long long top = 45500;
    std::string labels[5];
    ASSERT_EQ(calcTypeUnits(SOURCE_TEMP, top, labels, 3), "");
    EXPECT_EQ(labels[0],
              "  50.00 \xB0"
              "C");
    Canvas im(3);
    int colours[6] = {WHITE, BLACK, RED, CURVE0, CURVE1, CURVE2};
    MyServlet().imageVertUnits(im, colours, labels, 3);
    Canvas want(3);
    const char* const WANT[5] = {
        "  50.00 \xB0"
        "C",
        "  37.50 \xB0"
        "C",
        "  25.00 \xB0"
        "C",
        "  12.50 \xB0"
        "C",
        "   0.00 \xB0"
        "C"};
    for (int k = 0; k < 5; ++k) want.text(30, 4 + 35 * k, WANT[k]);
    for (int y : {115, 80, 45, 10})
        for (int x = 104; x <= 491; x += 3) want.pixel(x, y, BLACK);
    want.textUp(7, 80 + 2 * 6 / 2,
                "\xB0"
                "C");
    EXPECT_EQ(differences(decodeCanvas(im), want), "");
}

}  // namespace
