// The text rules of text/, as tables of cases: UTF-8 by class of fault,
// the HTML rule byte by byte, percent-encoding and its round trip, JSON
// literals, requesterIds and the calendar against known dates.
#include <gtest/gtest.h>

#include <ctime>

#include "text/calendar.h"
#include "text/html.h"
#include "text/json.h"
#include "text/percent.h"
#include "text/requester.h"
#include "text/utf8.h"

namespace {

using std::string;

// Three bytes stand in for one bad byte, so scrubbed text can be longer than its input.
const string R = "\xEF\xBF\xBD";  // U+FFFD

// Each row: bytes, whether they are well-formed, the length of their
// well-formed prefix.
struct Utf8Case {
    const char* what;
    // A std::string, since a case may hold a NUL.
    string bytes;
    bool valid;
    // Counts bytes, not characters, up to the first fault: 1 for "a\x80", and the full size for a
    // valid row, such as 1 + 2 + 3 + 4 + 1 = 11 for "mixed".
    size_t prefix;
};

// A hex escape swallows every hex digit that follows it, so the text after one starts with another
// character, such as z. The row with a NUL gives its length, because a plain literal would end
// there. Many rows sit on either side of a limit: E0 A0 80 is the lowest three-byte form, and E0
// 9F BF just below it is overlong.
const Utf8Case UTF8_CASES[] = {
    {"empty", "", true, 0},
    {"ASCII with NUL and DEL", string("a\0\x7F", 3), true, 3},
    {"two bytes, lowest", "\xC2\x80", true, 2},
    {"two bytes, highest", "\xDF\xBF", true, 2},
    {"three bytes, lowest", "\xE0\xA0\x80", true, 3},
    {"three bytes below the surrogates", "\xED\x9F\xBF", true, 3},
    {"three bytes above the surrogates", "\xEE\x80\x80", true, 3},
    {"three bytes, highest", "\xEF\xBF\xBF", true, 3},
    {"four bytes, lowest", "\xF0\x90\x80\x80", true, 4},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, 4},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", true, 11},
    {"lone continuation byte", "a\x80", false, 1},
    {"C0 lead (overlong two bytes)", "\xC0\xAF", false, 0},
    {"C1 lead (overlong two bytes)", "\xC1\xBF", false, 0},
    {"overlong three bytes", "\xE0\x9F\xBF", false, 0},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 0},
    {"high surrogate", "\xED\xA0\x80", false, 0},
    {"low surrogate", "x\xED\xBF\xBF", false, 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
    {"F5 lead", "\xF5\x80\x80\x80", false, 0},
    {"FF byte", "\xFF", false, 0},
    {"two bytes cut short", "ab\xC3", false, 2},
    {"three bytes cut short", "\xE2\x82", false, 0},
    {"four bytes cut short", "\xF0\x9F\x98", false, 0},
    {"continuation replaced by ASCII", "\xE2\x82z", false, 0},
    {"good then bad", "\xC3\xA9\xC3", false, 2},
};

// Checks three functions against one table. Valid bytes must pass through utf8Scrub unchanged, and
// the scrubbed form of every row must itself be valid; the exact replacements are checked in
// ScrubReplacesEachBadByte.
TEST(Utf8, WellFormednessByClass) {
    for (const Utf8Case& c : UTF8_CASES) {
        EXPECT_EQ(text::isUtf8(c.bytes), c.valid) << c.what;
        EXPECT_EQ(text::utf8ValidPrefix(c.bytes), c.prefix) << c.what;
        if (c.valid) {
            EXPECT_EQ(text::utf8Scrub(c.bytes), c.bytes) << c.what;
        }
        EXPECT_TRUE(text::isUtf8(text::utf8Scrub(c.bytes))) << c.what;
    }
}

