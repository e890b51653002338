// Random single and two-slot stores into traffic rings of random capacity,
// checked after every step against a plain model of the entries.
#include <algorithm>
#include <climits>
#include <deque>
#include <random>

#include <gtest/gtest.h>

#include "service/periods.h"
#include "service/two_slot.h"
#include "tests/store/ring_view.h"

namespace {

struct Entry {
    int time;
    unsigned long long in, out;
};

bool flagged(const IOSlot& s) { return isDoubleValue(s.in) || isDoubleValue(s.out); }

// The storage invariants: no two-slot entry split across the end, halves
// adjacent with one time, the count equal to the number of first halves.
void expectConsistentStorage(IOCircle& ring) {
    std::vector<IOSlot> slots = ioSlots(storageOrder(ring));
    unsigned int firstHalves = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!flagged(slots[i])) continue;
        ++firstHalves;
        ASSERT_LT(i + 1, slots.size()) << "a two-slot entry is split across the end";
        EXPECT_FALSE(flagged(slots[i + 1])) << "slot " << i + 1 << " must be a second half";
        EXPECT_EQ(slots[i + 1].time, slots[i].time);
        ++i;
    }
    EXPECT_EQ(ring.getDoubleValueCount(), firstHalves);
}

// Entries from the cursor once around, two-slot entries joined.
std::vector<Entry> entriesFromCursor(IOCircle& ring) {
    std::vector<IOSlot> slots = ioSlots(fromCursor(ring));
    std::vector<Entry> out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Entry e{slots[i].time, slots[i].in, slots[i].out};
        if (flagged(slots[i]) && i + 1 < slots.size()) {
            joinDoubleValue(e.in, slots[i].in, slots[i + 1].in);
            joinDoubleValue(e.out, slots[i].out, slots[i + 1].out);
            ++i;
        }
        out.push_back(e);
    }
    return out;
}

void expectSameEntries(const std::vector<Entry>& got, const std::deque<Entry>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].time, want[i].time) << "entry " << i;
        EXPECT_EQ(got[i].in, want[i].in) << "entry " << i;
        EXPECT_EQ(got[i].out, want[i].out) << "entry " << i;
    }
}

// The window of a period and its statistics, computed from the model.
void expectWindowMatches(IOCircle& ring, const std::deque<Entry>& model, int lastTime, unsigned int period, int shift) {
    const int start = static_cast<int>(std::max<long long>(INT_MIN, 1LL * lastTime - getIntervSize(period)));
    std::vector<Entry> window;
    for (const Entry& e : model)
        if (e.time > start) window.push_back(e);

    std::vector<unsigned int> data;
    const int count = ring.getData(data, shift, period);
    ASSERT_EQ(count, static_cast<int>(window.size()));
    std::vector<unsigned int> decodedTimes;
    std::deque<Entry> decoded;
    for (std::size_t r = 0; r + 2 < data.size(); r += 3) {
        Entry e{static_cast<int>(data[r] - static_cast<unsigned int>(shift)), data[r + 1], data[r + 2]};
        if ((isDoubleValue(data[r + 1]) || isDoubleValue(data[r + 2])) && r + 5 < data.size()) {
            ASSERT_EQ(data[r + 3], data[r]) << "both records of a two-slot entry carry its time";
            joinDoubleValue(e.in, data[r + 1], data[r + 4]);
            joinDoubleValue(e.out, data[r + 2], data[r + 5]);
            r += 3;
        }
        decoded.push_back(e);
    }
    expectSameEntries(std::vector<Entry>(decoded.begin(), decoded.end()),
                      std::deque<Entry>(window.begin(), window.end()));

    std::vector<Stats> stats;
    ring.getStats(stats, period);
    ASSERT_EQ(stats.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        unsigned long long max = 0, sum = 0, current = 0;
        for (const Entry& e : window) {
            const unsigned long long v = c == 0 ? e.in : e.out;
            max = std::max(max, v);
            sum += v;
            current = v;
        }
        const unsigned long long n = window.size();
        EXPECT_EQ(stats[c].max, max) << "column " << c;
        EXPECT_EQ(stats[c].average, n ? (sum + n / 2) / n : 0) << "column " << c;
        EXPECT_EQ(stats[c].current, current) << "column " << c;
    }
}

unsigned long long randomRate(std::mt19937_64& rng) {
    switch (rng() % 4) {
    case 0: return rng() % 1000;
    case 1: return rng() % (1ull << 31);
    case 2: return (1ull << 31) + rng() % 1000;
    default: return rng() % (1ull << 62);  // two-slot values survive below 2^62
    }
}

