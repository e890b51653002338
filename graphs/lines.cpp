#include "graphs/lines.h"

#include <gd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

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
void gdImageVertDottedLine(gdImageStruct* im, int x, int y1, int y2, int colour) { vertical<3>(im, x, y1, y2, colour); }

bool lineWalkApplies(const gdImageStruct* im, int x1, int y1, int x2, int y2, int colour) {
    auto inside = [im](int x, int y) { return x >= im->cx1 && x <= im->cx2 && y >= im->cy1 && y <= im->cy2; };
    return colour >= 0 && !im->trueColor && im->thick == 1 && inside(x1, y1) && inside(x2, y2);
}

namespace {

// The walk along the major axis a, the minor one b: from the end with the
// smaller a, b stepping towards the other end's.
template <bool XMajor>
void walk(unsigned char** rows, int a1, int b1, int a2, int b2, unsigned char c) {
    if (a1 > a2) {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    const int da = a2 - a1, db = std::abs(b2 - b1), step = b2 > b1 ? 1 : -1;
    int d = 2 * db - da;
    for (int a = a1, b = b1;; ++a) {
        (XMajor ? rows[b][a] : rows[a][b]) = c;
        if (a == a2) break;
        if (d < 0) {
            d += 2 * db;
        } else {
            b += step;
            d += 2 * (db - da);
        }
    }
}

}  // namespace

void gdImageWalkLine(gdImageStruct* im, int x1, int y1, int x2, int y2, int colour) {
    const unsigned char c = static_cast<unsigned char>(colour);
    if (std::abs(y2 - y1) <= std::abs(x2 - x1))
        walk<true>(im->pixels, x1, y1, x2, y2, c);
    else
        walk<false>(im->pixels, y1, x1, y2, x2, c);
}
