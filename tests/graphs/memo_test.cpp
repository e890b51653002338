// The memo of finished images: every answer it gives is byte for byte the
// fresh drawing of the same reply; whatever the drawing takes from the
// reply (a value, a time's column, a label, the scale, the grid's end time)
// makes a miss when it changes; it stays within its budget, oldest first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include "graphs/image_memo.h"
#include "service/fields.h"
#include "service/periods.h"
#include "service/sources.h"
#include "service/two_slot.h"
#include "servlet/myservlet.h"
#include "support/harness.h"

namespace {

const unsigned int END = 1710309600;  // 2024-03-13 06:00 UTC

struct Drawing {
    vorn::message reply;
    unsigned int sourceKind;
    unsigned int period;
};

std::string draw(const Drawing& d) {
    MyServlet servlet;
    RecordingContext ctx;
    Response response;
    vorn::message reply = d.reply;
    char name[] = "ether1";
    servlet.drawImage(name, d.period, 0, d.sourceKind, response, ctx, reply);
    return response.body();
}

// Draws with the memo off (a budget of 0) and back at its default.
std::string drawFresh(const Drawing& d) {
    ImageMemo::instance().setBudget(0);
    std::string gif = draw(d);
    ImageMemo::instance().setBudget(ImageMemo::DEFAULT_BUDGET);
    return gif;
}

// Restores the memo's default for the next test in the same process.
struct MemoTest : ::testing::Test {
    void SetUp() override {
        ImageMemo::instance().setBudget(ImageMemo::DEFAULT_BUDGET);
        ImageMemo::instance().clear();
    }
    void TearDown() override { SetUp(); }
    size_t hits() const { return ImageMemo::instance().figures().hits; }
};

// A reply the way the service sends them: samples at multiples of the
// period's column, some missing, some before the window's start, values of
// all sizes (two-slot ones among them), with the end time, unit and the
// reference of memory and disk.
Drawing randomDrawing(std::mt19937& rng, unsigned int end) {
    auto pick = [&](unsigned int lo, unsigned int hi) {
        return std::uniform_int_distribution<unsigned int>(lo, hi)(rng);
    };
    Drawing d;
    d.sourceKind = pick(1, 7);
    d.period = pick(1, 4);
    const unsigned int span = getIntervSize(d.period), column = span / 384;
    const unsigned int m = pick(0, 9) == 0 ? pick(0, 6) : (d.sourceKind <= 2 ? 2 : d.sourceKind >= 6 ? pick(1, 4) : 1);
    const unsigned int n = pick(0, 9) == 0 ? pick(0, 3) : pick(300, 400);
    const unsigned int scale = pick(0, 3);
    std::vector<unsigned int> words;
    unsigned int t = end - end % column - span - pick(0, 4) * column;
    for (unsigned int i = 0; i < n; ++i, t += column) {
        if (pick(0, 30) == 0) t += column * pick(1, 6);  // a gap
        std::vector<unsigned long long> values(m);
        bool twoSlot = false;
        for (unsigned long long& v : values) {
            switch (scale) {
            case 0: v = pick(0, 100); break;
            case 1: v = pick(0, 5000000); break;
            case 2: v = 1500000000ull + pick(0, 1000000000); break;
            default: v = (1ull << 33) + pick(0, 0xFFFFFFFF); break;
            }
            twoSlot = twoSlot || v >= 0x80000000ull;
        }
        words.push_back(t);
        std::vector<unsigned int> second(m + 1, 0);
        second[0] = t;
        for (unsigned int j = 0; j < m; ++j) {
            unsigned int first = unsigned(values[j]);
            if (values[j] >= 0x80000000ull) splitDoubleValue(values[j], first, second[1 + j]);
            words.push_back(first);
        }
        if (twoSlot) words.insert(words.end(), second.begin(), second.end());
    }
    d.reply.insert(fld::SAMPLE_COUNT, n);
    d.reply.insert(fld::VALUES_PER_SAMPLE, m);
    d.reply.insert(fld::END_TIME, end);
    const unsigned int units[] = {0, 0, 0, 2, 1, 1, 4, 3};
    d.reply.insert(fld::DATA_UNIT, pick(0, 20) == 0 ? pick(0, 5) : units[d.sourceKind]);
    if (d.sourceKind == SOURCE_RAM || d.sourceKind == SOURCE_HDD) d.reply.insert(fld::DATA_REFERENCE, pick(0, 900000));
    d.reply.insert(fld::SAMPLES, std::move(words));
    return d;
}

Drawing withEnd(Drawing d, unsigned int end) {
    d.reply.insert(fld::END_TIME, end);
    return d;
}

// Random replies, each drawn again with its end time moved on by a few
// seconds up to a few columns (the same samples, as the service's next
// answers are): what the memo answers equals the fresh drawing of every
// one, in zones whose days begin off the hour too, across a change of
// daylight saving time.
TEST_F(MemoTest, RandomRepliesDrawAsWithoutTheMemo) {
    struct Zone {
        std::string tz;
        unsigned int start;  // where the end times begin
    } zones[] = {
        {"UTC0", END},
        {"NPT-5:45", END + 3 * 86400},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800 - 7200},  // 2024-03-31, an hour before the change
        // The zone files, on both changes of the year: the grid moves its
        // lines across them.
        {testdata("zoneinfo/Europe/Berlin"), 1729990800 - 43200},     // 2024-10-27
        {testdata("zoneinfo/America/New_York"), 1710054000 - 43200},  // 2024-03-10
        {testdata("zoneinfo/America/New_York"), 1730613600 - 43200},  // 2024-11-03
    };
    std::mt19937 rng(16);
    for (const Zone& zone : zones) {
        ZoneSetting tz(zone.tz.c_str());
        std::vector<Drawing> drawings;
        for (int i = 0; i < 24; ++i) {
            Drawing base = randomDrawing(rng, zone.start + unsigned(rng() % 86400));
            const unsigned int column = getIntervSize(base.period) / 384;
            const unsigned int end = base.reply.get(fld::END_TIME, 0);
            for (unsigned int step : {0u, 1u, column / 3, column / 2, column - 1, column, column + 1, 3 * column})
                drawings.push_back(withEnd(base, end + step));
        }
        std::vector<std::string> fresh;
        for (const Drawing& d : drawings) fresh.push_back(drawFresh(d));
        const size_t before = hits();
        for (size_t i = 0; i < drawings.size(); ++i) {
            EXPECT_TRUE(draw(drawings[i]) == fresh[i]) << zone.tz << ": drawing " << i << " differs";
        }
        // Most moves stay within a column: the memo must have answered
        // many of them, or this test showed nothing.
        EXPECT_GT(hits() - before, drawings.size() / 4) << zone.tz;
    }
}

