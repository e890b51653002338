// A table of libgd draw calls, built twice into a loadable module: once
// with the plug-in's own libgd (scripts/libgd, linked in and hidden), once
// with the distribution's libgd.so. tests/libgd loads both and compares the
// canvases each draws, pixel by pixel and colour by colour.
//
// The cases are the calls the plug-in makes (lines, rectangles, pixels,
// strings up and across in its font, colours) and around them what else
// libgd draws with the same code paths: every built-in font, thick, styled
// and dashed lines, polygons, arcs, fills, clipping, true colour.
#include <gd.h>
#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

const int W = 120;
const int H = 80;

struct Case {
    const char* name;
    bool trueColor;
    std::function<void(gdImagePtr)> draw;
};

// Lines from the middle to points around the edge and beyond it: every
// octant, the axes, and ends outside the canvas.
void fan(gdImagePtr im, int colour, int reach) {
    const int cx = W / 2;
    const int cy = H / 2;
    for (int i = 0; i < 24; ++i) {
        static const int dx[] = {1, 2, 3, 5, 8, 13};
        const int a = dx[i % 6] * reach / 13;
        const int b = reach - a;
        const int sx = (i / 6) % 2 ? -1 : 1;
        const int sy = (i / 12) ? -1 : 1;
        gdImageLine(im, cx, cy, cx + sx * a, cy + sy * b, colour);
    }
    gdImageLine(im, cx, cy, cx + reach, cy, colour);
    gdImageLine(im, cx, cy, cx, cy - reach, colour);
}

// Four colours as the plug-in allocates them: the first is the background.
int palette(gdImagePtr im) {
    gdImageColorAllocate(im, 255, 255, 255);
    gdImageColorAllocate(im, 0, 0, 0);
    gdImageColorAllocate(im, 0, 204, 0);
    return gdImageColorAllocate(im, 0, 0, 255);
}

gdFontPtr font(int i) {
    switch (i) {
    case 0: return gdFontGetTiny();
    case 1: return gdFontGetSmall();
    case 2: return gdFontGetMediumBold();
    case 3: return gdFontGetLarge();
    default: return gdFontGetGiant();
    }
}

const char* const FONT_NAMES[] = {"tiny", "small", "medium_bold", "large", "giant"};

