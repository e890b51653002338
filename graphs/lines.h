// Axis-parallel lines on a libgd palette canvas: solid and dotted, for grid
// lines, area bars, the frame and the value-axis rules; and the sloped steps
// of line curves.
//
// Each takes the two coordinates along the line in either order and the
// fixed coordinate across it. A dotted line sets every third pixel, counted
// from the smaller end. Pixels outside the canvas (its clip rectangle, the
// whole canvas unless someone narrows it) are skipped one by one, exactly as
// gdImageSetPixel skips them, so what lands inside never depends on how much
// of the line lies outside. Colours are palette indices from
// gdImageColorAllocate; a negative colour (one of libgd's special brushes)
// is handed to gdImageSetPixel pixel by pixel, as is every pixel of a
// true-colour canvas.
//
// Threads: a canvas belongs to one request; the functions keep no state.
#ifndef STATGRAPH_GRAPHS_LINES_H
#define STATGRAPH_GRAPHS_LINES_H

struct gdImageStruct;

// (x, y) for x from min(x1, x2) to max(x1, x2).
void gdImageHorLine(gdImageStruct* im, int x1, int x2, int y, int colour);
// (x, y) for y from min(y1, y2) to max(y1, y2).
void gdImageVertLine(gdImageStruct* im, int x, int y1, int y2, int colour);
// (x, y) for x = min, min + 3, ... while x <= max.
void gdImageHorDottedLine(gdImageStruct* im, int x1, int x2, int y, int colour);
// (x, y) for y = min, min + 3, ... while y <= max.
void gdImageVertDottedLine(gdImageStruct* im, int x, int y1, int y2, int colour);

// The pixels of gdImageLine's walk from (x1, y1) to (x2, y2) with a
// one-pixel pen: Bresenham along the major axis (x when dy <= dx), from the
// end with the smaller major coordinate, decision value 2 dminor - dmajor,
// both ends drawn. gdImageLine sets exactly these when both ends lie in the
// clip rectangle, but works out a pen width with atan2 and cos or sin for
// every line first. For a palette canvas, a colour from
// gdImageColorAllocate and both ends inside the clip rectangle (the caller
// checks, see lineWalkApplies); false, drawing nothing, otherwise.
bool lineWalkApplies(const gdImageStruct* im, int x1, int y1, int x2, int y2, int colour);
void gdImageWalkLine(gdImageStruct* im, int x1, int y1, int x2, int y2, int colour);

#endif
