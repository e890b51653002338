// The geometry of a graph image, in pixels, in one place: every stage
// places what it draws from these.
//
//   image         500 x 170
//   frame         rectangle (105, 10) - (490, 150)
//   plot columns  x = 106 .. 489: column c (1..384) at x = 105 + c, the end
//                 time in column 384
//   plot rows     y = 11 .. 149: height h (0..138) at y = 149 - h, the zero
//                 line at y = 149, the axis top at y = 11
//   value axis    label k (0..4) at x = 30 with its top at y = 4 + 35 k,
//                 centred on the level y = 10 + 35 k; the dotted level lines
//                 from x = 104 to 491, one pixel past the frame on each side
//   unit title    reading upwards at x = 7, centred on y = 80
//   time labels   below the frame, text top at y = 154
#ifndef STATGRAPH_GRAPHS_GEOMETRY_H
#define STATGRAPH_GRAPHS_GEOMETRY_H

constexpr int IMAGE_WIDTH = 500;
constexpr int IMAGE_HEIGHT = 170;

constexpr int FRAME_LEFT = 105;
constexpr int FRAME_TOP = 10;
constexpr int FRAME_RIGHT = 490;
constexpr int FRAME_BOTTOM = 150;

constexpr unsigned int PLOT_WIDTH = 384;                  // columns
constexpr int PLOT_HEIGHT = 138;                          // rows above the zero line
constexpr int PLOT_LEFT = FRAME_LEFT + 1;                 // x of column 1
constexpr int PLOT_RIGHT = FRAME_LEFT + int(PLOT_WIDTH);  // x of column 384: the end time
constexpr int PLOT_TOP = FRAME_TOP + 1;                   // y of height 138
constexpr int ZERO_LINE = FRAME_BOTTOM - 1;               // y of height 0

constexpr int VALUE_LABEL_X = 30;
constexpr int VALUE_LABEL_TOP = 4;  // label 0; each next one step lower
constexpr int VALUE_STEP = 35;      // between level lines
constexpr int UNIT_TITLE_X = 7;
constexpr int UNIT_TITLE_MIDDLE = 80;

constexpr int TIME_LABEL_TOP = 154;

static_assert(PLOT_RIGHT == FRAME_RIGHT - 1 && ZERO_LINE - PLOT_HEIGHT == PLOT_TOP, "the plot fills the frame");
static_assert(FRAME_BOTTOM - 4 * VALUE_STEP == FRAME_TOP, "five value labels span the frame");

#endif
