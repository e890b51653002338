// Service replies into the pages and the image pipeline: the fuzz data
// picks a page or image path and builds the reply to its question from the
// fields those readers look at, with wrong types, short arrays and huge
// counts. Every answer must be written without a crash or a read out of
// bounds, and every image answer must be a GIF.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "host/looper.h"
#include "servlet/myservlet.h"

namespace {

const char* const PATHS[] = {
    "/graphs/", "/graphs/cpu/", "/graphs/ram/", "/graphs/hdd/", "/graphs/volt/", "/graphs/temp/",
    "/graphs/iface/e1/", "/graphs/queue/q1/", "/graphs/cpu/daily.gif", "/graphs/ram/weekly.gif",
    "/graphs/hdd/monthly.gif", "/graphs/volt/yearly.gif", "/graphs/temp/daily.gif",
    "/graphs/iface/e1/weekly.gif", "/graphs/queue/q1/yearly.gif",
};

// Field ids the pages and images read, by the type they read them as.
const unsigned int IDS[] = {0xC,   0x79,  0x7B,  0xBBA, 0xC81, 0xC82, 0xC83, 0xC84, 0xC85, 0xC94, 0xC8B,
                            0xC8C, 0xC8D, 0xCEF, 0xCF0, 0xCF1, 0xD53, 0xD54, 0xDB7, 0xE25, 0xE26, 0xE27,
                            0xE89, 0xE8A, 0xE8B, 0xEED, 0xEEE, 0xEEF, 0xF51, 0xF52, 0xF53, 0x8A3, 0x8A4,
                            0x8A5, 0x8A6, 0x8AD};
const unsigned int TAGS[] = {vorn::TAG_U32, vorn::TAG_U64, vorn::TAG_STRING, vorn::TAG_U32_ARRAY, vorn::TAG_U64_ARRAY,
                             vorn::TAG_STRING_ARRAY};

unsigned int interesting32(FuzzedDataProvider& in) {
    static const unsigned int VALUES[] = {0, 1, 2, 3, 4, 5, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFF0,
                                          0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF, 1710309600};
    return in.ConsumeBool() ? in.PickValueInArray(VALUES) : in.ConsumeIntegral<unsigned int>();
}

vorn::message reply(FuzzedDataProvider& in) {
    vorn::message m;
    int fields = in.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < fields && in.remaining_bytes() > 0; ++i) {
        unsigned int raw = vorn::rawKey(in.PickValueInArray(IDS), in.PickValueInArray(TAGS));
        size_t n = in.ConsumeIntegralInRange<size_t>(0, 1200);
        switch (vorn::kindOf(raw)) {
            case vorn::FieldKind::U32: m.insert_u32(raw, interesting32(in)); break;
            case vorn::FieldKind::U64: m.insert_u64(raw, in.ConsumeIntegral<unsigned long long>()); break;
            case vorn::FieldKind::String: m.insert_string(raw, in.ConsumeRandomLengthString(64)); break;
            case vorn::FieldKind::U32Array: {
                std::vector<unsigned int> a;
                for (size_t k = 0; k < n && in.remaining_bytes() > 0; ++k) a.push_back(interesting32(in));
                m.insert_u32_array(raw, a);
                break;
            }
            case vorn::FieldKind::U64Array: {
                std::vector<unsigned long long> a;
                for (size_t k = 0; k < n && in.remaining_bytes() > 0; ++k)
                    a.push_back(in.ConsumeIntegral<unsigned long long>());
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

class FuzzContext : public Context {
public:
    explicit FuzzContext(vorn::message answer) : answer_(std::move(answer)) {}
    vorn::message request(const vorn::message&, unsigned int) override { return answer_; }

private:
    vorn::message answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    vorn::getLooper()->setFixedTime(1710309600);
    std::string path = in.PickValueInArray(PATHS);
    FuzzContext ctx(reply(in));
    Request request(path, "/graphs", 0);
    Response response;
    MyServlet servlet;
    servlet.doGet(ctx, request, response);
    const std::string& body = response.body();
    if (response.header("Content-Type") == "image/gif" && body.size() > 0 && body.compare(0, 6, "GIF87a") != 0)
        abort();
    return 0;
}
