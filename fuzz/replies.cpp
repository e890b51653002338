// Service replies into the pages and the image pipeline, and into the web
// host's data export and metrics, which read the same replies: the fuzz
// data picks a path, and each question asked on the way (identity, Info,
// Params, Data, Current) gets a reply built from the fuzz data out of the
// fields those readers look at, with wrong types, short arrays, huge
// counts, flagged two-slot words and times around the graph's window.
//
// Every answer must be written without a crash or a read out of bounds. A
// page must be a whole page; an image must be a GIF that giflib decodes,
// either the 500 x 170 graph or a 17 pixels high error image, and drawn
// again from the same reply with its end time moved on, what the memo
// answers must be the fresh drawing. An export
// must be one of its statuses, its JSON must parse and its CSV lines end in
// CRLF; a metrics exposition must be lines of comments and samples.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "graphs/image_memo.h"
#include "host/looper.h"
#include "server/export.h"
#include "server/metrics.h"
#include "server/web_host.h"
#include "service/fields.h"
#include "servlet/myservlet.h"
#include "tests/support/gif_decode.h"

using namespace webhost;

namespace {

const unsigned int NOW = 1710309600;

// clang-format off
const char* const PATHS[] = {
    "/graphs/", "/graphs/cpu/", "/graphs/ram/", "/graphs/hdd/", "/graphs/volt/", "/graphs/temp/",
    "/graphs/iface/e1/", "/graphs/queue/q1/", "/graphs/cpu/daily.gif", "/graphs/ram/weekly.gif",
    "/graphs/hdd/monthly.gif", "/graphs/volt/yearly.gif", "/graphs/temp/daily.gif",
    "/graphs/iface/e1/weekly.gif", "/graphs/queue/q1/yearly.gif", "/graphs/iface/e1/daily.gif",
    "/graphs/queue/q1/monthly.gif", "/graphs/ram/yearly.gif", "/export/cpu/daily.json",
    "/export/iface/e1/weekly.csv", "/export/queue/q1/monthly.json", "/export/volt/yearly.csv",
    "/export/temp/daily.json", "/export/ram/weekly.csv", "/metrics",
};
// clang-format on

// Field ids the pages and images read, by the type they read them as.
const unsigned int IDS[] = {0xC,   0x79,  0x7B,  0xBBA, 0xC81, 0xC82, 0xC83,  0xC84,  0xC85,  0xC94,
                            0xC8B, 0xC8C, 0xC8D, 0xCEF, 0xCF0, 0xCF1, 0xD53,  0xD54,  0xDB7,  0xE25,
                            0xE26, 0xE27, 0xE89, 0xE8A, 0xE8B, 0xEED, 0xEEE,  0xEEF,  0xF51,  0xF52,
                            0xF53, 0x8A3, 0x8A4, 0x8A5, 0x8A6, 0x8AD, 0x1005, 0x1006, 0x1007, 0x1009};
const unsigned int TAGS[] = {vorn::TAG_U32,       vorn::TAG_U64,       vorn::TAG_STRING,
                             vorn::TAG_U32_ARRAY, vorn::TAG_U64_ARRAY, vorn::TAG_STRING_ARRAY};

// Words the readers treat specially: statuses, unit kinds and counts at
// their edges, two-slot halves, times at and around the windows' starts.
unsigned int interesting32(FuzzedDataProvider& in) {
    // clang-format off
    static const unsigned int VALUES[] = {
        0, 1, 2, 3, 4, 5, 100, 384, 385, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xBFFFFFFF, 0xFFFFFFF0, 0xFFFFFFFD,
        0xFFFFFFFE, 0xFFFFFFFF, NOW, NOW - 115200, NOW - 691200, NOW - 2764800, NOW - 33177600, NOW - 300, NOW + 1};
    // clang-format on
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.PickValueInArray(VALUES);
    case 1: return NOW - in.ConsumeIntegralInRange<unsigned int>(0, 33177600);  // a time in some window
    default: return in.ConsumeIntegral<unsigned int>();
    }
}

