// The service's compact ring against the ring store's rings, on the same
// calls as the history makes them: after every call, the same getData words
// for the window of each period, the same statistics, slot counts, newest
// time and slots in order (what the snapshot and the journal write).
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "statd/compact_ring.h"
#include "statd/history.h"
#include "store/store.h"

using namespace statd;

namespace {

// Words of a store entry of 1, 2, 3 or 4 values, and one made from them.
void wordsOf(const DataObject* e, unsigned int values, unsigned int* w) {
    // The casts are unchecked, so the count passed in has to match the class of the entry. The
    // words come out in the order in which entryOf takes them.
    switch (values) {
    case 1: w[0] = static_cast<const SingleEntry*>(e)->counter; return;
    case 2: w[0] = static_cast<const IOEntry*>(e)->in, w[1] = static_cast<const IOEntry*>(e)->out; return;
    case 3: {
        auto t = static_cast<const TempEntry*>(e);
        w[0] = t->lm87t0, w[1] = t->cput0, w[2] = t->boardt0;
        return;
    }
    default: {
        auto v = static_cast<const VoltEntry*>(e);
        w[0] = v->core, w[1] = v->v330, w[2] = v->v500, w[3] = v->v1200;
    }
    }
}

// Makes one slot's worth of words into an entry. For traffic that is a single half, so a two-slot
// entry takes two calls. Both callers hand the new object straight on to the store ring.
DataObject* entryOf(unsigned int values, const unsigned int* w) {
    switch (values) {
    case 1: return new SingleEntry(w[0]);
    case 2: return new IOEntry(w[0], w[1]);
    case 3: return new TempEntry(w[0], w[1], w[2]);
    default: return new VoltEntry(w[0], w[1], w[2], w[3]);
    }
}

// A store ring and a compact ring of one kind and period, given the same
// calls. The store ring is set up as the history set its rings up: capacity
// 384 entries (the traffic ring's maxSize one less), lastTime at the
// smallest time; stores at or before its newest entry are left out, as the
// history's callers did.
class Both {
public:
    Both(unsigned int values, unsigned int period) : values_(values), period_(period) {
        switch (values) {
        case 1: store_ = std::make_unique<SECircle>(); break;
        case 2: store_ = std::make_unique<IOCircle>(); break;
        case 3: store_ = std::make_unique<TMPCircle>(); break;
        default: store_ = std::make_unique<VTCircle>(); break;
        }
        store_->setMaxSize(values == 2 ? WINDOW_COLUMNS - 1 : WINDOW_COLUMNS);
        // The placeholder entry at INT_MIN sets the newest time, and the range starting one later
        // cuts it away again. The ring begins without slots, which is what forward() and the first
        // check() count on.
        store_->expand(store_->createNew(), INT_MIN);
        store_->fixRestoredData(INT_MIN + 1, INT_MAX, 0);
        ring_ = CompactRing(values, values == 2, periodInterval(period), WINDOW_COLUMNS);
    }

    // The size is tested first because an empty ring takes any time, even INT_MIN, which can't be
    // later than any newest time.
    bool forward(int t) const { return store_->getSize() == 0 || t > store_->getLastTime(); }

