// The text transforms of pages and paths, as tables of cases.
#include <gtest/gtest.h>

#include "pages/escape.h"

namespace {

TEST(Escape, Str2html) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ether1", "plain ether1"},
        {"<>&\"'", "&lt;&gt;&amp;&quot;&#039;"},
        {"&amp;", "&amp;amp;"},              // no protection against escaping twice
        {"caf\xE9 \x01", "caf\xE9 \x01"},    // other bytes pass unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(str2html(c.first), c.second) << c.first;
}

TEST(Escape, Str2esc) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Az09", "Az09"},
        {"a/b", "a%2Fb"},
        {" .-_~", "%20%2E%2D%5F%7E"},
        {std::string("\0\xE9\xFF", 3), "%00%E9%FF"},
        {"a b&c", "a%20b%26c"},
    };
    for (const auto& c : cases) EXPECT_EQ(str2esc(c.first), c.second) << c.first;
}

TEST(Escape, Esc2str) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"%2f", "/"},
        {"%2F", "/"},
        {"%41%42", "AB"},
        {"x%4", "x%4"},        // a digit short at the end
        {"%G1", "%G1"},
        {"%", "%"},
        {"a%2", "a%2"},
        {"1+1", "1+1"},
        {"%00", std::string("\0", 1)},
        {"%%41", "%A"},
    };
    for (const auto& c : cases) EXPECT_EQ(esc2str(c.first), c.second) << c.first;
}

TEST(Escape, EncodingRoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(esc2str(str2esc(all)), all);
}

TEST(Escape, FromHexAndSuffix) {
    EXPECT_EQ(fromHex('0'), 0);
    EXPECT_EQ(fromHex('9'), 9);
    EXPECT_EQ(fromHex('a'), 10);
    EXPECT_EQ(fromHex('F'), 15);
    EXPECT_TRUE(hasSufix("x.gif", ".gif"));
    EXPECT_TRUE(hasSufix(".gif", ".gif"));
    EXPECT_TRUE(hasSufix("anything", ""));
    EXPECT_FALSE(hasSufix("gif", ".gif"));
    EXPECT_FALSE(hasSufix("x.GIF", ".gif"));
}

}  // namespace