unsigned long long interesting64(FuzzedDataProvider& in) {
    // clang-format off
    static const unsigned long long VALUES[] = {0, 1, 0x7FFFFFFFull, 0x80000000ull, 1ull << 40, (1ull << 62) - 1,
                                                1ull << 62, ~0ull, 100000000000ull};
    // clang-format on
    return in.ConsumeBool() ? in.PickValueInArray(VALUES) : in.ConsumeIntegral<unsigned long long>();
}

vorn::message reply(FuzzedDataProvider& in) {
    vorn::message m;
    int fields = in.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < fields && in.remaining_bytes() > 0; ++i) {
        unsigned int raw = vorn::rawKey(in.PickValueInArray(IDS), in.PickValueInArray(TAGS));
        size_t n = in.ConsumeIntegralInRange<size_t>(0, 1200);
        switch (vorn::kindOf(raw)) {
        case vorn::FieldKind::U32: m.insert_u32(raw, interesting32(in)); break;
        case vorn::FieldKind::U64: m.insert_u64(raw, interesting64(in)); break;
        case vorn::FieldKind::String: m.insert_string(raw, in.ConsumeRandomLengthString(64)); break;
        case vorn::FieldKind::U32Array: {
            std::vector<unsigned int> a;
            for (size_t k = 0; k < n && in.remaining_bytes() > 0; ++k) a.push_back(interesting32(in));
            m.insert_u32_array(raw, a);
            break;
        }
        case vorn::FieldKind::U64Array: {
            std::vector<unsigned long long> a;
            for (size_t k = 0; k < n && in.remaining_bytes() > 0; ++k) a.push_back(interesting64(in));
            m.insert_u64_array(raw, a);
            break;
        }
        case vorn::FieldKind::StringArray: {
            std::vector<std::string> a;
            for (size_t k = 0; k < n % 16 && in.remaining_bytes() > 0; ++k)
                a.push_back(in.ConsumeRandomLengthString(32));
            m.insert_string_array(raw, a);
            break;
        }
        case vorn::FieldKind::Invalid: break;
        }
    }
    return m;
}

// Each question gets the next reply the fuzz data makes (an empty one, as a
// failed question gets, once the data is used up); the replies are kept.
class FuzzContext : public Context {
public:
    explicit FuzzContext(FuzzedDataProvider& in) : in_(in) {}
    vorn::message request(const vorn::message&, unsigned int) override {
        given.push_back(reply(in_));
        return given.back();
    }
    std::vector<vorn::message> given;

private:
    FuzzedDataProvider& in_;
};

// Answers with the replies it was given, in order.
class ReplayContext : public Context {
public:
    explicit ReplayContext(std::vector<vorn::message> replies) : replies_(std::move(replies)) {}
    vorn::message request(const vorn::message&, unsigned int) override {
        return next_ < replies_.size() ? replies_[next_++] : vorn::message();
    }

private:
    std::vector<vorn::message> replies_;
    size_t next_ = 0;
};

std::string imageFor(const std::string& path, const std::vector<vorn::message>& replies) {
    ReplayContext ctx(replies);
    Request request(path, "/graphs", 0);
    Response response;
    MyServlet servlet;
    servlet.doGet(ctx, request, response);
    return response.body();
}

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    fprintf(stderr, "replies: %s: %s\n", path.c_str(), what.c_str());
    abort();
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A sample line of the exposition: a name, labels in braces (values quoted,
// with backslash escapes and no raw line feed), one space, a value.
bool sampleLine(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (isalnum((unsigned char)line[i]) || line[i] == '_')) ++i;
    if (i == 0) return false;
    if (i < line.size() && line[i] == '{') {
        bool quoted = false;
        for (++i; i < line.size(); ++i) {
            if (quoted && line[i] == '\\') {
                ++i;
            } else if (line[i] == '"') {
                quoted = !quoted;
            } else if (!quoted && line[i] == '}') {
                break;
            }
        }
        if (i >= line.size()) return false;
        ++i;
    }
    return i + 1 < line.size() && line[i] == ' ' && line.find(' ', i + 1) == std::string::npos;
}

