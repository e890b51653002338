// The strict JSON reader of the configuration files: a key given twice in
// one object is refused with where it is; everything else reads as
// nlohmann-json reads it.
#include <gtest/gtest.h>

#include "config/strict_json.h"

namespace {

// Columns count from 1 and point at the opening quote of a key. In the first text the object in
// requesters opens at column 15, so its first "5" stands at 16 and the repeated one at 44.
TEST(StrictJson, AKeyGivenTwiceInOneObjectIsRefusedWithItsPlace) {
    struct Case {
        const char* text;
        const char* error;  // the whole message
    };
    // The path in a message names the object that holds the repeated key: members are joined with
    // dots, array elements are written as an index from 0 in brackets, and the outermost object is
    // the top level.
    const Case CASES[] = {
        {R"({"requesters":{"5":{"interfaces":["eth0"]},"5":{"resources":true,"interfaces":["*"]}}})",
         R"(line 1, column 44: the key "5" is given twice in requesters (first at line 1, column 16))"},
        {"{\"requesters\": {\n  \"7\": {\"interfaces\": [\"a\"],\n         \"interfaces\": [\"*\"]}}}",
         R"(line 3, column 10: the key "interfaces" is given twice in requesters.7 (first at line 2, column 9))"},
        {"{\"a\": 1,\n \"a\": 2}",
         R"(line 2, column 2: the key "a" is given twice in the top level (first at line 1, column 2))"},
        {R"({"queues": [{"name": "x"}, {"name": "y", "name": "z"}]})",
         R"(line 1, column 42: the key "name" is given twice in queues[1] (first at line 1, column 29))"},
        {R"({"q": [[1, {"k": 1, "k": 2}]]})",
         R"(line 1, column 21: the key "k" is given twice in q[0][1] (first at line 1, column 13))"},
        // The same key after its escapes are read; an escaped quote does not end a key.
        {R"({"a": 1, "\u0061": 2})",
         R"(line 1, column 10: the key "a" is given twice in the top level (first at line 1, column 2))"},
        {R"({"x\"y": 1, "x\"y": 2})",
         R"(line 1, column 13: the key "x"y" is given twice in the top level (first at line 1, column 2))"},
        {R"({"x\\": 1, "x\\": 2})",
         R"(line 1, column 12: the key "x\" is given twice in the top level (first at line 1, column 2))"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        // Both outputs start as 7, which no text in the table could produce, so a refused parse
        // that touched its output would show.
        nlohmann::json plain = 7;
        nlohmann::ordered_json ordered = 7;
        std::string error;
        EXPECT_FALSE(config::parseStrictJson(c.text, plain, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(plain, 7) << "a refused text leaves the value as it was";
        // Without this the message left by the first parse would satisfy the comparison after the
        // second.
        error.clear();
        EXPECT_FALSE(config::parseStrictJson(c.text, ordered, error));
        EXPECT_EQ(error, c.error);
    }
}

// A name may recur at another depth or in a sibling object: the fourth text has "a" in three
// nested objects and again in two elements of "b", and none of these is a repeat.
TEST(StrictJson, ReadsEverythingElseAsNlohmannJsonDoes) {
    const char* const TEXTS[] = {
        "{}",
        "[]",
        "  \"text\"  ",
        R"({"a": {"a": {"a": 1}}, "b": [{"a": 1}, {"a": 2}], "c": [[], {}, null, true, 1.5, -3, "s"]})",
        "{\"z\": 1,\n \"y\": [1, 2, {\"x\": \"\\u00e9\\n\"}],\r\n \"a\": {}}",
    };
    for (const char* text : TEXTS) {
        SCOPED_TRACE(text);
        nlohmann::json plain;
        nlohmann::ordered_json ordered;
        std::string error;
        ASSERT_TRUE(config::parseStrictJson(text, plain, error)) << error;
        EXPECT_EQ(plain, nlohmann::json::parse(text));
        ASSERT_TRUE(config::parseStrictJson(text, ordered, error)) << error;
        // nlohmann::json sorts its keys, so the order of the text can be checked only on
        // ordered_json. The last text has z, y, a, which sorting would reverse, and comparing the
        // dumps makes that order count.
        EXPECT_EQ(ordered.dump(), nlohmann::ordered_json::parse(text).dump()) << "keys in the order of the text";
    }
}

// The place is that of the character that cannot be accepted, as with the x at column 10 after a
// complete object. The overflowing number is different: it fills columns 2 to 12 of its line and
// is reported at 13, just past its last digit.
TEST(StrictJson, SyntaxErrorsSayWhere) {
    struct Case {
        const char* text;
        const char* start;  // how the message starts
    };
    const Case CASES[] = {
        {"", "not valid JSON at line 1, column 1: syntax error"},
        {"{\n  \"a\": 1,\n}", "not valid JSON at line 3, column 1: syntax error"},
        {"{\"a\": 1} x", "not valid JSON at line 1, column 10: syntax error"},
        {"{\"a\": 1 // no comments\n}", "not valid JSON at line 1, column 9: syntax error"},
        {"[\"\xff\"]", "not valid JSON at line 1, column 3: syntax error"},
        // Found by fuzzing: nlohmann-json says this without a place.
        {"{\"now\":\n 17E10309600}", "not valid JSON at line 2, column 13: number overflow parsing '17E10309600'"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        nlohmann::json out;
        std::string error;
        EXPECT_FALSE(config::parseStrictJson(c.text, out, error));
        // A backward search from position 0 can match only at the start, so this is a prefix test.
        // The rest of the message is not compared.
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
    }
}

}  // namespace

TEST(StrictJson, TellsWhereEachKeyStands) {
    const char* text =
        "{\"requesters\": {\n"
        "  \"7\": {\"instances\": [\"a\"]},\n"
        "  \"8\": {}},\n"
        " \"list\": [{\"x\": 1}, [{\"y\": {\"z\\\"\": 2}}]]}";
    nlohmann::json doc;
    std::string error;
    config::KeyPlaces places;
    ASSERT_TRUE(config::parseStrictJson(text, doc, error, &places)) << error;
    // Places are kept for keys alone: list[0] and list[1] have no row of their own and appear only
    // inside the paths of x and y. The last key is written with an escaped quote, and its path
    // carries the bare quote.
    const config::KeyPlaces expected = {
        {"requesters", "line 1, column 2"},
        {"requesters.7", "line 2, column 3"},
        {"requesters.7.instances", "line 2, column 9"},
        {"requesters.8", "line 3, column 3"},
        {"list", "line 4, column 2"},
        {"list[0].x", "line 4, column 12"},
        {"list[1][0].y", "line 4, column 23"},
        {"list[1][0].y.z\"", "line 4, column 29"},
    };
    EXPECT_EQ(places, expected);
    // A refused text hands out no places.
    places = {{"kept", "here"}};
    // Both keys have been read by the time the parse fails at the closing brace, so places
    // gathered along the way must not reach the caller's variable.
    EXPECT_FALSE(config::parseStrictJson("{\"a\": 1, \"b\": }", doc, error, &places));
    EXPECT_EQ(places, (config::KeyPlaces{{"kept", "here"}}));
}
