// Graph images: the whole daily interface image (reply to GIF bytes), and
// the GIF coding alone, ours against libgd's gdImageGifPtr on the same
// canvas. Byte sizes are reported as counters.
#include <benchmark/benchmark.h>

#include <gd.h>

#include <cmath>
#include <sstream>
#include <streambuf>

#include "graphs/gif_writer.h"
#include "graphs/image_pipeline.h"
#include "graphs/value_axis.h"
#include "graphs/vocabulary.h"
#include "service/fields.h"
#include "servlet/myservlet.h"

namespace {

const unsigned int END_TIME = 1710309600;   // 2024-03-13 06:00 UTC

// A day and a bit of 5-minute samples of an interface, in and out, as the
// statistics service sends them.
vorn::message dailyIfaceReply() {
    vorn::message reply;
    std::vector<unsigned int> words;
    const unsigned int n = 384;
    for (unsigned int i = 0; i < n; ++i) {
        words.push_back(END_TIME - 300 * (n - 1 - i));
        words.push_back(unsigned(2000000 + 1500000 * std::sin(i / 16.0)));
        words.push_back(unsigned(800000 + 600000 * std::cos(i / 12.0)));
    }
    reply.insert(fld::SAMPLE_COUNT, n);
    reply.insert(fld::VALUES_PER_SAMPLE, 2u);
    reply.insert(fld::END_TIME, END_TIME);
    reply.insert(fld::DATA_UNIT, 0u);
    reply.insert(fld::SAMPLES, words);
    return reply;
}

class NoContext : public Context {
public:
    vorn::message request(const vorn::message&, unsigned int) override { return vorn::message(); }
};

// Counts bytes and throws them away.
class CountingBuf : public std::streambuf {
public:
    size_t bytes = 0;

protected:
    int_type overflow(int_type c) override {
        ++bytes;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += size_t(n);
        return n;
    }
};

// The daily interface canvas as drawImage paints it, for the coders.
gdImageStruct* dailyCanvas(MyServlet& servlet, const vorn::message& reply) {
    unsigned int n, m, unit;
    long end;
    servlet.getMsgParams(reply, n, m, unit, end);
    const unsigned int span = getIntervSize(PERIOD_DAILY);
    std::vector<int> times(n);
    std::vector<unsigned long long> values(size_t(n) * m);
    std::vector<unsigned int> types(4);
    getCurveTypes(types.data(), SOURCE_IFACE, m);
    unsigned long long top = 4;
    servlet.imageDataCollect(reply, times.data(), values.data(), unsigned(end) - span, SOURCE_IFACE, top);
    std::string labels[5];
    calcTypeUnits(SOURCE_IFACE, top, labels, unit);
    gdImageStruct* im = gdImageCreate(500, 170);
    std::vector<int> colours(3 + m);
    servlet.imageAllocColors(colours.data(), m, im);
    gdImageRectangle(im, 105, 10, 490, 150, colours[1]);
    servlet.imageGraph(top, n, m, 384, span, times.data(), values.data(), types.data(), im, colours.data());
    servlet.imageVertUnits(im, colours.data(), labels, unit);
    servlet.imageGrid(im, colours.data(), PERIOD_DAILY, &end, 384, span);
    return im;
}

void BM_DrawImageDaily(benchmark::State& state) {
    MyServlet servlet;
    NoContext ctx;
    vorn::message reply = dailyIfaceReply();
    char name[] = "ether1";
    size_t bytes = 0;
    for (auto _ : state) {
        Response response;
        servlet.drawImage(name, PERIOD_DAILY, 0, SOURCE_IFACE, response, ctx, reply);
        bytes = response.body().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["gif_bytes"] = double(bytes);
}
BENCHMARK(BM_DrawImageDaily);

// The same drawing coded by libgd's writer: the reference for the whole
// image.
void BM_DrawImageDailyLibgdGif(benchmark::State& state) {
    MyServlet servlet;
    vorn::message reply = dailyIfaceReply();
    int size = 0;
    for (auto _ : state) {
        gdImageStruct* im = dailyCanvas(servlet, reply);
        void* gif = gdImageGifPtr(im, &size);
        benchmark::DoNotOptimize(gif);
        gdFree(gif);
        gdImageDestroy(im);
    }
    state.counters["gif_bytes"] = double(size);
}
BENCHMARK(BM_DrawImageDailyLibgdGif);

void BM_DrawCanvasDaily(benchmark::State& state) {
    MyServlet servlet;
    vorn::message reply = dailyIfaceReply();
    for (auto _ : state) {
        gdImageStruct* im = dailyCanvas(servlet, reply);
        benchmark::DoNotOptimize(im);
        gdImageDestroy(im);
    }
}
BENCHMARK(BM_DrawCanvasDaily);

void BM_GifEncodeOurs(benchmark::State& state) {
    MyServlet servlet;
    vorn::message reply = dailyIfaceReply();
    gdImageStruct* im = dailyCanvas(servlet, reply);
    CountingBuf sink;
    std::ostream out(&sink);
    size_t bytes = 0;
    for (auto _ : state) {
        sink.bytes = 0;
        GIFContext* gif = new GIFContext(out);
        gif->gdImageGif(im);
        delete gif;
        bytes = sink.bytes;
    }
    state.counters["gif_bytes"] = double(bytes);
    gdImageDestroy(im);
}
BENCHMARK(BM_GifEncodeOurs);

void BM_GifEncodeLibgd(benchmark::State& state) {
    MyServlet servlet;
    vorn::message reply = dailyIfaceReply();
    gdImageStruct* im = dailyCanvas(servlet, reply);
    int size = 0;
    for (auto _ : state) {
        void* gif = gdImageGifPtr(im, &size);
        benchmark::DoNotOptimize(gif);
        gdFree(gif);
    }
    state.counters["gif_bytes"] = double(size);
    gdImageDestroy(im);
}
BENCHMARK(BM_GifEncodeLibgd);

}  // namespace

BENCHMARK_MAIN();
