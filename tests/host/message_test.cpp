// The message library: raw keys, defaults, order, and the wire form.
#include <gtest/gtest.h>

#include <random>

#include "host/message.h"
#include "host/servlet.h"
#include "host/wire.h"

namespace {

// Follows a message from its keys to its bytes and back. Typed ids become raw keys, a message
// stores values under those keys, and the wire functions encode the fields into a length-prefixed
// frame and decode it again. The wire tests share one sample message and small frame builders,
// then cut, damage or oversize the result. A last test covers how a request splits its path at the
// mount point.
TEST(Message, TypedKeysMapToRawKeys) {
    const std::pair<unsigned int, unsigned int> cases[] = {
        {vorn::u32_id(0xC81).raw(), 0x08000C81u},          {vorn::be32_id(0xD53).raw(), 0x08000D53u},
        {vorn::u64_id(0xC8B).raw(), 0x10000C8Bu},          {vorn::string_id(0xC).raw(), 0x2000000Cu},
        {vorn::u32_array_id(0xFF0001).raw(), 0x88FF0001u}, {vorn::be32_array_id(0xDB7).raw(), 0x88000DB7u},
        {vorn::u64_array_id(0xE25).raw(), 0x90000E25u},    {vorn::string_array_id(0x7B).raw(), 0xA000007Bu},
        {vorn::u32_id(0xFFFFFFFF).raw(), 0x0FFFFFFFu},  // the id is masked to 27 bits
    };
    // The type tag fills the top five bits, above the id: 0xC81 with the u32 tag 0x08000000 gives
    // 0x08000C81. Arrays add the highest bit, so 0x08 becomes 0x88.
    for (const auto& c : cases) EXPECT_EQ(c.first, c.second);
}

TEST(Message, AbsentFieldsReadAsDefaults) {
    vorn::message m;
    EXPECT_EQ(m.get(vorn::u32_id(1), 0xFFFFFFFDu), 0xFFFFFFFDu);
    EXPECT_EQ(m.get(vorn::u64_id(1), 7ull), 7ull);
    EXPECT_EQ(m.get(vorn::string_id(1), "dflt"), "dflt");
    EXPECT_EQ(m.get(vorn::be32_id(1), 3u), 3u);
    EXPECT_TRUE(m.get(vorn::be32_array_id(1)).empty());
    EXPECT_TRUE(m[vorn::u32_array_id(1)].empty());
    EXPECT_TRUE(m[vorn::u64_array_id(1)].empty());
    EXPECT_TRUE(m[vorn::string_array_id(1)].empty());
    EXPECT_FALSE(m.has(vorn::u64_array_id(1)));
    // Same id, other type: another field.
    m.insert(vorn::u32_id(5), 9);
    // The stored key is 0x08000005, while this lookup asks for 0x10000005.
    EXPECT_EQ(m.get(vorn::u64_id(5), 1ull), 1ull);
    EXPECT_FALSE(m.has(vorn::string_array_id(5)));
    // be32 and u32 share a tag, so they name the same field.
    EXPECT_EQ(m.get(vorn::be32_id(5), 0), 9u);
}

TEST(Message, KeepsInsertionOrderAndReplacesInPlace) {
    vorn::message m;
    m.insert(vorn::u32_id(0xFF0007), 9);
    m.insert_vector(vorn::u32_array_id(0xFF0001), 25, 6);
    m.insert(vorn::u32_id(0x6F), 0);
    // The second insert under this key overwrites the value but keeps the field's first position,
    // so the size stays at three.
    m.insert(vorn::u32_id(0xFF0007), 10);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.fields()[0].key, 0x08FF0007u);
    EXPECT_EQ(m.fields()[0].value, vorn::FieldValue(10u));
    EXPECT_EQ(m.fields()[1].value, vorn::FieldValue(std::vector<unsigned int>{25, 6}));
    EXPECT_EQ(m.fields()[2].key, 0x0800006Fu);
    // This entry point takes a raw key, so the agreement of tag and value can only be checked at
    // run time.
    EXPECT_FALSE(m.insert_field(vorn::u64_id(1).raw(), vorn::FieldValue(1u))) << "type must match the tag";
    EXPECT_FALSE(m.insert_field(0x40000001u, vorn::FieldValue(1u))) << "unknown tag";
}

// Includes edge values on purpose: the largest u64, an empty array, an empty string among others
// and a byte that is not valid UTF-8.
vorn::message everyType() {
    vorn::message m;
    m.insert(vorn::u32_id(0xC81), 0xFFFFFFFDu);
    m.insert(vorn::u64_id(0xC8B), 0xFFFFFFFFFFFFFFFFull);
    // The explicit length of 8 keeps the zero byte and what follows; without it the string would
    // end after "R1 ".
    m.insert(vorn::string_id(0xC), std::string("R1 \0 <x>", 8));
    m.insert(vorn::be32_id(0xD53), 0xC0A80001u);
    m.insert(vorn::u32_array_id(0x8AD), std::vector<unsigned int>{1710309600, 0x80000001u, 5});
    m.insert(vorn::u64_array_id(0xE25), std::vector<unsigned long long>{0, 1ull << 62});
    m.insert(vorn::string_array_id(0xC85), std::vector<std::string>{"in", "", "\xFF"});
    m.insert(vorn::u32_array_id(0x7C), std::vector<unsigned int>{});
    return m;
}

