#include "graphs/curves.h"

#include <gd.h>

#include <vector>

#include "graphs/geometry.h"
#include "graphs/lines.h"
#include "graphs/vocabulary.h"
#include "service/u128.h"
#include "servlet/myservlet.h"

namespace {

constexpr int LEFT = FRAME_LEFT;  // x of column 0
constexpr int COLUMNS = int(PLOT_WIDTH);

bool drawn(unsigned int j, const unsigned int* types) {
    return j < unsigned(CURVE_COLOURS) && types[j] <= CURVE_POINTS;
}

}  // namespace

int curveColumn(int t, unsigned int width, unsigned int span) {
    return int((static_cast<unsigned long long>(t) * width + span / 2) / span);
}

int curveHeight(unsigned long long value, unsigned long long top) {
    if (top == 0) return 0;
    // The 64-bit formula holds below 2^56 (138 < 2^8); wider values, up to
    // the two-slot range's 2^62 and beyond, take 128 bits.
    constexpr unsigned long long NARROW = 1ull << 56;
    if (value < NARROW && top < NARROW) return int((value * PLOT_HEIGHT + top / 2) / top);
    return int((u128(value) * PLOT_HEIGHT + top / 2) / top);
}

void drawGraph(gdImageStruct* im, int x0, int y0, int x1, int y1, int colour, int type) {
    switch (type) {
    case CURVE_AREA: gdImageVertLine(im, x1, y1, ZERO_LINE, colour); break;
    case CURVE_LINE:
        // A level or upright step with a one-pixel pen on a palette
        // canvas: gdImageLine would clip it and set its pixels one by
        // one along the axis, which the axis-parallel lines do directly
        // with the same clipping. A sloped one between two points inside
        // the clip rectangle (every step of a curve): gdImageLine's own
        // walk, without the pen width it works out with atan2 first.
        // Everything else (ends outside, other pens, special colours)
        // stays libgd's.
        if (colour >= 0 && im->thick == 1 && !im->trueColor && y0 == y1)
            gdImageHorLine(im, x0, x1, y0, colour);
        else if (colour >= 0 && im->thick == 1 && !im->trueColor && x0 == x1)
            gdImageVertLine(im, x0, y0, y1, colour);
        else if (lineWalkApplies(im, x0, y0, x1, y1, colour))
            gdImageWalkLine(im, x0, y0, x1, y1, colour);
        else
            gdImageLine(im, x0, y0, x1, y1, colour);
        break;
    case CURVE_POINTS: gdImageSetPixel(im, x1, y1, colour); break;
    default: break;
    }
}

void MyServlet::imageAllocColors(int* colours, unsigned int m, gdImageStruct* im) {
    for (int i = 0; i < 3; ++i)
        colours[i] =
            gdImageColorAllocate(im, GRC_PREDCOLOR_RGB[i][0], GRC_PREDCOLOR_RGB[i][1], GRC_PREDCOLOR_RGB[i][2]);
    for (unsigned int i = 0; i < m && i < unsigned(CURVE_COLOURS); ++i)
        colours[3 + i] = gdImageColorAllocate(im, GRC_COLOR_RGB[i][0], GRC_COLOR_RGB[i][1], GRC_COLOR_RGB[i][2]);
}

void MyServlet::imageGraph(unsigned long long top, unsigned int n, unsigned int m, unsigned int width,
                           unsigned int span, int* times, unsigned long long* values, unsigned int* types,
                           gdImageStruct* im, int* colours) {
    unsigned int first = 0;
    while (first < n && times[first] <= 0) ++first;
    if (first >= n) return;
    // Sized once; each sample's heights go to nextH and are handed on.
    std::vector<int> prevH(m), nextH(m);
    int x0 = curveColumn(times[first], width, span), x1 = 0;
    for (unsigned int j = 0; j < m; ++j) prevH[j] = curveHeight(values[size_t(first) * m + j], top);
    if (x0 >= 1 && x0 <= COLUMNS)
        for (unsigned int j = 0; j < m && j < unsigned(CURVE_COLOURS); ++j) {
            if (!drawn(j, types)) continue;
            if (types[j] == CURVE_AREA)
                gdImageVertLine(im, LEFT + x0, ZERO_LINE - prevH[j], ZERO_LINE, colours[3 + j]);
            else
                gdImageSetPixel(im, LEFT + x0, ZERO_LINE - prevH[j], colours[3 + j]);
        }
    for (unsigned int i = first; i + 1 < n; ++i) {
        // A step needs both of its samples inside the period; across a
        // sample that is not, the previous point stays where it was.
        if (times[i] <= 0 || times[i + 1] <= 0) continue;
        x1 = curveColumn(times[i + 1], width, span);
        const unsigned long long* v = values + size_t(i + 1) * m;
        for (unsigned int j = 0; j < m; ++j) nextH[j] = curveHeight(v[j], top);
        imageGraphLine(x0, x1, prevH.data(), nextH.data(), m, types, colours, im);
    }
}

void MyServlet::imageGraphLine(int& x0, int& x1, int* prevH, int* nextH, unsigned int m, unsigned int* types,
                               int* colours, gdImageStruct* im) {
    if (x1 > COLUMNS) x1 = COLUMNS;
    if (x0 >= 1 && x0 <= COLUMNS) {
        const int distance = x1 - x0;
        for (unsigned int j = 0; j < m && j < unsigned(CURVE_COLOURS); ++j) {
            if (!drawn(j, types)) continue;
            const int colour = colours[3 + j];
            if (distance >= -3 && distance <= 3) {
                drawGraph(im, LEFT + x0, ZERO_LINE - prevH[j], LEFT + x1, ZERO_LINE - nextH[j], colour, int(types[j]));
                // One missing sample: its column gets the mean of both bars.
                if (types[j] == CURVE_AREA && x0 == x1 - 2)
                    gdImageVertLine(im, LEFT + 1 + x0, ZERO_LINE - (prevH[j] + nextH[j]) / 2, ZERO_LINE, colour);
            } else if (types[j] == CURVE_AREA) {
                // Far apart: areas keep their bar, lines and points resume
                // from this sample.
                gdImageVertLine(im, LEFT + x1, ZERO_LINE - nextH[j], ZERO_LINE, colour);
            }
        }
    }
    x0 = x1;
    for (unsigned int j = 0; j < m; ++j) prevH[j] = nextH[j];
}
