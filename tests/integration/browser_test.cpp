// A real browser on the web host: headless Chromium, driven over its
// DevTools protocol on a pipe (--remote-debugging-pipe: NUL-terminated JSON
// messages on file descriptors 3 and 4), opens pages served from the example
// router's replies, and the usage page in light and dark at a phone's and a
// desktop's width, and reports what it rendered. Screenshots are kept under
// the build directory in test-artifacts/ (usage-light-375.png and so on).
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../server/usage_fixture.h"
#include "fake_prometheus.h"
#include "fixture/fixture.h"
#include "http_client.h"
#include "serve_process.h"
#include "server/usage_page.h"
#include "service/usage.h"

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
        // Chromium keeps crash reports and caches below HOME and the XDG
        // folders whatever its profile: give it the profile's.
        std::vector<std::string> env = {"HOME=" + profile_, "XDG_CONFIG_HOME=" + profile_ + "/config",
                                        "XDG_CACHE_HOME=" + profile_ + "/cache"};
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "HOME=", 5) && strncmp(*e, "XDG_CONFIG_HOME=", 16) && strncmp(*e, "XDG_CACHE_HOME=", 15))
                env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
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
        // Console messages, exceptions, the browser's own log (refusals
        // of the page's policy among them) and every request come as events.
        for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"})
            if (!call(domain, Json::object(), true)) {
                why = std::string("chromium refused ") + domain;
                return false;
            }
        return true;
    }

    // The page's viewport (CSS pixels, device pixels per CSS pixel, a
    // phone's or a desktop's) and its prefers-color-scheme.
    bool emulate(int width, int height, double scale, bool mobile, const std::string& colorScheme) {
        return call("Emulation.setScrollbarsHidden", {{"hidden", true}}, true) &&
               call("Emulation.setDeviceMetricsOverride",
                    {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", mobile}}, true) &&
               call("Emulation.setEmulatedMedia",
                    {{"features", Json::array({{{"name", "prefers-color-scheme"}, {"value", colorScheme}}})}}, true);
    }

    // The accessibility tree, as screen readers get it.
    std::optional<Json> accessibilityTree() {
        std::optional<Json> r = call("Accessibility.getFullAXTree", Json::object(), true);
        if (!r) return std::nullopt;
        return (*r)["nodes"];
    }

    // The events received so far (method and params), oldest first.
    const std::vector<Json>& events() const { return events_; }
    void clearEvents() { events_.clear(); }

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
                if (m.is_discarded()) continue;
                if (m.contains("method")) events_.push_back(m);
                if (match(m)) return m;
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
    std::vector<Json> events_;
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

// The temperature page as a browser reads it: the page declares
// ISO-8859-1 (which browsers read as windows-1252), and its title row and
// table cells read "°C", not a replacement character's three bytes taken
// for three Latin letters.
TEST(TemperatureBrowserTest, UnitsReadAsDegreesCelsius) {
    ServeProcess server;
    std::string error;
    ASSERT_TRUE(server.start({"--replies", testdata("pages/granted.json")}, error)) << error;
    Browser browser;
    std::string why;
    if (!browser.start(why)) GTEST_SKIP() << "chromium cannot be started here: " << why;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/graphs/temp/";
    ASSERT_TRUE(browser.open(url)) << "the page did not load: " << url;
    std::optional<Json> value =
        browser.evaluate("JSON.stringify({charset: document.characterSet, text: document.body.innerText})");
    ASSERT_TRUE(value.has_value());
    const Json page = Json::parse(value->get<std::string>());
    EXPECT_EQ(page.value("charset", ""), "windows-1252");
    const std::string text = page.value("text", "");
    EXPECT_NE(text.find("\xC2\xB0"
                        "C"),
              std::string::npos)
        << text;                                                                  // U+00B0 and C, in the JSON's UTF-8
    EXPECT_EQ(text.find("\xC3\xAF\xC2\xBF\xC2\xBD"), std::string::npos) << text;  // "ï¿½"
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
}

// ---- The usage page ----

// The reply fixture of a statistics service that answers the usage
// question with `report`: for one interface's name with that interface
// alone (the export asks so), without a name with all of them. Each reply
// is the request-log form of the encoded fields, made a fixture's reply
// (u64 values as digit strings).
std::string usageFixture(const UsageReport& report) {
    auto reply = [](const UsageReport& r) {
        Json out = Json::object();
        const Json line = Json::parse(requestLogLine(encodeUsage(r), 0));
        for (const Json& f : line["fields"]) {
            const std::string key = f[0];
            Json value = f[1];
            if (key.rfind("u64", 0) == 0) {
                if (value.is_array())
                    for (Json& v : value) v = std::to_string(v.get<unsigned long long>());
                else
                    value = std::to_string(value.get<unsigned long long>());
            }
            out[key] = value;
        }
        return out;
    };
    Json replies = Json::array();
    for (const InterfaceUsage& u : report.interfaces) {
        Json when = Json::object();
        when[fieldKeyText(fld::COMMAND.raw())] = unsigned(CMD_USAGE);
        when[fieldKeyText(fld::USAGE_NAME.raw())] = u.name;
        replies.push_back({{"when", when}, {"reply", reply(UsageReport{report.now, {u}})}});
    }
    Json when = Json::object();
    when[fieldKeyText(fld::COMMAND.raw())] = unsigned(CMD_USAGE);
    replies.push_back({{"when", when}, {"reply", reply(report)}});
    return Json{{"replies", replies}}.dump(1);
}

// Two interfaces: one well under its quota, one over it with a name that
// needs escaping everywhere and a previous cycle of exabytes (the longest
// exact figures a phone's width must hold).
UsageReport fixtureReport() {
    InterfaceUsage over = december("lte <&\"'> 1", 24);
    over.quotaBytes = 900000000000ull;
    over.committedBps = 0;
    over.previous.rxBytes = 9876543210987654321ull;
    over.previous.p95SumBps = 9876543210987.25;
    return UsageReport{DEC_1 + 24 * DAY, {december("ether1", 24), over}};
}

// What the page shows, read in the browser: its layout at the viewport's
// width, its colours, and every number it carries for machines.
const char USAGE_REPORT[] = R"js(JSON.stringify((() => {
  const root = document.documentElement;
  let widest = 0, widestTag = '';
  for (const e of document.body.querySelectorAll('*')) {
    const r = e.getBoundingClientRect().right;
    if (r > widest) { widest = r; widestTag = e.tagName + '.' + e.getAttribute('class'); }
  }
  const style = e => getComputedStyle(e);
  // A number's digit groups each on one line: a line breaks only at a
  // group's comma (each text piece between <wbr>s is one rectangle).
  let midNumberWraps = 0;
  for (const e of document.querySelectorAll('.exact')) {
    for (const n of e.childNodes) {
      if (n.nodeType !== Node.TEXT_NODE || !n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      if (range.getClientRects().length > 1) ++midNumberWraps;
    }
  }
  // The grid's labels clear of the bars.
  let labelsOverBars = 0;
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  for (const svg of document.querySelectorAll('svg.daily')) {
    const bars = Array.from(svg.querySelectorAll('g.day rect')).map(r => r.getBoundingClientRect())
                     .filter(r => r.height > 0);
    for (const t of svg.querySelectorAll(':scope > text.halo[x="2"]')) {
      const box = t.getBoundingClientRect();
      if (bars.some(b => overlap(box, b))) ++labelsOverBars;
    }
  }
  return {
    midNumberWraps: midNumberWraps, labelsOverBars: labelsOverBars,
    clientWidth: root.clientWidth, scrollWidth: root.scrollWidth, widest: widest, widestTag: widestTag,
    background: style(document.body).backgroundColor, color: style(document.body).color,
    stylesheetRules: document.styleSheets.length ? document.styleSheets[0].cssRules.length : 0,
    chartTextSize: style(document.querySelector('svg.daily text')).fontSize,
    text: document.body.innerText,
    interfaces: Array.from(document.querySelectorAll('section.iface')).map(s => ({
      name: s.dataset.interface,
      heading: s.querySelector('h2').textContent,
      graphs: s.querySelector('.head a').getAttribute('href'),
      quota: s.querySelector('figure.quota') !== null,
      previous: s.querySelector('data[data-k="previous.rxBytes"]') !== null,
      values: Object.fromEntries(Array.from(s.querySelectorAll('data[data-k]'))
                  .filter(d => !d.closest('table.days') && !d.closest('table.earlier'))
                  .map(d => [d.dataset.k, d.value])),
      earlier: s.querySelectorAll('table.earlier tbody tr').length,
      days: Array.from(s.querySelectorAll('table.days tr[data-date]')).map(r => ({
        date: r.dataset.date,
        rxBytes: (r.querySelector('data[data-k=rxBytes]') || {value: 'null'}).value,
        txBytes: (r.querySelector('data[data-k=txBytes]') || {value: 'null'}).value})),
      chartWidth: s.querySelector('svg.daily').getBoundingClientRect().width}))
  };
})()))js";

