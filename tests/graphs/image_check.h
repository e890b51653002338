// Pixel checks for graph images. Actual pictures are GIF bytes decoded by
// giflib; expected ones are sketched with plain libgd calls (set pixel,
// string) on a canvas of the same palette, so a test states what it
// expects pixel by pixel and nothing of our drawing code is reused for it.
#ifndef STATGRAPH_TESTS_GRAPHS_IMAGE_CHECK_H
#define STATGRAPH_TESTS_GRAPHS_IMAGE_CHECK_H

#include <gd.h>

#include <string>
#include <vector>

#include "support/gif_decode.h"

// Palette indices of a graph canvas.
enum : int { WHITE = 0, BLACK = 1, RED = 2, CURVE0 = 3, CURVE1 = 4, CURVE2 = 5, CURVE3 = 6 };

// A libgd palette canvas that frees itself.
class Canvas {
public:
    // A graph-sized canvas with white, black, red and `curves` curve colours
    // allocated as the pipeline allocates them.
    explicit Canvas(int curves = 2, int width = 500, int height = 170);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    gdImageStruct* get() const { return im_; }
    operator gdImageStruct*() const { return im_; }

    // Sketching the expectation.
    void pixel(int x, int y, int colour);
    void column(int x, int y1, int y2, int colour, int step = 1);
    void text(int x, int y, const std::string& s, int colour = BLACK);
    void textUp(int x, int y, const std::string& s, int colour = BLACK);

private:
    gdImageStruct* im_;
};

// GIF bytes of a canvas from our writer, and their decoding by giflib.
std::string encodeCanvas(gdImageStruct* im);
DecodedGif decodeCanvas(gdImageStruct* im);

// "" when the decoded picture equals the expected canvas in the rectangle
// [x0, x1] x [y0, y1] (the whole picture by default), else the first few
// differing pixels.
std::string differences(const DecodedGif& actual, gdImageStruct* expected, int x0 = 0, int y0 = 0, int x1 = -1,
                        int y1 = -1);

// The pixels of one colour index in the decoded picture, as "x,y" texts in
// row order (for small sets).
std::vector<std::string> pixelsOf(const DecodedGif& gif, int colour);

#endif
