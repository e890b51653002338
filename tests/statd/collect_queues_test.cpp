// The queue configuration file and the queue list built from it or from the
// HTB classes found.
#include <gtest/gtest.h>

#include "statd/collectors.h"
#include "tests/statd/collect_support.h"

using namespace statd;

namespace {

// Feeds JSON text to loadQueueConfig through a temporary queues.json and checks the definitions or
// the error text that come back, then checks how queuesFor combines definitions with the HTB
// classes present. The folder exists just for the duration of the load call, so what a test looks
// at afterwards has to be in the output vector and the error string. The loading tests cover
// normalised values, refused content and the size limits. The queuesFor tests need no file: they
// pass definitions and classes directly.
bool load(const std::string& json, std::vector<QueueDefinition>& out, std::string& error) {
    TempRoot root;
    root.put("queues.json", json);
    return loadQueueConfig(root.path() + "/queues.json", out, error);
}

TEST(CollectQueueConfig, FullConfiguration) {
    std::vector<QueueDefinition> q;
    std::string error;
    ASSERT_TRUE(load(R"({"queues": [
        {"name": "office", "upload": "eth0:1:10", "download": "ifb0:1:0A",
         "sources": ["192.168.1.0/24", "10.0.0.0/255.0.0.0", "172.16.0.5"], "destination": "0.0.0.0/0"},
        {"name": "guests <wifi>", "download": "ifb0:0001:ffff", "destination": "203.0.113.0/25"}]})",
                     q, error))
        << error;
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].name, "office");
    EXPECT_EQ(q[0].uploadClass, "eth0:1:10");
    // Class numbers are hexadecimal and come back in lower case without leading zeros, so "1:0A"
    // becomes "1:a" and, in the second queue, "0001:ffff" becomes "1:ffff". A queue can then be
    // matched to a class by comparing the label strings.
    EXPECT_EQ(q[0].downloadClass, "ifb0:1:a") << "labels are kept as the classes are labelled";
    EXPECT_EQ(q[0].sourceNetworks, (std::vector<unsigned int>{0xC0A80100u, 0xFFFFFF00u, 0x0A000000u, 0xFF000000u,
                                                              0xAC100005u, 0xFFFFFFFFu}));
    EXPECT_EQ(q[0].destAddress, 0u);
    EXPECT_EQ(q[0].destNetmask, 0u);
    EXPECT_EQ(q[1].name, "guests <wifi>");
    EXPECT_EQ(q[1].uploadClass, "");
    EXPECT_EQ(q[1].downloadClass, "ifb0:1:ffff");
    EXPECT_TRUE(q[1].sourceNetworks.empty());
    EXPECT_EQ(q[1].destAddress, 0xCB007100u);
    // A /25 sets the top 25 bits, hence 0xFFFFFF80.
    EXPECT_EQ(q[1].destNetmask, 0xFFFFFF80u);
}