TEST(Utf8, LengthAtAnOffset) {
    const string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80";
    // Sequences start at offsets 0, 1, 3 and 6. The offsets inside them, the stray 0x80 at 10 and
    // the end at 11 give 0.
    const size_t lengths[] = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0};
    // The loop runs to s.size() inclusive, so the offset just past the last byte is asked for too.
    for (size_t i = 0; i <= s.size(); ++i) EXPECT_EQ(text::utf8Length(s, i), lengths[i]) << i;
    // An offset far beyond the end has to give 0 as well.
    EXPECT_EQ(text::utf8Length(s, 1000), 0u);
}

// The count of U+FFFD is one for each bad byte, not one for each faulty sequence: ED A0 80 gives
// three. In E2 82 z the two bytes of the broken sequence are replaced and the z is kept.
TEST(Utf8, ScrubReplacesEachBadByte) {
    const std::pair<string, string> cases[] = {
        {"a\x80z", "a" + R + "z"},           {"\xC0\xAF", R + R},        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R}, {"\xE2\x82z", R + R + "z"}, {"\xC3\xA9\xFF", "\xC3\xA9" + R},
    };
    for (const auto& c : cases) EXPECT_EQ(text::utf8Scrub(c.first), c.second) << c.first;
}

// Tab and newline pass unchanged, while the NUL, carriage return, DEL and other controls in the
// table become U+FFFD, as bad UTF-8 bytes do. A broken sequence must not swallow what follows it:
// in E2 82 < the "<" still has to come out as "&lt;".
TEST(Html, EveryRuleOnce) {
    const std::pair<string, string> cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
        {"a\tb\nc", "a\tb\nc"},
        {string("\0\x01\r\x1F\x7F", 5), R + R + R + R + R},
        {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"a\xFF<", "a" + R + "&lt;"},
        {"\xE2\x82<", R + R + "&lt;"},
        {"\xED\xA0\x80", R + R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(text::htmlText(c.first), c.second) << c.first;
}

// `keep` names the punctuation that stays as it is; letters and digits stay even when it is empty,
// where "-" turns into %2D. Encoded digits are upper case. Decoding takes no keep list and must
// give back the original bytes in each row.
TEST(Percent, EncodeDecodeAndRoundTrip) {
    struct Case {
        string bytes, keep, encoded;
    };
    const Case cases[] = {
        {"", "-._~", ""},
        {"AZaz09-._~", "-._~", "AZaz09-._~"},
        {"AZaz09-._~", "", "AZaz09%2D%2E%5F%7E"},
        {"10.0.0.1:9100", "-._~", "10.0.0.1%3A9100"},
        {"a/b%c d+", "-._~", "a%2Fb%25c%20d%2B"},
        {string("\0\x7F\x80\xFF", 4), "-._~", "%00%7F%80%FF"},
        {"\xC3\xA9", "", "%C3%A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::percentEncode(c.bytes, c.keep), c.encoded) << c.bytes;
        EXPECT_EQ(text::percentDecode(c.encoded), c.bytes) << c.encoded;
    }
    EXPECT_EQ(text::percentEncode("a b~"), "a%20b~");  // the unreserved set by default
    // A keep list cannot keep NUL by accident (its terminator).
    EXPECT_EQ(text::percentEncode(string("\0", 1), string("-\0", 2)), "%00");
}

// An incomplete or non-hex escape stays as it stands, and "+" does not become a space. In "%%41"
// the first "%" starts no escape, so it is kept and decoding goes on at the second, giving "%A".
TEST(Percent, DecodeLeavesWhatIsNoEscape) {
    // "%252F" is decoded once only.
    const std::pair<string, string> cases[] = {
        {"%2f%2F", "//"}, {"%41%42", "AB"}, {"x%4", "x%4"}, {"%G1", "%G1"},   {"%1G", "%1G"},           {"%", "%"},
        {"a%2", "a%2"},   {"1+1", "1+1"},   {"%%41", "%A"}, {"%252F", "%2F"}, {"%00", string("\0", 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(text::percentDecode(c.first), c.second) << c.first;
}

// The refused characters are mostly neighbours of the accepted ranges, where a wrong comparison
// would show: "/" and ":" around the digits, "@" before "A", "G" after "F" and "g" after "f".
TEST(Percent, HexValue) {
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                          {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'\0', -1}};
    for (const auto& c : cases) EXPECT_EQ(text::hexValue(c.first), c.second) << c.first;
}

TEST(Json, Literals) {
    struct Case {
        string bytes, replaced, codePoints;
    };
    const Case cases[] = {
        {"", "\"\"", "\"\""},
        {"plain", "\"plain\"", "\"plain\""},
        {"q\"\\/", "\"q\\\"\\\\/\"", "\"q\\\"\\\\/\""},
        {string("\0\n\x1F\x7F", 4), "\"\\u0000\\u000a\\u001f\x7F\"", "\"\\u0000\\u000a\\u001f\x7F\""},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"a\xFF", "\"a" + R + "\"", "\"a\\u00ff\""},
        {"\xC0\x80", "\"" + R + R + "\"", "\"\\u00c0\\u0080\""},
        {"\xED\xA0\x80", "\"" + R + R + R + "\"", "\"\\u00ed\\u00a0\\u0080\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::jsonString(c.bytes), c.replaced) << c.bytes;
        EXPECT_EQ(text::jsonString(c.bytes, text::BadBytes::CodePoint), c.codePoints) << c.bytes;
    }
    // The bracket already in `out` shows that appendJsonString adds to the string and does not
    // replace it.
    string out = "[";
    text::appendJsonString(out, "x");
    EXPECT_EQ(out, "[\"x\"");
}

// Leading zeros do not mean octal, so "010" is ten. Length counts as well as value: the ten
// characters of "0000000001" are accepted, the eleven of "00000000001" are not. 4294967295 is the
// largest value; one more is refused and must not wrap to 0.
TEST(Requester, AcceptAndRefuse) {
    const std::pair<const char*, unsigned int> accepted[] = {
        {"0", 0},
        {"7", 7},
        {"007", 7},
        {"010", 10},
        {"4294967295", 4294967295u},
        {"0000000001", 1},
        {"1000000000", 1000000000u},
    };
    for (const auto& c : accepted) {
        unsigned int id = 12345;
        EXPECT_TRUE(text::parseRequesterId(c.first, id)) << c.first;
        EXPECT_EQ(id, c.second) << c.first;
    }
    // The last two rows are the same Arabic-Indic digit one, as bytes and as a character: only
    // ASCII digits count.
    const char* const refused[] = {"",   "4294967296", "9999999999", "00000000001", "-1",       "+1", " 1",
                                   "1 ", "0x10",       "1e3",        "1.0",         "\xD9\xA1", "١"};
    for (const char* r : refused) {
        // A start value that no accepted row uses shows that a refused text leaves `id` untouched.
        unsigned int id = 12345;
        EXPECT_FALSE(text::parseRequesterId(r, id)) << r;
        EXPECT_EQ(id, 12345u) << r;
    }
    unsigned int id = 1;
    // The explicit length of 2 puts the NUL inside the view; as a C string this would read as an
    // acceptable "1".
    EXPECT_FALSE(text::parseRequesterId(std::string_view("1\0", 2), id));
}

// Days count from 1970-01-01 and go negative before it, so day -1 must still give weekday 3, not a
// negative remainder. Each row is checked in both directions. The rows around the end of February
// show that 2000 has a 29th and 2100 does not: 47540 is February 28 and 47541 is March 1.
TEST(Calendar, KnownDates) {
    struct Case {
        long long year;
        unsigned int month, day;
        long long days;
        unsigned int weekday;  // 0 Sunday
        // The year is padded to four digits, as in 0001, and grows to five from 10000 on.
        const char* iso;
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 4, "1970-01-01"},      {2026, 12, 24, 20811, 4, "2026-12-24"},
        {1969, 12, 31, -1, 3, "1969-12-31"},   {2000, 2, 29, 11016, 2, "2000-02-29"},
        {2000, 3, 1, 11017, 3, "2000-03-01"},  {2038, 1, 19, 24855, 2, "2038-01-19"},
        {2100, 2, 28, 47540, 0, "2100-02-28"}, {2100, 3, 1, 47541, 1, "2100-03-01"},
        {2106, 2, 7, 49710, 0, "2106-02-07"},  {1600, 3, 1, -135080, 3, "1600-03-01"},
        {1, 1, 1, -719162, 1, "0001-01-01"},   {10000, 1, 1, 2932897, 6, "10000-01-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::daysFromCivil(c.year, c.month, c.day), c.days) << c.iso;
        long long y = 0;
        unsigned int m = 0, d = 0;
        text::civilFromDays(c.days, y, m, d);
        EXPECT_EQ(y, c.year) << c.iso;
        EXPECT_EQ(m, c.month) << c.iso;
        EXPECT_EQ(d, c.day) << c.iso;
        EXPECT_EQ(text::weekday(c.days), c.weekday) << c.iso;
        EXPECT_EQ(text::isoDate(c.days), c.iso);
    }
    // 2106-02-07 06:28:15 UTC is the last second an unsigned 32-bit count
    // of seconds holds.
    EXPECT_EQ(text::daysFromCivil(2106, 2, 7) * 86400 + 6 * 3600 + 28 * 60 + 15, 4294967295ll);
}

// A century year is a leap year only when 400 divides it: 1900 and 2100 are not, while 2000, 2400
// and year 0 are.
TEST(Calendar, LeapYearsAndMonthLengths) {
    const std::pair<long long, bool> years[] = {{1970, false}, {1972, true},  {1900, false}, {2000, true},
                                                {2024, true},  {2100, false}, {2400, true},  {0, true}};
    for (const auto& y : years) {
        EXPECT_EQ(text::isLeapYear(y.first), y.second) << y.first;
        EXPECT_EQ(text::daysInMonth(y.first, 2), y.second ? 29u : 28u) << y.first;
    }
    // 2026 is a common year, hence the 28; February of leap years is covered by the loop above.
    const unsigned int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (unsigned int m = 1; m <= 12; ++m) EXPECT_EQ(text::daysInMonth(2026, m), lengths[m - 1]) << m;
}

// ASSERT stops the test at the first wrong day; EXPECT could report a fault again for each of some
// 110,000 days.
TEST(Calendar, AgreesWithTheCLibraryDayByDay) {
    // Every day from 1900 to 2200, against gmtime_r of the system's C
    // library (64-bit time_t on every target, see CMakeLists.txt); the last
    // day of each month is its length.
    long long y = 0, lastYear = 0;
    unsigned int m = 0, d = 0, lastMonth = 0, lastDay = 0;
    for (long long z = text::daysFromCivil(1900, 1, 1); z <= text::daysFromCivil(2200, 12, 31); ++z) {
        const time_t t = time_t(z * 86400);
        struct tm tm;
        ASSERT_TRUE(gmtime_r(&t, &tm)) << z;
        text::civilFromDays(z, y, m, d);
        // struct tm counts years from 1900 and months from 0, so both are shifted before
        // comparing.
        ASSERT_EQ(y, tm.tm_year + 1900LL) << z;
        ASSERT_EQ(m, unsigned(tm.tm_mon + 1)) << z;
        ASSERT_EQ(d, unsigned(tm.tm_mday)) << z;
        ASSERT_EQ(text::weekday(z), unsigned(tm.tm_wday)) << z;
        ASSERT_EQ(text::daysFromCivil(y, m, d), z);
        // A first of the month means that yesterday closed the month before: on 1900-03-01 lastDay
        // is 28. lastMonth is 0 only on the very first day, which has no day before it to check.
        // The loop ends on 2200-12-31, so the length of that last month is not compared.
        if (d == 1 && lastMonth) {
            ASSERT_EQ(text::daysInMonth(lastYear, lastMonth), lastDay) << z;
        }
        lastYear = y;
        lastMonth = m;
        lastDay = d;
    }
}

}  // namespace
