// The interface and queue pages: name heading and the queue's lines.
#include <gtest/gtest.h>

#include "page_support.h"
#include "service/fields.h"
#include "tests/support/harness.h"

namespace {

// Puts the first octet in the highest byte, so ip(192, 168, 0, 0) is 0xC0A80000. Unsigned
// parameters keep the shift by 24 defined for octets above 127. Octets are not masked, so each
// must be at most 255.
constexpr unsigned int ip(unsigned int a, unsigned int b, unsigned int c, unsigned int d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Returns the text after the first `from` up to the next `to`, without either marker. A marker
// that is not found comes back named in the result, so a failed comparison shows which one was
// absent instead of substr throwing.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    size_t a = text.find(from);
    if (a == std::string::npos) return "<" + from + " missing>";
    a += from.size();
    size_t b = text.find(to, a);
    return b == std::string::npos ? "<" + to + " missing>" : text.substr(a, b - a);
}

// An empty name still inserts the field, which differs from a plain grantedReply without one; the
// heading test covers both.
vorn::message named(const std::string& name) {
    vorn::message reply = grantedReply();
    reply.insert(fld::NAME, name);
    return reply;
}

TEST(NetworkPages, NameHeading) {
    struct Case {
        const char* path;
        unsigned int command;
        vorn::message reply;
        const char* heading;
    };
    const Case cases[] = {
        {"iface/x/", CMD_IFACE_PARAMS, named("eth<1>"), "<h2>eth&lt;1&gt;</h2>\n"},
        {"iface/x/", CMD_IFACE_PARAMS, named(""), "<h2><i>Unnamed interface</i></h2>\n"},
        {"iface/x/", CMD_IFACE_PARAMS, grantedReply(), "<h2><i>Unnamed interface</i></h2>\n"},
        {"queue/x/", CMD_QUEUE_PARAMS, named("q&\"a\""), "<h2>q&amp;&quot;a&quot;</h2>\n"},
        {"queue/x/", CMD_QUEUE_PARAMS, named(""), "<h2><i>Unnamed queue</i></h2>\n"},
    };
    for (const Case& c : cases) {
        const std::string body = pageBody(c.path, serviceAnswering(c.command, c.reply));
        const char* h1 =
            c.command == CMD_IFACE_PARAMS ? "<h1>Interface Statistics</h1>\n" : "<h1>Queue Statistics</h1>\n";
        // Joining the two headings into one search string also checks that nothing stands between
        // them.
        EXPECT_NE(std::string::npos, body.find(std::string(h1) + c.heading)) << c.heading;
    }
}

TEST(NetworkPages, InterfaceLinesAfterTheName) {
    const std::string body = pageBody("iface/x/", serviceAnswering(CMD_IFACE_PARAMS, named("ether1")));
    std::string sections;
    // The reply has no curve data, so each of the four sections falls back to "No data!".
    for (int p = 0; p < 4; ++p) sections += "<h2>No data!</h2>\n<br />\n<hr />\n";
    // Update time 0 prints as the start of 1970. The final break is already the first line of the
    // footer, since the search stops at the footer's link.
    EXPECT_EQ("Last update: Thu Jan  1 00:00:00 1970\n<br />\n<br />\n<hr />\n" + sections + "<br />\n",
              between(body, "<h2>ether1</h2>\n", "<a href=\"/graphs/\">"));
}

TEST(NetworkPages, NameFromThePathIsAskedUnchanged) {
    // The encoded slash must not split the path: a%2Fb stays one component and is decoded to a/b
    // before the service is asked. The default "absent" tells a missing field from an empty name.
    Answer a = get("/graphs/iface/a%2Fb%20c/", serviceAnswering(CMD_IFACE_PARAMS, grantedReply()));
    ASSERT_EQ(2u, a.requests.size());
    EXPECT_EQ("a/b c", a.requests[1].get(fld::PARAMS_NAME, std::string("absent")));
}

TEST(QueuePage, AddressAndLimitLines) {
    // Lets each table row fill in its own reply inline; `fill` changes a fresh named("q"), so rows
    // share no fields.
    auto reply = [](auto fill) {
        vorn::message r = named("q");
        fill(r);
        return r;
    };
    struct Case {
        const char* what;
        vorn::message reply;
        std::string lines;
    };
    const Case cases[] = {
        {"nothing set", named("q"),
         "Source-addresses: 0.0.0.0/0<br />\n"
         "Destination-address: 0.0.0.0/0<br />\n"
         "Max-limit: <i>unlimited</i>/<i>unlimited</i> (Total: <i>unlimited</i>)<br />\n"
         "Limit-at: <i>unlimited</i>/<i>unlimited</i> (Total: <i>unlimited</i>)<br />\n"},
        {"networks and a first max-limit", reply([](vorn::message& r) {
             r.insert(fld::SRC_NETWORKS, {ip(192, 168, 0, 0), ip(255, 255, 255, 0), ip(10, 0, 0, 0), 0});
             r.insert(fld::DST_ADDRESS, ip(192, 168, 0, 0));
             r.insert(fld::DST_NETMASK, ip(255, 255, 255, 0));
             r.insert(fld::MAX_LIMIT_1, 2000000ull);
         }),
         "Source-addresses: 192.168.0.0/24, 10.0.0.0<br />\n"
         "Destination-address: 192.168.0.0/24<br />\n"
         "Max-limit: 2.00 Mb/<i>unlimited</i> (Total: <i>unlimited</i>)<br />\n"
         "Limit-at: <i>unlimited</i>/<i>unlimited</i> (Total: <i>unlimited</i>)<br />\n"},
        {"short source list, masks counted two ways, every limit", reply([](vorn::message& r) {
             // One element is an address without its mask, so no source is printed.
             r.insert(fld::SRC_NETWORKS, {ip(10, 0, 0, 0)});
             r.insert(fld::DST_ADDRESS, ip(10, 1, 2, 3));
             r.insert(fld::DST_NETMASK, ip(255, 0, 255, 0));
             // The _1 limit prints before the _0 limit. Units change above 1000, not at it: 1000
             // stays "1000 b" and 1001 becomes "1.00 Kb". One above 10^18 prints as empty text.
             r.insert(fld::MAX_LIMIT_1, 1ull);
             r.insert(fld::MAX_LIMIT_0, 1001ull);
             r.insert(fld::MAX_LIMIT_TOTAL, 3000000000ull);
             r.insert(fld::LIMIT_AT_1, 1000ull);
             r.insert(fld::LIMIT_AT_0, 64000ull);
             r.insert(fld::LIMIT_AT_TOTAL, 1000000000000000001ull);
         }),
         "Source-addresses: <br />\n"
         "Destination-address: 10.1.2.3/24<br />\n"
         "Max-limit: 1 b/1.00 Kb (Total: 3.00 Gb)<br />\n"
         "Limit-at: 1000 b/64.00 Kb (Total: )<br />\n"},
        {"empty source list, mask without leading one", reply([](vorn::message& r) {
             r.insert(fld::SRC_NETWORKS, std::vector<unsigned int>{});
             r.insert(fld::DST_NETMASK, ip(0, 0, 0, 1));
         }),
         "Source-addresses: <br />\n"
         "Destination-address: 0.0.0.0/32<br />\n"
         "Max-limit: <i>unlimited</i>/<i>unlimited</i> (Total: <i>unlimited</i>)<br />\n"
         "Limit-at: <i>unlimited</i>/<i>unlimited</i> (Total: <i>unlimited</i>)<br />\n"},
    };
    for (const Case& c : cases) {
        const std::string body = pageBody("queue/q/", serviceAnswering(CMD_QUEUE_PARAMS, c.reply));
        EXPECT_EQ(c.lines, between(body, "<h2>q</h2>\n", "Last update: ")) << c.what;
    }
}

}  // namespace
