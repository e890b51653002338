#include "graphs/image_pipeline.h"

#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "graphs/curves.h"
#include "graphs/geometry.h"
#include "graphs/gif_writer.h"
#include "graphs/image_memo.h"
#include "graphs/reused_canvas.h"
#include "graphs/value_axis.h"
#include "graphs/vocabulary.h"
#include "host/looper.h"
#include "service/fields.h"
#include "service/periods.h"
#include "service/sources.h"
#include "service/two_slot.h"
#include "servlet/myservlet.h"

namespace {

const char PERIOD_ERROR[] = "- incorrect time interval identifier";
const char NO_ACCESS_ERROR[] = "- No access";
const char INVALID_ID_ERROR[] = "- Invalid id";
const char INVALID_TIME_ERROR[] = "- Invalid time limit";
const char DATA_TYPE_ERROR[] = "- Data type error";

// Bytes drawn before, handed to the stream as the GIF writer hands its own:
// through a MyBuf, at most 4095 bytes a write; into a body string of the
// host's own (host/servlet.h's StringBuf, which keeps no put area) in one
// piece, the same bytes without the staging copies.
void sendThrough(std::ostream& out, const std::string& bytes) {
    if (StringBuf* host = dynamic_cast<StringBuf*>(out.rdbuf())) {
        host->str().append(bytes);
        return;
    }
    MyBuf buf(out);
    for (size_t at = 0; at < bytes.size(); at += 4095)
        buf.pushBuff(bytes.data() + at, int(std::min<size_t>(4095, bytes.size() - at)));
    buf.processWriting();
}

}  // namespace

size_t usableSampleCount(unsigned int n, unsigned int m, size_t words) {
    const unsigned long long record = static_cast<unsigned long long>(m) + 1;
    return size_t(std::min<unsigned long long>(n, words / record));
}

void MyServlet::drawQueueImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                               Context& ctx) {
    vorn::message reply = getQueueData(ctx, name, requesterId, period);
    drawImage(name, period, requesterId, SOURCE_QUEUE, response, ctx, reply);
}

void MyServlet::drawIfaceImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                               Context& ctx) {
    vorn::message reply = getIfaceData(ctx, name, requesterId, period);
    drawImage(name, period, requesterId, SOURCE_IFACE, response, ctx, reply);
}

void MyServlet::drawCpuImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                             Context& ctx) {
    vorn::message reply = getCpuData(ctx, requesterId, period);
    drawImage(name, period, requesterId, SOURCE_CPU, response, ctx, reply);
}

void MyServlet::drawRamImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                             Context& ctx) {
    vorn::message reply = getRamData(ctx, requesterId, period);
    drawImage(name, period, requesterId, SOURCE_RAM, response, ctx, reply);
}

void MyServlet::drawHddImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                             Context& ctx) {
    vorn::message reply = getHddData(ctx, requesterId, period);
    drawImage(name, period, requesterId, SOURCE_HDD, response, ctx, reply);
}

void MyServlet::drawVoltImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                              Context& ctx) {
    vorn::message reply = getVoltData(ctx, requesterId, period);
    drawImage(name, period, requesterId, SOURCE_VOLT, response, ctx, reply);
}

void MyServlet::drawTempImage(char* name, unsigned int period, unsigned int requesterId, Response& response,
                              Context& ctx) {
    vorn::message reply = getTempData(ctx, requesterId, period);
    drawImage(name, period, requesterId, SOURCE_TEMP, response, ctx, reply);
}

std::string MyServlet::getMsgParams(const vorn::message& reply, unsigned int& n, unsigned int& m,
                                    unsigned int& unitKind, long& endTime) {
    n = reply.get(fld::SAMPLE_COUNT, 0);
    if (n == STATUS_NO_ACCESS) return NO_ACCESS_ERROR;
    if (n == STATUS_INVALID_ID) return INVALID_ID_ERROR;
    if (n == STATUS_INVALID_TIME) return INVALID_TIME_ERROR;
    m = reply.get(fld::VALUES_PER_SAMPLE, 0);
    unitKind = reply.get(fld::DATA_UNIT, NO_UNIT);
    if (unitKind == NO_UNIT) return DATA_TYPE_ERROR;
    endTime = reply.get(fld::END_TIME, vorn::getLooper()->getLocaltime());
    return "";
}