TEST(CollectQueueConfig, RefusedFiles) {
    struct Case {
        std::string json;
        std::string message;  // part of the error
    };
    // What the history could not keep is refused rather than never shown.
    auto named = [](const std::string& name) {
        // The name goes into the JSON text unescaped, so callers must not pass quotes or
        // backslashes.
        return "{\"queues\": [{\"name\": \"" + name + "\", \"upload\": \"eth0:1:10\"}]}";
    };
    // Builds a file with `count` queues named q0, q1 and so on. The names have to differ, or the
    // check for repeated names could refuse the file before the limit is tested; the class is the
    // same throughout, which the loader accepts.
    auto many = [](size_t count) {
        std::string json = "{\"queues\": [";
        for (size_t i = 0; i < count; ++i)
            json +=
                (i ? ", " : "") + std::string("{\"name\": \"q") + std::to_string(i) + "\", \"upload\": \"eth0:1:1\"}";
        return json + "]}";
    };
    const Case cases[] = {
        {named(std::string(256, 'n')), "queue 1 (\"" + std::string(32, 'n') +
                                           "...\"): \"name\" is 256 bytes long, more than the 255 a name may have"},
        {many(257), "lists 257 queues; the service keeps at most 256"},
        {"", "not valid JSON at line 1, column 1"},
        {"{\"queues\": [", "not valid JSON at line 1, column 13"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\",\n  \"upload\": \"e:1:2\"}]}",
         "line 2, column 3: the key \"upload\" is given twice in queues[0] (first at line 1, column 27)"},
        {"[]", "is not a JSON object"},
        {"{}", "needs a \"queues\" array"},
        {"{\"queues\": {}}", "needs a \"queues\" array"},
        {"{\"queues\": []}", "lists no queues"},
        {"{\"queues\": [], \"extra\": 1}", "unknown key \"extra\""},
        {"{\"queues\": [5]}", "queue 1: is not an object"},
        {"{\"queues\": [{\"upload\": \"eth0:1:10\"}]}", "queue 1: needs a \"name\""},
        {"{\"queues\": [{\"name\": \"\", \"upload\": \"eth0:1:10\"}]}", "needs a \"name\""},
        {"{\"queues\": [{\"name\": 7, \"upload\": \"eth0:1:10\"}]}", "needs a \"name\""},
        {"{\"queues\": [{\"name\": \"a\\u0000b\", \"upload\": \"eth0:1:10\"}]}", "NUL byte"},
        {"{\"queues\": [{\"name\": \"a\"}]}", "(\"a\"): needs \"upload\" or \"download\""},
        {"{\"queues\": [{\"name\": \"a\", \"uplaod\": \"eth0:1:10\"}]}", "unknown key \"uplaod\""},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"eth0:1\"}]}", "\"upload\" is no HTB class label"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"eth0:1:10000\"}]}", "\"upload\" is no HTB class label"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"eth0:1:1g\"}]}", "\"upload\" is no HTB class label"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \":1:10\"}]}", "\"upload\" is no HTB class label"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"../../x:1:10\"}]}", "\"upload\" is no HTB class label"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"sixteen-bytes-xx:1:10\"}]}",
         "\"upload\" is no HTB class label"},
        {"{\"queues\": [{\"name\": \"a\", \"download\": 10}]}", "\"download\" is no HTB class label"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"sources\": \"10.0.0.0/8\"}]}",
         "\"sources\" is not an array"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"sources\": [\"10.0.0.0/33\"]}]}",
         "\"sources\" holds \"10.0.0.0/33\""},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"sources\": [\"10.0.0/8\"]}]}", "\"sources\" holds"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"sources\": [\"10.0.0.0/255.0.255.0\"]}]}",
         "\"sources\" holds"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"sources\": [\"10.0.0.0/ 8\"]}]}",
         "\"sources\" holds"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"sources\": [\"10.0.0.0/\"]}]}", "\"sources\" holds"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"sources\": [42]}]}", "\"sources\" holds 42"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\", \"destination\": \"host.example\"}]}",
         "\"destination\" is no network"},
        {"{\"queues\": [{\"name\": \"a\", \"upload\": \"e:1:1\"}, {\"name\": \"a\", \"upload\": \"e:1:2\"}]}",
         "queue 2: repeats the name \"a\""},
    };
    for (const Case& c : cases) {
        // Starts with one element, so the emptiness check below proves that a refused load clears
        // the vector and does not merely leave it alone.
        std::vector<QueueDefinition> q{QueueDefinition()};
        std::string error;
        // The text is cut to 200 characters because the case with 257 queues would flood the test
        // output.
        EXPECT_FALSE(load(c.json, q, error)) << c.json.substr(0, 200);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.json.substr(0, 200) << "\n  gave: " << error;
        // The slash is the start of the absolute path below the temporary folder, so this fragment
        // shows that the path follows the prefix.
        EXPECT_NE(error.find("queue configuration /"), std::string::npos) << "names the file: " << error;
        EXPECT_TRUE(q.empty()) << c.json.substr(0, 200);
    }
    // The limits themselves load.
    std::vector<QueueDefinition> q;
    std::string error;
    EXPECT_TRUE(load(named(std::string(255, 'n')), q, error)) << error;
    EXPECT_TRUE(load(many(256), q, error)) << error;
    // The vector still held the one queue of the load before, so 256 and not 257 shows that a load
    // replaces the contents instead of appending.
    EXPECT_EQ(q.size(), 256u);
}

TEST(CollectQueueConfig, MissingAndOversizedFiles) {
    std::vector<QueueDefinition> q;
    std::string error;
    EXPECT_FALSE(loadQueueConfig("/nonexistent/queues.json", q, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    // The padding alone is exactly 1 MiB, and the 14 characters around it push the file over the
    // limit. The text is valid JSON with an empty list, so the message also shows that size is
    // judged before content; otherwise the error would be that it lists no queues.
    EXPECT_FALSE(load("{\"queues\": [" + std::string(1024 * 1024, ' ') + "]}", q, error));
    EXPECT_NE(error.find("larger than 1 MiB"), std::string::npos) << error;
}

TEST(CollectQueues, OnePerClassWithoutConfiguration) {
    std::vector<HtbClass> classes(2);
    classes[0].label = "eth0:1:1";
    classes[1].label = "eth0:1:10";
    // With no definitions, each class becomes a queue of its own in the order given, with its
    // label serving as both name and upload class. The download side stays empty because a single
    // class counts in one direction.
    std::vector<QueueDefinition> q = queuesFor({}, classes);
    ASSERT_EQ(q.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(q[i].name, classes[i].label);
        EXPECT_EQ(q[i].uploadClass, classes[i].label);
        EXPECT_EQ(q[i].downloadClass, "");
        EXPECT_TRUE(q[i].sourceNetworks.empty());
    }
    // Neither definitions nor classes is a valid state that gives an empty list.
    EXPECT_TRUE(queuesFor({}, {}).empty());
}

TEST(CollectQueues, ConfigurationDecidesWhatIsShown) {
    // Exactly the configured queues, a class missing right now included;
    // classes it does not name are not shown.
    QueueDefinition office;
    office.name = "office";
    office.uploadClass = "eth0:1:10";
    office.downloadClass = "ifb0:1:10";
    std::vector<HtbClass> classes(2);
    classes[0].label = "eth0:1:10";
    classes[1].label = "eth0:1:20";
    // The download class ifb0:1:10 is not among the classes passed in, yet the definition must
    // come through unchanged, while eth0:1:20 must not turn into a second queue.
    std::vector<QueueDefinition> q = queuesFor({office}, classes);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].name, "office");
    EXPECT_EQ(q[0].downloadClass, "ifb0:1:10");
}

}  // namespace
