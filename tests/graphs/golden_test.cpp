// One golden image per source kind, drawn from tests/data/images/sources.json
// through the whole servlet: the decoded size, palette and a hash of the
// pixels of each are in tests/data/golden/image-sources.csv, so a change to
// any pixel shows. STATGRAPH_IMAGE_DUMP=DIR also writes the GIFs there, to
// look at when the golden file is regenerated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/looper.h"
#include "support/gif_decode.h"
#include "support/harness.h"

namespace {

const char* const IMAGES[] = {
    "/graphs/iface/ether1/daily.gif", "/graphs/queue/q1/weekly.gif", "/graphs/cpu/monthly.gif",
    "/graphs/ram/yearly.gif",         "/graphs/hdd/daily.gif",       "/graphs/volt/weekly.gif",
    "/graphs/temp/daily.gif",
};

// FNV-1a over the colour indices, row by row.
std::string pixelHash(const std::vector<unsigned char>& pixels) {
    unsigned long long h = 14695981039346656037ull;
    for (unsigned char p : pixels) h = (h ^ p) * 1099511628211ull;
    char text[17];
    snprintf(text, sizeof text, "%016llx", h);
    return text;
}

TEST(GoldenImages, OnePerSourceKind) {
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(loadFixture(testdata("images/sources.json"), fixture, error)) << error;
    vorn::getLooper()->setFixedTime(fixture.now);
    std::string csv = "path,width,height,palette,pixels\n";
    for (const char* path : IMAGES) {
        Answer a = get(path, fixture);
        EXPECT_EQ(a.header("Content-Type"), "image/gif") << path;
        DecodedGif gif = decodeGif(a.body);
        ASSERT_TRUE(gif.ok) << path << ": " << gif.error;
        std::string palette;
        for (const auto& c : gif.palette) {
            char rgb[8];
            snprintf(rgb, sizeof rgb, "%02x%02x%02x", c[0], c[1], c[2]);
            palette += (palette.empty() ? "" : " ") + std::string(rgb);
        }
        csv += std::string(path) + "," + std::to_string(gif.width) + "," + std::to_string(gif.height) + "," + palette +
               "," + pixelHash(gif.pixels) + "\n";
        if (const char* dir = getenv("STATGRAPH_IMAGE_DUMP")) {
            std::string name = std::string(path + 8);
            for (char& ch : name)
                if (ch == '/') ch = '-';
            writeFile(std::string(dir) + "/" + name, a.body);
        }
    }
    vorn::getLooper()->clearFixedTime();
    expectGolden("image-sources.csv", csv);
}

}  // namespace