void checkHostAnswer(const std::string& path, const HttpAnswer& a) {
    for (const auto& h : a.headers)
        if (!isHeaderName(h.first) || !isSafeHeaderValue(h.second)) fail(path, "a header that cannot be sent");
    if (path == METRICS_PATH) {
        if (a.status != 200 && a.status != 503) fail(path, "status " + std::to_string(a.status));
        if (a.status != 200) return;
        size_t at = 0;
        while (at < a.body.size()) {
            size_t end = a.body.find('\n', at);
            if (end == std::string::npos) fail(path, "an exposition that does not end with a line feed");
            std::string line = a.body.substr(at, end - at);
            if (line.compare(0, 7, "# HELP ") != 0 && line.compare(0, 7, "# TYPE ") != 0 && !sampleLine(line))
                fail(path, "not a line of the exposition: " + line);
            at = end + 1;
        }
        return;
    }
    static const int STATUSES[] = {200, 403, 404, 502, 503};
    bool known = false;
    for (int st : STATUSES) known = known || a.status == st;
    if (!known) fail(path, "status " + std::to_string(a.status) + " (" + a.problem + ")");
    if (endsWith(path, ".json")) {
        if (!nlohmann::json::accept(a.body)) fail(path, "JSON that does not parse");
    } else if (a.status == 200) {
        for (size_t at = 0; at < a.body.size();) {
            size_t end = a.body.find("\r\n", at);
            if (end == std::string::npos) fail(path, "a CSV line without CRLF");
            at = end + 2;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    vorn::getLooper()->setFixedTime(NOW);
    const std::string path = in.PickValueInArray(PATHS);
    FuzzContext ctx(in);
    if (path == METRICS_PATH) {
        checkHostAnswer(path, metricsAnswer(ctx, 0));
        return 0;
    }
    if (path.compare(0, 8, "/export/") == 0) {
        checkHostAnswer(path, exportAnswer(ctx, path, 0));
        return 0;
    }
    Request request(path, "/graphs", 0);
    Response response;
    MyServlet servlet;
    servlet.doGet(ctx, request, response);

    if (response.hasStatus()) fail(path, "a status on a page or image");
    const std::string& body = response.body();
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".gif") == 0) {
        if (response.header("Content-Type") != "image/gif") fail(path, "an image that is not image/gif");
        DecodedGif gif = decodeGif(body);
        if (!gif.ok) fail(path, "giflib: " + gif.error);
        if (!(gif.width == 500 && gif.height == 170) && gif.height != 17)
            fail(path, "an image of " + std::to_string(gif.width) + " x " + std::to_string(gif.height));
        // The same Data reply again with its end time moved on (often within
        // a column, so the memo answers): what the memo gives is the fresh
        // drawing, made with the memo off.
        if (ctx.given.size() >= 2) {
            static const unsigned int SHIFTS[] = {0, 1, 100, 299, 300, 1799, 3600, 43199, 86400};
            std::vector<vorn::message> replies(ctx.given.begin(), ctx.given.begin() + 2);
            const unsigned int shift = in.remaining_bytes() ? in.PickValueInArray(SHIFTS) : 0;
            replies[1].insert(fld::END_TIME, replies[1].get(fld::END_TIME, NOW) + shift);
            ImageMemo& memo = ImageMemo::instance();
            const std::string fromMemo = imageFor(path, replies);
            memo.setBudget(0);
            const std::string fresh = imageFor(path, replies);
            memo.setBudget(ImageMemo::DEFAULT_BUDGET);
            if (fromMemo != fresh) fail(path, "the memo's image differs from the fresh drawing");
        }
    } else {
        if (response.header("Content-Type") != "text/html") fail(path, "a page that is not text/html");
        size_t end = body.rfind("</html>");
        if (end == std::string::npos || body.size() - end > 8 || (body.size() - end == 8 && body.back() != '\n'))
            fail(path, "a page that does not end with </html>");
    }
    return 0;
}
