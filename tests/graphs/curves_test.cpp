// Curves: where each sample lands (column, height), how area, line and point
// curves join their samples or leave gaps, the palette of a graph, and the
// curves that have no colour or no style.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "graphs/curves.h"
#include "graphs/vocabulary.h"
#include "image_check.h"
#include "servlet/myservlet.h"

namespace {

const unsigned int DAILY = 115200;  // 300 s a column
const int C = 300;

struct Sample {
    int time;
    std::vector<unsigned long long> values;
};

// The curves of samples on a fresh graph canvas, decoded.
DecodedGif plot(const std::vector<Sample>& samples, std::vector<unsigned int> types, unsigned long long top) {
    const unsigned int m = unsigned(types.size());
    Canvas im{int(m)};
    std::vector<int> times;
    std::vector<unsigned long long> values;
    for (const Sample& s : samples) {
        times.push_back(s.time);
        values.insert(values.end(), s.values.begin(), s.values.end());
    }
    std::vector<int> colours = {WHITE, BLACK, RED};
    for (unsigned int j = 0; j < m && j < 4; ++j) colours.push_back(CURVE0 + int(j));
    MyServlet().imageGraph(top, unsigned(samples.size()), m, 384, DAILY, times.data(), values.data(), types.data(), im,
                           colours.data());
    return decodeCanvas(im);
}

void bar(Canvas& c, int column, int height, int colour) { c.column(105 + column, 149 - height, 149, colour); }
void line(Canvas& c, int c0, int h0, int c1, int h1, int colour) {
    gdImageLine(c, 105 + c0, 149 - h0, 105 + c1, 149 - h1, colour);
}

TEST(Curves, ColumnAndHeight) {
    struct Case {
        unsigned long long value, top;
        int height;
    };
    const Case cases[] = {
        {100, 100, 138},
        {0, 100, 0},
        {50, 100, 69},
        {1, 276, 1},
        {1, 277, 0},  // nearest pixel
        {4, 4, 138},
        {0, 0, 0},
        {7, 0, 0},  // an axis top of 0 keeps every sample on the zero line
        {1ull << 61, 1ull << 62, 69},
        {(1ull << 62) - 1, 1ull << 62, 138},  // past 64-bit products
        {1900000000000000000ull, 2000000000000000000ull, 131},
    };
    for (const Case& c : cases) EXPECT_EQ(curveHeight(c.value, c.top), c.height) << c.value << "/" << c.top;
}

struct CurveCase {
    const char* name;
    std::vector<Sample> samples;
    std::vector<unsigned int> types;
    unsigned long long top;
    void (*expect)(Canvas&);
};

// clang-format off
const CurveCase CURVES[] = {
    {"one sample: a bar and a pixel", {{100 * C, {50, 100}}}, {CURVE_AREA, CURVE_LINE}, 100,
     [](Canvas& c) {
         bar(c, 100, 69, CURVE0);
         c.pixel(205, 11, CURVE1);
     }},
    {"one sample of a point curve", {{7 * C, {100}}}, {CURVE_POINTS}, 100, [](Canvas& c) { c.pixel(112, 11, CURVE0); }},
    {"value equal to the top reaches y = 11, zero lies on 149", {{10 * C, {100, 0}}, {11 * C, {0, 100}}},
     {CURVE_AREA, CURVE_LINE}, 100,
     [](Canvas& c) {
         bar(c, 10, 138, CURVE0);
         bar(c, 11, 0, CURVE0);
         line(c, 10, 0, 11, 138, CURVE1);
     }},
    {"one column missing: the gap is filled to the mean", {{20 * C, {40}}, {22 * C, {31}}}, {CURVE_AREA}, 138,
     [](Canvas& c) {
         bar(c, 20, 40, CURVE0);
         bar(c, 21, 35, CURVE0);
         bar(c, 22, 31, CURVE0);
     }},
    {"three columns apart: lines join, areas leave two columns",
     {{30 * C, {60, 60}}, {33 * C, {90, 20}}}, {CURVE_AREA, CURVE_LINE}, 138,
     [](Canvas& c) {
         bar(c, 30, 60, CURVE0);
         bar(c, 33, 90, CURVE0);
         line(c, 30, 60, 33, 20, CURVE1);
     }},
    {"four columns apart: no join, areas keep their bars; an isolated line sample is not drawn",
     {{40 * C, {10, 10}}, {44 * C, {20, 20}}, {50 * C, {30, 30}}, {51 * C, {40, 40}}},
     {CURVE_AREA, CURVE_LINE}, 138,
     [](Canvas& c) {
         bar(c, 40, 10, CURVE0);
         c.pixel(145, 139, CURVE1);   // the first sample is drawn as it is
         bar(c, 44, 20, CURVE0);
         bar(c, 50, 30, CURVE0);
         bar(c, 51, 40, CURVE0);
         line(c, 50, 30, 51, 40, CURVE1);
     }},
    {"points: one pixel per sample", {{60 * C, {5}}, {61 * C, {6}}, {70 * C, {7}}, {71 * C, {8}}},
     {CURVE_POINTS}, 138,
     [](Canvas& c) {
         c.pixel(165, 144, CURVE0);
         c.pixel(166, 143, CURVE0);
         c.pixel(176, 141, CURVE0);   // the far step draws nothing for points
     }},
    {"at or before the start: ignored; after the end: column 384",
     {{-5 * C, {138}}, {0, {138}}, {383 * C, {10}}, {390 * C, {20}}}, {CURVE_AREA}, 138,
     [](Canvas& c) {
         bar(c, 383, 10, CURVE0);
         bar(c, 384, 20, CURVE0);
     }},
    {"a first sample in column 0 takes the next sample's bar with it",
     {{100, {50, 50}}, {1 * C, {60, 60}}, {2 * C, {70, 70}}}, {CURVE_AREA, CURVE_LINE}, 138,
     [](Canvas& c) {
         bar(c, 2, 70, CURVE0);
         line(c, 1, 60, 2, 70, CURVE1);
     }},
    {"an axis top of 0: samples on the zero line", {{5 * C, {0}}, {6 * C, {0}}}, {CURVE_LINE}, 0,
     [](Canvas& c) { line(c, 5, 0, 6, 0, CURVE0); }},
    {"a type none of area, line and points draws nothing", {{5 * C, {50, 50}}, {6 * C, {60, 60}}},
     {CURVE_NONE, 7}, 138, [](Canvas&) {}},
};
// clang-format on

TEST(Curves, Cases) {
    for (const CurveCase& k : CURVES) {
        Canvas want{int(k.types.size())};
        k.expect(want);
        EXPECT_EQ(differences(plot(k.samples, k.types, k.top), want), "") << k.name;
    }
}

// A daily interface graph, one sample a column: the area fills every column
// from its value down, the line is joined over it.
TEST(Curves, DailyInterface) {
    std::vector<Sample> samples;
    std::vector<int> in, out;
    for (int c = 1; c <= 384; ++c) {
        in.push_back(int(60 + 50 * std::sin(c / 20.0)));
        out.push_back(int(40 + 30 * std::cos(c / 9.0)));
        samples.push_back({c * C, {unsigned(in.back()), unsigned(out.back())}});
    }
    Canvas want(2);
    for (int c = 1; c <= 384; ++c) bar(want, c, in[c - 1], CURVE0);
    want.pixel(106, 149 - out[0], CURVE1);
    for (int c = 2; c <= 384; ++c) line(want, c - 1, out[c - 2], c, out[c - 1], CURVE1);
    EXPECT_EQ(differences(plot(samples, {CURVE_AREA, CURVE_LINE}, 138), want), "");
}

// Only curves with a colour and a style are drawn: a fifth curve has no
// colour, and the palette never holds more than white, black, red and the
// four curve colours however many curves a reply announces.
TEST(Curves, CurvesBeyondColoursAndStyles) {
    for (unsigned int m : {4u, 5u, 300u, 100000u}) {
        std::vector<int> colours(3 + std::min(m, 4u), -2);
        gdImageStruct* fresh = gdImageCreate(500, 170);
        MyServlet().imageAllocColors(colours.data(), m, fresh);
        EXPECT_EQ(gdImageColorsTotal(fresh), 3 + int(std::min(m, 4u))) << m;
        for (int i = 0; i < 3 + int(std::min(m, 4u)); ++i) EXPECT_EQ(colours[size_t(i)], i);
        gdImageDestroy(fresh);
    }
    // Five curves of the default set (area, line, line, points, none).
    std::vector<unsigned int> types(5, CURVE_NONE);
    getCurveTypes(types.data(), 0, 5);
    std::vector<Sample> samples = {{10 * C, {10, 20, 30, 40, 138}}, {11 * C, {10, 20, 30, 40, 138}}};
    Canvas want(4);
    bar(want, 10, 10, CURVE0);
    bar(want, 11, 10, CURVE0);
    want.pixel(115, 129, CURVE1);
    line(want, 10, 20, 11, 20, CURVE1);
    want.pixel(115, 119, CURVE2);
    line(want, 10, 30, 11, 30, CURVE2);
    want.pixel(115, 109, CURVE3);
    want.pixel(116, 109, CURVE3);
    EXPECT_EQ(differences(plot(samples, types, 138), want), "");
}

TEST(Curves, Palette) {
    gdImageStruct* im = gdImageCreate(500, 170);
    int colours[7];
    MyServlet().imageAllocColors(colours, 4, im);
    const int rgb[7][3] = {{255, 255, 255}, {0, 0, 0},   {255, 0, 0},  {0, 255, 0},
                           {0, 0, 255},     {255, 0, 0}, {255, 255, 0}};
    DecodedGif d = decodeCanvas(im);
    ASSERT_TRUE(d.ok);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(colours[i], i);
        EXPECT_EQ(d.palette[size_t(i)], (std::array<int, 3>{rgb[i][0], rgb[i][1], rgb[i][2]})) << i;
    }
    gdImageDestroy(im);
}