TEST(Wire, RoundTripsEveryType) {
    // The empty message comes first, so a frame with a field count of zero must round-trip too.
    for (const vorn::message& m : {vorn::message(), everyType()}) {
        std::string frame;
        ASSERT_TRUE(vorn::wire::encode(m, frame));
        vorn::message back;
        std::string error;
        ASSERT_TRUE(
            vorn::wire::decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), back, error))
            << error;
        EXPECT_EQ(back, m);
    }
}

// Gives the decoder's verdict and, on every refusal, also checks that no half-read fields are left
// in the message.
bool decodes(const std::string& frame, std::string* error = nullptr) {
    vorn::message m;
    std::string e;
    // A copy in a buffer of exactly the frame's size, so ASan sees any read past it.
    std::vector<unsigned char> buf(frame.begin(), frame.end());
    bool ok = vorn::wire::decodeFrame(buf.data(), buf.size(), m, e);
    if (error) *error = e;
    if (!ok) {
        EXPECT_TRUE(m.empty());
    }
    return ok;
}

// Lowest byte first on any host: 10 becomes 0A 00 00 00.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// The header counts the body only, not its own four bytes.
std::string frameOf(const std::string& body) { return le32(uint32_t(body.size())) + body; }

TEST(Wire, RejectsBadFrames) {
    struct Case {
        const char* what;
        std::string frame;
        const char* error;
    };
    // The array counts are chosen to overflow: 0x40000000 elements of four bytes make 2^32, which
    // is 0 in a 32-bit product and would then seem to fit.
    const Case cases[] = {
        {"empty", "", "shorter than its header"},
        {"header longer than the bytes", le32(10) + "abc", "announces 10 bytes"},
        {"no field count", frameOf(""), "field count"},
        {"too many fields", frameOf(le32(5000)), "more than allowed"},
        {"count beyond the bytes", frameOf(le32(3) + le32(0x08000001) + le32(1)), "more fields than its bytes"},
        {"unknown tag", frameOf(le32(1) + le32(0x40000001) + le32(1)), "unknown type tag"},
        {"truncated u64", frameOf(le32(1) + le32(0x10000001) + le32(1) + "x"), "truncated u64"},
        {"string longer than the frame", frameOf(le32(1) + le32(0x20000001) + le32(100) + "abcd"), "truncated string"},
        {"array longer than the frame", frameOf(le32(1) + le32(0x88000001) + le32(0x40000000) + le32(1)),
         "array longer"},
        {"huge u64 array", frameOf(le32(1) + le32(0x90000001) + le32(0xFFFFFFFF) + le32(1)), "array longer"},
        {"string array with a short string",
         frameOf(le32(1) + le32(0xA0000001) + le32(2) + le32(1) + "a" + le32(9) + "b"), "truncated string in array"},
        {"repeated key", frameOf(le32(2) + le32(0x08000001) + le32(1) + le32(0x08000001) + le32(2)), "repeated key"},
        {"trailing bytes", frameOf(le32(1) + le32(0x08000001) + le32(1) + "zz"), "after the last field"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(decodes(c.frame, &error)) << c.what;
        // Matching part of the text proves that the frame was refused for the intended reason and
        // not by an earlier check.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(Wire, EveryTruncationAndRandomDamageIsRejectedSafely) {
    std::string frame;
    ASSERT_TRUE(vorn::wire::encode(everyType(), frame));
    // The header still announces the full length, so every shorter piece must be refused.
    for (size_t n = 0; n < frame.size(); ++n) EXPECT_FALSE(decodes(frame.substr(0, n))) << "cut at " << n;
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = frame;
        // One to four bytes are overwritten, perhaps with the value they had, so a damaged frame
        // may still decode. The fixed seed repeats the same damage on each run.
        int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k) damaged[rng() % damaged.size()] = char(rng());
        decodes(damaged);  // either answer is fine; reading out of bounds is not (sanitizer build)
    }
}

TEST(Wire, RefusesOversizedMessages) {
    vorn::message big;
    // The text alone uses up the limit, so the key and length around it push the frame over.
    big.insert(vorn::string_id(1), std::string(vorn::wire::MAX_FRAME_BYTES, 'x'));
    std::string frame;
    EXPECT_FALSE(vorn::wire::encode(big, frame));
    EXPECT_TRUE(frame.empty());
    std::string error;
    vorn::message m;
    unsigned char header[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    // The buffer holds four bytes although the call claims 0x7FFFFFFF, so the refusal must come
    // before anything past them is read.
    EXPECT_FALSE(vorn::wire::decodeBody(header, size_t(0x7FFFFFFF), m, error));
}

// The path is what remains after the mount prefix: "/graphs/cpu/" leaves "/cpu/", and the bare
// mount point leaves an empty string. Escapes stay encoded, so "%2F" inside a name is not taken
// for a separator.
TEST(Host, PathBelowTheMountPoint) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/graphs", "/graphs", ""},           {"/graphs/", "/graphs", "/"},
        {"/graphs/cpu/", "/graphs", "/cpu/"}, {"/graphs/iface/a%2Fb/", "/graphs", "/iface/a%2Fb/"},
        {"/other/", "", "/other/"},
    };
    for (const auto& c : cases) {
        Request r(std::get<0>(c), std::get<1>(c), 0);
        EXPECT_EQ(r.getAbsolutePath(), std::get<0>(c));
        EXPECT_EQ(r.getPath(), std::get<2>(c));
    }
}

}  // namespace