    // Traffic: bit/s as the history stores them.
    void rate(int t, unsigned long long in, unsigned long long out) {
        // The compact ring decides first and its answer is held against forward(). The store ring
        // follows last, since forward() reads its newest time: once t is stored there, t is no
        // longer later than the newest entry.
        const bool stored = ring_.addNewEntry(t, in, out);
        EXPECT_EQ(stored, forward(t)) << t;
        if (stored) io().addNewEntry(t, in, out);
    }
    // Traffic: the words of a journal record's entry.
    void words(int t, unsigned int in1, unsigned int out1, unsigned int in2, unsigned int out2) {
        // The top bit of either first word marks an entry of two slots. With in1 = 0x80000001 all
        // four words count; with in1 = 3 and out1 = 4 the second pair is ignored.
        const bool two = (in1 | out1) & 0x80000000u;
        const bool stored =
            two ? ring_.storeDoubleValue(t, in1, out1, in2, out2) : ring_.storeSingleValue(t, in1, out1);
        EXPECT_EQ(stored, forward(t)) << t;
        if (!stored) return;
        if (two)
            io().storeDoubleValue(t, in1, out1, in2, out2);
        else
            io().storeSingleValue(t, in1, out1);
    }
    // Gauges.
    void gauge(int t, const unsigned int* w) {
        const bool stored = ring_.store(t, w);
        EXPECT_EQ(stored, forward(t)) << t;
        // The entry is made only after the compact ring took the time, so a refused store leaves
        // no object without an owner.
        if (stored) store_->storenew(entryOf(values_, w), t);
    }
    // Drops what lies outside [from, to] (dropAfter, finishReplay).
    void keep(int from, int to) {
        // Both rings report a result for the trim, and the two must match as well as the contents
        // that check() compares later.
        const int a = store_->fixRestoredData(from, to, 0);
        const int b = ring_.fixRestoredData(from, to, 0);
        EXPECT_EQ(a, b);
    }
    // Replaces everything with restored slots (decode).
    void restore(const std::vector<CompactRing::Slot>& slots, int from, int to) {
        store_->clear();
        // Slots are put into the store ring one by one here, so its count of two-slot entries is
        // reset and then set by hand. The compact ring gets the same list in one call and has to
        // arrive at the same count itself.
        store_->setDoubleValueCount(0);
        unsigned int firstHalves = 0;
        for (const auto& s : slots) {
            store_->expand(entryOf(values_, s.words), s.time);
            // Adds 1 for a first half. Gauges are left out by the test for two values, because
            // their words may use all 32 bits and a set top bit means nothing there.
            firstHalves += values_ == 2 && ((s.words[0] | s.words[1]) & 0x80000000u);
        }
        store_->setDoubleValueCount(firstHalves);
        store_->fixRestoredData(from, to, 0);
        ring_.restore(slots, from, to);
    }

    // Everything the history and its codec read of a ring.
    void check() {
        // A failed ASSERT ends this method but not its caller, so a run goes on after a mismatch
        // unless it asks for one.
        ASSERT_EQ(ring_.getSize(), store_->getSize());
        ASSERT_EQ(ring_.getDoubleValueCount(), store_->getDoubleValueCount());
        // The newest time is compared only while there are slots; for empty rings the two may
        // differ.
        if (store_->getSize() > 0) {
            ASSERT_EQ(ring_.getLastTime(), store_->getLastTime());
        }
        // All four periods are asked of a ring of any period, so windows that don't fit the ring's
        // own interval are compared too.
        for (unsigned int p = 1; p <= 4; ++p) {
            for (int shift : {RING_DATA_SHIFT, 0}) {
                // Both vectors start with a leftover 7, so the rings must also agree on whether
                // old contents are replaced, kept or added to.
                std::vector<unsigned int> a = {7}, b = {7};
                ASSERT_EQ(ring_.getData(b, shift, p), store_->getData(a, shift, p)) << "period " << p;
                ASSERT_EQ(b, a) << "period " << p << ", shift " << shift;
            }
            std::vector<Stats> a, b;
            store_->getStats(a, p);
            ring_.getStats(b, p);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(b[i].max, a[i].max);
                EXPECT_EQ(b[i].average, a[i].average);
                EXPECT_EQ(b[i].current, a[i].current);
            }
        }
        // Flattens each ring to time, words, time, words. One comparison then covers the number of
        // slots, their order, their times and both halves of two-slot entries.
        std::vector<unsigned int> a, b;
        ACircle::Slot* slot = store_->getFirst();
        for (unsigned int i = 0; i < store_->getSize(); ++i, slot = store_->getNext(slot)) {
            unsigned int w[4];
            wordsOf(slot->second, values_, w);
            a.push_back(unsigned(slot->first));
            a.insert(a.end(), w, w + values_);
        }
        ring_.forEachSlot([&](int time, const unsigned int* w) {
            b.push_back(unsigned(time));
            b.insert(b.end(), w, w + values_);
        });
        ASSERT_EQ(b, a);
    }

    unsigned int period() const { return period_; }
    int interval() const { return periodInterval(period_); }
    int lastTime() const { return store_->getLastTime(); }
    unsigned int entries() const { return store_->getSize() - store_->getDoubleValueCount(); }

private:
    // The cast holds for rings of two values only, so rate() and words() belong in traffic cases
    // and gauge() in the others.
    IOCircle& io() { return static_cast<IOCircle&>(*store_); }
    unsigned int values_, period_;
    std::unique_ptr<ACircle> store_;
    CompactRing ring_;
};

