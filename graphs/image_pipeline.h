// The image pipeline: from a Data reply of the statistics service to the
// 500 x 170 GIF of one source over one period, or to the small error image
// that names what is wrong.
//
// Stages of MyServlet::drawImage (each failure ends it with one error image):
//   period id -> span         "- incorrect time interval identifier"
//   reply head (getMsgParams) "- No access", "- Invalid id",
//                             "- Invalid time limit", "- Data type error"
//   samples (imageDataCollect), axis top raised to the largest value
//   value axis (calcTypeUnits) "- incorrect data source type"
//   the memo (image_memo.h): a graph whose drawing inputs were drawn lately
//   is answered with the bytes drawn then
//   canvas: colours, frame, curves, value axis, time grid, GIF (into a
//   buffer, answered from it and kept in the memo; straight into the
//   answer when the memo is off or the inputs too large for it).
//
// A reply is outside input. Per-image arrays are sized from what the sample
// array can hold (usableSampleCount), never from the counts it announces
// alone; samples the array does not hold keep time 0 and are not drawn.
// Curves beyond the source's curve set or the four colours are not drawn.
//
// Ownership: the handler owns the reply; drawImage owns the arrays for the
// call and borrows a coder and a canvas from the pools (reused_canvas.h).
// Threads: nothing is shared but constant tables and the memo, which takes
// its own lock, so images may be drawn on several threads at once.
// Failure: nothing throws. If the canvas or the writer cannot be allocated
// the answer is the GIF header with an empty body.
#ifndef STATGRAPH_GRAPHS_IMAGE_PIPELINE_H
#define STATGRAPH_GRAPHS_IMAGE_PIPELINE_H

#include <cstddef>

// Samples of m values each that an array of `words` words can hold (each
// takes at least m + 1 words), but no more than the n announced.
size_t usableSampleCount(unsigned int n, unsigned int m, size_t words);

#endif
