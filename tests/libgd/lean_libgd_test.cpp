// The plug-in's own libgd (scripts/libgd) against the distribution's: the
// same table of draw calls (cases/draw_cases.cpp), built once with each,
// must leave the same canvases; and the plug-in neither exports libgd nor
// needs a libgd.so.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Cases {
    explicit Cases(const std::string& file) {
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return;
        }
        count = reinterpret_cast<int (*)()>(dlsym(handle, "sgGdCaseCount"));
        name = reinterpret_cast<const char* (*)(int)>(dlsym(handle, "sgGdCaseName"));
        library = reinterpret_cast<const char* (*)()>(dlsym(handle, "sgGdLibrary"));
        draw = reinterpret_cast<size_t (*)(int, unsigned char*, size_t)>(dlsym(handle, "sgGdDraw"));
    }
    ~Cases() {
        if (handle) {
            dlclose(handle);
        }
    }
    std::vector<unsigned char> canvas(int i) const {
        std::vector<unsigned char> out(draw(i, nullptr, 0));
        draw(i, out.data(), out.size());
        return out;
    }

    void* handle = nullptr;
    std::string error;
    int (*count)() = nullptr;
    const char* (*name)(int) = nullptr;
    const char* (*library)() = nullptr;
    size_t (*draw)(int, unsigned char*, size_t) = nullptr;
};

// "pixel (x, y) is 3 here, 5 there", or the header field that differs.
std::string firstDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    auto word = [](const std::vector<unsigned char>& v, size_t k) {
        int x = 0;
        std::memcpy(&x, v.data() + 4 * k, 4);
        return x;
    };
    if (a.size() != b.size()) {
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    const int w = word(a, 0);
    const size_t headerWords = a.size() / 4 - static_cast<size_t>(w) * word(a, 1);
    for (size_t k = 0; k < a.size() / 4; ++k) {
        if (word(a, k) != word(b, k)) {
            const std::string values = std::to_string(word(a, k)) + " in the lean build, " +
                                       std::to_string(word(b, k)) + " in the distribution's";
            if (k < headerWords) {
                return "header or palette word " + std::to_string(k) + ": " + values;
            }
            const size_t p = k - headerWords;
            return "pixel (" + std::to_string(p % w) + ", " + std::to_string(p / w) + "): " + values;
        }
    }
    return "";
}

TEST(LeanLibgd, DrawsEveryCaseAsTheDistributionsLibgdDoes) {
    const Cases lean(STATGRAPH_BUILD_DIR "/libgdcases_lean.so");
    const Cases distro(STATGRAPH_BUILD_DIR "/libgdcases_distro.so");
    ASSERT_TRUE(lean.handle) << lean.error;
    ASSERT_TRUE(distro.handle) << distro.error;
    // Two different libgds, or the comparison says nothing.
    EXPECT_NE(std::string(lean.library()).find("libgdcases_lean.so"), std::string::npos) << lean.library();
    EXPECT_NE(std::string(distro.library()).find("libgd.so"), std::string::npos) << distro.library();

    ASSERT_EQ(lean.count(), distro.count());
    ASSERT_GE(lean.count(), 18);
    for (int i = 0; i < lean.count(); ++i) {
        SCOPED_TRACE(lean.name(i));
        const std::vector<unsigned char> a = lean.canvas(i);
        const std::vector<unsigned char> b = distro.canvas(i);
        EXPECT_TRUE(a == b) << firstDifference(a, b);
    }
}

TEST(LeanLibgd, ThePluginExportsNoneOfLibgdAndNeedsNoLibgdSo) {
    // The test program itself links the distribution's libgd; a handle's
    // lookup searches only the plug-in and what it needs.
    void* plugin = dlopen(STATGRAPH_BUILD_DIR "/libgraphs.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(plugin) << dlerror();
    for (const char* name : {"gdImageCreate", "gdImageLine", "gdImageString", "gdFontSmall", "gdFree"}) {
        EXPECT_EQ(dlsym(plugin, name), nullptr) << name;
    }
    dlclose(plugin);
}

}  // namespace