// A day of ring times, on every interval's grid.
constexpr int T0 = -2147483648 + 20000 * 86400;
// 2^31, the first rate that needs the bit used as the two-slot flag; 2^31 - 1 still fits a single
// slot.
constexpr unsigned long long WIDE = 0x80000000ull;

// 32-bit draws, the same on every machine.
struct Rand {
    // Draws are plain engine output cut down with % or masks. The standard fixes what mt19937
    // yields for a seed, but not what its distributions make of it.
    explicit Rand(unsigned int seed) : engine(seed) {}
    unsigned int operator()() { return static_cast<unsigned int>(engine()); }
    std::mt19937 engine;
};

struct Case {
    const char* name;
    unsigned int values, period;
    std::function<void(Both&, Rand&)> run;  // calls check() as it goes
};

// Rates around 2^31: single, in wide, out wide, both wide, up to 2^62 - 1.
unsigned long long someRate(Rand& g) {
    // Two branches stay below 2^31, with 2^31 - 3 to 2^31 - 1 right under the edge, and one starts
    // exactly on it. The shifted draw spreads up to just below 2^61, and the last gives 2^62 - 1
    // or 2^62 - 2, which fills two halves of 31 bits.
    switch (g() % 5) {
    case 0: return g() % WIDE;
    case 1: return WIDE - 1 - g() % 3;
    case 2: return WIDE + g() % 3;
    case 3: return (static_cast<unsigned long long>(g()) << 29) ^ g();
    default: return (1ull << 62) - 1 - g() % 2;
    }
}