// Relative luminance of "rgb(r, g, b)", -1 for any other text.
double luminance(const std::string& rgb) {
    unsigned r = 0, g = 0, b = 0;
    if (sscanf(rgb.c_str(), "rgb(%u, %u, %u)", &r, &g, &b) != 3) return -1;
    auto lin = [](unsigned c) {
        double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// Width of a PNG file (its IHDR), 0 if it is none.
unsigned pngWidth(const std::string& path) {
    const std::string png = readFile(path);
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return 0;
    unsigned w = 0;
    for (size_t k = 16; k < 20; ++k) w = w << 8 | static_cast<unsigned char>(png[k]);
    return w;
}

// The figures of one interface of usage.json, keyed as the page keys them
// (rates in whole bit/s, the totals their sums).
std::map<std::string, std::string> jsonValues(const Json& u) {
    std::map<std::string, std::string> m;
    auto number = [](const Json& v) {
        return v.is_number_float() ? std::to_string((unsigned long long)std::llround(v.get<double>())) : v.dump();
    };
    const bool committed = u["committedBps"].get<double>() > 0;
    const bool previous = u["previous"]["endUnix"].get<long long>() > u["previous"]["startUnix"].get<long long>();
    // What is null (not recorded, no interval measured whole) the page
    // shows as a dash and words, with no figure.
    for (const char* cycle : {"current", "previous"}) {
        if (std::string(cycle) == "previous" && !previous) continue;
        const Json& c = u[cycle];
        for (const char* key : {"rxBytes", "txBytes", "p95RxBps", "p95TxBps", "p95MaxBps", "p95SumBps"})
            if (!c[key].is_null()) m[std::string(cycle) + "." + key] = number(c[key]);
        if (!c["recorded"].get<bool>()) continue;
        m[std::string(cycle) + ".totalBytes"] =
            std::to_string(c["rxBytes"].get<unsigned long long>() + c["txBytes"].get<unsigned long long>());
        m[std::string(cycle) + ".intervals"] = number(c["intervals"]);
        if (committed) m[std::string(cycle) + ".intervalsAboveCommitted"] = number(c["intervalsAboveCommitted"]);
    }
    m["projectedBytes"] = number(u["projectedBytes"]);
    if (u["quotaBytes"].get<unsigned long long>() > 0) m["quotaBytes"] = number(u["quotaBytes"]);
    if (committed) m["committedBps"] = number(u["committedBps"]);
    return m;
}

// usage.json of each named interface, their interface objects in a row;
// null when one is not served.
Json exportedUsage(unsigned int port, const std::vector<std::string>& names) {
    Json all = Json::array();
    for (const std::string& name : names) {
        HttpResponse r = httpRequest(port, "GET", "/export/iface/" + webhost::pathComponent(name) + "/usage.json");
        if (r.status != 200) return Json();
        const Json doc = Json::parse(r.body);
        for (const Json& u : doc["interfaces"]) all.push_back(u);
    }
    return all;
}

// The interfaces' figures without the projection, which moves with the
// clock: what must not change while the page is read.
Json withoutProjection(Json usage) {
    for (Json& u : usage) u.erase("projectedBytes");
    return usage;
}

struct UsageView {
    const char* scheme;
    int width;
    double scale;
};

class UsageBrowserTest : public ::testing::Test {
protected:
    void startServer(const std::vector<std::string>& args) {
        std::string error;
        ASSERT_TRUE(server.start(args, error)) << error;
        origin = "http://127.0.0.1:" + std::to_string(server.port());
        std::string why;
        if (!browser.start(why)) GTEST_SKIP() << "chromium cannot be started here: " << why;
    }

    // Opens the page in one view and checks what holds whatever its
    // numbers: its layout, colours, quiet console and network, and what a
    // screen reader gets. Returns what the page shows.
    Json openView(const UsageView& v, const std::string& shotName) {
        EXPECT_TRUE(browser.emulate(v.width, 900, v.scale, v.width < 600, v.scheme));
        browser.clearEvents();
        EXPECT_TRUE(browser.open(origin + "/usage/"));
        std::optional<Json> value = browser.evaluate(USAGE_REPORT);
        if (!value) {
            ADD_FAILURE() << "the page could not be read";
            return Json::object();
        }
        const Json page = Json::parse(value->get<std::string>());
        const std::string shot = artifact(shotName);
        EXPECT_TRUE(browser.screenshot(shot));
        EXPECT_EQ(pngWidth(shot), unsigned(v.width * v.scale));

        // Rendered as designed: the stylesheet applied, nothing wider than
        // the viewport, chart labels at their size at any width, one
        // column on a phone and two on a desktop.
        EXPECT_GT(page.value("stylesheetRules", 0), 20);
        EXPECT_EQ(page.value("clientWidth", 0), v.width);
        EXPECT_LE(page.value("scrollWidth", 0), page.value("clientWidth", 0)) << "scrolls sideways";
        EXPECT_LE(page.value("widest", 0.0), page.value("clientWidth", 0) + 0.5) << page.value("widestTag", "");
        EXPECT_EQ(page.value("chartTextSize", ""), "12px");
        EXPECT_EQ(page.value("midNumberWraps", -1), 0) << "an exact number wraps inside a digit group";
        EXPECT_EQ(page.value("labelsOverBars", -1), 0) << "a grid label is drawn over the bars";
        for (const Json& s : page["interfaces"])
            EXPECT_GT(s.value("chartWidth", 0.0), v.width * (v.width < 600 ? 0.85 : 0.4));
        // The scheme's colours: dark text on light, light text on dark.
        const double bg = luminance(page.value("background", "")), fg = luminance(page.value("color", ""));
        EXPECT_GE(bg, 0);
        EXPECT_GE(fg, 0);
        EXPECT_EQ(bg > fg, std::string(v.scheme) == "light")
            << page.value("background", "") << " on " << page.value("color", "");

        // No console message, exception or refusal, and nothing asked of
        // anyone but this host.
        for (const Json& e : browser.events()) {
            const std::string method = e.value("method", "");
            const Json& p = e["params"];
            EXPECT_NE(method, "Runtime.exceptionThrown") << e.dump();
            EXPECT_NE(method, "Runtime.consoleAPICalled") << e.dump();
            if (method == "Log.entryAdded") ADD_FAILURE() << "the browser logged: " << p["entry"].dump();
            if (method == "Network.loadingFailed") ADD_FAILURE() << "a request failed: " << p.dump();
            if (method == "Network.requestWillBeSent") {
                const std::string url = p["request"].value("url", "");
                EXPECT_EQ(url.compare(0, origin.size() + 1, origin + "/"), 0) << url;
            }
        }

        // What a screen reader gets: each chart an image named by its
        // title and described, each table named by its caption, with row
        // and column headers.
        std::map<std::string, int> expected;
        int rowHeaders = 0, columnHeaders = 0;
        for (const Json& s : page["interfaces"]) {
            const bool quota = s.value("quota", false), previous = s.value("previous", false);
            for (const char* name : {"image: Daily totals of the cycle", "table: Traffic of the cycle",
                                     "table: 95th percentile of the 5-minute rates", "table: Daily totals"})
                ++expected[name];
            if (quota) ++expected["image: Quota"];
            const int earlier = s.value("earlier", 0);
            if (earlier) ++expected["table: Earlier cycles"];
            rowHeaders += 4 + quota + 4 + int(s["days"].size()) + earlier;
            columnHeaders += 2 * (2 + previous) + 4 + (earlier ? 5 : 0);
        }
        std::optional<Json> tree = browser.accessibilityTree();
        EXPECT_TRUE(tree.has_value());
        std::map<std::string, int> named;
        int rows = 0, columns = 0;
        for (const Json& n : tree ? *tree : Json::array()) {
            const std::string role = n.contains("role") ? n["role"].value("value", "") : "";
            const std::string label = n.contains("name") ? n["name"].value("value", "") : "";
            if (role == "image" || role == "table") ++named[role + ": " + label];
            if (role == "image") {
                EXPECT_GT(n.contains("description") ? n["description"].value("value", "").size() : 0u, 40u)
                    << label << " is not described";
            }
            rows += role == "rowheader";
            columns += role == "columnheader";
        }
        EXPECT_EQ(named, expected);
        EXPECT_EQ(rows, rowHeaders);
        EXPECT_EQ(columns, columnHeaders);
        return page;
    }

    // Each view's numbers equal those of usage.json of the same server,
    // read before and after the page; a sample that lands in between
    // changes them, and the view is read again. The projection moves with
    // the clock, so the page's lies between the two.
    std::vector<Json> checkViews(const std::vector<UsageView>& views, const std::string& prefix) {
        std::vector<Json> pages;
        std::vector<std::string> names;
        HttpResponse first = httpRequest(server.port(), "GET", "/usage/");
        EXPECT_EQ(first.status, 200);
        for (size_t at = first.body.find("data-interface=\""); at != std::string::npos;
             at = first.body.find("data-interface=\"", at + 1)) {
            const size_t start = at + 16;
            std::string name = first.body.substr(start, first.body.find('"', start) - start);
            for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
                     {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
                for (size_t k = name.find(entity); k != std::string::npos; k = name.find(entity, k + 1))
                    name.replace(k, entity.size(), c);
            names.push_back(name);
        }
        for (const UsageView& v : views) {
            const std::string name = prefix + v.scheme + "-" + std::to_string(v.width) + ".png";
            SCOPED_TRACE(name);
            Json page, before, after;
            for (int attempt = 0; attempt < 5; ++attempt) {
                before = exportedUsage(server.port(), names);
                page = openView(v, name);
                after = exportedUsage(server.port(), names);
                if (!before.is_null() && withoutProjection(before) == withoutProjection(after)) break;
            }
            EXPECT_EQ(withoutProjection(before), withoutProjection(after)) << "the numbers never held still";
            const Json& shown = page["interfaces"];
            EXPECT_EQ(shown.size(), after.size());
            for (size_t i = 0; i < shown.size() && i < after.size(); ++i) {
                const Json& s = shown[i];
                const Json& u = after[i];
                SCOPED_TRACE(u.value("name", ""));
                EXPECT_EQ(s.value("name", ""), u.value("name", ""));
                EXPECT_EQ(s.value("heading", ""), u.value("name", ""));
                std::map<std::string, std::string> values = s["values"].get<std::map<std::string, std::string>>();
                std::map<std::string, std::string> want = jsonValues(u);
                const unsigned long long projected = std::stoull(values["projectedBytes"]);
                const unsigned long long p0 = before[i]["projectedBytes"], p1 = u["projectedBytes"];
                EXPECT_GE(projected, std::min(p0, p1));
                EXPECT_LE(projected, std::max(p0, p1));
                values.erase("projectedBytes");
                want.erase("projectedBytes");
                EXPECT_EQ(values, want);
                const Json& days = u["current"]["days"];
                EXPECT_EQ(s["days"].size(), days.size());
                for (size_t k = 0; k < days.size() && k < s["days"].size(); ++k) {
                    EXPECT_EQ(s["days"][k].value("date", ""), days[k].value("date", ""));
                    EXPECT_EQ(s["days"][k].value("rxBytes", ""), days[k]["rxBytes"].dump());
                    EXPECT_EQ(s["days"][k].value("txBytes", ""), days[k]["txBytes"].dump());
                }
            }
            pages.push_back(page);
        }
        return pages;
    }

    ServeProcess server;
    Browser browser;
    std::string origin;
};

// The demo's year of usage, through the embedded service, its codec and
// the page, in both colour schemes at a phone's and a desktop's width (the
// light phone view on a screen of two device pixels per CSS pixel; the
// others at one, as full-page screenshots at two cost a good part of the
// test's time).
TEST_F(UsageBrowserTest, TheDemoInLightAndDarkAtPhoneAndDesktopWidths) {
    startServer({"--demo", "--state", server.path("state"), "--no-access-log"});
    if (IsSkipped()) return;
    const std::vector<Json> pages =
        checkViews({{"light", 375, 2}, {"dark", 375, 1}, {"light", 1280, 1}, {"dark", 1280, 1}}, "usage-");
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_GE(pages[0]["interfaces"].size(), 2u);
    EXPECT_NE(pages[0].value("background", ""), pages[1].value("background", ""));
}

// A name that needs escaping everywhere and a quota exceeded, from a
// scripted service.
TEST_F(UsageBrowserTest, AnEscapedNameAndAnExceededQuota) {
    writeFile(server.path("usage-replies.json"), usageFixture(fixtureReport()));
    startServer({"--replies", server.path("usage-replies.json")});
    if (IsSkipped()) return;
    const std::vector<Json> pages = checkViews({{"light", 375, 2}, {"dark", 1280, 1}}, "usage-fixture-");
    for (const Json& page : pages) {
        ASSERT_EQ(page["interfaces"].size(), 2u);
        EXPECT_EQ(page["interfaces"][1].value("name", ""), "lte <&\"'> 1");
        EXPECT_EQ(page["interfaces"][1].value("graphs", ""), "/graphs/iface/lte%20%3C%26%22%27%3E%201/");
        EXPECT_NE(page.value("text", "").find("Over the quota by"), std::string::npos);
    }
}

// The front page on a phone in dark mode: the usage page's stylesheet
// applies, nothing wider than the screen, light text on dark, and the
// service's state in words.
TEST_F(UsageBrowserTest, TheFrontPageOnAPhoneInDarkMode) {
    startServer({"--demo", "--state", server.path("state"), "--no-access-log"});
    if (IsSkipped()) return;
    EXPECT_TRUE(browser.emulate(375, 900, 1, true, "dark"));
    ASSERT_TRUE(browser.open(origin + "/"));
    std::optional<Json> value = browser.evaluate(R"js(JSON.stringify({
  scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth,
  rules: document.styleSheets.length ? document.styleSheets[0].cssRules.length : 0,
  background: getComputedStyle(document.body).backgroundColor, color: getComputedStyle(document.body).color,
  said: document.getElementById('answering').textContent,
  rows: document.querySelectorAll('table.state tr').length}))js");
    ASSERT_TRUE(value.has_value());
    const Json page = Json::parse(value->get<std::string>());
    EXPECT_TRUE(browser.screenshot(artifact("front-dark-375.png")));
    EXPECT_GT(page.value("rules", 0), 20);
    EXPECT_EQ(page.value("client", 0), 375);
    EXPECT_LE(page.value("scroll", 0), 375) << "scrolls sideways";
    EXPECT_LT(luminance(page.value("background", "")), luminance(page.value("color", "")));
    EXPECT_EQ(page.value("said", ""), "The statistics service runs inside the web host and answers.");
    EXPECT_EQ(page.value("rows", 0), 4);
}

}  // namespace

