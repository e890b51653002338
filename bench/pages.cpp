// Pages: one GET through the servlet (doGet) of the main page, an interface
// page, a queue page and a resource (CPU) page, answered in-process by a
// context that does what the host's socket client does per question: encode
// the request frame and decode the reply frame. The replies are those of
// tests/data/pages/granted.json (the golden pages), built here. Body bytes
// are reported as a counter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/looper.h"
#include "host/wire.h"
#include "service/fields.h"
#include "servlet/myservlet.h"

namespace {

using U64s = std::vector<unsigned long long>;

// Four periods of statistics columns (max, average, current).
void putStats(vorn::message& reply, const U64s (&columns)[4][3]) {
    // Periods count from 1 in the field keys but from 0 in the array, hence p - 1: period 1 takes
    // columns[0], and its max goes under statsMax(1). Each column holds one value per curve.
    for (unsigned int p = 1; p <= 4; ++p) {
        reply.insert(fld::statsMax(p), columns[p - 1][0]);
        reply.insert(fld::statsAverage(p), columns[p - 1][1]);
        reply.insert(fld::statsCurrent(p), columns[p - 1][2]);
    }
}

vorn::message identityReply() {
    vorn::message r;
    r.insert(fld::IDENTITY, std::string("R1"));
    return r;
}

// The names field is left out altogether when no names are given, so countReply(1) carries the
// count alone. The count isn't derived from the names: a caller that passes both must keep them
// equal, as in 2 with "ether1" and "a/b".
vorn::message countReply(unsigned int count, std::vector<std::string> names = {}) {
    vorn::message r;
    r.insert(fld::INFO_COUNT, count);
    if (!names.empty()) r.insert(fld::INFO_NAMES, std::move(names));
    return r;
}

vorn::message cpuReply() {
    vorn::message r;
    r.insert(fld::STATUS, 0u);
    r.insert(fld::UPDATE_TIME, 1710309300u);
    r.insert(fld::CURVE_COUNT, 1u);
    r.insert(fld::UNIT, 2u);
    r.insert(fld::CURVE_NAMES, std::vector<std::string>{"load"});
    // With one curve, every column is a vector of one value: the first period has max 45, average
    // 12 and current 7. A second curve would need a second value in all twelve, besides a new
    // count and name.
    putStats(r, {{{45}, {12}, {7}}, {{80}, {20}, {8}}, {{97}, {25}, {9}}, {{100}, {21}, {10}}});
    return r;
}

vorn::message ifaceReply() {
    vorn::message r;
    r.insert(fld::STATUS, 0u);
    r.insert(fld::UPDATE_TIME, 1710309600u);
    r.insert(fld::NAME, std::string("ether1"));
    r.insert(fld::CURVE_COUNT, 2u);
    r.insert(fld::UNIT, 0u);
    r.insert(fld::CURVE_NAMES, std::vector<std::string>{"in", "out"});
    // Each pair follows the order of CURVE_NAMES, so 3500000 is the first period's max for "in"
    // and 1400000 the one for "out". The current pair is the same in all four periods.
    putStats(r, {{{3500000, 1400000}, {2000000, 800000}, {2100000, 750000}},
                 {{3600000, 1450000}, {1900000, 810000}, {2100000, 750000}},
                 {{4000000, 1500000}, {1800000, 820000}, {2100000, 750000}},
                 {{98000000, 1600000}, {1700000, 830000}, {2100000, 750000}}});
    return r;
}

vorn::message queueReply() {
    vorn::message r;
    r.insert(fld::STATUS, 0u);
    r.insert(fld::UPDATE_TIME, 1710309600u);
    r.insert(fld::NAME, std::string("guest"));
    r.insert(fld::CURVE_COUNT, 2u);
    r.insert(fld::UNIT, 0u);
    r.insert(fld::SRC_NETWORKS, std::vector<unsigned int>{0xC0A80000u, 0xFFFFFF00u, 0x0A000000u, 0u});
    r.insert(fld::DST_ADDRESS, 0u);
    r.insert(fld::DST_NETMASK, 0u);
    r.insert(fld::MAX_LIMIT_TOTAL, 0ull);
    r.insert(fld::MAX_LIMIT_0, 10000000ull);
    r.insert(fld::MAX_LIMIT_1, 2000000ull);
    r.insert(fld::LIMIT_AT_TOTAL, 0ull);
    r.insert(fld::LIMIT_AT_0, 0ull);
    r.insert(fld::LIMIT_AT_1, 1000000ull);
    r.insert(fld::CURVE_NAMES, std::vector<std::string>{"download", "upload"});
    // The fourth period's maxima, 10000000 and 2000000, equal the two MAX_LIMIT values above.
    putStats(r, {{{5000000, 1500000}, {2500000, 1000000}, {1000000, 500000}},
                 {{6000000, 1600000}, {2400000, 990000}, {1000000, 500000}},
                 {{8000000, 1800000}, {2300000, 980000}, {1000000, 500000}},
                 {{10000000, 2000000}, {2200000, 970000}, {1000000, 500000}}});
    return r;
}

// Answers by command from reply frames encoded once, as a socket client
// would: the request is encoded, the reply decoded, on every question.
class FrameContext : public Context {
public:
    // Encoding the replies here keeps that cost out of the measured loop, as page() builds the
    // context before it.
    FrameContext() {
        add(IDENTITY_COMMAND, identityReply());
        add(CMD_CPUMEM_INFO, countReply(1));
        add(CMD_VOLTTEMP_INFO, countReply(1));
        add(CMD_QUEUE_INFO, countReply(1, {"guest"}));
        add(CMD_IFACE_INFO, countReply(2, {"ether1", "a/b"}));
        add(CMD_CPU_PARAMS, cpuReply());
        add(CMD_IFACE_PARAMS, ifaceReply());
        add(CMD_QUEUE_PARAMS, queueReply());
    }
    vorn::message request(const vorn::message& request, unsigned int) override {
        // The buffer is a member reused by every question, so the previous request's bytes must go
        // first. The encoded bytes are sent nowhere; only the work of making them counts.
        sent_.clear();
        vorn::wire::encode(request, sent_);
        // A request without a command reads as 0. A command with no frame added for it falls
        // through the loop and gets an empty message.
        const unsigned int command = request.get(fld::COMMAND, 0);
        vorn::message reply;
        for (const auto& f : frames_) {
            if (f.first != command) continue;
            std::string error;
            vorn::wire::decodeFrame(reinterpret_cast<const unsigned char*>(f.second.data()), f.second.size(), reply,
                                    error);
            // The first match wins, so a second frame added under the same command would not be
            // reached.
            break;
        }
        return reply;
    }

private:
    void add(unsigned int command, const vorn::message& reply) {
        std::string frame;
        vorn::wire::encode(reply, frame);
        frames_.emplace_back(command, std::move(frame));
    }
    std::vector<std::pair<unsigned int, std::string>> frames_;
    std::string sent_;
};

// The context, servlet and request are made once, outside the timing; each iteration pays for a
// fresh Response, doGet with its questions, and taking and freeing the body.
void page(benchmark::State& state, const char* path) {
    setenv("TZ", "UTC", 1);
    // The fixed clock equals the interface and queue replies' UPDATE_TIME and is 300 s past the
    // CPU reply's, so the pages don't vary with the time of the run.
    vorn::getLooper()->setFixedTime(1710309600);
    FrameContext ctx;
    MyServlet servlet;
    const Request request(path, "/graphs", 0);
    size_t bytes = 0;
    for (auto _ : state) {
        Response response;
        servlet.doGet(ctx, request, response);
        std::string body = response.takeBody();
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    // This is the size of the last body, not a sum over the iterations.
    state.counters["bytes"] = double(bytes);
}

void BM_MainPage(benchmark::State& state) { page(state, "/graphs/"); }
// The name in the path has to be the one the canned replies carry: "ether1" here, "guest" for the
// queue.
void BM_InterfacePage(benchmark::State& state) { page(state, "/graphs/iface/ether1/"); }
void BM_QueuePage(benchmark::State& state) { page(state, "/graphs/queue/guest/"); }
void BM_ResourcePage(benchmark::State& state) { page(state, "/graphs/cpu/"); }

}  // namespace

BENCHMARK(BM_MainPage);
BENCHMARK(BM_InterfacePage);
BENCHMARK(BM_QueuePage);
BENCHMARK(BM_ResourcePage);

// This defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
