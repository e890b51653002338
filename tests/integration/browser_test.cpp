// A real browser on the web host: headless Chromium, driven over its
// DevTools protocol on a pipe (--remote-debugging-pipe: NUL-terminated JSON
// messages on file descriptors 3 and 4), opens pages served from the example
// router's replies and reports what it rendered. Screenshots are kept under
// the build directory in test-artifacts/.
//
// Chromium is found through STATGRAPH_CHROMIUM or on PATH (scripts/bootstrap
// installs Debian's). Where it cannot be started, the tests are skipped and
// say so.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "serve_process.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string findChromium() {
    if (const char* set = getenv("STATGRAPH_CHROMIUM")) return set;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        for (const char* name : {"chromium", "chromium-browser"}) {
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

std::string decodeBase64(const std::string& in) {
    std::string out;
    unsigned int word = 0;
    int bits = 0;
    for (unsigned char c : in) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        word = word << 6 | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char(word >> bits & 0xFF));
        }
    }
    return out;
}

// One headless Chromium with one page, spoken to over the DevTools pipe.
class Browser {
public:
    ~Browser() {
        if (pid_ > 0) {
            send({{"method", "Browser.close"}});
            for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (kill(pid_, 0) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (toBrowser_ >= 0) close(toBrowser_);
        if (fromBrowser_ >= 0) close(fromBrowser_);
        if (!profile_.empty()) {
            std::string cmd = "rm -rf '" + profile_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }

    // Starts Chromium and opens a page; false with the reason otherwise.
    bool start(std::string& why) {
        std::string exe = findChromium();
        if (exe.empty()) {
            why = "no chromium on PATH (scripts/bootstrap installs it; STATGRAPH_CHROMIUM names another)";
            return false;
        }
        char profile[] = "/tmp/sgchromium-XXXXXX";
        if (!mkdtemp(profile)) {
            why = "no scratch directory";
            return false;
        }
        profile_ = profile;
        std::vector<std::string> args = {exe,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-dev-shm-usage",
                                         "--user-data-dir=" + profile_,
                                         "--window-size=1000,1600",
                                         "--remote-debugging-pipe"};
        if (geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("about:blank");
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            why = "no pipes";
            return false;
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 3);
        posix_spawn_file_actions_adddup2(&actions, out[1], 4);
        std::string log = profile_ + "/chromium.log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toBrowser_ = in[1];
        fromBrowser_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            why = "cannot run " + exe;
            return false;
        }
        std::optional<Json> target = call("Target.createTarget", {{"url", "about:blank"}}, false, 30000);
        if (!target) {
            why = "chromium did not start: " + readFile(log).substr(0, 2000);
            return false;
        }
        std::optional<Json> session =
            call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false);
        if (!session) {
            why = "cannot attach to the page";
            return false;
        }
        session_ = (*session)["sessionId"];
        return call("Page.enable", Json::object(), true).has_value();
    }

    // Opens `url` and waits for its load event (images included).
    bool open(const std::string& url) {
        if (!call("Page.navigate", {{"url", url}}, true)) return false;
        return waitFor([&](const Json& m) { return m.value("method", "") == "Page.loadEventFired"; }, 20000)
            .has_value();
    }

    std::optional<Json> evaluate(const std::string& expression) {
        std::optional<Json> r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
        if (!r || !r->contains("result")) return std::nullopt;
        return (*r)["result"]["value"];
    }

    bool screenshot(const std::string& path) {
        std::optional<Json> r =
            call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, true);
        if (!r) return false;
        writeFile(path, decodeBase64((*r)["data"].get<std::string>()));
        return true;
    }

private:
    bool send(Json message) {
        std::string bytes = message.dump();
        bytes.push_back('\0');
        return write(toBrowser_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    std::optional<Json> call(const std::string& method, const Json& params, bool onPage, int ms = 20000) {
        int id = ++lastId_;
        Json m = {{"id", id}, {"method", method}, {"params", params}};
        if (onPage) m["sessionId"] = session_;
        if (!send(m)) return std::nullopt;
        std::optional<Json> reply = waitFor([id](const Json& r) { return r.value("id", 0) == id; }, ms);
        if (!reply || reply->contains("error")) return std::nullopt;
        return (*reply)["result"];
    }

    template <class Match>
    std::optional<Json> waitFor(Match match, int ms) {
        Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t end;
            while ((end = pending_.find('\0')) != std::string::npos) {
                Json m = Json::parse(pending_.substr(0, end), nullptr, false);
                pending_.erase(0, end + 1);
                if (!m.is_discarded() && match(m)) return m;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0) return std::nullopt;
            pollfd p{fromBrowser_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char chunk[65536];
            ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, size_t(n));
        }
    }

    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    int lastId_ = 0;
    std::string session_, pending_, profile_;
};

std::string artifact(const std::string& name) {
    std::string dir = std::string(STATGRAPH_BUILD_DIR) + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

const char PAGE_REPORT[] =
    "JSON.stringify({title: document.title, images: Array.from(document.images).map(i => ({src: i.getAttribute('src'), "
    "complete: i.complete, width: i.naturalWidth, height: i.naturalHeight})), links: document.links.length})";

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start({"--replies", testdata("fixtures/router.json")}, error)) << error;
        std::string why;
        if (!browser.start(why)) GTEST_SKIP() << "chromium cannot be started here: " << why;
    }
    Json report(const std::string& path) {
        std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
        EXPECT_TRUE(browser.open(url)) << "the page did not load: " << url;
        std::optional<Json> value = browser.evaluate(PAGE_REPORT);
        EXPECT_TRUE(value.has_value());
        return value ? Json::parse(value->get<std::string>()) : Json::object();
    }
    ServeProcess server;
    Browser browser;
};

TEST_F(BrowserTest, MainPageRendersWithItsLinks) {
    Json page = report("/graphs/");
    EXPECT_TRUE(browser.screenshot(artifact("browser-main.png")));
    EXPECT_EQ(page.value("title", ""), "Zentarix Router -> R1 <lab> -> Graphing");
    EXPECT_EQ(page.value("links", 0), 5) << page.dump();
}

TEST_F(BrowserTest, InterfacePageShowsItsFourGraphs) {
    Json page = report("/graphs/iface/ether1/");
    EXPECT_TRUE(browser.screenshot(artifact("browser-iface-ether1.png")));
    EXPECT_EQ(page.value("title", ""), "Zentarix Router -> R1 <lab> -> Interface Traffic Graphing");
    const Json& images = page["images"];
    ASSERT_EQ(images.size(), 4u) << page.dump();
    const char* files[] = {"daily.gif", "weekly.gif", "monthly.gif", "yearly.gif"};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(images[k].value("src", ""), files[k]);
        EXPECT_TRUE(images[k].value("complete", false)) << files[k];
        EXPECT_EQ(images[k].value("width", 0), 500) << files[k];
        EXPECT_EQ(images[k].value("height", 0), 170) << files[k];
    }
}

}  // namespace
