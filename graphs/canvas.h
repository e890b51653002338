// Lines, the rectangle outline and small-font text drawn straight into the
// rows of a libgd palette canvas: the same pixels that gdImageLine (for two
// ends inside the canvas), gdImageRectangle, gdImageString and
// gdImageStringUp set, without a libgd call per pixel.
//
// Every pixel is clipped by itself to the canvas's clip rectangle, exactly as
// gdImageSetPixel clips it. A negative colour (one of libgd's special
// brushes) and every pixel of a true-colour canvas go through
// gdImageSetPixel instead.
//
// Threads: a canvas belongs to one request; the functions keep no state.
#ifndef STATGRAPH_GRAPHS_CANVAS_H
#define STATGRAPH_GRAPHS_CANVAS_H

#include <gd.h>

// A one-pixel Bresenham line from (x1, y1) to (x2, y2), both ends included,
// walked from the end with the smaller major coordinate over the whole path.
void canvasLine(gdImageStruct* im, int x1, int y1, int x2, int y2, int colour);
// Rows y1 and y2 over x1..x2, columns x1 and x2 over y1+1..y2-1.
void canvasRectangle(gdImageStruct* im, int x1, int y1, int x2, int y2, int colour);
// One glyph per byte up to the terminating zero, cell top-left at (x, y),
// x growing by the glyph width; only ink pixels are set.
void canvasString(gdImageStruct* im, const gdFont* font, int x, int y, const char* s, int colour);
// The same turned a quarter counter-clockwise: glyph pixel (c, r) lands on
// (x + r, y - c), y falling by the glyph width per glyph.
void canvasStringUp(gdImageStruct* im, const gdFont* font, int x, int y, const char* s, int colour);

#endif
