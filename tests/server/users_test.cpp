// The users file, password checks, Basic credentials, listen addresses and
// the access log's escaping.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "server/http_server.h"
#include "server/listen_address.h"
#include "server/users.h"

using namespace webhost;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. On failure the
// caller still gets whatever hash holds, and the failure is recorded against the running test.
std::string freshHash(const std::string& password) {
    std::string hash, error;
    EXPECT_TRUE(hashPassword(password, hash, error)) << error;
    return hash;
}

TEST(UserTable, ChecksPasswordsAgainstTheirHashes) {
    std::string alice = freshHash("correct horse"), bob = freshHash("x");
    EXPECT_EQ(alice.compare(0, 3, "$y$"), 0) << "yescrypt is the preferred method: " << alice;
    EXPECT_NE(alice, freshHash("correct horse")) << "every hash has its own salt";
    UserTable users;
    std::string error;
    // One parse covers the layout rules: a blank line, comments with and without indentation, and
    // a CRLF ending whose \r must not become part of alice's id. Bob's id is 2^32 - 1, the largest
    // that fits the unsigned int.
    ASSERT_TRUE(users.parse("\n# comment\n  # indented comment\nalice:" + alice + ":7\r\nbob:" + bob + ":4294967295\n",
                            "users", error))
        << error;
    EXPECT_EQ(users.size(), 2u);
    EXPECT_EQ(users.check("alice", "correct horse"), std::optional<unsigned int>(7));
    EXPECT_EQ(users.check("bob", "x"), std::optional<unsigned int>(4294967295u));
    // Passwords are compared exactly: a trailing space is not trimmed. Names are exact too, so
    // "Alice" below is not "alice".
    EXPECT_EQ(users.check("alice", "correct horse "), std::nullopt);
    EXPECT_EQ(users.check("alice", "x"), std::nullopt);
    EXPECT_EQ(users.check("Alice", "correct horse"), std::nullopt);
    EXPECT_EQ(users.check("carol", "x"), std::nullopt);
    // The 15 bytes are the 13 of the right password, a NUL and "!". Hashing takes a C string and
    // would stop at the NUL, so without a check of its own the table would accept this as alice's
    // password.
    EXPECT_EQ(users.check("alice", std::string("correct horse\0!", 15)), std::nullopt);
}

// A reload forgets every remembered login; a login checked on the old
// table is not remembered for a user the new one lacks; a file with an
// error leaves the table as it was.
TEST(UserTable, AReloadForgetsLoginsAndRefusesABadFileWhole) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/sgusers-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/users";
    const std::string alice = "alice:" + freshHash("a") + ":1\n", bob = "bob:" + freshHash("b") + ":2\n";
    // Mode "w" truncates, so each call replaces the whole file. A failed ASSERT in here leaves
    // only the lambda, not the test.
    auto write = [&](const std::string& text) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        fputs(text.c_str(), f);
        fclose(f);
    };
    write(alice + bob);
    UserTable users;
    std::string error, user;
    unsigned int id = 0;
    ASSERT_TRUE(users.load(path, error)) << error;
    // Logins are remembered under the Authorization header's text. These two decode to bob:b and
    // alice:a, and are planted directly, without a password check.
    users.remember("Basic Ym9iOmI=", "bob", 2);
    users.remember("Basic YWxpY2U6YQ==", "alice", 1);
    ASSERT_TRUE(users.verified("Basic Ym9iOmI=", user, id));

    write(alice);
    ASSERT_TRUE(users.reload(path, error)) << error;
    EXPECT_FALSE(users.verified("Basic Ym9iOmI=", user, id)) << "bob was remembered before the reload";
    EXPECT_FALSE(users.verified("Basic YWxpY2U6YQ==", user, id)) << "alice logs in afresh against the new file";
    EXPECT_EQ(users.check("bob", "b"), std::nullopt);
    users.remember("Basic Ym9iOmI=", "bob", 2);  // a check that ran on the old table
    EXPECT_FALSE(users.verified("Basic Ym9iOmI=", user, id));
    // Alice is still listed, so the same call works for her. This shows that bob was turned away
    // for being absent from the new table, not because remembering had stopped working.
    users.remember("Basic YWxpY2U6YQ==", "alice", 1);
    EXPECT_TRUE(users.verified("Basic YWxpY2U6YQ==", user, id));

    // The first text has a valid line for bob before the broken one for carol. If lines took
    // effect as they were read, bob would be back, which the check for him below rules out. The
    // second text has no users at all, and that counts as an error too.
    for (const std::string& bad : {bob + "carol:plain:3\n", std::string("# nobody\n")}) {
        write(bad);
        EXPECT_FALSE(users.reload(path, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(users.check("alice", "a"), std::optional<unsigned int>(1)) << "the table stays";
        EXPECT_EQ(users.check("bob", "b"), std::nullopt);
    }
    EXPECT_TRUE(users.verified("Basic YWxpY2U6YQ==", user, id)) << "a refused file forgets nothing";
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir);
}