// A daily interface graph of 384 samples ending at END.
Drawing dailyIface() {
    Drawing d;
    d.sourceKind = SOURCE_IFACE;
    d.period = PERIOD_DAILY;
    std::vector<unsigned int> words;
    for (unsigned int i = 0; i < 384; ++i) {
        words.push_back(END - 300 * (383 - i));
        words.push_back(2000000 + (i * 7919) % 1500000);
        words.push_back(800000 + (i * 104729) % 600000);
    }
    d.reply.insert(fld::SAMPLE_COUNT, 384u);
    d.reply.insert(fld::VALUES_PER_SAMPLE, 2u);
    d.reply.insert(fld::END_TIME, END);
    d.reply.insert(fld::DATA_UNIT, 0u);
    d.reply.insert(fld::SAMPLES, words);
    return d;
}

// Around the changes of UTC offset of two zones, on every period: end
// times a third of a column apart from three hours before each change to
// three after, both passes of the repeated autumn hour (whose local times
// are equal), and every half past the hour of the day after (where lines
// before the change round to other pixels than the time of day does), with
// samples and without (so only the grid tells them apart). Every answer
// equals the fresh drawing, and the memo still answers most of them.
TEST_F(MemoTest, AcrossChangesOfOffsetDrawsAsWithoutTheMemo) {
    struct Change {
        const char* zone;
        unsigned int at;
    };
    const Change changes[] = {{"Europe/Berlin", 1711846800},
                              {"Europe/Berlin", 1729990800},
                              {"America/New_York", 1710054000},
                              {"America/New_York", 1730613600}};
    for (const Change& c : changes) {
        ZoneSetting tz(testdata(std::string("zoneinfo/") + c.zone).c_str());
        for (unsigned int period = PERIOD_DAILY; period <= PERIOD_YEARLY; ++period) {
            Drawing d = dailyIface();
            d.period = period;
            Drawing empty = d;
            empty.reply.insert(fld::SAMPLE_COUNT, 0u);
            empty.reply.insert(fld::SAMPLES, std::vector<unsigned int>());
            const unsigned int step = getIntervSize(period) / 384 / 3;
            std::vector<Drawing> drawings;
            for (unsigned int end = c.at - 3 * 3600; end <= c.at + 3 * 3600; end += step)
                drawings.push_back(withEnd(d, end));
            for (const Drawing& x : {d, empty}) {
                drawings.push_back(withEnd(x, c.at - 1800));
                drawings.push_back(withEnd(x, c.at + 1800));
                for (unsigned int k = 0; k < 30; ++k) drawings.push_back(withEnd(x, c.at + 1800 + 3600 * k));
            }
            std::vector<std::string> fresh;
            for (const Drawing& x : drawings) fresh.push_back(drawFresh(x));
            const size_t before = hits();
            for (size_t i = 0; i < drawings.size(); ++i)
                EXPECT_TRUE(draw(drawings[i]) == fresh[i]) << c.zone << " period " << period << ": drawing " << i;
            if (period == PERIOD_DAILY) {
                EXPECT_GT(hits() - before, drawings.size() / 2) << c.zone;
            }
        }
    }
}