// A line step sets exactly the pixels of libgd's gdImageLine between the
// same points, whichever way it is drawn: level and upright steps (which
// take the axis-parallel lines), points, sloped steps, ends beyond the canvas
// or a narrowed clip rectangle, a thicker pen, and the special colours.
TEST(Curves, LineStepsSetLibgdsPixels) {
    struct Segment {
        int x0, y0, x1, y1;
    };
    const Segment segments[] = {
        {120, 80, 121, 80}, {121, 80, 120, 80},   {200, 40, 260, 40},   {130, 60, 130, 90},  {130, 90, 130, 60},
        {140, 70, 140, 70}, {150, 60, 151, 61},   {160, 20, 161, 140},  {170, 140, 171, 20}, {-20, 100, 30, 100},
        {480, 5, 600, 5},   {490, -40, 490, 400}, {600, 50, 700, 50},   {20, -5, 40, -5},    {-3, 169, 505, 169},
        {499, 0, 499, 169}, {0, 0, 0, 0},         {250, 100, 251, 100}, {300, 30, 302, 35},
    };
    struct Setting {
        const char* name;
        int thickness;
        int clip[4];  // x1 y1 x2 y2, or all 0 for the whole canvas
        int colour;
    };
    const Setting settings[] = {
        {"plain", 1, {0, 0, 0, 0}, CURVE1},
        {"narrow clip", 1, {125, 50, 255, 120}, CURVE0},
        {"thick pen", 3, {0, 0, 0, 0}, CURVE1},
        {"styled", 1, {0, 0, 0, 0}, gdStyled},
    };
    // Sloped steps between points anywhere on the canvas, its edges
    // included, in all eight directions.
    std::vector<Segment> sloped;
    std::mt19937 rng(5);
    for (int i = 0; i < 150; ++i) {
        const int x0 = int(rng() % 500), y0 = int(rng() % 170);
        const int reach = i % 4 == 0 ? 500 : 8;
        const int x1 = std::clamp(x0 + int(rng() % (2 * reach + 1)) - reach, 0, 499);
        const int y1 = std::clamp(y0 + int(rng() % (2 * reach + 1)) - reach, 0, 169);
        sloped.push_back({x0, y0, x1, y1});
    }
    int style[] = {CURVE0, CURVE0, gdTransparent, CURVE1};
    for (const Setting& setting : settings) {
        Canvas ours(2), libgds(2);
        for (gdImageStruct* im : {ours.get(), libgds.get()}) {
            gdImageSetThickness(im, setting.thickness);
            if (setting.clip[2]) gdImageSetClip(im, setting.clip[0], setting.clip[1], setting.clip[2], setting.clip[3]);
            gdImageSetStyle(im, style, 4);
        }
        for (const Segment& s : segments) {
            drawGraph(ours, s.x0, s.y0, s.x1, s.y1, setting.colour, CURVE_LINE);
            gdImageLine(libgds, s.x0, s.y0, s.x1, s.y1, setting.colour);
        }
        EXPECT_EQ(differences(decodeCanvas(ours), libgds), "") << setting.name;
        // One canvas per sloped step, so no step's pixels hide another's.
        for (const Segment& s : sloped) {
            Canvas one(2), reference(2);
            for (gdImageStruct* im : {one.get(), reference.get()}) {
                gdImageSetThickness(im, setting.thickness);
                if (setting.clip[2])
                    gdImageSetClip(im, setting.clip[0], setting.clip[1], setting.clip[2], setting.clip[3]);
                gdImageSetStyle(im, style, 4);
            }
            drawGraph(one, s.x0, s.y0, s.x1, s.y1, setting.colour, CURVE_LINE);
            gdImageLine(reference, s.x0, s.y0, s.x1, s.y1, setting.colour);
            EXPECT_EQ(differences(decodeCanvas(one), reference), "")
                << setting.name << ": " << s.x0 << "," << s.y0 << " to " << s.x1 << "," << s.y1;
        }
    }
}

}  // namespace