std::vector<Case> makeCases() {
    std::vector<Case> cases = {
        {"pixels_in_and_out", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             for (int x = -2; x <= W + 1; x += 3) {
                 gdImageSetPixel(im, x, x % H, c);
                 gdImageSetPixel(im, x, -1, c);
                 gdImageSetPixel(im, x, H, c);
             }
         }},
        {"lines_fan", false, [](gdImagePtr im) { fan(im, palette(im), 35); }},
        {"lines_fan_beyond_the_edges", false, [](gdImagePtr im) { fan(im, palette(im), 200); }},
        {"lines_ends_swapped_and_outside", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             gdImageLine(im, 110, 70, 3, 4, c);
             gdImageLine(im, -50, -20, 150, 90, c);
             gdImageLine(im, -10, 30, 200, 31, c);
             gdImageLine(im, 40, -30, 41, 200, c);
             gdImageLine(im, -5, -5, -50, -60, c);  // wholly outside
             gdImageLine(im, W - 1, 0, 0, H - 1, c);
             gdImageLine(im, 7, 7, 7, 7, c);  // a point
         }},
        {"lines_thick", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             for (int t : {2, 3, 4, 7}) {
                 gdImageSetThickness(im, t);
                 gdImageLine(im, 5 + 25 * (t - 2), 5, 20 + 25 * (t - 2), 70, c);
                 gdImageLine(im, 5, 10 + 8 * t, 110, 14 + 8 * t, c);
             }
             gdImageSetThickness(im, 3);
             fan(im, c, 100);
         }},
        {"lines_styled", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             int style[] = {c, c, 1, gdTransparent, gdTransparent};
             gdImageSetStyle(im, style, 5);
             fan(im, gdStyled, 60);
             gdImageRectangle(im, 2, 2, W - 3, H - 3, gdStyled);
         }},
        {"lines_dashed", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             for (int i = 0; i < 8; ++i) {
                 gdImageDashedLine(im, 3, 3 + 9 * i, W - 4 - 11 * i, H - 4, c);
             }
             gdImageDashedLine(im, 10, 5, 10, 70, c);
             gdImageDashedLine(im, 5, 40, 115, 40, c);
         }},
        {"rectangles", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             gdImageRectangle(im, 0, 0, W - 1, H - 1, 1);
             gdImageRectangle(im, 30, 20, 10, 5, c);  // corners swapped
             gdImageRectangle(im, 40, 40, 40, 40, c);
             gdImageRectangle(im, 50, 10, 50, 30, c);
             gdImageRectangle(im, -10, 60, 30, 100, c);
             gdImageFilledRectangle(im, 60, 5, 80, 25, 2);
             gdImageFilledRectangle(im, 110, 70, 90, 50, c);
             gdImageSetThickness(im, 3);
             gdImageRectangle(im, 60, 35, 100, 60, 1);
         }},
        {"polygons", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             gdPoint triangle[] = {{5, 5}, {40, 10}, {15, 45}};
             gdPoint concave[] = {{50, 5}, {110, 5}, {80, 20}, {110, 40}, {50, 40}};
             gdPoint star[] = {{30, 50}, {40, 79}, {15, 60}, {45, 60}, {20, 79}};
             gdPoint outside[] = {{90, 50}, {140, 60}, {100, 95}, {70, 70}};
             gdImageFilledPolygon(im, triangle, 3, 2);
             gdImagePolygon(im, triangle, 3, 1);
             gdImageFilledPolygon(im, concave, 5, c);
             gdImageFilledPolygon(im, star, 5, 2);
             gdImageOpenPolygon(im, star, 5, 1);
             gdImageFilledPolygon(im, outside, 4, c);
         }},
        {"arcs_and_ellipses", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             gdImageArc(im, 30, 30, 50, 40, 0, 270, c);
             gdImageFilledArc(im, 80, 30, 40, 40, 45, 315, 2, gdPie);
             gdImageFilledArc(im, 80, 30, 40, 40, 0, 90, 1, gdChord | gdNoFill | gdEdged);
             gdImageEllipse(im, 30, 65, 50, 20, 1);
             gdImageFilledEllipse(im, 95, 65, 40, 24, c);
         }},
        {"fills", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             gdImageRectangle(im, 10, 10, 60, 50, 1);
             gdImageLine(im, 10, 10, 60, 50, 1);
             gdImageFill(im, 50, 15, 2);
             gdImageFillToBorder(im, 15, 45, 1, c);
             gdImageFill(im, 100, 70, c);
         }},
        {"clipped", false,
         [](gdImagePtr im) {
             const int c = palette(im);
             gdImageSetClip(im, 20, 15, 90, 60);
             fan(im, c, 100);
             gdImageRectangle(im, 10, 10, 100, 70, 1);
             gdImageFilledRectangle(im, 15, 50, 40, 70, 2);
             gdPoint tri[] = {{80, 5}, {119, 40}, {60, 79}};
             gdImageFilledPolygon(im, tri, 3, 2);
             gdImageString(im, gdFontGetSmall(), 5, 12,
                           reinterpret_cast<unsigned char*>(const_cast<char*>("clipped text")), 1);
             gdImageStringUp(im, gdFontGetSmall(), 85, 70, reinterpret_cast<unsigned char*>(const_cast<char*>("up")),
                             1);
             for (int x = 0; x < W; ++x) {
                 gdImageSetPixel(im, x, 14 + x % 3, c);
             }
         }},
        {"colours", false,
         [](gdImagePtr im) {
             // All 256 entries, one more refused, a freed one reused, and
             // the nearest and exact lookups drawn as pixels.
             for (int i = 0; i < 257; ++i) {
                 const int c = gdImageColorAllocate(im, i & 255, (i * 7) & 255, (i * 13) & 255);
                 gdImageSetPixel(im, i % W, i / W, c < 0 ? 0 : c);
             }
             gdImageColorDeallocate(im, 17);
             const int again = gdImageColorAllocate(im, 1, 2, 3);
             gdImageSetPixel(im, 5, 10, again);
             gdImageSetPixel(im, 6, 10, gdImageColorClosest(im, 100, 100, 100));
             gdImageSetPixel(im, 7, 10, gdImageColorExact(im, 30, 210, 134));
             gdImageSetPixel(im, 8, 10, gdImageColorResolve(im, 255, 255, 254));
             gdImageSetPixel(im, 9, 10, gdImageColorClosestHWB(im, 10, 200, 30));
             gdImageColorTransparent(im, 4);
         }},
        {"true_colour", true,
         [](gdImagePtr im) {
             gdImageFilledRectangle(im, 0, 0, W - 1, H - 1, gdTrueColor(255, 255, 255));
             fan(im, gdTrueColor(0, 0, 255), 50);
             gdImageFilledRectangle(im, 20, 20, 80, 60, gdTrueColorAlpha(255, 0, 0, 64));
             gdImageSetAntiAliased(im, gdTrueColor(0, 128, 0));
             gdImageLine(im, 3, 70, 115, 10, gdAntiAliased);
             gdImageString(im, gdFontGetSmall(), 10, 5,
                           reinterpret_cast<unsigned char*>(const_cast<char*>("rx 1.5 Mbit/s")),
                           gdTrueColorAlpha(0, 0, 0, 30));
             gdImageSetThickness(im, 4);
             gdImageLine(im, 10, 75, 110, 45, gdTrueColorAlpha(0, 0, 0, 90));
         }},
    };
    // Each built-in font: across and up, characters beyond the font and
    // strings that run off the canvas on either side.
    for (int f = 0; f < 5; ++f) {
        // A deque: the names already handed out stay where they are.
        static std::deque<std::string> names;
        names.push_back(std::string("strings_") + FONT_NAMES[f]);
        cases.push_back({names.back().c_str(), false, [f](gdImagePtr im) {
                             const int c = palette(im);
                             gdFontPtr ft = font(f);
                             unsigned char across[] = "Aqy 0.5 kbit/s |_~";
                             unsigned char beyond[] = {'<', 1, 31, 127, 200, 255, '>', 0};
                             gdImageString(im, ft, 2, 2, across, 1);
                             gdImageString(im, ft, -7, 2 + ft->h, beyond, c);
                             gdImageString(im, ft, W - 3 * ft->w, H - ft->h - 1, across, 2);
                             gdImageStringUp(im, ft, 2, H - 1, across, c);
                             gdImageStringUp(im, ft, W - ft->h + 3, 30, across, 1);
                             gdImageChar(im, ft, 60, 40, 'g', 1);
                             gdImageCharUp(im, ft, 70, 60, 'W', c);
                         }});
    }
    return cases;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = makeCases();
    return all;
}

