// The libgd peer: the daily interface graph drawn the way a libgd user would
// draw it, with libgd's own lines, styled (dotted) lines, rectangle and small
// font, and encoded with gdImageGifPtr. Same canvas size, palette size, frame,
// labels, grid and curves (area + line over 384 columns) as our image, so the
// figures compare the drawing and coding work, not the picture.
//
// BM_GdDrawAndGif: samples to GIF bytes. BM_GdImageGifPtr: the encode alone on
// the finished canvas. Both report the GIF size in bytes.
#include <benchmark/benchmark.h>
#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "samples.h"

namespace {

const PeerSamples* SAMPLES = nullptr;

constexpr int WIDTH = 500, HEIGHT = 170;
constexpr int LEFT = 106, RIGHT = 489, TOP = 10, BOTTOM = 150, PLOT_H = 138, COLUMNS = 384;

unsigned long long roundTop(unsigned long long top) {
    static const unsigned long long STEPS[] = {1, 2, 4, 5, 6, 8, 10};
    unsigned long long scale = 1;
    while (top > 10 * scale) scale *= 10;
    for (unsigned long long s : STEPS)
        if (s * scale >= top) return s * scale;
    return 10 * scale;
}

void dottedLine(gdImagePtr im, int x1, int y1, int x2, int y2, int colour) {
    int style[] = {colour, gdTransparent, gdTransparent};
    gdImageSetStyle(im, style, 3);
    gdImageLine(im, x1, y1, x2, y2, gdStyled);
}

gdImagePtr drawGraph(const PeerSamples& s) {
    gdImagePtr im = gdImageCreate(WIDTH, HEIGHT);
    int white = gdImageColorAllocate(im, 255, 255, 255);
    int black = gdImageColorAllocate(im, 0, 0, 0);
    int red = gdImageColorAllocate(im, 255, 0, 0);
    int green = gdImageColorAllocate(im, 0, 204, 0);
    int blue = gdImageColorAllocate(im, 0, 0, 255);
    (void)white;

    unsigned long long top = 4;
    for (const PeerSample& p : s.samples) top = std::max({top, p.in, p.out});
    top = roundTop(top);

    gdImageRectangle(im, LEFT - 1, TOP, RIGHT + 1, BOTTOM, black);

    // Curves: the first as a filled area, the second as a line.
    const long start = s.end - s.span;
    int prevX = -1, prevY = 0;
    for (const PeerSample& p : s.samples) {
        if (p.time <= start) continue;
        const int x = RIGHT - int((s.end - p.time) * COLUMNS / s.span);
        const int hIn = int(p.in * PLOT_H / top), hOut = int(p.out * PLOT_H / top);
        if (hIn > 0) gdImageLine(im, x, BOTTOM - 1, x, BOTTOM - hIn, green);
        const int y = BOTTOM - 1 - hOut;
        if (prevX >= 0) gdImageLine(im, prevX, prevY, x, y, blue);
        prevX = x;
        prevY = y;
    }

    // Value axis: five labels and four dotted level lines, the title upwards.
    char label[32];
    for (int k = 0; k <= 4; ++k) {
        const double v = double(top) * (4 - k) / 4 / 1e6;
        snprintf(label, sizeof label, "%7.2f Mb", v);
        gdImageString(im, gdFontGetSmall(), 30, 4 + 35 * k, reinterpret_cast<unsigned char*>(label), black);
        if (k < 4) dottedLine(im, LEFT - 2, BOTTOM - 35 * (k + 1), RIGHT + 2, BOTTOM - 35 * (k + 1), black);
    }
    char title[] = "Bits per second";
    gdImageStringUp(im, gdFontGetSmall(), 7, 80 + int(strlen(title)) * 3, reinterpret_cast<unsigned char*>(title),
                    black);

    // Time grid: an hour line every 12 columns, midnight in red, labels on
    // every second hour.
    const long secsToday = s.end % 86400;
    const int midnight = RIGHT - int(secsToday * COLUMNS / s.span);
    for (int h = -40; h <= 40; ++h) {
        const int x = midnight + 12 * h;
        if (x < LEFT || x > RIGHT) continue;
        const int hour = ((h % 24) + 24) % 24;
        if (hour == 0) {
            gdImageLine(im, x, TOP + 1, x, BOTTOM - 1, red);
        } else {
            dottedLine(im, x, TOP, x, BOTTOM, black);
        }
        if (hour % 2 == 0) {
            snprintf(label, sizeof label, "%d", hour);
            gdImageString(im, gdFontGetSmall(), x - (hour < 10 ? 2 : 6), 154, reinterpret_cast<unsigned char*>(label),
                          black);
        }
    }
    return im;
}

void BM_GdDrawAndGif(benchmark::State& state) {
    int size = 0;
    for (auto _ : state) {
        gdImagePtr im = drawGraph(*SAMPLES);
        void* gif = gdImageGifPtr(im, &size);
        benchmark::DoNotOptimize(gif);
        gdFree(gif);
        gdImageDestroy(im);
    }
    state.counters["bytes"] = size;
}
BENCHMARK(BM_GdDrawAndGif);

void BM_GdImageGifPtr(benchmark::State& state) {
    gdImagePtr im = drawGraph(*SAMPLES);
    int size = 0;
    for (auto _ : state) {
        void* gif = gdImageGifPtr(im, &size);
        benchmark::DoNotOptimize(gif);
        gdFree(gif);
    }
    gdImageDestroy(im);
    state.counters["bytes"] = size;
}
BENCHMARK(BM_GdImageGifPtr);

}  // namespace

int main(int argc, char** argv) {
    static const PeerSamples samples = readPeerSamples(takeSamplesArgument(argc, argv));
    SAMPLES = &samples;
    if (argc > 1 && !strcmp(argv[1], "--write")) {
        // bench/compare keeps one picture of each peer beside the table.
        gdImagePtr im = drawGraph(samples);
        int size = 0;
        void* gif = gdImageGifPtr(im, &size);
        FILE* f = argc > 2 ? fopen(argv[2], "wb") : nullptr;
        bool ok = f && fwrite(gif, 1, size_t(size), f) == size_t(size);
        if (f) ok = fclose(f) == 0 && ok;
        gdFree(gif);
        gdImageDestroy(im);
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