namespace {

const char FLEET_REPORT[] = R"js(JSON.stringify((() => {
  const root = document.documentElement;
  let widest = 0;
  for (const e of document.body.querySelectorAll('*')) widest = Math.max(widest, e.getBoundingClientRect().right);
  const style = getComputedStyle(document.body);
  return {
    clientWidth: root.clientWidth, scrollWidth: root.scrollWidth, widest: widest,
    background: style.backgroundColor, color: style.color,
    rows: document.querySelectorAll('tr td:first-child a').length,
    down: document.querySelectorAll('span.down').length,
    search: document.querySelector('input[name=q]').value,
    job: document.querySelector('select[name=job]').value,
    text: document.body.innerText
  };
})()))js";

// /fleet/ for a thousand routers with a search and a filter applied, in
// both colour schemes at a phone's and a desktop's width: readable, never
// wider than the screen, the search kept in the form. The screenshots go
// to test-artifacts/fleet-*.png.
TEST(FleetBrowserTest, AThousandRoutersSearchedAndFilteredInLightAndDark) {
    FakePrometheus engine;
    std::vector<FakePrometheus::Target> targets;
    for (int i = 0; i < 1000; ++i)
        targets.push_back({"router" + std::to_string(i) + ".branch.example:8080", i % 3 ? "statgraph" : "node",
                           i % 20 == 3 ? 0 : 1, 1766573471.5});
    engine.set(targets, "400d");
    ServeProcess server;
    std::string error;
    ASSERT_TRUE(server.start({"--service", "prometheus:" + engine.url(), "--no-access-log"}, error)) << error;
    Browser browser;
    std::string why;
    if (!browser.start(why)) GTEST_SKIP() << "chromium cannot be started here: " << why;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/fleet/?q=router1&job=statgraph&state=all";
    for (const UsageView& v : {UsageView{"light", 375, 2}, UsageView{"dark", 375, 1}, UsageView{"light", 1280, 1},
                               UsageView{"dark", 1280, 1}}) {
        SCOPED_TRACE(std::string(v.scheme) + " " + std::to_string(v.width));
        ASSERT_TRUE(browser.emulate(v.width, 900, v.scale, v.width < 600, v.scheme));
        ASSERT_TRUE(browser.open(url));
        std::optional<Json> value = browser.evaluate(FLEET_REPORT);
        ASSERT_TRUE(value.has_value());
        const Json page = Json::parse(value->get<std::string>());
        const std::string shot = artifact("fleet-" + std::string(v.scheme) + "-" + std::to_string(v.width) + ".png");
        EXPECT_TRUE(browser.screenshot(shot));
        EXPECT_EQ(pngWidth(shot), unsigned(v.width * v.scale));
        EXPECT_LE(page.value("scrollWidth", 0), page.value("clientWidth", 0)) << "scrolls sideways";
        EXPECT_LE(page.value("widest", 0.0), page.value("clientWidth", 0) + 0.5);
        // router1, router10..19, router100..199 of the job statgraph (i % 3
        // != 0): 75 of 111, the down ones first.
        EXPECT_EQ(page.value("rows", 0), 75);
        EXPECT_EQ(page.value("down", 0), 3);  // 103, 143, 163 (123 and 183 are nodes)
        EXPECT_EQ(page.value("search", ""), "router1");
        EXPECT_EQ(page.value("job", ""), "statgraph");
        EXPECT_NE(page.value("text", "").find("1000 targets: 950 up, 50 down."), std::string::npos);
        const double bg = luminance(page.value("background", "")), fg = luminance(page.value("color", ""));
        EXPECT_EQ(bg > fg, std::string(v.scheme) == "light")
            << page.value("background", "") << " on " << page.value("color", "");
    }
}

