// The page writer: pieces of every size across its block boundaries, on
// the host's stream and on any other, and the escapes written through it.
#include <gtest/gtest.h>

#include <sstream>

#include "pages/escape.h"
#include "pages/page_writer.h"

namespace {

TEST(PageWriter, AppendsPiecesOfEverySizeInOrder) {
    std::string text = "kept|";
    std::string expected = text;
    {
        PageWriter out(text, 64);
        for (size_t n = 0; n < 3000; n += 37) {
            const std::string piece(n, char('a' + n % 26));
            out << piece << '|' << unsigned(n);
            expected += piece + "|" + std::to_string(n);
        }
        out << 0u << 4294967295u;
        expected += "04294967295";
    }
    EXPECT_EQ(expected, text);
}

// A page goes to the response's stream: the host's own has its string
// appended to in place, any other stream gets the same bytes through
// write(), interleaved with what is written to the stream itself.
TEST(PageWriter, WritesTheSameBytesToAnyStream) {
    Response response;
    std::ostringstream foreign;
    std::string expected = "kept|";
    response.getBufferedOutput(true) << "kept|";
    foreign << "kept|";
    for (std::ostream* stream : {&response.getBufferedOutput(true), static_cast<std::ostream*>(&foreign)}) {
        PageWriter out(*stream, 16);
        for (size_t n = 0; n < 3000; n += 37) out << std::string(n, char('a' + n % 26)) << unsigned(n);
        out.finish();
        *stream << "|between|";
        out << "last";
    }
    for (size_t n = 0; n < 3000; n += 37) expected += std::string(n, char('a' + n % 26)) + std::to_string(n);
    expected += "|between|last";
    EXPECT_EQ(response.body(), expected);
    EXPECT_EQ(foreign.str(), expected);
}

TEST(PageWriter, FinishIsIdempotentAndWritingGoesOn) {
    std::string text;
    PageWriter out(text, 0);
    out << "one";
    out.finish();
    out.finish();
    EXPECT_EQ("one", text);
    out << "two";
    out.finish();
    EXPECT_EQ("onetwo", text);
}

TEST(PageWriter, EscapesMatchTheStringForms) {
    std::string mixed;
    for (int k = 0; k < 700; ++k) mixed += std::string("ab<c>&\"d'") + char(k % 256);
    for (const std::string& s : {std::string(), std::string("plain"), std::string("<>&\"'"), mixed}) {
        std::string html, esc;
        {
            PageWriter out(html, 16);
            putHtml(out, s);
        }
        {
            PageWriter out(esc, 16);
            putEsc(out, s);
        }
        EXPECT_EQ(str2html(s), html);
        EXPECT_EQ(str2esc(s), esc);
    }
}

}  // namespace