void put(std::vector<unsigned char>& out, int v) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int sgGdCaseCount() { return static_cast<int>(cases().size()); }

__attribute__((visibility("default"))) const char* sgGdCaseName(int i) { return cases().at(i).name; }

// The file that holds the libgd these cases draw with.
__attribute__((visibility("default"))) const char* sgGdLibrary() {
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&gdImageLine), &info);
    return info.dli_fname ? info.dli_fname : "";
}

// The canvas of case i: its size, kind, colour count and transparent
// index, each palette entry (red, green, blue, alpha, open), then every
// pixel row by row (an index, or a true-colour value). Written to out when
// it fits in capacity; returns the size either way.
__attribute__((visibility("default"))) size_t sgGdDraw(int i, unsigned char* out, size_t capacity) {
    const Case& c = cases().at(i);
    gdImagePtr im = c.trueColor ? gdImageCreateTrueColor(W, H) : gdImageCreate(W, H);
    c.draw(im);
    std::vector<unsigned char> bytes;
    for (int v : {gdImageSX(im), gdImageSY(im), gdImageTrueColor(im), im->colorsTotal, im->transparent}) {
        put(bytes, v);
    }
    for (int k = 0; k < im->colorsTotal; ++k) {
        for (int v : {im->red[k], im->green[k], im->blue[k], im->alpha[k], im->open[k]}) {
            put(bytes, v);
        }
    }
    for (int y = 0; y < gdImageSY(im); ++y) {
        for (int x = 0; x < gdImageSX(im); ++x) {
            put(bytes, c.trueColor ? im->tpixels[y][x] : im->pixels[y][x]);
        }
    }
    gdImageDestroy(im);
    if (bytes.size() <= capacity) {
        std::memcpy(out, bytes.data(), bytes.size());
    }
    return bytes.size();
}
}
