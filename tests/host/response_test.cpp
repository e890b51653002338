// The response's body stream: a thread hands the stream of a finished
// response to its next one, which must find it as a new stream.
#include <gtest/gtest.h>

#include <iomanip>
#include <locale>
#include <sstream>

#include "host/servlet.h"

namespace {

TEST(Response, AKeptStreamIsAsNewWhateverTheLastResponseDidToIt) {
    {
        // The inner scope destroys this response before the next one is made, so its stream is
        // free to be handed on.
        Response last;
        std::ostream& out = last.getBufferedOutput(true);
        // Nothing is printed here, so even the width of 9, which the first output would reset, is
        // still set when the response ends.
        out << std::hex << std::showbase << std::uppercase << std::setprecision(2) << std::setfill('*') << std::setw(9);
        // The locale owns the new facet and deletes it. Having no name, this locale compares
        // unequal to the classic one.
        out.imbue(std::locale(std::locale::classic(), new std::numpunct<char>));
        out.setstate(std::ios_base::failbit);
    }
    Response next;
    std::ostream& out = next.getBufferedOutput(true);
    std::ostringstream fresh;
    EXPECT_EQ(out.rdstate(), fresh.rdstate());
    EXPECT_EQ(out.flags(), fresh.flags());
    EXPECT_EQ(out.precision(), fresh.precision());
    EXPECT_EQ(out.width(), fresh.width());
    EXPECT_EQ(out.fill(), fresh.fill());
    EXPECT_EQ(out.exceptions(), fresh.exceptions());
    EXPECT_EQ(out.tie(), nullptr);
    EXPECT_TRUE(out.getloc() == fresh.getloc());
    // Leftover formatting would print 255 as *****0XFF and 1.25 as 1.2; a leftover failbit would
    // print nothing.
    out << 255 << ' ' << 1.25;
    fresh << 255 << ' ' << 1.25;
    EXPECT_EQ(next.body(), fresh.str());
    EXPECT_EQ(next.body(), "255 1.25");
}

TEST(Response, ResponsesAliveAtOnceWriteToTheirOwnBodies) {
    Response a;
    a.getBufferedOutput(true) << "a";
    {
        Response b;
        b.getBufferedOutput(true) << "b";
        a.getBufferedOutput(true) << "a";
        EXPECT_EQ(b.body(), "b");
    }
    // Made after b has ended but while a is still writing, so c may take over b's stream but must
    // not get a's.
    Response c;
    c.getBufferedOutput(true) << "c";
    a.getBufferedOutput(true) << "a";
    EXPECT_EQ(a.body(), "aaa");
    EXPECT_EQ(c.body(), "c");
    // Taking the body also empties it, as the next check shows.
    EXPECT_EQ(c.takeBody(), "c");
    EXPECT_EQ(c.body(), "");
}

}  // namespace