TEST(TrafficRingProperty, RandomStoresKeepTheEncodingTheOrderAndTheModel) {
    std::mt19937_64 rng(20240313);
    for (int run = 0; run < 40; ++run) {
        IOCircle ring;
        const unsigned int maxSize = static_cast<unsigned int>(rng() % 12);
        ring.setMaxSize(maxSize);
        std::deque<Entry> model;
        int time = static_cast<int>(rng() % 100000) - 50000;
        int lastTime = -1;  // a new ring's
        for (int step = 0; step < 120; ++step) {
            // Mostly forward, sometimes the same second or a step back, and
            // sometimes a jump past the daily window.
            switch (rng() % 10) {
            case 0: break;
            case 1: time -= static_cast<int>(rng() % 500); break;
            case 2: time += 57600; break;  // half a day: two land on a window start
            default: time += 300; break;
            }
            const Entry e{time, randomRate(rng), randomRate(rng)};
            ring.addNewEntry(e.time, e.in, e.out);
            if (model.size() > maxSize) model.pop_front();
            model.push_back(e);
            lastTime = std::max(lastTime, time);

            SCOPED_TRACE(testing::Message() << "run " << run << " step " << step << " maxSize " << maxSize);
            expectConsistentStorage(ring);
            expectSameEntries(entriesFromCursor(ring), model);
            ASSERT_EQ(ring.getLastTime(), lastTime);
            expectWindowMatches(ring, model, lastTime, 1 + static_cast<unsigned int>(step % 2),
                                static_cast<int>(rng() % 7) - 3);
            if (testing::Test::HasFailure()) return;
        }

        // A repair keeps the entries whole and sorted, and the ring stores on.
        ring.fixRestoredData(INT_MIN, INT_MAX, 0);
        SCOPED_TRACE(testing::Message() << "run " << run << " after repair");
        expectConsistentStorage(ring);
        std::vector<Entry> repaired = entriesFromCursor(ring);
        for (std::size_t i = 1; i < repaired.size(); ++i) EXPECT_LT(repaired[i - 1].time, repaired[i].time);
        ring.addNewEntry(time + 1, 1ull << 40, 1);
        expectConsistentStorage(ring);
        if (testing::Test::HasFailure()) return;
    }
}

// The traffic ring's storage rules on a plain array: where every slot goes,
// slot by slot, and where the cursor stands.
struct SlotModel {
    std::vector<IOSlot> slots;
    std::size_t cursor = 0;
    unsigned int maxSize = 0, doubles = 0;

    bool full() const { return slots.size() > 1ull * maxSize + doubles; }
    bool firstHalf(std::size_t i) const { return isDoubleValue(slots[i].in) || isDoubleValue(slots[i].out); }
    std::size_t next(std::size_t i) const { return i + 1 >= slots.size() ? 0 : i + 1; }

    void store(int time, unsigned long long in, unsigned long long out) {
        if (in < (1ull << 31) && out < (1ull << 31)) {
            const IOSlot s{time, unsigned(in), unsigned(out)};
            if (!full()) {
                slots.push_back(s);
                cursor = 0;
                return;
            }
            if (firstHalf(cursor) && cursor + 1 < slots.size()) {
                slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(cursor + 1));
                --doubles;
            }
            slots[cursor] = s;
            cursor = next(cursor);
            return;
        }
        unsigned int in1 = unsigned(in), in2 = 0, out1 = unsigned(out), out2 = 0;
        if (in >= (1ull << 31)) splitDoubleValue(in, in1, in2);
        if (out >= (1ull << 31)) splitDoubleValue(out, out1, out2);
        const IOSlot first{time, in1, out1}, second{time, in2, out2};
        if (!full()) {
            slots.push_back(first);
            slots.push_back(second);
            ++doubles;
            cursor = 0;
            return;
        }
        if (firstHalf(cursor) && cursor + 1 < slots.size()) {
            slots[cursor + 1] = second;
        } else {
            slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(cursor + 1), second);
            ++doubles;
        }
        slots[cursor] = first;
        cursor = next(next(cursor));
    }
};

// The slots themselves, in storage order, and the cursor, against the model:
// long runs over rings of a few to a few hundred slots, so that the
// insertions and removals next to the cursor go round the storage many
// times and outgrow it.
TEST(TrafficRingProperty, StorageOrderAndCursorFollowTheRulesSlotBySlot) {
    std::mt19937_64 rng(7);
    for (unsigned int maxSize : {0u, 1u, 2u, 5u, 17u, 150u}) {
        for (int share : {2, 5, 50}) {  // one entry in `share` is a two-slot one
            IOCircle ring;
            ring.setMaxSize(maxSize);
            SlotModel model;
            model.maxSize = maxSize;
            for (int step = 0; step < 1500; ++step) {
                const bool large = rng() % share == 0;
                const unsigned long long in = large ? (1ull << 31) + rng() % (1ull << 40) : rng() % (1ull << 31);
                const unsigned long long out = rng() % (1ull << 31);
                ring.addNewEntry(step, in, out);
                model.store(step, in, out);

                SCOPED_TRACE(testing::Message() << "maxSize " << maxSize << " share " << share << " step " << step);
                const std::vector<ACircle::Slot*> order = storageOrder(ring);
                ASSERT_EQ(ioSlots(order), model.slots);
                ASSERT_EQ(ring.getFirst(), order[model.cursor]);
                ASSERT_EQ(ring.getLast(), order[model.cursor == 0 ? order.size() - 1 : model.cursor - 1]);
                ASSERT_EQ(ring.getPrev(ring.getEnd()), order.back());
                ASSERT_EQ(ring.getDoubleValueCount(), model.doubles);
            }
            std::vector<unsigned int> data;
            ring.getData(data, 0, 4);
            std::vector<unsigned int> want;
            for (std::size_t k = 0; k < model.slots.size(); ++k) {
                const IOSlot& s = model.slots[(model.cursor + k) % model.slots.size()];
                want.insert(want.end(), {unsigned(s.time), s.in, s.out});
            }
            EXPECT_EQ(data, want);
        }
    }
}

}  // namespace
