// The text transforms of pages, as tables of cases, and the round trip
// of a path component through encoding and decoding.
#include <gtest/gtest.h>

#include "pages/escape.h"
#include "service/percent.h"

namespace {

TEST(Escape, Str2html) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ether1", "plain ether1"},
        {"<>&\"'", "&lt;&gt;&amp;&quot;&#039;"},
        {"&amp;", "&amp;amp;"},            // no protection against escaping twice
        {"caf\xE9 \x01", "caf\xE9 \x01"},  // other bytes pass unchanged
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

TEST(Escape, EncodingRoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(esc2str(str2esc(all)), all);
}

TEST(Escape, Suffix) {
    EXPECT_TRUE(hasSufix("x.gif", ".gif"));
    EXPECT_TRUE(hasSufix(".gif", ".gif"));
    EXPECT_TRUE(hasSufix("anything", ""));
    EXPECT_FALSE(hasSufix("gif", ".gif"));
    EXPECT_FALSE(hasSufix("x.GIF", ".gif"));
}

}  // namespace