const Case CASES[] = {
    {"traffic entries on the grid, round the window three times", 2, 1,
     [](Both& b, Rand& g) {
         // 1159 entries in all: a check at every 37th, and at each of the last seven, just after
         // the third time round.
         for (int i = 1; i <= 3 * 384 + 7; ++i) {
             b.rate(T0 + i * b.interval(), g() % 1000000, g() % 1000000);
             if (i % 37 == 0 || i > 3 * 384) b.check();
         }
     }},
    {"wide rates: two-slot entries over single ones and back, full ring", 2, 1,
     [](Both& b, Rand& g) {
         // An entry is wide if either rate is, so with three wide branches in five about 84 of 100
         // entries take two slots.
         for (int i = 1; i <= 2000; ++i) {
             b.rate(T0 + i * b.interval(), someRate(g), someRate(g));
             if (i % 13 == 0) b.check();
         }
     }},
    {"every rate wide, then none: the side halves come and go", 2, 2,
     [](Both& b, Rand& g) {
         int t = T0;
         // 500 entries are more than the 384 of the window, so wide entries fill it completely
         // before the next loop pushes them all out with single ones.
         for (int i = 0; i < 500; ++i) b.rate(t += b.interval(), WIDE + g() % 100, 5);
         b.check();
         for (int i = 0; i < 500; ++i) b.rate(t += b.interval(), 1, 2);
         b.check();
         for (int i = 0; i < 100; ++i) b.rate(t += b.interval(), 3, WIDE << (g() % 30));
         b.check();
     }},
    {"gaps of 1 to 600 intervals and times off the grid", 2, 1,
     [](Both& b, Rand& g) {
         int t = T0;
         for (int i = 0; i < 1500; ++i) {
             const unsigned int kind = g() % 10;
             // Six steps in ten are one interval, two are gaps of up to 600, which can pass the
             // whole window of 384, and two are 1 to 1000 units that mostly miss the grid.
             t += kind < 6 ? b.interval() : kind < 8 ? b.interval() * int(1 + g() % 600) : int(1 + g() % 1000);
             b.rate(t, someRate(g), g() % 1000);
             if (i % 11 == 0) b.check();
         }
         b.check();
     }},
    {"stores at or before the newest entry are refused", 2, 1,
     [](Both& b, Rand&) {
         b.rate(T0 + 600, 10, 20);
         b.rate(T0 + 600, 11, 21);
         b.rate(T0 + 300, 12, 22);
         b.words(T0 + 600, 0x80000001u, 0, 5, 0);
         // One unit after the newest entry is enough to be accepted, even within the same
         // interval.
         b.rate(T0 + 601, 13, 23);
         b.check();
     }},
    {"drops after a time, with gaps, then storing again", 2, 1,
     [](Both& b, Rand& g) {
         int t = T0;
         for (int round = 0; round < 60; ++round) {
             for (int i = 0; i < 40; ++i) {
                 t += b.interval() * int(1 + (g() % 8 == 0 ? g() % 300 : 0));
                 b.rate(t, someRate(g), someRate(g));
             }
             b.check();
             // Ahead of the clock: the newest few, or all but none, or all.
             const unsigned int k = g() % 4;
             const int limit = k == 0   ? t - b.interval() * int(g() % 5)
                               : k == 1 ? t - b.interval() * 200
                               : k == 2 ? INT_MIN
                                        : t;
             // With k = 3 the limit is t itself, so nothing is newer and the rings stay untouched.
             // INT_MIN as the limit drops everything stored here.
             if (b.lastTime() > limit) b.keep(INT_MIN, limit);
             b.check();
             // Goes back at most ten intervals and never behind the newest slot left, so the
             // stores of the next round are still accepted.
             t = std::max(b.lastTime(), t - b.interval() * 10);
         }
     }},
    {"trimming both ends as a replay's end does", 2, 3,
     [](Both& b, Rand& g) {
         int t = T0;
         for (int i = 0; i < 400; ++i) b.rate(t += b.interval() * int(1 + g() % 3), someRate(g), 1);
         b.check();
         b.keep(t - 300 * b.interval(), t - 20 * b.interval());
         b.check();
         // All times so far are whole intervals from T0, so this range empties both rings and the
         // next loop stores into emptied ones.
         b.keep(t - 100 * b.interval() + 1, t - 100 * b.interval() + 2);  // nothing in between
         b.check();
         for (int i = 0; i < 400; ++i) b.rate(t += b.interval(), someRate(g), 2);
         b.check();
     }},
    {"journal words: two-slot entries stored by their halves", 2, 1,
     [](Both& b, Rand& g) {
         int t = T0;
         for (int i = 0; i < 900; ++i) {
             const unsigned int flag = g() % 2 ? 0x80000000u : 0;
             // The second half keeps its top bit clear, as that bit would mark it as another first
             // half.
             b.words(t += b.interval(), flag | (g() % 5), g() % 7, g() & 0x7FFFFFFF, g() % 3);
             if (i % 17 == 0) b.check();
         }
     }},
    {"restored slots: out of order, repeated times, a last half missing", 2, 1,
     [](Both& b, Rand& g) {
         for (int round = 0; round < 30; ++round) {
             std::vector<CompactRing::Slot> slots;
             for (int i = 0, n = int(g() % 300); i < n; ++i) {
                 // 500 grid places drawn at random give times out of order and some twice; one
                 // draw in nine is moved off the grid by up to 99.
                 const int t = T0 + b.interval() * int(g() % 500) + (g() % 9 == 0 ? int(g() % 100) : 0);
                 const bool two = g() % 3 == 0;
                 slots.push_back({t, {two ? 0x80000000u | (g() % 9) : g() % 99, g() % 99, 0, 0}});
                 // One first half in twenty goes without its second.
                 if (two && g() % 20) slots.push_back({t, {g() & 0x7FFFFFFF, g() % 5, 0, 0}});
             }
             b.restore(slots, T0 + b.interval() * int(g() % 100), T0 + b.interval() * int(400 + g() % 200));
             b.check();
             // The list can be empty or trimmed to nothing; the later of the two times then keeps
             // the new stores from starting before T0.
             for (int i = 0; i < 50; ++i) b.rate(std::max(b.lastTime(), T0) + b.interval(), someRate(g), 9);
             b.check();
         }
     }},
    {"the first and the last ring times", 2, 4,
     [](Both& b, Rand& g) {
         // The first store is at INT_MIN itself, accepted only because the ring is empty.
         for (int i = 0; i < 5; ++i) b.rate(INT_MIN + i * b.interval(), someRate(g), 1);
         b.check();
         // The distance from the entries before is more than an int can hold, so a plain int
         // subtraction of the times would overflow.
         b.rate(INT_MAX - 86400 * 3, WIDE, 1);
         b.rate(INT_MAX - 1, 5, 6);
         b.rate(INT_MAX, 7, WIDE);
         b.check();
         b.keep(INT_MIN, INT_MIN + b.interval());
         b.check();
     }},
    {"CPU load, yearly, round the window with gaps", 1, 4,
     [](Both& b, Rand& g) {
         int t = T0;
         for (int i = 0; i < 1000; ++i) {
             t += b.interval() * int(g() % 20 == 0 ? 1 + g() % 400 : 1);
             const unsigned int w[1] = {g() % 101};
             b.gauge(t, w);
             if (i % 23 == 0) b.check();
         }
     }},
    {"temperatures, weekly, with drops", 3, 2,
     [](Both& b, Rand& g) {
         int t = T0;
         for (int i = 0; i < 1200; ++i) {
             const unsigned int w[3] = {g() % 90000, g() % 90000, 0};
             b.gauge(t += b.interval(), w);
             if (i % 97 == 0) {
                 b.keep(INT_MIN, t - b.interval() * int(g() % 30));
                 // Storing resumes after the newest slot left, so dropped times are filled again.
                 // At i = 0 there is one entry and the drop can empty the ring; t then stays where
                 // it is.
                 t = b.lastTime() == INT_MIN ? t : b.lastTime();
                 b.check();
             }
         }
         b.check();
     }},
    {"voltages, monthly, restored and stored on", 4, 3,
     [](Both& b, Rand& g) {
         std::vector<CompactRing::Slot> slots;
         // Neighbours can swap or share a time: i = 0 with 2 added and i = 2 with 0 added both
         // land on interval 2.
         for (int i = 0; i < 384; ++i) slots.push_back({T0 + b.interval() * (i + int(g() % 3)), {g(), g(), g(), g()}});
         b.restore(slots, INT_MIN, INT_MAX);
         b.check();
         int t = b.lastTime();
         for (int i = 0; i < 500; ++i) {
             const unsigned int w[4] = {g() % 2000, 3300, 5000, 12000};
             // Ten of the 500 steps are 7 units longer, so the times drift off the grid, by 70 at
             // the end.
             b.gauge(t += b.interval() + (i % 50 == 0 ? 7 : 0), w);
         }
         b.check();
     }},
};

