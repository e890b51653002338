// The thread's graph canvas: lent again, it is byte for byte the canvas
// gdImageCreate gives, however the last image left it; a second lease at the
// same time, another size or another thread gets a canvas of its own.
#include <gtest/gtest.h>

#include <gd.h>
#include <gdfonts.h>

#include <cstring>
#include <thread>

#include "graphs/reused_canvas.h"

namespace {

// Everything a drawing can change: palette, transparency, pen, style,
// brush and tile, clip, interlace, anti-aliasing, polygon buffers, pixels.
void scribble(gdImageStruct* im, gdImageStruct* other) {
    for (int i = 0; i < 9; ++i) gdImageColorAllocateAlpha(im, 10 * i, 255 - i, 7 * i, i);
    gdImageColorDeallocate(im, 4);
    gdImageColorTransparent(im, 2);
    gdImageSetThickness(im, 3);
    int style[] = {1, 2, gdTransparent};
    gdImageSetStyle(im, style, 3);
    gdImageSetBrush(im, other);
    gdImageSetTile(im, other);
    gdImageSetAntiAliased(im, 3);
    gdImageInterlace(im, 1);
    gdImageSetResolution(im, 300, 300);
    gdPoint points[] = {{10, 10}, {200, 40}, {90, 160}};
    gdImageFilledPolygon(im, points, 3, 5);
    gdImageSetClip(im, 20, 20, 300, 100);
    gdImageLine(im, 0, 0, 499, 169, 1);
    gdImageString(im, gdFontSmall, 30, 30, reinterpret_cast<unsigned char*>(const_cast<char*>("12:00")), 6);
}

// The structure, apart from the row pointers, and every pixel.
void expectFresh(gdImageStruct* im) {
    gdImageStruct* fresh = gdImageCreate(500, 170);
    gdImageStruct want;
    std::memcpy(static_cast<void*>(&want), fresh, sizeof want);
    want.pixels = im->pixels;
    EXPECT_EQ(std::memcmp(&want, im, sizeof want), 0);
    int set = 0;
    for (int y = 0; y < 170; ++y)
        for (int x = 0; x < 500; ++x) set += im->pixels[y][x] != 0;
    EXPECT_EQ(set, 0);
    gdImageDestroy(fresh);
}

TEST(ReusedCanvas, LentAgainAsFresh) {
    gdImageStruct* other = gdImageCreate(8, 8);
    gdImageStruct* first = nullptr;
    {
        CanvasLease lease(500, 170);
        ASSERT_TRUE(lease.get());
        first = lease.get();
        scribble(lease.get(), other);
    }
    for (int round = 0; round < 2; ++round) {
        CanvasLease lease(500, 170);
        EXPECT_EQ(lease.get(), first) << "the thread's canvas again";
        expectFresh(lease.get());
        scribble(lease.get(), other);
    }
    gdImageDestroy(other);
}

TEST(ReusedCanvas, OtherLeasesGetTheirOwn) {
    CanvasLease outer(500, 170);
    CanvasLease inner(500, 170);
    CanvasLease small(40, 17);
    ASSERT_TRUE(outer.get() && inner.get() && small.get());
    EXPECT_NE(inner.get(), outer.get());
    EXPECT_EQ(small.get()->sx, 40);
    expectFresh(inner.get());
    gdImageStruct* elsewhere = nullptr;
    std::thread([&] {
        CanvasLease lease(500, 170);
        elsewhere = lease.get();
        expectFresh(lease.get());
    }).join();
    EXPECT_NE(elsewhere, outer.get());
}

}  // namespace
