// Graph images: the whole daily interface image (reply to GIF bytes) when
// its reply changed (drawn) and when it did not (the memo's bytes), with
// the pooled canvas and coder reused as served or made per image as the
// libgd peer makes its own, and the GIF coding alone, ours against libgd's gdImageGifPtr on
// the same canvas and giflib's EGifPutLine coder on it too, each into a
// buffer of its own. Byte sizes and the memo's
// hits and misses are reported as counters.
#include <benchmark/benchmark.h>

#include <gd.h>
#include <gif_lib.h>

#include <cmath>
#include <memory>
#include <ostream>

#include "graphs/geometry.h"
#include "graphs/gif_writer.h"
#include "graphs/image_memo.h"
#include "graphs/image_pipeline.h"
#include "graphs/reused_canvas.h"
#include "graphs/value_axis.h"
#include "graphs/vocabulary.h"
#include "service/fields.h"
#include "service/periods.h"
#include "service/sources.h"
#include "servlet/myservlet.h"

namespace {

const unsigned int END_TIME = 1710309600;  // 2024-03-13 06:00 UTC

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

// How drawImage gets its canvas and coder: from the pools, as served, or
// made and freed for each image.
enum class CanvasUse { Reused, MadePerImage };
// Whether the reply changes from one image to the next.
enum class Reply { Changed, Unchanged };

// The whole image, reply to GIF bytes in the response. A changed reply has
// its newest received value stepped by one each image (below a pixel: the
// drawing costs the same, but the memo has not seen the inputs, so the
// image is drawn and coded). With MadePerImage the pools keep nothing, so
// drawImage makes its canvas (gdImageCreate) and coder and frees them, as
// the libgd peer does.
void drawDaily(benchmark::State& state, CanvasUse canvasUse, Reply change, bool memo) {
    MyServlet servlet;
    NoContext ctx;
    vorn::message reply = dailyIfaceReply();
    // The value is changed in place: the service builds a reply per request
    // anyway, and neither side here counts building one.
    auto& words = const_cast<std::vector<unsigned int>&>(reply[fld::SAMPLES]);
    const size_t newest = words.size() - 2;
    const unsigned int base = words[newest];
    char name[] = "ether1";
    setDrawingPoolsKeep(canvasUse == CanvasUse::Reused);
    ImageMemo& memos = ImageMemo::instance();
    memos.clear();
    memos.setBudget(memo ? ImageMemo::DEFAULT_BUDGET : 0);
    size_t bytes = 0;
    unsigned int step = 0;
    for (auto _ : state) {
        if (change == Reply::Changed) words[newest] = base + (++step & 0xFFFFF);
        Response response;
        servlet.drawImage(name, PERIOD_DAILY, 0, SOURCE_IFACE, response, ctx, reply);
        bytes = response.body().size();
        benchmark::DoNotOptimize(bytes);
    }
    const ImageMemo::Figures f = memos.figures();
    memos.setBudget(ImageMemo::DEFAULT_BUDGET);
    setDrawingPoolsKeep(true);
    state.counters["gif_bytes"] = double(bytes);
    state.counters["memo_hits"] = double(f.hits);
    state.counters["memo_misses"] = double(f.misses);
}

// As served: a changed reply, the pooled canvas and coder, the memo on (and
// missing).
void BM_DrawImageDaily(benchmark::State& state) { drawDaily(state, CanvasUse::Reused, Reply::Changed, true); }
BENCHMARK(BM_DrawImageDaily);

// The same without the memo: what a changed image cost before it.
void BM_DrawImageDailyNoMemo(benchmark::State& state) { drawDaily(state, CanvasUse::Reused, Reply::Changed, false); }
BENCHMARK(BM_DrawImageDailyNoMemo);

// A changed image on a canvas made and destroyed for it: the same work as
// the libgd peer's BM_GdDrawAndGif, which creates its canvas per image.
void BM_DrawImageDailyNewCanvas(benchmark::State& state) {
    drawDaily(state, CanvasUse::MadePerImage, Reply::Changed, true);
}
BENCHMARK(BM_DrawImageDailyNewCanvas);

// An unchanged reply: the memo answers with the bytes drawn before.
void BM_DrawImageDailyUnchanged(benchmark::State& state) {
    drawDaily(state, CanvasUse::Reused, Reply::Unchanged, true);
}
BENCHMARK(BM_DrawImageDailyUnchanged);

// Our drawing coded by libgd's writer instead: the reference for the whole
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

// The coders, each producing the whole file in a buffer of its own that is
// freed afterwards: ours a new GIFContext writing into a std::string of its
// own through the stream, libgd's gdImageGifPtr into its own growing buffer,
// freed with gdFree. Not inlined, so that the instruction counts of bench/compare
// take exactly these calls.
[[gnu::noinline]] size_t oursIntoBuffer(gdImageStruct* im) {
    std::string bytes;
    StringBuf buffer(bytes);
    std::ostream out(&buffer);
    GIFContext* gif = new GIFContext(out);
    gif->gdImageGif(im);
    delete gif;
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
}

[[gnu::noinline]] size_t libgdIntoBuffer(gdImageStruct* im) {
    int size = 0;
    void* gif = gdImageGifPtr(im, &size);
    benchmark::DoNotOptimize(gif);
    gdFree(gif);
    return size_t(size);
}

// giflib's writer takes its bytes through this.
int appendTo(GifFileType* file, const GifByteType* bytes, int length) {
    static_cast<std::string*>(file->UserData)->append(reinterpret_cast<const char*>(bytes), size_t(length));
    return length;
}

// The same file from giflib: the canvas's palette at the same size, its
// transparent colour, the rows of palette indices as they are.
[[gnu::noinline]] size_t giflibIntoBuffer(gdImageStruct* im) {
    std::string bytes;
    int error = 0;
    GifFileType* file = EGifOpen(&bytes, appendTo, &error);
    if (!file) return 0;
    int bits = 1;
    while ((1 << bits) < im->colorsTotal) ++bits;
    GifColorType colours[256] = {};
    for (int i = 0; i < im->colorsTotal && i < 256; ++i)
        colours[i] = GifColorType{GifByteType(im->red[i]), GifByteType(im->green[i]), GifByteType(im->blue[i])};
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours);
    bool whole = map && EGifPutScreenDesc(file, im->sx, im->sy, bits, 0, map) == GIF_OK;
    if (whole && im->transparent >= 0) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = im->transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        EGifSetGifVersion(file, true);
        whole = EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
    }
    whole = whole && EGifPutImageDesc(file, 0, 0, im->sx, im->sy, false, nullptr) == GIF_OK;
    for (int y = 0; whole && y < im->sy; ++y) whole = EGifPutLine(file, im->pixels[y], im->sx) == GIF_OK;
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    benchmark::DoNotOptimize(bytes.data());
    return whole ? bytes.size() : 0;
}