Drawing withWord(Drawing d, size_t index, unsigned int word) {
    std::vector<unsigned int> words = d.reply[fld::SAMPLES];
    words[index] = word;
    d.reply.insert(fld::SAMPLES, std::move(words));
    return d;
}

Drawing with(Drawing d, const std::function<void(Drawing&)>& change) {
    change(d);
    return d;
}

// Each change of what the drawing takes from the reply misses (and draws
// afresh); what it does not take (a time within its column, seconds of the
// end time within the grid's pixel) hits.
TEST_F(MemoTest, WhatTheDrawingTakesMissesWhenItChanges) {
    const Drawing iface = dailyIface();
    const size_t lastValue = 383 * 3 + 1;  // received, the newest sample
    const unsigned int newest = iface.reply[fld::SAMPLES][lastValue];
    const Drawing ram = with(iface, [](Drawing& d) {
        d.sourceKind = SOURCE_RAM;
        std::vector<unsigned int> words;
        for (unsigned int i = 0; i < 384; ++i) words.insert(words.end(), {END - 300 * (383 - i), 3000000 + i * 1000});
        d.reply.insert(fld::VALUES_PER_SAMPLE, 1u);
        d.reply.insert(fld::DATA_UNIT, 1u);
        d.reply.insert(fld::DATA_REFERENCE, 8000000u);
        d.reply.insert(fld::SAMPLES, std::move(words));
    });
    struct Case {
        const char* what;
        const Drawing& from;
        Drawing to;
        bool hit;
    } cases[] = {
        {"the same reply", iface, iface, true},
        {"a value changed by 1, below a pixel", iface, withWord(iface, lastValue, newest + 1), false},
        {"the oldest value changed", iface, withWord(iface, 1, 123), false},
        {"a time moved to the next column", iface, withWord(iface, 100 * 3, END - 300 * 283 + 300), false},
        {"a time moved within its column", iface, withWord(iface, 100 * 3, END - 300 * 283 + 100), true},
        // Column 0 is not drawn, and it stops the step to the next sample;
        // a sample at the start is left out and the next one starts the curve.
        {"the oldest time from column 0 to the window's start", withWord(iface, 0, END - 115200 + 100),
         withWord(iface, 0, END - 115200), false},
        {"the end time a column on (the grid and every column move)", iface, withEnd(iface, END + 300), false},
        {"the end time 100 s on (all within their columns)", iface, withEnd(iface, END + 100), true},
        {"the unit kind: labels and title", iface, with(iface, [](Drawing& d) { d.reply.insert(fld::DATA_UNIT, 1u); }),
         false},
        {"the axis top and its labels (memory's reference)", ram,
         with(ram, [](Drawing& d) { d.reply.insert(fld::DATA_REFERENCE, 9000000u); }), false},
        {"the axis top alone, one KiB", ram,
         with(ram, [](Drawing& d) { d.reply.insert(fld::DATA_REFERENCE, 8000001u); }), false},
        {"another source kind, same samples", iface, with(iface, [](Drawing& d) { d.sourceKind = SOURCE_QUEUE; }),
         false},
        {"another period, same samples", iface, with(iface, [](Drawing& d) { d.period = PERIOD_WEEKLY; }), false},
        {"one sample fewer", iface, with(iface, [](Drawing& d) { d.reply.insert(fld::SAMPLE_COUNT, 383u); }), false},
    };
    for (const Case& c : cases) {
        const std::string fresh = drawFresh(c.to);
        ImageMemo::instance().clear();
        draw(c.from);
        const size_t before = hits();
        EXPECT_TRUE(draw(c.to) == fresh) << c.what << ": differs from the fresh drawing";
        EXPECT_EQ(hits() - before, c.hit ? 1u : 0u) << c.what;
    }
}

