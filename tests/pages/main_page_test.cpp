// The main page: which sections show for which answers, counts, links and
// names, and the fixed section order.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/page_head.h"

namespace {

// Runs the main page against made-up Info answers and compares the complete body, so a stray or
// missing byte in any section fails. fixture() ties four reply objects to the command numbers 7,
// 14, 1 and 4, get() renders the page from them, and the expected text is HEAD, the case's body,
// then TAIL. The second test ignores the page and looks at the requests that get() recorded.
const std::string HEAD = PAGE_HEAD + "<h1>Traffic and system resource graphing</h1>\n";
const char TAIL[] = "</body>\n</html>\n";
const char CPUMEM[] =
    "<a href='cpu/'>CPU usage</a><br />\n<a href='ram/'>Memory usage</a><br />\n"
    "<a href='hdd/'>Disk usage</a><br />\n<br />\n";
const char VOLTTEMP[] = "<a href='volt/'>Voltage</a><br />\n<a href='temp/'>Temperature</a><br />\n<br />\n";

// Info answers: command -> reply fields (JSON).
std::string fixture(const std::string& cpumem, const std::string& volttemp, const std::string& queues,
                    const std::string& ifaces) {
    std::string r = R"({"replies": [)";
    // Each reply is pasted in unquoted, so it must itself be valid JSON text, "{}" for an answer
    // without fields. The comma is left out after the last entry because JSON allows none before
    // the closing bracket.
    auto entry = [&r](int command, const std::string& reply, bool last = false) {
        r += R"({"when": {"u32 0xFF0007": )" + std::to_string(command) + R"(}, "reply": )" + reply + "}";
        if (!last) r += ", ";
    };
    entry(7, cpumem);
    entry(14, volttemp);
    entry(1, queues);
    entry(4, ifaces, true);
    return r + "]}";
}

struct MainCase {
    const char* title;
    std::string cpumem, volttemp, queues, ifaces;
    std::string body;  // between the heading and the closing tags
};

TEST(MainPage, Sections) {
    // For the first two answers 0x79 shows the links at 1 but not at 0 or 2. For queues and
    // interfaces it is a count that sets the number and the singular or plural, while the links
    // follow the list in 0x7B: a count of 4000000000 with one name gives one link.
    const MainCase cases[] = {
        {"nothing visible", "{}", "{}", "{}", "{}", ""},
        {"availability 2 hides the links", R"({"u32 0x79": 2})", R"({"u32 0x79": 0})", R"({"u32 0x79": 0})", "{}", ""},
        {"resources and sensors", R"({"u32 0x79": 1})", R"({"u32 0x79": 1})", "{}", "{}",
         std::string(CPUMEM) + VOLTTEMP},
        {"one interface, singular", "{}", "{}", "{}", R"({"u32 0x79": 1, "string_array 0x7B": ["ether1"]})",
         "You have access to 1 interface:<br />\n<a href='iface/ether1/'>ether1</a><br />\n<br />\n"},
        {"two queues, plural, names encoded and escaped", "{}", "{}",
         R"({"u32 0x79": 2, "string_array 0x7B": ["a b&c", "up/down"]})", "{}",
         "You have access to 2 queues:<br />\n<a href='queue/a%20b%26c/'>a b&amp;c</a><br />\n"
         "<a href='queue/up%2Fdown/'>up/down</a><br />\n<br />\n"},
        {"a quote in a name stays inside the attribute", "{}", "{}", "{}",
         R"({"u32 0x79": 1, "string_array 0x7B": ["it's"]})",
         "You have access to 1 interface:<br />\n<a href='iface/it%27s/'>it&#039;s</a><br />\n<br />\n"},
        {"all sections in their fixed order", R"({"u32 0x79": 1})", R"({"u32 0x79": 1})",
         R"({"u32 0x79": 1, "string_array 0x7B": ["q"]})", R"({"u32 0x79": 1, "string_array 0x7B": ["e"]})",
         std::string(CPUMEM) + VOLTTEMP +
             "You have access to 1 queue:<br />\n<a href='queue/q/'>q</a><br />\n<br />\n" +
             "You have access to 1 interface:<br />\n<a href='iface/e/'>e</a><br />\n<br />\n"},
        {"a list shorter than its count writes the names it has", "{}", "{}", "{}",
         R"({"u32 0x79": 4000000000, "string_array 0x7B": ["only"]})",
         "You have access to 4000000000 interfaces:<br />\n<a href='iface/only/'>only</a><br />\n<br />\n"},
        {"a count without a list writes the count line only", "{}", "{}", R"({"u32 0x79": 3})", "{}",
         "You have access to 3 queues:<br />\n<br />\n"},
    };
    for (const MainCase& c : cases) {
        Answer a = get("/graphs/", fixtureFrom(fixture(c.cpumem, c.volttemp, c.queues, c.ifaces)));
        EXPECT_EQ(a.header("Content-Type"), "text/html") << c.title;
        EXPECT_EQ(a.body, std::string(HEAD) + c.body + TAIL) << c.title;
    }
}

TEST(MainPage, AsksTheFourInfoQuestionsInOrder) {
    Answer a = get("/graphs/", Fixture(), 42);
    // The loop skips requests[0] and reads up to requests[4], so a wrong size has to stop the test
    // here.
    ASSERT_EQ(a.requests.size(), 5u);
    const unsigned int commands[] = {7, 14, 1, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.requests[i + 1].get(vorn::u32_id(0xFF0007), 0), commands[i]);
        // 42 is the last argument of get() above and must come back in field 0x6F of all four
        // questions.
        EXPECT_EQ(a.requests[i + 1].get(vorn::u32_id(0x6F), 0), 42u);
    }
}

}  // namespace
