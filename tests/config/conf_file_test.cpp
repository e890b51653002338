// The configuration file's reader: what a line may be, and the errors
// that refuse the whole file. (What each key means is tested with the
// commands, tests/integration/operate_test.cpp.)
#include <gtest/gtest.h>

#include "config/conf_file.h"

using config::ConfFile;
using config::parseConfFile;

namespace {

// The unknown-section error lists these names in this order, so a change here changes the text
// expected below.
const std::vector<std::string> SECTIONS = {"serve", "service"};

TEST(ConfFile, ReadsSectionsKeysAndValues) {
    ConfFile f;
    std::string error;
    // One text mixes the accepted forms: CRLF and LF endings, an indented comment, spaces inside
    // the brackets, and a section opened twice with different keys.
    ASSERT_TRUE(
        parseConfFile("# top\r\n\n[serve]\r\n  listen =  127.0.0.1:8080 \r\n\t# indented\nusers =\n"
                      "[ service ]\nlog-level=debug\nidentity = a = b # not a comment\n[serve]\nplugin = p\n",
                      "f.conf", SECTIONS, f, error))
        << error;
    struct Want {
        const char *section, *key, *value;
        int line;
    };
    const Want want[] = {{"serve", "listen", "127.0.0.1:8080", 4},
                         {"serve", "users", "", 6},
                         {"service", "log-level", "debug", 8},
                         {"service", "identity", "a = b # not a comment", 9},
                         {"serve", "plugin", "p", 11}};
    // A wrong size ends the test here, before the loop indexes five entries.
    ASSERT_EQ(f.entries.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f.entries[i].section, want[i].section);
        EXPECT_EQ(f.entries[i].key, want[i].key);
        EXPECT_EQ(f.entries[i].value, want[i].value);
        EXPECT_EQ(f.entries[i].line, want[i].line);
    }
    EXPECT_EQ(config::where(f, f.entries[2]), "f.conf:8: key log-level: ");
}

TEST(ConfFile, RefusesTheWholeFileNamingTheLine) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"[serve]\nlisten = 1\n[service]\n[serve]\nlisten = 2\n", "f.conf:5: key listen is given twice in [serve]"},
        {"[serve]\nlisten\n", "f.conf:2: not a line \"key = value\": listen"},
        {"[serve\n", "f.conf:1: a section header is \"[name]\": [serve"},
        {"[web]\n", "f.conf:1: unknown section [web] (known: [serve], [service])"},
        {"x = 1\n", "f.conf:1: key x comes before any section"},
        {"[serve]\n--listen = 1\n", "f.conf:2: \"--listen\" is no key"},
        {"[serve]\nListen = 1\n", "f.conf:2: \"Listen\" is no key"},
        {"[serve]\n = 1\n", "f.conf:2: \"\" is no key"},
        {std::string("[serve]\nlisten = 1\0\n", 20), "f.conf: holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfFile f;
        f.path = "untouched";
        std::string error;
        EXPECT_FALSE(parseConfFile(c.text, "f.conf", SECTIONS, f, error));
        // rfind from position 0 matches only at the start, so the message may go on after the
        // expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(f.path, "untouched") << "the output is left as it was";
    }
}

}  // namespace
