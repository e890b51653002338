// The image pipeline: the error images and their sizes, the reading of
// sample arrays (two-slot values, short and lying arrays), the reference
// tops, the empty graph, and replies that announce more than they hold.
#include <gtest/gtest.h>

#include <gdfonts.h>

#include <thread>

#include "graphs/image_pipeline.h"
#include "host/looper.h"
#include "image_check.h"
#include "service/fields.h"
#include "service/periods.h"
#include "service/sources.h"
#include "servlet/myservlet.h"
#include "support/harness.h"

namespace {

const unsigned int END = 1710309600;  // 2024-03-13 06:00 UTC
const unsigned int DAY_START = END - 115200;

// A Data reply: n, m, unit kind, the sample words; end time END.
vorn::message reply(unsigned int n, unsigned int m, unsigned int unit, std::vector<unsigned int> words) {
    vorn::message r;
    r.insert(fld::SAMPLE_COUNT, n);
    r.insert(fld::VALUES_PER_SAMPLE, m);
    r.insert(fld::END_TIME, END);
    r.insert(fld::DATA_UNIT, unit);
    r.insert(fld::SAMPLES, std::move(words));
    return r;
}

struct Image {
    Headers::List headers;
    bool hasStatus;
    std::string body;
    DecodedGif gif;
};

Image draw(vorn::message r, unsigned int sourceKind, unsigned int period = PERIOD_DAILY) {
    MyServlet servlet;
    RecordingContext ctx;
    Response response;
    char name[] = "ether1";
    servlet.drawImage(name, period, 0, sourceKind, response, ctx, r);
    Image image{response.headers(), response.hasStatus(), response.body(), {}};
    image.gif = decodeGif(image.body);
    return image;
}

// "ERROR: " and the message in black on white, 6 x length + 4 by 17.
void expectErrorImage(const Image& image, const std::string& message, int width) {
    ASSERT_EQ(image.headers, (Headers::List{{"Content-Type", "image/gif"}}));
    EXPECT_FALSE(image.hasStatus);
    ASSERT_TRUE(image.gif.ok) << image.gif.error;
    EXPECT_EQ(image.gif.width, width);
    EXPECT_EQ(image.gif.height, 17);
    EXPECT_EQ(image.gif.palette, (std::vector<std::array<int, 3>>{{255, 255, 255}, {0, 0, 0}}));
    gdImageStruct* want = gdImageCreate(width, 17);
    gdImageColorAllocate(want, 255, 255, 255);
    gdImageColorAllocate(want, 0, 0, 0);
    std::string text = "ERROR: " + message;
    gdImageString(want, gdFontSmall, 2, 2, reinterpret_cast<unsigned char*>(&text[0]), 1);
    EXPECT_EQ(differences(image.gif, want), "") << message;
    gdImageDestroy(want);
    // Nothing after the GIF's trailer.
    EXPECT_EQ(image.body.substr(image.body.size() - 2), std::string("\0\x3B", 2));
}

TEST(Pipeline, ErrorImages) {
    struct Case {
        const char* message;
        int width;
        vorn::message reply;
        unsigned int sourceKind, period;
    };
    auto status = [](unsigned int n) {
        vorn::message r;
        r.insert(fld::SAMPLE_COUNT, n);
        r.insert(fld::DATA_UNIT, 0u);
        return r;
    };
    // clang-format off
    const Case cases[] = {
        {"- incorrect time interval identifier", 262, reply(0, 1, 2, {}), SOURCE_CPU, 5},
        {"- incorrect time interval identifier", 262, reply(0, 1, 2, {}), SOURCE_CPU, 0},
        {"- No access", 112, status(STATUS_NO_ACCESS), SOURCE_CPU, 1},
        {"- Invalid id", 118, status(STATUS_INVALID_ID), SOURCE_IFACE, 2},
        {"- Invalid time limit", 166, status(STATUS_INVALID_TIME), SOURCE_QUEUE, 3},
        {"- Data type error", 148, vorn::message(), SOURCE_RAM, 4},
        {"- Data type error", 148, reply(1, 1, NO_UNIT, {END, 5}), SOURCE_HDD, 1},
        {"- incorrect data source type", 214, reply(0, 1, 5, {}), SOURCE_VOLT, 1},
        {"- incorrect data source type", 214, reply(1, 1, 2, {END, 2001}), SOURCE_CPU, 1},
        {"- incorrect data source type", 214, reply(1, 1, 0, {END, 0xFFFFFFFFu, END, 0xFFFFFFFFu}), SOURCE_IFACE, 1},
    };
    // clang-format on
    for (const Case& c : cases) expectErrorImage(draw(c.reply, c.sourceKind, c.period), c.message, c.width);
}

TEST(Pipeline, HandlersAskAndAnswerWithAnImage) {
    const Fixture refuse =
        fixtureFrom(R"({"replies": [{"when": {"u32 0xFF0007": 8}, "reply": {"u32 0x8A3": 4294967293}}]})");
    Answer a = get("/graphs/cpu/daily.gif", refuse);
    ASSERT_EQ(a.requests.size(), 2u);
    EXPECT_EQ(a.requests[1].get(fld::COMMAND, 0), unsigned(CMD_CPU_DATA));
    EXPECT_EQ(a.requests[1].get(fld::PERIOD, 0), 1u);
    Image image{a.headers, a.hasStatus, a.body, decodeGif(a.body)};
    expectErrorImage(image, "- No access", 112);
}

// 500 x 170: frame, labels and grid, no curve pixels; a CPU graph without
// samples keeps the top 4 (the 100 % reference comes with samples).
TEST(Pipeline, EmptyGraph) {
    Image image = draw(reply(0, 1, 2, {}), SOURCE_CPU);
    ASSERT_TRUE(image.gif.ok);
    EXPECT_EQ(image.gif.width, 500);
    EXPECT_EQ(image.gif.height, 170);
    EXPECT_EQ(image.gif.palette.size(), 4u);  // white, black, red, one curve colour
    EXPECT_TRUE(pixelsOf(image.gif, CURVE0).empty());
    Canvas want(1);
    const char* labels[5] = {"   4%", "   3%", "   2%", "   1%", "   0%"};
    for (int k = 0; k < 5; ++k) want.text(30, 4 + 35 * k, labels[k]);
    want.textUp(7, 80 + 7 * 6 / 2, "Percent");
    gdImageRectangle(want, 105, 10, 490, 150, BLACK);
    EXPECT_EQ(differences(image.gif, want, 0, 0, 103, 153), "");
    EXPECT_EQ(differences(image.gif, want, 105, 10, 105, 150), "");  // the frame's left side
    EXPECT_EQ(image.gif.at(490, 80), BLACK);
}

// Area bars in plot columns (x, top y), with the dotted level lines that are
// painted over them, compared on those columns.
std::string barsDiff(const Image& image, std::vector<std::pair<int, int>> bars) {
    Canvas want(1);
    for (const auto& b : bars) {
        want.column(b.first, b.second, 149, CURVE0);
        for (int y : {115, 80, 45})
            if ((b.first - 104) % 3 == 0 && y >= b.second) want.pixel(b.first, y, BLACK);
    }
    std::string d;
    for (const auto& b : bars) d += differences(image.gif, want, b.first, 11, b.first, 149);
    return d;
}

// The label texts of the axis top, as drawn.
std::string topLabelDiff(const Image& image, const std::string& label) {
    Canvas want(1);
    want.text(30, 4, label);
    return differences(image.gif, want, 0, 0, 103, 20);
}

TEST(Pipeline, ReferenceTops) {
    struct Case {
        const char* name;
        unsigned int sourceKind, unit, reference;
        unsigned int value;
        const char* topLabel;
    };
    const Case cases[] = {
        {"memory below its size", SOURCE_RAM, 1, 65536, 40000, "  64.00 MiB"},
        {"memory above its size", SOURCE_RAM, 1, 65536, 70000, "  68.35 MiB"},
        {"disk without a size", SOURCE_HDD, 1, 0xFFFFFFFFu, 3, "   4.00 KiB"},
        {"cpu with a sample", SOURCE_CPU, 2, 0xFFFFFFFFu, 3, " 100%"},
        {"interface: the largest value", SOURCE_IFACE, 0, 65536, 5000000, "   6.00 Mb"},
    };
    for (const Case& c : cases) {
        vorn::message r = reply(1, 1, c.unit, {END - 600, c.value});
        if (c.reference != 0xFFFFFFFFu) r.insert(fld::DATA_REFERENCE, c.reference);
        EXPECT_EQ(topLabelDiff(draw(r, c.sourceKind), c.topLabel), "") << c.name;
    }
}

// Sample arrays as the reader sees them: times after the start, values with
// their second halves, and what it does with arrays that hold less.
TEST(Pipeline, SampleArrays) {
    const unsigned int t = DAY_START + 3000;
    struct Case {
        const char* name;
        unsigned int n, m;
        std::vector<unsigned int> words;
        std::vector<int> times;
        std::vector<unsigned long long> values;
        unsigned long long top;
    };
    const Case cases[] = {
        {"two-slot value, four words",
         2,
         1,
         {t, 0x80000002u, t, 0x10, t + 300, 7},
         {3000, 3300},
         {0x100000010ull, 7},
         0x100000010ull},
        {"a first half without partner keeps its word", 1, 1, {t, 0x80000002u}, {3000}, {2147483650ull}, 2147483650ull},
        {"2^31 and 5 in two records", 1, 2, {t, 0x80000001u, 5, t, 0, 0}, {3000}, {1ull << 31, 5}, 1ull << 31},
        {"eight words for 2 samples of 3", 2, 3, {t, 1, 2, 3, t + 1, 4, 5, 6}, {3000, 3001}, {1, 2, 3, 4, 5, 6}, 6},
        {"at and before the start", 2, 1, {DAY_START, 9, DAY_START - 10, 8}, {0, -10}, {9, 8}, 9},
        {"fewer records than announced", 5, 1, {t, 10, t + 300, 20}, {3000, 3300}, {10, 20}, 20},
        // The continuation takes the words the second sample would need.
        {"a record cut short",
         2,
         1,
         {t, 0x80000001u, t, 5, t + 300},
         {3000, 0},
         {(1ull << 31) | 5, 0},
         (1ull << 31) | 5},
        {"a second half cut short",
         1,
         2,
         {t, 0x80000001u, 0x80000001u, t, 5},
         {3000},
         {(1ull << 31) | 5, 0x80000001u},
         (1ull << 31) | 5},
        {"the announced count is a lie", 0xFFFFFFF0u, 1, {t, 1, t + 1, 2, t + 2, 3}, {3000, 3001, 3002}, {1, 2, 3}, 4},
        {"more curves than words", 1, 0xFFFFFFFFu, {t, 1, 2}, {}, {}, 4},
        {"no curves", 3, 0, {t, t + 1, t + 2}, {3000, 3001, 3002}, {}, 4},
    };
    for (const Case& c : cases) {
        vorn::message r = reply(c.n, c.m, 0, c.words);
        const size_t count = usableSampleCount(c.n, c.m, c.words.size());
        ASSERT_LE(count, c.words.size()) << c.name;
        std::vector<int> times(count, 12345);
        std::vector<unsigned long long> values(count * c.m, 12345);
        unsigned long long top = 4;
        MyServlet().imageDataCollect(r, times.data(), values.data(), DAY_START, SOURCE_IFACE, top);
        // Samples the array lacks have time 0.
        std::vector<int> wantTimes = c.times;
        wantTimes.resize(count, 0);
        std::vector<unsigned long long> wantValues = c.values;
        wantValues.resize(count * c.m, 0);
        EXPECT_EQ(times, wantTimes) << c.name;
        EXPECT_EQ(values, wantValues) << c.name;
        EXPECT_EQ(top, c.top) << c.name;
    }
}

TEST(Pipeline, UsableSampleCount) {
    EXPECT_EQ(usableSampleCount(0xFFFFFFFFu, 0xFFFFFFFFu, 100), 0u);
    EXPECT_EQ(usableSampleCount(0xFFFFFFF0u, 1, 7), 3u);
    EXPECT_EQ(usableSampleCount(2, 3, 8), 2u);
    EXPECT_EQ(usableSampleCount(2, 3, 100), 2u);
    EXPECT_EQ(usableSampleCount(5, 0, 3), 3u);
}

// Replies that announce more than they hold still give a sensible graph of
// what they do hold, without arrays sized from the announced counts.
TEST(Pipeline, RepliesThatAnnounceMore) {
    // Two samples under a count of 0xFFFFFFF0: two bars, nothing else.
    Image lying = draw(reply(0xFFFFFFF0u, 1, 2, {END - 600, 50, END - 300, 100}), SOURCE_CPU);
    ASSERT_TRUE(lying.gif.ok);
    EXPECT_EQ(barsDiff(lying, {{487, 80}, {488, 11}}), "");
    EXPECT_EQ(pixelsOf(lying.gif, CURVE0).size(), size_t(70 + 139 - 3));

    // A third curve of an interface has a colour but no style; a 300-curve
    // reply draws its first two and allocates no more than seven colours.
    std::vector<unsigned int> three = {END - 300, 10, 20, 1000};
    Image third = draw(reply(1, 3, 0, three), SOURCE_IFACE);
    ASSERT_TRUE(third.gif.ok);
    EXPECT_EQ(third.gif.palette.size(), 8u);  // 6 colours in a table of 8
    EXPECT_TRUE(pixelsOf(third.gif, CURVE2).empty());
    EXPECT_FALSE(pixelsOf(third.gif, CURVE0).empty());
    std::vector<unsigned int> wide = {END - 300};
    for (int j = 0; j < 300; ++j) wide.push_back(unsigned(j + 1) * 10);
    Image many = draw(reply(1, 300, 0, wide), SOURCE_IFACE);
    ASSERT_TRUE(many.gif.ok);
    EXPECT_EQ(many.gif.palette.size(), 8u);
    EXPECT_TRUE(pixelsOf(many.gif, CURVE2).empty() && pixelsOf(many.gif, CURVE3).empty());
    EXPECT_EQ(pixelsOf(many.gif, CURVE1).size(), 1u);  // a line's first sample is one pixel
}

// A memory graph of size 0 with zero samples: the samples lie on the zero
// line, the labels read 0.
TEST(Pipeline, ZeroSizedMemory) {
    vorn::message r = reply(2, 1, 1, {END - 600, 0, END - 300, 0});
    r.insert(fld::DATA_REFERENCE, 0u);
    Image image = draw(r, SOURCE_RAM);
    ASSERT_TRUE(image.gif.ok);
    EXPECT_EQ(pixelsOf(image.gif, CURVE0), (std::vector<std::string>{"487,149", "488,149"}));
    EXPECT_EQ(topLabelDiff(image, "   0.00 KiB"), "");
}

// Values near the two-slot range: the height and the labels come out of
// 128-bit products (1.9 x 10^18 against 2 x 10^18 is 131 pixels).
TEST(Pipeline, HugeValues) {
    unsigned int first, second;
    const unsigned long long big = 1900000000000000000ull;
    first = unsigned(big >> 31) | 0x80000000u;
    second = unsigned(big & 0x7FFFFFFFu);
    Image image = draw(reply(1, 1, 0, {END - 300, first, END - 300, second}), SOURCE_QUEUE);
    ASSERT_TRUE(image.gif.ok);
    EXPECT_EQ(barsDiff(image, {{488, 18}}), "");
    EXPECT_EQ(topLabelDiff(image, "2000.00 Pb"), "");
}

// A reply without an end time is drawn at the host clock's time.
TEST(Pipeline, EndTimeDefaultsToTheClock) {
    vorn::message withEnd = reply(0, 1, 0, {});
    vorn::message without;
    without.insert(fld::SAMPLE_COUNT, 0u);
    without.insert(fld::VALUES_PER_SAMPLE, 1u);
    without.insert(fld::DATA_UNIT, 0u);
    vorn::getLooper()->setFixedTime(END);
    const std::string clock = draw(without, SOURCE_IFACE, PERIOD_WEEKLY).body;
    vorn::getLooper()->clearFixedTime();
    EXPECT_EQ(clock, draw(withEnd, SOURCE_IFACE, PERIOD_WEEKLY).body);
}

// Images drawn on many threads at once come out as drawn one at a time.
TEST(Pipeline, ParallelImages) {
    std::vector<vorn::message> replies;
    std::vector<std::string> alone;
    for (unsigned int k = 0; k < 8; ++k) {
        std::vector<unsigned int> words;
        for (unsigned int i = 0; i < 384; ++i) {
            words.push_back(END - 300 * i);
            words.push_back((i * 7919 + k * 104729) % 1000000);
            words.push_back((i * 104729 + k) % 800000);
        }
        replies.push_back(reply(384, 2, 0, words));
        alone.push_back(draw(replies.back(), SOURCE_IFACE, 1 + k % 4).body);
    }
    std::vector<std::string> results(8 * 6);
    std::vector<std::thread> threads;
    for (unsigned int w = 0; w < 6; ++w)
        threads.emplace_back([&, w] {
            for (unsigned int k = 0; k < 8; ++k) results[w * 8 + k] = draw(replies[k], SOURCE_IFACE, 1 + k % 4).body;
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], alone[i % 8]) << i;
}

}  // namespace
