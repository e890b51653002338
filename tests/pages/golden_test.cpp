// Whole source pages with a granted reply, byte for byte, from one fixture
// (tests/data/pages/granted.json) that answers all seven Params questions.
#include <gtest/gtest.h>

#include "page_support.h"
#include "tests/support/harness.h"

namespace {

Fixture granted() {
    Fixture f;
    std::string error;
    EXPECT_TRUE(loadFixture(testdata("pages/granted.json"), f, error)) << error;
    return f;
}

struct GoldenPage {
    const char* path;
    const char* golden;
};

const GoldenPage GOLDEN_PAGES[] = {
    {"cpu/", "page-cpu.html"},           {"ram/", "page-ram.html"},   {"hdd/", "page-hdd.html"},
    {"volt/", "page-volt.html"},         {"temp/", "page-temp.html"}, {"iface/ether1/", "page-iface.html"},
    {"queue/guest/", "page-queue.html"},
};

TEST(SourcePages, GrantedPagesMatchGoldenFiles) {
    const Fixture fixture = granted();
    for (const GoldenPage& page : GOLDEN_PAGES) {
        SCOPED_TRACE(page.path);
        Answer a = get(std::string("/graphs/") + page.path, fixture);
        EXPECT_FALSE(a.hasStatus);
        ASSERT_EQ(1u, a.headers.size());
        EXPECT_EQ("text/html", a.header("Content-Type"));
        expectGolden(page.golden, a.body);
    }
}

// The probe loads libgraphs.so as the web host does and prints headers and
// body; the page is the one above.
TEST(SourcePages, ProbePrintsTheInterfacePage) {
    std::string out, err;
    ASSERT_EQ(0,
              runStatgraph({"probe", "--replies", testdata("pages/granted.json"), "/graphs/iface/ether1/"}, &out, &err))
        << err;
    EXPECT_EQ("Content-Type: text/html\r\n\r\n" + readFile(testdata("golden/page-iface.html")), out);
}

}  // namespace