const char FLEET_USAGE_REPORT[] = R"js(JSON.stringify((() => {
  const root = document.documentElement;
  let widest = 0;
  for (const e of document.body.querySelectorAll('*')) widest = Math.max(widest, e.getBoundingClientRect().right);
  const style = getComputedStyle(document.body);
  return {
    clientWidth: root.clientWidth, scrollWidth: root.scrollWidth, widest: widest,
    background: style.backgroundColor, color: style.color,
    rows: document.querySelectorAll('tr[data-interface]').length,
    over: document.querySelectorAll('span.over').length,
    first: (document.querySelector('tr[data-interface]') || {}).innerText || '',
    text: document.body.innerText
  };
})()))js";

// /fleet/usage/ of a thousand routers, two interfaces each, filtered to
// those over or heading over their quota: readable at a phone's and a
// desktop's width in both colour schemes, never wider than the screen.
// The screenshots go to test-artifacts/fleet-usage-*.png.
TEST(FleetBrowserTest, TheFleetsUsageInLightAndDark) {
    FakePrometheus engine;
    std::vector<FakePrometheus::Target> targets;
    std::vector<FakePrometheus::Gauge> gauges;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "router" + std::to_string(i) + ".branch.example:8080";
        targets.push_back({name, "statgraph", 1, 1766573471.5});
        for (const char* iface : {"ether1-gateway-uplink", "wlan1"}) {
            auto gauge = [&](const char* metric, const char* direction, double v) {
                FakePrometheus::Gauge g{
                    {{"__name__", metric}, {"instance", name}, {"job", "statgraph"}, {"interface", iface}},
                    v,
                    1766573471.5};
                if (direction) g.labels.emplace_back("direction", direction);
                gauges.push_back(g);
            };
            const double bytes = 1e9 * (i % 97 + 1);
            gauge("statgraph_interface_cycle_bytes", "rx", bytes * 0.8);
            gauge("statgraph_interface_cycle_bytes", "tx", bytes * 0.2);
            gauge("statgraph_interface_cycle_projected_bytes", nullptr, bytes * 2);
            gauge("statgraph_interface_p95_bytes_per_second", "max", 1.25e6 * (i % 13));
            if (iface[0] == 'e') gauge("statgraph_interface_quota_bytes", nullptr, 60e9);
        }
    }
    engine.set(targets, "400d");
    engine.setGauges(gauges);
    ServeProcess server;
    std::string error;
    ASSERT_TRUE(server.start({"--service", "prometheus:" + engine.url(), "--no-access-log"}, error)) << error;
    Browser browser;
    std::string why;
    if (!browser.start(why)) GTEST_SKIP() << "chromium cannot be started here: " << why;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/fleet/usage/?state=over";
    for (const UsageView& v : {UsageView{"light", 375, 2}, UsageView{"dark", 375, 1}, UsageView{"light", 1280, 1},
                               UsageView{"dark", 1280, 1}}) {
        SCOPED_TRACE(std::string(v.scheme) + " " + std::to_string(v.width));
        ASSERT_TRUE(browser.emulate(v.width, 900, v.scale, v.width < 600, v.scheme));
        ASSERT_TRUE(browser.open(url));
        std::optional<Json> value = browser.evaluate(FLEET_USAGE_REPORT);
        ASSERT_TRUE(value.has_value());
        const Json page = Json::parse(value->get<std::string>());
        const std::string shot =
            artifact("fleet-usage-" + std::string(v.scheme) + "-" + std::to_string(v.width) + ".png");
        EXPECT_TRUE(browser.screenshot(shot));
        EXPECT_LE(page.value("scrollWidth", 0), page.value("clientWidth", 0)) << "scrolls sideways";
        EXPECT_LE(page.value("widest", 0.0), page.value("clientWidth", 0) + 0.5);
        // Over or heading over 60 GB: projected 2 x (i % 97 + 1) GB above
        // it from i % 97 = 30 on; a page of 200 rows, the most bytes first.
        EXPECT_EQ(page.value("rows", 0), 200);
        EXPECT_GT(page.value("over", 0), 0);
        EXPECT_NE(page.value("first", "").find("97.0 GB"), std::string::npos) << page.value("first", "");
        EXPECT_NE(page.value("text", "").find("2000 interfaces of 1000 targets"), std::string::npos);
        const double bg = luminance(page.value("background", "")), fg = luminance(page.value("color", ""));
        EXPECT_EQ(bg > fg, std::string(v.scheme) == "light")
            << page.value("background", "") << " on " << page.value("color", "");
    }
}

}  // namespace
