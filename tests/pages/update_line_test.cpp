// The update line against ctime_r, for times at the edges of the 32-bit
// clock, of days, months and leap years, in UTC and in a zone west and one
// east of it (the line is local time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pages/frame.h"
#include "support/harness.h"

namespace {

std::string updateLines(unsigned int t) {
    std::string text;
    PageWriter out(text, 64);
    lastUpdateLines(out, t);
    out.finish();
    return text;
}

TEST(UpdateLine, MatchesCtimeInEveryZone) {
    std::vector<unsigned int> times = {0u,          1u,          59u,         3599u,       86399u,
                                       86400u,      951782400u,  951868799u,  1709164800u, 1710309600u,
                                       2147483647u, 2147483648u, 4102444799u, 4294967295u, 4294967294u};
    for (unsigned int t = 0; t < 4294967295u - 7776000u * 2; t += 7776000u + 3613u) times.push_back(t);
    for (const char* zone : {"UTC", "EST5EDT", "JST-9", "NPT-5:45"}) {
        ZoneSetting setting(zone);
        for (unsigned int t : times) {
            const time_t tt = time_t(t);
            char text[64];
            ASSERT_NE(nullptr, ctime_r(&tt, text));
            EXPECT_EQ("Last update: " + std::string(text) + "<br />\n<br />\n", updateLines(t)) << zone << " " << t;
        }
    }
}

}  // namespace