// Holds no state; the rings and the generator are made anew in the test body, so no case depends
// on another.
class CompactRingAgainstTheStore : public ::testing::TestWithParam<Case> {};

TEST_P(CompactRingAgainstTheStore, SameWordsAfterEveryChange) {
    const Case& c = GetParam();
    Both both(c.values, c.period);
    Rand g(20270104);
    // Compares the rings while they are still empty, before the case stores anything.
    both.check();
    c.run(both, g);
    both.check();
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactRingAgainstTheStore, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string name;
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and wants them unique, so two cases must differ in more than spaces
                             // and punctuation. The cast is needed because isalnum is undefined
                             // for negative char values.
                             for (const char* p = i.param.name; *p; ++p)
                                 if (isalnum((unsigned char)*p)) name += *p;
                             return name;
                         });

// A long mixed run: every kind of call in any order, on a traffic ring.
TEST(CompactRing, AMixedRunAgreesWithTheStoreAtEveryStep) {
    Both b(2, 1);
    Rand g(7);
    int t = T0;
    for (int i = 0; i < 20000; ++i) {
        // Of 100 draws 80 store rates, 10 store journal words, 7 drop the newest slots and 3 trim
        // the oldest.
        const unsigned int op = g() % 100;
        if (op < 80) {
            t += op < 70 ? b.interval() : op < 76 ? b.interval() * int(2 + g() % 400) : int(1 + g() % 400);
            b.rate(t, someRate(g), someRate(g));
        } else if (op < 90) {
            b.words(t += b.interval(), g() % 2 ? 0x80000000u | (g() % 4) : g() % 4, g() % 4, g() % 4, g() % 4);
        } else if (op < 97) {
            if (b.lastTime() > t - b.interval() * 3) b.keep(INT_MIN, t - b.interval() * int(g() % 3));
            // Steps back up to three intervals, but not behind the newest slot, so later stores
            // refill dropped times and still move forward.
            t = std::max(t - b.interval() * 3, b.lastTime());
        } else {
            b.keep(t - b.interval() * int(g() % 600), INT_MAX);
        }
        b.check();
        // Stops at the first mismatch; rings that have come apart would otherwise fail again in
        // the steps that follow.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
