#include "graphs/lines.h"

#include <gd.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Clips the range [lo, hi] along a line to [clipLo, clipHi] without changing
// which pixels of a step-`step` walk from `lo` are kept: the first kept
// coordinate stays on the walk's grid.
bool clipRange(int& lo, int& hi, int clipLo, int clipHi, int step) {
    if (hi < clipLo || lo > clipHi) return false;
    if (lo < clipLo) {
        // Widened: lo may be far below INT_MIN + step's reach of clipLo.
        long long skip = (static_cast<long long>(clipLo) - lo + step - 1) / step;
        long long first = lo + skip * step;
        if (first > clipHi) return false;
        lo = static_cast<int>(first);
    }
    hi = std::min(hi, clipHi);
    return lo <= hi;
}

template <int Step>
void horizontal(gdImageStruct* im, int x1, int x2, int y, int colour) {
    int lo = std::min(x1, x2), hi = std::max(x1, x2);
    if (colour < 0 || im->trueColor) {
        for (long long x = lo; x <= hi; x += Step) gdImageSetPixel(im, static_cast<int>(x), y, colour);
        return;
    }
    if (y < im->cy1 || y > im->cy2 || !clipRange(lo, hi, im->cx1, im->cx2, Step)) return;
    unsigned char* row = im->pixels[y] + lo;
    const unsigned char c = static_cast<unsigned char>(colour);
    for (unsigned int n = unsigned(hi - lo) / Step + 1; n > 0; --n, row += Step) *row = c;
}

template <int Step>
void vertical(gdImageStruct* im, int x, int y1, int y2, int colour) {
    int lo = std::min(y1, y2), hi = std::max(y1, y2);
    if (colour < 0 || im->trueColor) {
        for (long long y = lo; y <= hi; y += Step) gdImageSetPixel(im, x, static_cast<int>(y), colour);
        return;
    }
    if (x < im->cx1 || x > im->cx2 || !clipRange(lo, hi, im->cy1, im->cy2, Step)) return;
    unsigned char** rows = im->pixels + lo;
    const unsigned char c = static_cast<unsigned char>(colour);
    // Area bars make this the busiest loop of a graph: unrolled, a pixel
    // costs a load of its row pointer and a store.
#pragma GCC unroll 8
    for (unsigned int n = unsigned(hi - lo) / Step + 1; n > 0; --n, rows += Step) (*rows)[x] = c;
}

}  // namespace

// The clip rectangle of a palette canvas always lies inside it (libgd keeps
// it so), which makes the direct row writes above as safe as gdImageSetPixel;
// special colours and true-colour canvases take gdImageSetPixel itself.
void gdImageHorLine(gdImageStruct* im, int x1, int x2, int y, int colour) { horizontal<1>(im, x1, x2, y, colour); }
void gdImageVertLine(gdImageStruct* im, int x, int y1, int y2, int colour) { vertical<1>(im, x, y1, y2, colour); }
void gdImageHorDottedLine(gdImageStruct* im, int x1, int x2, int y, int colour) {
    horizontal<3>(im, x1, x2, y, colour);
}
void gdImageVertDottedLine(gdImageStruct* im, int x, int y1, int y2, int colour) {
    vertical<3>(im, x, y1, y2, colour);
}

bool lineWalkApplies(const gdImageStruct* im, int x1, int y1, int x2, int y2, int colour) {
    auto inside = [im](int x, int y) { return x >= im->cx1 && x <= im->cx2 && y >= im->cy1 && y <= im->cy2; };
    return colour >= 0 && !im->trueColor && im->thick == 1 && inside(x1, y1) && inside(x2, y2);
}

void gdImageWalkLine(gdImageStruct* im, int x1, int y1, int x2, int y2, int colour) {
    unsigned char** const rows = im->pixels;
    const unsigned char c = static_cast<unsigned char>(colour);
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    if (dy <= dx) {
        int x = x1, y = y1, xEnd = x2, yEnd = y2;
        if (x1 > x2) {
            x = x2;
            y = y2;
            xEnd = x1;
            yEnd = y1;
        }
        const int step = yEnd > y ? 1 : -1;
        int d = 2 * dy - dx;
        rows[y][x] = c;
        while (x < xEnd) {
            ++x;
            if (d < 0) {
                d += 2 * dy;
            } else {
                y += step;
                d += 2 * (dy - dx);
            }
            rows[y][x] = c;
        }
    } else {
        int x = x1, y = y1, xEnd = x2, yEnd = y2;
        if (y1 > y2) {
            x = x2;
            y = y2;
            xEnd = x1;
            yEnd = y1;
        }
        const int step = xEnd > x ? 1 : -1;
        int d = 2 * dx - dy;
        rows[y][x] = c;
        while (y < yEnd) {
            ++y;
            if (d < 0) {
                d += 2 * dx;
            } else {
                x += step;
                d += 2 * (dx - dy);
            }
            rows[y][x] = c;
        }
    }
}