// The memo finds an image by the reply's own words before anything is
// decoded: a reply that differs from the one kept in any word of its
// samples, any field the drawing reads, the source kind, the period or the
// zone gets the drawing of its own, never the kept one; the same reply
// again is found.
TEST_F(MemoTest, AReplyDifferentInAnyWordGetsItsOwnImage) {
    const Drawing iface = dailyIface();
    const Drawing ram = with(iface, [](Drawing& d) {
        d.sourceKind = SOURCE_RAM;
        d.reply.insert(fld::VALUES_PER_SAMPLE, 1u);
        d.reply.insert(fld::SAMPLE_COUNT, 576u);
        d.reply.insert(fld::DATA_UNIT, 1u);
        d.reply.insert(fld::DATA_REFERENCE, 8000000u);
    });
    std::vector<std::pair<std::string, Drawing>> changed = {
        {"one sample fewer announced", with(iface, [](Drawing& d) { d.reply.insert(fld::SAMPLE_COUNT, 383u); })},
        {"values per sample", with(iface, [](Drawing& d) { d.reply.insert(fld::VALUES_PER_SAMPLE, 1u); })},
        {"the unit kind", with(iface, [](Drawing& d) { d.reply.insert(fld::DATA_UNIT, 1u); })},
        {"the end time a second on", withEnd(iface, END + 1)},
        {"the end time a column on", withEnd(iface, END + 300)},
        {"no end time (the clock's)",
         with(iface,
              [](Drawing& d) {
                  vorn::message copy;
                  for (vorn::u32_id f : {fld::SAMPLE_COUNT, fld::VALUES_PER_SAMPLE, fld::DATA_UNIT})
                      copy.insert(f, d.reply.get(f, 0u));
                  copy.insert(fld::SAMPLES, d.reply[fld::SAMPLES]);
                  d.reply = copy;
              })},
        {"another source kind", with(iface, [](Drawing& d) { d.sourceKind = SOURCE_QUEUE; })},
        {"another period", with(iface, [](Drawing& d) { d.period = PERIOD_WEEKLY; })},
        {"one word more", with(iface,
                               [](Drawing& d) {
                                   std::vector<unsigned int> words = d.reply[fld::SAMPLES];
                                   words.push_back(7);
                                   d.reply.insert(fld::SAMPLES, std::move(words));
                               })},
    };
    const size_t words = iface.reply[fld::SAMPLES].size();
    for (size_t i = 0; i < words; ++i) {
        const unsigned int w = iface.reply[fld::SAMPLES][i];
        // Times one column on, values far from their neighbours: most
        // change the pixels (those that do not must still be drawn alike).
        changed.emplace_back("word " + std::to_string(i), withWord(iface, i, i % 3 ? w / 3 : w + 300));
    }
    for (const auto& c : changed) {
        const std::string fresh = drawFresh(c.second);
        draw(iface);  // the base reply's key is the kept one
        EXPECT_TRUE(draw(c.second) == fresh) << c.first;
    }
    // Memory's reference is its axis top.
    const std::string ramFresh =
        drawFresh(with(ram, [](Drawing& d) { d.reply.insert(fld::DATA_REFERENCE, 9000000u); }));
    draw(ram);
    EXPECT_TRUE(draw(with(ram, [](Drawing& d) { d.reply.insert(fld::DATA_REFERENCE, 9000000u); })) == ramFresh);
    // The same reply in another zone: the grid moves.
    std::string utc, nepal;
    {
        ZoneSetting tz("UTC0");
        utc = draw(iface);
    }
    {
        ZoneSetting tz("NPT-5:45");
        nepal = drawFresh(iface);
        ImageMemo::instance().clear();
    }
    {
        ZoneSetting tz("UTC0");
        EXPECT_TRUE(draw(iface) == utc);
    }
    {
        ZoneSetting tz("NPT-5:45");
        EXPECT_TRUE(draw(iface) == nepal);
        EXPECT_FALSE(nepal == utc) << "the zone did not move the grid: this case shows nothing";
    }
    // The same reply again: found.
    const size_t before = hits();
    draw(iface);
    draw(iface);
    EXPECT_EQ(hits() - before, 2u);
}