void BM_GifEncodeOurs(benchmark::State& state) {
    MyServlet servlet;
    vorn::message reply = dailyIfaceReply();
    gdImageStruct* im = dailyCanvas(servlet, reply);
    size_t bytes = 0;
    for (auto _ : state) bytes = oursIntoBuffer(im);
    state.counters["gif_bytes"] = double(bytes);
    gdImageDestroy(im);
}
BENCHMARK(BM_GifEncodeOurs);

void BM_GifEncodeLibgd(benchmark::State& state) {
    MyServlet servlet;
    vorn::message reply = dailyIfaceReply();
    gdImageStruct* im = dailyCanvas(servlet, reply);
    size_t bytes = 0;
    for (auto _ : state) bytes = libgdIntoBuffer(im);
    state.counters["gif_bytes"] = double(bytes);
    gdImageDestroy(im);
}
BENCHMARK(BM_GifEncodeLibgd);

void BM_GifEncodeGiflib(benchmark::State& state) {
    MyServlet servlet;
    vorn::message reply = dailyIfaceReply();
    gdImageStruct* im = dailyCanvas(servlet, reply);
    size_t bytes = 0;
    for (auto _ : state) bytes = giflibIntoBuffer(im);
    if (!bytes) state.SkipWithError("giflib did not code the canvas");
    state.counters["gif_bytes"] = double(bytes);
    gdImageDestroy(im);
}
BENCHMARK(BM_GifEncodeGiflib);

}  // namespace

BENCHMARK_MAIN();