TEST(UserTable, RefusesAMalformedFileNamingTheLine) {
    std::string hash = freshHash("pw");
    // The text is a whole users file and says is a fragment its error must contain. Comment lines
    // count towards the line number, so a bad line after "# ok" is reported as users:2. The id
    // must be plain decimal within 32 bits: 4294967296 is one too large, and a sign or 0x10 is
    // refused.
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"alice:" + hash, "users:1: not a line"},
        {"# ok\nalice:" + hash + ":1:extra", "users:2: not a line"},
        {":" + hash + ":1", "user name is empty"},
        {"alice:plaintext:1", "not a crypt hash"},
        {"alice::1", "not a crypt hash"},
        {"alice:" + hash + ":", "requesterId"},
        {"alice:" + hash + ":-1", "requesterId"},
        {"alice:" + hash + ":4294967296", "requesterId"},
        {"alice:" + hash + ":0x10", "requesterId"},
        {"alice:" + hash + ":1\nalice:" + hash + ":2", "users:2: \"alice\" is listed twice"},
        {"alice:$y$j9T$abc$def:1", "cut short or damaged"},
        {"alice:" + hash.substr(0, hash.size() - 1) + ":1", "cut short or damaged"},
        {"alice:$9$nothing:1", "not one this system's crypt accepts"},
    };
    for (const Case& c : cases) {
        UserTable users;
        std::string error;
        EXPECT_FALSE(users.parse(c.text, "users", error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The search skips the first seven characters, the length of a prefix such as $y$j9T$, and
        // looks for the salt and digest that follow. It runs for each case, including those whose
        // text has no real hash.
        EXPECT_EQ(error.find(hash.substr(7)), std::string::npos) << "an error never shows a hash: " << error;
    }
}

TEST(BasicAuthorization, SplitsNameAndPassword) {
    // The first colon separates name from password, so a:b:c gives "a" and "b:c". An empty
    // password is accepted but an empty name is not. The scheme matches in either case, and extra
    // spaces around the encoded part are allowed.
    struct Case {
        const char* header;
        bool ok;
        const char* name;
        const char* password;
    } cases[] = {
        {"Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},  // alice:secret
        {"basic   YWxpY2U6c2VjcmV0 ", true, "alice", "secret"},
        {"Basic YTpiOmM=", true, "a", "b:c"},        // a:b:c
        {"Basic YTo=", true, "a", ""},               // a:
        {"Basic OmI=", false, "", ""},               // :b
        {"Basic YWJj", false, "", ""},               // abc, no colon
        {"Basic YWxpY2U6c2VjcmV0=", false, "", ""},  // bad length
        {"Basic YW=j", false, "", ""},               // data after padding
        {"Basic", false, "", ""},
        {"Basic ", false, "", ""},
        {"Digest YWxpY2U6c2VjcmV0", false, "", ""},
        {"BasicYWxpY2U6c2VjcmV0", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string name, password;
        EXPECT_EQ(parseBasicAuthorization(c.header, name, password), c.ok) << c.header;
        // The name and password are compared only after success; a refused header promises nothing
        // about them.
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.header;
            EXPECT_EQ(password, c.password) << c.header;
        }
    }
}

TEST(ListenAddress, ParsesAddressAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        unsigned int port;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
        {"127.1.2.3:0", true, "127.1.2.3", 0, true},
        {"0.0.0.0:80", true, "0.0.0.0", 80, false},
        {"192.168.88.1:65535", true, "192.168.88.1", 65535, false},
        {"[::1]:8080", true, "::1", 8080, true},
        {"[::]:8080", true, "::", 8080, false},
        {"[::ffff:127.0.0.1]:1", true, "::ffff:127.0.0.1", 1, true},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"127.0.0.1", false, "", 0, false},
        {"localhost:8080", false, "", 0, false},
        {"::1:8080", false, "", 0, false},
        {"[::1]8080", false, "", 0, false},
        {"127.0.0.1:80x", false, "", 0, false},
        {"127.0.0.1:-1", false, "", 0, false},
    };
    for (const Case& c : cases) {
        ListenAddress a;
        std::string error;
        EXPECT_EQ(parseListenAddress(c.text, a, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.isLoopback(), c.loopback) << c.text;
    }
    ListenAddress a;
    std::string error;
    // Port 0 is valid to listen on but useless in a link, so browserUrl takes the port separately
    // and uses 4242 here. It also puts back the brackets that parsing removed from the host.
    ASSERT_TRUE(parseListenAddress("[::1]:0", a, error));
    EXPECT_EQ(browserUrl(a, 4242, "/graphs/"), "http://[::1]:4242/graphs/");
}

TEST(AccessLog, EscapesWhatCouldForgeALine) {
    EXPECT_EQ(logSafe("/graphs/iface/a%2Fb/"), "/graphs/iface/a%2Fb/");
    // CR and LF would start a new log line and a quote would end a quoted field, so each becomes
    // \x and two hex digits. The backslash is escaped as well, otherwise a client could send text
    // that looks like an escape. Spaces stay as they are.
    EXPECT_EQ(logSafe("/x\r\n127.0.0.1 - admin \"GET\" \\"), "/x\\x0d\\x0a127.0.0.1 - admin \\x22GET\\x22 \\x5c");
    // Bytes outside ASCII are escaped one at a time, so a two-byte UTF-8 character gives two
    // escapes.
    EXPECT_EQ(logSafe("\xc3\xa9"), "\\xc3\\xa9");
    // Long text is cut: of 2000 letters, 1024 remain, and the dots show that something was
    // dropped.
    EXPECT_EQ(logSafe(std::string(2000, 'a')), std::string(1024, 'a') + "...");
}

}  // namespace
