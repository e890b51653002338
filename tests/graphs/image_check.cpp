/*
 * Sketches expected pictures with libgd and compares them, index by index, with decoded GIFs.
 * Colours are compared as palette indices, not RGB, so both sides must allocate their colours in
 * the same order.
 */
#include "image_check.h"

#include <gdfonts.h>

#include <sstream>

#include "graphs/gif_writer.h"
#include "graphs/vocabulary.h"

Canvas::Canvas(int curves, int width, int height) : im_(gdImageCreate(width, height)) {
    // libgd hands out indices in allocation order: the fixed colours must come first so that curve
    // i gets index 3 + i. Index 0 is also the background of a new palette image.
    for (const auto& c : GRC_PREDCOLOR_RGB) gdImageColorAllocate(im_, c[0], c[1], c[2]);
    for (int i = 0; i < curves && i < CURVE_COLOURS; ++i)
        gdImageColorAllocate(im_, GRC_COLOR_RGB[i][0], GRC_COLOR_RGB[i][1], GRC_COLOR_RGB[i][2]);
}

Canvas::~Canvas() { gdImageDestroy(im_); }

void Canvas::pixel(int x, int y, int colour) { gdImageSetPixel(im_, x, y, colour); }

void Canvas::column(int x, int y1, int y2, int colour, int step) {
    // Both ends are included; step must be positive, or the loop would not advance.
    for (int y = y1; y <= y2; y += step) gdImageSetPixel(im_, x, y, colour);
}

void Canvas::text(int x, int y, const std::string& s, int colour) {
    gdImageString(im_, gdFontSmall, x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(s.c_str())), colour);
}

void Canvas::textUp(int x, int y, const std::string& s, int colour) {
    gdImageStringUp(im_, gdFontSmall, x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(s.c_str())), colour);
}

std::string encodeCanvas(gdImageStruct* im) {
    std::ostringstream out;
    GIFContext* gif = new GIFContext(out);
    gif->gdImageGif(im);
    // Deleted before the stream is read, so that anything the destructor writes is in the result.
    delete gif;
    return out.str();
}

DecodedGif decodeCanvas(gdImageStruct* im) { return decodeGif(encodeCanvas(im)); }

std::string differences(const DecodedGif& actual, gdImageStruct* expected, int x0, int y0, int x1, int y1) {
    if (!actual.ok) return "not decoded: " + actual.error;
    if (actual.width != gdImageSX(expected) || actual.height != gdImageSY(expected))
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height);
    // A negative limit means the last column or row: -1 on a width of 500 becomes 499.
    if (x1 < 0) x1 = actual.width - 1;
    if (y1 < 0) y1 = actual.height - 1;
    std::ostringstream out;
    int shown = 0, total = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const int want = gdImageGetPixel(expected, x, y);
            if (actual.at(x, y) == want) continue;
            // Only the first eight are listed, but all are counted: ten differences give eight
            // entries, then "10 pixels differ".
            if (shown++ < 8) out << "(" << x << "," << y << ") is " << actual.at(x, y) << " not " << want << "; ";
            ++total;
        }
    if (total) out << total << " pixels differ";
    return out.str();
}

std::vector<std::string> pixelsOf(const DecodedGif& gif, int colour) {
    std::vector<std::string> found;
    for (int y = 0; y < gif.height; ++y)
        for (int x = 0; x < gif.width; ++x)
            if (gif.at(x, y) == colour) found.push_back(std::to_string(x) + "," + std::to_string(y));
    return found;
}
