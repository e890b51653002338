// The curves of a graph image: the palette (white, black, red, then one
// colour per curve) and the samples drawn into the plot, each curve in the
// style of its source's curve set: area bars down to the zero line, a line
// joining the samples, or single points. Samples more than three columns
// apart are not joined, so gaps in the data stay visible.
//
// Geometry (graphs/geometry.h): column c (1..384) at x = 105 + c, height
// h (0..138) at y = 149 - h.
//   column  c = (t x width + span / 2) / span, t seconds after the start
//   height  h = (v x 138 + top / 2) / top, in 128 bits (values reach 2^62);
//           0 when the top is 0 (an all-zero memory or disk graph).
//
// Curves beyond the four curve colours, or whose curve type is none of area,
// line and points, are not drawn: imageAllocColors allocates at most four
// curve colours (the colour array needs 3 + min(m, 4) entries), and the
// drawing reads no colour or type entry of such a curve.
//
// The drawing functions are members of MyServlet (imageAllocColors,
// imageGraph, imageGraphLine, declared with the servlet); drawGraph draws
// one step of one curve. Threads: no state beyond the caller's canvas.
#ifndef STATGRAPH_GRAPHS_CURVES_H
#define STATGRAPH_GRAPHS_CURVES_H

struct gdImageStruct;

// One curve step from the previous point (x0, y0) to the current (x1, y1):
// area: a bar at x1 from y1 down to 149; line: the pixels gdImageLine sets
// between the points (a level or upright step with libgd's one-pixel pen is
// drawn as the axis-parallel line it is); points: the current pixel; any
// other type: nothing.
void drawGraph(gdImageStruct* im, int x0, int y0, int x1, int y1, int colour, int type);

// The curve type that draws nothing: what a curve beyond its source's curve
// set gets.
constexpr unsigned int CURVE_NONE = 0xFFFFFFFFu;

// Height in pixels of a value against the axis top.
int curveHeight(unsigned long long value, unsigned long long top);

// Column of a sample t seconds after the start (t > 0): all that the
// curves take from a sample's time, besides whether it is above 0.
int curveColumn(int t, unsigned int width, unsigned int span);

#endif
