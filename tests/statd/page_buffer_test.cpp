// The snapshot's buffer of mapped pages: contents kept across growth and
// moves, zeros where it grows, and a mapping that fails reported, not
// crashed on.
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "statd/page_buffer.h"

using namespace statd;

namespace {

// Byte i of the test pattern: not periodic in the page size.
unsigned char patternByte(size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xFF); }

std::string patternDifference(const PageBuffer& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b.data()[i] != patternByte(i)) return "byte " + std::to_string(i) + " differs";
    return "";
}

TEST(PageBuffer, GrowingAcrossManyPagesKeepsEveryByte) {
    // Pieces of odd sizes, one byte and whole pages among them, so appends
    // straddle page and mapping boundaries (each growth may move the
    // mapping).
    PageBuffer b;
    EXPECT_TRUE(b.ok());
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.view().empty());
    const size_t pieces[] = {1, 4095, 1, 4096, 3, 12289, 65536, 7, 1 << 20, 100003};
    size_t total = 0;
    for (int round = 0; round < 4; ++round) {
        for (size_t n : pieces) {
            std::string piece(n, '\0');
            for (size_t i = 0; i < n; ++i) piece[i] = char(patternByte(total + i));
            ASSERT_TRUE(b.append(piece.data(), n));
            total += n;
            ASSERT_EQ(b.size(), total);
        }
    }
    EXPECT_EQ(patternDifference(b, 0, total), "");
    EXPECT_EQ(b.view().size(), total);
    EXPECT_TRUE(b.append(nullptr, 0));
    EXPECT_EQ(b.size(), total);
}

TEST(PageBuffer, ResizeAddsZerosAlsoWhereAShrinkLeftBytes) {
    PageBuffer b;
    ASSERT_TRUE(b.resize(24));
    EXPECT_EQ(b.view(), std::string(24, '\0'));
    ASSERT_TRUE(b.append("abcdefgh", 8));
    ASSERT_TRUE(b.resize(26));
    EXPECT_EQ(b.view(), std::string(24, '\0') + "ab");
    ASSERT_TRUE(b.resize(30));
    EXPECT_EQ(b.view(), std::string(24, '\0') + "ab" + std::string(4, '\0'));
    // Reserved room does not change the contents, and stays put for
    // appends that fit.
    ASSERT_TRUE(b.reserve(100000));
    const unsigned char* at = b.data();
    EXPECT_EQ(b.size(), 30u);
    std::string more(100000, 'x');
    ASSERT_TRUE(b.append(more.data(), more.size()));
    EXPECT_EQ(b.data(), at);
    ASSERT_TRUE(b.resize(0));
    EXPECT_EQ(b.size(), 0u);
}

TEST(PageBuffer, AMoveHandsOverThePagesAndLeavesAnEmptyBuffer) {
    PageBuffer a;
    std::string text(50000, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char(patternByte(i));
    ASSERT_TRUE(a.append(text.data(), text.size()));
    const unsigned char* pages = a.data();

    PageBuffer b(std::move(a));
    EXPECT_EQ(b.data(), pages);
    EXPECT_EQ(b.view(), text);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    // The moved-from buffer is a usable empty one.
    ASSERT_TRUE(a.append("new", 3));
    EXPECT_EQ(a.view(), "new");

    // Assignment releases what the target held and takes the other's.
    PageBuffer c;
    ASSERT_TRUE(c.append("old", 3));
    c = std::move(b);
    EXPECT_EQ(c.view(), text);
    EXPECT_EQ(b.size(), 0u);
    PageBuffer& same = c;
    c = std::move(same);
    EXPECT_EQ(c.view(), text) << "a move onto itself keeps the contents";
    c = PageBuffer();
    EXPECT_EQ(c.size(), 0u);
    EXPECT_TRUE(c.ok());
}

TEST(PageBuffer, RoomThatCannotBeMappedIsAnErrorThatKeepsTheContents) {
    struct Case {
        const char* what;
        bool (*ask)(PageBuffer&);
    } cases[] = {
        // The whole address space but 1 MiB: no target maps that (half of
        // it, SIZE_MAX / 2, maps on a 32-bit one).
        {"reserve beyond the address space", [](PageBuffer& b) { return b.reserve(SIZE_MAX - (1u << 20)); }},
        {"resize beyond the address space", [](PageBuffer& b) { return b.resize(SIZE_MAX - (1u << 20)); }},
        {"append of a size that overflows",
         [](PageBuffer& b) {
             volatile size_t huge = SIZE_MAX - 2;  // never read: the room is refused first
             return b.append("", huge);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageBuffer b;
        ASSERT_TRUE(b.append("kept", 4));
        EXPECT_FALSE(c.ask(b));
        EXPECT_FALSE(b.ok());
        EXPECT_NE(b.error(), 0);
        EXPECT_EQ(b.view(), "kept");
        // Every later growth is refused, so a writer that checks once at
        // the end never mistakes a buffer with a hole for a whole one.
        EXPECT_FALSE(b.append("x", 1));
        EXPECT_EQ(b.view(), "kept");
        // A move carries the failure along.
        PageBuffer moved(std::move(b));
        EXPECT_FALSE(moved.ok());
        EXPECT_EQ(moved.view(), "kept");
    }
}

}  // namespace
