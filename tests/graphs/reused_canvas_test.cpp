// The pools of graph canvases and coders: a canvas lent again is byte for
// byte the canvas gdImageCreate gives, however the last image left it; a
// second lease at the same time or another size gets a canvas of its own;
// what one thread gave back another one borrows, and the pools keep one of
// each once given back; a coder's room that coded one image codes the next
// exactly as a new coder does.
#include <gtest/gtest.h>

#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "graphs/gif_writer.h"
#include "graphs/reused_canvas.h"
#include "image_check.h"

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
        EXPECT_EQ(lease.get(), first) << "the same canvas again";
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
    EXPECT_NE(elsewhere, inner.get());
}

// Leases at once each get their own; given back, the pools keep one of
// each, not as many as were lent at once (a burst of images drawn side by
// side leaves no canvas or coder behind beyond the one the next image takes).
TEST(ReusedCanvas, ABurstOfLeasesLeavesOneOfEach) {
    {
        std::stringstream a, b, c;
        CanvasLease first(500, 170), second(500, 170), third(500, 170);
        CoderLease one(a), two(b), three(c);
        ASSERT_TRUE(first.get() && second.get() && third.get() && one.get() && two.get() && three.get());
        EXPECT_GE(drawingPoolFigures().canvases, 3u);
        EXPECT_GE(drawingPoolFigures().coders, 3u);
    }
    EXPECT_EQ(drawingPoolFigures().canvases, 1u);
    EXPECT_EQ(drawingPoolFigures().coders, 1u);
}

// Threads that draw one after another share one canvas and one coder
// (all of them alive throughout, so nothing of one is freed for the next).
TEST(ReusedCanvas, ThreadsTakingTurnsShareOne) {
    gdImageStruct* canvas = nullptr;
    GIFContext* coder = nullptr;
    std::ostringstream out;
    const DrawingPoolFigures before = drawingPoolFigures();
    std::atomic<int> turn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (turn.load() != t) std::this_thread::yield();
            {
                CanvasLease lease(500, 170);
                CoderLease gif(out);
                if (t == 0) {
                    canvas = lease.get();
                    coder = gif.get();
                }
                EXPECT_EQ(lease.get(), canvas) << "thread " << t;
                EXPECT_EQ(gif.get(), coder) << "thread " << t;
                expectFresh(lease.get());
            }
            ++turn;
            while (turn.load() != 4) std::this_thread::yield();
        });
    for (std::thread& t : threads) t.join();
    // Nothing was lent before: no more than one of each was made.
    const DrawingPoolFigures after = drawingPoolFigures();
    EXPECT_LE(after.canvases, std::max<size_t>(before.canvases, 1));
    EXPECT_LE(after.coders, std::max<size_t>(before.coders, 1));
}

// Pictures of 2 to 200 colours (both of the coder's tables), each coded in
// the room the one before was coded in, as a new coder codes it.
TEST(ReusedCoder, CodesAsANewCoder) {
    std::mt19937 rng(16);
    GIFContext* room = nullptr;
    for (int colours : {200, 8, 2, 5, 130, 3, 8}) {
        gdImageStruct* im = gdImageCreate(500, 170);
        for (int i = 0; i < colours; ++i) gdImageColorAllocate(im, i, 255 - i, (i * 7) & 255);
        for (int y = 0; y < 170; ++y)
            for (int x = 0; x < 500; ++x)
                gdImageSetPixel(im, x, y, rng() % 3 ? (x / 9 + y) % colours : int(rng() % colours));
        std::ostringstream out;
        {
            CoderLease coder(out);
            ASSERT_TRUE(coder.get());
            if (room) {
                EXPECT_EQ(coder.get(), room) << "the room of the one before";
            }
            room = coder.get();
            coder.get()->gdImageGif(im);
        }
        EXPECT_TRUE(out.str() == encodeCanvas(im)) << colours << " colours";
        gdImageDestroy(im);
    }
}

}  // namespace