void MyServlet::imageDataCollect(const vorn::message& reply, int* times, unsigned long long* values, unsigned int start,
                                 unsigned int sourceKind, unsigned long long& top) {
    const std::vector<unsigned int>& words = reply[fld::SAMPLES];
    const unsigned int n = reply.get(fld::SAMPLE_COUNT, 0);
    const unsigned int m = reply.get(fld::VALUES_PER_SAMPLE, 0);
    if (n == 0) return;
    if (sourceKind == SOURCE_CPU)
        top = 100;
    else if (sourceKind == SOURCE_RAM || sourceKind == SOURCE_HDD)
        top = reply.get(fld::DATA_REFERENCE, 4);

    const size_t count = usableSampleCount(n, m, words.size());
    const size_t length = words.size(), record = size_t(m) + 1;
    size_t k = 0, r = 0;
    // Only whole records are read, their values joined with their second
    // halves as every reader of the array joins them.
    for (; r < count && k + record <= length; ++r) {
        times[r] = static_cast<int>(words[k] - start);
        unsigned long long* v = values + r * m;
        k = readRecordValues(words.data(), length, k, m, v);
        for (size_t j = 0; j < m; ++j)
            if (v[j] > top) top = v[j];
    }
    // Samples whose records the array lacks: time 0, never drawn.
    for (; r < count; ++r) {
        times[r] = 0;
        std::fill(values + r * m, values + (r + 1) * m, 0ull);
    }
}