// What one daily interface graph costs the memo.
size_t entryCost() {
    ImageMemo::instance().clear();
    draw(dailyIface());
    const size_t cost = ImageMemo::instance().figures().bytes;
    ImageMemo::instance().clear();
    return cost;
}

TEST_F(MemoTest, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
    ImageMemo& memo = ImageMemo::instance();
    // Room for eight such graphs; each takes at most an eighth.
    const size_t cost = entryCost();
    const size_t budget = 8 * (cost + 512);
    memo.setBudget(budget);
    const Drawing base = dailyIface();
    auto variant = [&](unsigned int k) { return withWord(base, 1, 1000 + k); };
    for (unsigned int k = 0; k < 40; ++k) {
        draw(variant(k));
        draw(variant(0));  // used again each time: never the least recent
        EXPECT_LE(memo.figures().bytes, budget) << k;
    }
    const ImageMemo::Figures full = memo.figures();
    EXPECT_EQ(full.entries, 8u);
    size_t before = hits();
    draw(variant(0));
    draw(variant(39));
    EXPECT_EQ(hits() - before, 2u) << "the most recently used are kept";
    before = hits();
    draw(variant(1));
    EXPECT_EQ(hits() - before, 0u) << "the oldest went first";

    // An image larger than an eighth of the budget is not kept.
    memo.setBudget(8 * cost - 8);
    memo.clear();
    draw(base);
    draw(base);
    EXPECT_EQ(memo.figures().entries, 0u);
    EXPECT_EQ(memo.figures().hits, 0u);
}

// The budget bounds what the entries hold, not only their lengths: the
// drawing hands over a buffer with room to spare.
TEST_F(MemoTest, TheBudgetCountsWhatEntriesHold) {
    ImageMemo& memo = ImageMemo::instance();
    const size_t budget = 64 * 1024;
    memo.setBudget(budget);
    std::vector<std::string> keys;
    for (int k = 0; k < 16; ++k) {
        std::string key, gif;
        key.reserve(6000);
        gif.reserve(8192);
        key.assign(1000, char('a' + k));
        gif.assign(3000, 'g');
        keys.push_back(key);
        memo.keep(std::move(key), ImageMemo::hashOf(keys.back()), std::move(gif));
    }
    size_t held = 0, kept = 0;
    for (const std::string& key : keys)
        if (auto image = memo.find(key, ImageMemo::hashOf(key))) {
            held += image->key.capacity() + image->gif.capacity();
            ++kept;
        }
    EXPECT_GT(kept, 0u);
    EXPECT_LE(held, budget) << kept << " entries kept";
}

// Threads drawing, finding and dropping at once (sixteen images, room
// for eight): every answer is still the image drawn alone.
TEST_F(MemoTest, ParallelDrawingsWithATightBudget) {
    std::vector<Drawing> drawings;
    std::vector<std::string> alone;
    for (unsigned int k = 0; k < 16; ++k) {
        drawings.push_back(withWord(dailyIface(), 1, 1000 + k));
        drawings.back().period = 1 + k % 4;
        alone.push_back(drawFresh(drawings.back()));
    }
    ImageMemo::instance().setBudget(8 * (entryCost() + 512));
    std::vector<std::string> results(6 * 40);
    std::vector<std::thread> threads;
    for (unsigned int w = 0; w < 6; ++w)
        threads.emplace_back([&, w] {
            for (unsigned int i = 0; i < 40; ++i) results[w * 40 + i] = draw(drawings[(i * (w + 1)) % 16]);
        });
    for (std::thread& t : threads) t.join();
    for (unsigned int w = 0; w < 6; ++w)
        for (unsigned int i = 0; i < 40; ++i)
            EXPECT_TRUE(results[w * 40 + i] == alone[(i * (w + 1)) % 16]) << "thread " << w << ", drawing " << i;
    EXPECT_GT(hits(), 0u);
}

}  // namespace
