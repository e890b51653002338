/*
 * Rasterises lines, outlines and bitmap-font text onto a gd image. The line and text functions ask
 * once per call whether palette bytes may be written directly, then pass that answer to a shared
 * pixel helper, which either clips and stores the byte or hands the pixel to libgd. The rectangle
 * is left to libgd's own horizontal and vertical lines. Text looks up each glyph in the font's
 * byte table and skips characters the font lacks.
 */
#include "graphs/canvas.h"

#include <gd.h>

#include <cstdlib>
#include <utility>

#include "graphs/lines.h"

namespace {

// True when (x, y) lies in the clip rectangle (gdImageSetPixel's test).
inline bool inside(const gdImageStruct* im, int x, int y) {
    return y >= im->cy1 && y <= im->cy2 && x >= im->cx1 && x <= im->cx2;
}

// A true-colour image keeps its pixels outside the palette rows, and a negative colour is no
// palette index, so neither may be stored as a byte.
inline bool direct(const gdImageStruct* im, int colour) { return colour >= 0 && !im->trueColor; }

inline void plot(gdImageStruct* im, int x, int y, int colour, bool fast) {
    if (!fast)
        gdImageSetPixel(im, x, y, colour);
    else if (inside(im, x, y))
        im->pixels[y][x] = static_cast<unsigned char>(colour);
}

// The glyph of byte c, or null when the font has none.
inline const char* glyph(const gdFont* font, unsigned char c) {
    if (c < font->offset || c >= font->offset + font->nchars) return nullptr;
    // Glyphs lie back to back, h rows of w bytes each: with offset 32 and 6 x 13 cells, byte 65
    // starts at 33 * 78 = 2574.
    return font->data + (c - font->offset) * font->h * font->w;
}

}  // namespace

void canvasLine(gdImageStruct* im, int x1, int y1, int x2, int y2, int colour) {
    const bool fast = direct(im, colour);
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    if (dy <= dx) {
        // x-major, from the smaller x.
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int step = y2 > y1 ? 1 : y2 < y1 ? -1 : 0;
        // The sign of d decides whether y moves, and zero counts as a move: (0,0) to (4,2) starts
        // at d = 0 and sets (1,1), (2,1), (3,2), (4,2).
        int d = 2 * dy - dx, y = y1;
        plot(im, x1, y, colour, fast);
        for (int x = x1; x < x2;) {
            ++x;
            if (d < 0) {
                d += 2 * dy;
            } else {
                y += step;
                d += 2 * (dy - dx);
            }
            plot(im, x, y, colour, fast);
        }
    } else {
        if (y1 > y2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int step = x2 > x1 ? 1 : x2 < x1 ? -1 : 0;
        int d = 2 * dx - dy, x = x1;
        plot(im, x, y1, colour, fast);
        for (int y = y1; y < y2;) {
            ++y;
            if (d < 0) {
                d += 2 * dx;
            } else {
                x += step;
                d += 2 * (dx - dy);
            }
            plot(im, x, y, colour, fast);
        }
    }
}

void canvasRectangle(gdImageStruct* im, int x1, int y1, int x2, int y2, int colour) {
    gdImageHorLine(im, x1, x2, y1, colour);
    gdImageHorLine(im, x1, x2, y2, colour);
    // With no row between the two edges, the sides would get reversed ends.
    if (y2 - y1 >= 2) {
        gdImageVertLine(im, x1, y1 + 1, y2 - 1, colour);
        gdImageVertLine(im, x2, y1 + 1, y2 - 1, colour);
    }
}

void canvasString(gdImageStruct* im, const gdFont* font, int x, int y, const char* s, int colour) {
    const bool fast = direct(im, colour);
    const int w = font->w, h = font->h;
    for (; *s; ++s, x += w) {
        const char* g = glyph(font, static_cast<unsigned char>(*s));
        // The loop header still advances x, so a missing glyph leaves a blank cell.
        if (!g) continue;
        // A cell wholly inside the clip rectangle needs no test per pixel.
        const bool whole = fast && x >= im->cx1 && x + w - 1 <= im->cx2 && y >= im->cy1 && y + h - 1 <= im->cy2;
        for (int r = 0; r < h; ++r, g += w) {
            if (whole) {
                unsigned char* row = im->pixels[y + r] + x;
                for (int c = 0; c < w; ++c)
                    if (g[c]) row[c] = static_cast<unsigned char>(colour);
            } else {
                for (int c = 0; c < w; ++c)
                    if (g[c]) plot(im, x + c, y + r, colour, fast);
            }
        }
    }
}

void canvasStringUp(gdImageStruct* im, const gdFont* font, int x, int y, const char* s, int colour) {
    const bool fast = direct(im, colour);
    const int w = font->w, h = font->h;
    for (; *s; ++s, y -= w) {
        const char* g = glyph(font, static_cast<unsigned char>(*s));
        if (!g) continue;
        for (int r = 0; r < h; ++r, g += w)
            for (int c = 0; c < w; ++c)
                if (g[c]) plot(im, x + r, y - c, colour, fast);
    }
}