void MyServlet::drawImage(char*, unsigned int period, unsigned int, unsigned int sourceKind, Response& response,
                          Context&, vorn::message& reply) {
    const unsigned int span = getIntervSize(period);
    if (span == INVALID_SPAN) {
        errorImg(response, PERIOD_ERROR);
        return;
    }
    unsigned int n = 0, m = 0, unitKind = NO_UNIT;
    long endTime = 0;
    std::string error = getMsgParams(reply, n, m, unitKind, endTime);
    if (!error.empty()) {
        errorImg(response, error.c_str());
        return;
    }

    // The memo by the reply's own words (image_memo.h): the same reply as
    // one drawn lately is answered before anything is decoded.
    ImageMemo& memo = ImageMemo::instance();
    const size_t limit = memo.largestKey();
    const std::vector<unsigned int>& words = reply[fld::SAMPLES];
    std::optional<ReplyKey> rawKey;
    size_t rawHash = 0;
    // Not when the memo would not keep it (an eighth of the budget).
    if (limit && words.size() < limit / 4) {
        const unsigned long long reference = sourceKind == SOURCE_RAM || sourceKind == SOURCE_HDD
                                                 ? (unsigned long long)reply.get(fld::DATA_REFERENCE, 4)
                                                 : 0;
        rawKey.emplace(
            ReplyInputs{sourceKind, period, span, n, m, unitKind, reference, endTime, words.size(), words.data()});
        rawHash = rawKey->hash();
        if (std::shared_ptr<const MemoImage> kept = memo.findReply(*rawKey, rawHash)) {
            response.addHeader("Content-Type", "image/gif", false);
            sendThrough(response.getBufferedOutput(true), kept->gif);
            return;
        }
    }

    // Sized once, from what the sample array can back: without a sample to
    // draw no per-curve array is needed, whatever m says.
    const size_t count = usableSampleCount(n, m, words.size());
    const size_t curves = count ? m : 0;
    std::vector<unsigned int> types(std::max<size_t>(curves, MAX_CURVE_SET), CURVE_NONE);
    getCurveTypes(types.data(), sourceKind, m);
    std::vector<int> times(count);
    std::vector<unsigned long long> values(count * curves);
    unsigned long long top = 4;
    if (n != 0)
        imageDataCollect(reply, times.data(), values.data(), static_cast<unsigned int>(endTime) - span, sourceKind,
                         top);

    std::string labels[5];
    error = calcTypeUnits(sourceKind, top, labels, unitKind);
    if (!error.empty()) {
        errorImg(response, error.c_str());
        return;
    }

    response.addHeader("Content-Type", "image/gif", false);
    std::ostream& out = response.getBufferedOutput(true);

    // Colours, frame, curves, value axis, time grid, GIF: false when the
    // canvas or the writer cannot be allocated (nothing is written then).
    auto paint = [&](std::ostream& to) {
        // A coder and a fresh canvas from the pools, given back on every
        // way out.
        CoderLease coder(to);
        CanvasLease canvas(IMAGE_WIDTH, IMAGE_HEIGHT);
        GIFContext* const gif = coder.get();
        gdImageStruct* const im = canvas.get();
        if (!gif || !im) return false;
        std::vector<int> colours(3 + std::min<size_t>(m, CURVE_COLOURS), -1);
        imageAllocColors(colours.data(), m, im);
        gdImageRectangle(im, FRAME_LEFT, FRAME_TOP, FRAME_RIGHT, FRAME_BOTTOM, colours[1]);
        // Painting order: curves, then the axis rules and the grid over them.
        if (count != 0)
            imageGraph(top, unsigned(count), m, PLOT_WIDTH, span, times.data(), values.data(), types.data(), im,
                       colours.data());
        imageVertUnits(im, colours.data(), labels, unitKind);
        imageGrid(im, colours.data(), period, &endTime, PLOT_WIDTH, span);
        gif->gdImageGif(im);
        return true;
    };

    // The memo (image_memo.h): a graph drawn before from the same inputs is
    // answered with the bytes drawn then; a new one is drawn into a buffer,
    // answered from it and kept.
    std::string key;
    if (limit)
        key = graphKey(GraphInputs{sourceKind, period, span, m, unitKind, top, labels, endTime, count, times.data(),
                                   values.data()},
                       limit);
    if (key.empty()) {
        paint(out);
        return;
    }
    const size_t hash = ImageMemo::hashOf(key);
    std::string rawText = rawKey && rawKey->size() <= limit ? rawKey->text() : std::string();
    if (std::shared_ptr<const MemoImage> kept = memo.find(key, hash, &rawText, rawHash)) {
        sendThrough(out, kept->gif);
        return;
    }
    std::string drawn;
    drawn.reserve(8192);
    bool whole;
    {
        StringBuf buffer(drawn);
        std::ostream to(&buffer);
        whole = paint(to) && to.good();
    }
    if (!whole) {
        // A buffer that could not take every byte: drawn again, straight
        // into the answer, and not kept.
        paint(out);
        return;
    }
    sendThrough(out, drawn);
    memo.keep(std::move(key), hash, std::move(drawn), std::move(rawText), rawHash);
}

void MyServlet::errorImg(Response& response, const char* message) {
    response.addHeader("Content-Type", "image/gif", false);
    std::ostream& out = response.getBufferedOutput(true);
    std::string text = std::string("ERROR: ") + message;
    CoderLease coder(out);
    CanvasLease canvas(6 * int(text.size()) + 4, 17);
    gdImageStruct* const im = canvas.get();
    if (!coder.get() || !im) return;
    // The background and the text: the first two fixed colours of every graph.
    gdImageColorAllocate(im, GRC_PREDCOLOR_RGB[0][0], GRC_PREDCOLOR_RGB[0][1], GRC_PREDCOLOR_RGB[0][2]);
    const int black =
        gdImageColorAllocate(im, GRC_PREDCOLOR_RGB[1][0], GRC_PREDCOLOR_RGB[1][1], GRC_PREDCOLOR_RGB[1][2]);
    gdImageString(im, gdFontSmall, 2, 2, reinterpret_cast<unsigned char*>(&text[0]), black);
    coder.get()->gdImageGif(im);
}
