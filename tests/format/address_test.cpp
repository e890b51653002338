/*
 * Table tests for turning IPv4 addresses and netmasks, held as 32-bit numbers with the first octet
 * on top, into text and prefix lengths. The cases lean towards unusual netmasks: zero, ones with a
 * gap between them, and a clear top bit. Lists are checked for what happens to an address that
 * lacks its netmask.
 */
#include <gtest/gtest.h>

#include "format/address.h"

namespace {

// Each part must be at most 255, or its bits spill into the octet above. ip(192, 168, 0, 1) is
// 0xC0A80001.
constexpr unsigned int ip(unsigned int a, unsigned int b, unsigned int c, unsigned int d) {
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(Ip2str, DottedDecimal) {
    const std::pair<unsigned int, const char*> cases[] = {
        {0, "0.0.0.0"}, {ip(192, 168, 0, 1), "192.168.0.1"}, {ip(255, 255, 255, 255), "255.255.255.255"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, ip2str(c.first));
        EXPECT_EQ(c.second, ipToStr(c.first));
    }
}

TEST(IpToStr, WithNetmask) {
    struct Case {
        unsigned int address, netmask;
        const char* text;
    };
    const Case cases[] = {
        {ip(192, 168, 0, 0), ip(255, 255, 255, 0), "192.168.0.0/24"},
        {ip(10, 0, 0, 1), ip(255, 255, 255, 255), "10.0.0.1/32"},
        {ip(10, 0, 0, 0), 0, "10.0.0.0"},
        {ip(10, 0, 0, 0), ip(0, 255, 255, 255), "10.0.0.0/0"},  // not 0, but no leading one bit
        {ip(10, 0, 0, 0), ip(255, 0, 255, 0), "10.0.0.0/8"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, ipToStr(c.address, c.netmask)) << c.text;
}

// A last address without a netmask is dropped together with its separator, so a lone address gives
// an empty text.
TEST(IpVectToStr, PairsOfAddressAndNetmask) {
    struct Case {
        std::vector<unsigned int> list;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{ip(192, 168, 0, 0)}, ""},
        {{ip(192, 168, 0, 0), ip(255, 255, 255, 0), ip(10, 0, 0, 0), ip(255, 0, 0, 0)}, "192.168.0.0/24, 10.0.0.0/8"},
        {{ip(192, 168, 0, 0), ip(255, 255, 255, 0), ip(10, 0, 0, 0)}, "192.168.0.0/24"},
        {{ip(192, 168, 0, 0), ip(255, 255, 255, 0), ip(10, 0, 0, 0), 0}, "192.168.0.0/24, 10.0.0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, ipVectToStr(c.list)) << c.text;
}

TEST(PrefixLength, FromTopAndFromLowestBit) {
    struct Case {
        unsigned int netmask, fromTop, fromLowest;
    };
    const Case cases[] = {
        {0, 0, 0},
        {ip(255, 255, 255, 0), 24, 24},
        {ip(255, 0, 255, 0), 8, 24},
        {ip(0, 0, 0, 1), 0, 32},
        {ip(127, 255, 255, 255), 0, 32},
        {ip(255, 255, 255, 255), 32, 32},
        {ip(128, 0, 0, 0), 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fromTop, ipMaskToUnsigned(c.netmask)) << ip2str(c.netmask);
        EXPECT_EQ(c.fromLowest, countBits(c.netmask)) << ip2str(c.netmask);
    }
}

}  // namespace
