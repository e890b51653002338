// Questions to the statistics service as outside input: whatever reaches
// its socket is a frame of bytes. The input is a frame; one that decodes is
// answered by a service holding two days of a small router (interfaces,
// one of them above 2^31 bit/s, a queue, every resource and sensor), under
// a policy that grants requester 0 everything and requester 7 a part. Every answer must encode
// into a frame, and a Data answer must hold whole records, as many as its
// sample count says (one or two per sample).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/wire.h"
#include "service/fields.h"
#include "statd/statd.h"

using namespace statd;

namespace {

const int T0 = 1710309600 - 2 * 86400;

class Router : public ReadingSource {
public:
    void read(const Moment& at, const Clock&, Readings& r) override {
        const unsigned long long d = unsigned(wallSeconds(at.wallNs) - T0);
        r = Readings();
        r.hasCpu = true;
        r.cpuPercent = unsigned(d / 60 % 101);
        r.hasMemory = true;
        r.memory = {65536 + d % 1000, 262144};
        r.hasDisk = true;
        r.disk = {1000, 4000};
        for (int i = 0; i < 4; ++i) {
            r.sensors.hasVolt[i] = true;
            r.sensors.volt[i] = 1000u * unsigned(i + 1);
        }
        for (int i = 0; i < 3; ++i) {
            r.sensors.hasTemp[i] = true;
            r.sensors.temp[i] = 40000u + 1000u * unsigned(i);
        }
        r.interfaces = {{"ether1", 1000 * d, 300 * d}, {"a/b", 20 * d, 10 * d}, {"sfp1", 500000000ull * d, 1000 * d}};
        QueueReading q;
        q.name = "guests";
        q.uploadBytes = 100 * d;
        q.downloadBytes = 900 * d;
        q.uploadRate = 1000000;
        q.uploadCeil = 2000000;
        q.sourceNetworks = {0xC0A80000u, 0xFFFFFF00u};
        r.queues = {q};
    }
};

Statd& service() {
    static std::unique_ptr<Statd> statd = [] {
        StatdConfig config;
        config.identity = "R1";
        std::string error;
        const char* policy = R"({"requesters": {"0": {"resources": true, "sensors": true, "interfaces": ["*"],
                                                       "queues": ["*"]},
                                                 "7": {"resources": true, "interfaces": ["ether?", "a/*"]}}})";
        if (!Policy::parse(policy, config.policy, error)) {
            fprintf(stderr, "statd_requests: %s\n", error.c_str());
            abort();
        }
        auto clock = std::make_shared<FakeClock>(T0);
        std::unique_ptr<Statd> s = Statd::create(config, std::make_unique<Router>(), clock, error);
        if (!s) abort();
        for (int t = T0; t <= T0 + 2 * 86400; t += 60) {
            clock->set(t);
            s->collectOnce();
        }
        return s;
    }();
    return *statd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::message request;
    std::string error;
    if (!vorn::wire::decodeFrame(data, size, request, error)) return 0;
    vorn::message reply = service().answer(request);
    std::string frame;
    if (!vorn::wire::encode(reply, frame)) {
        fprintf(stderr, "statd_requests: an answer that does not fit a frame\n");
        abort();
    }
    unsigned int n = reply.get(fld::SAMPLE_COUNT, 0u), m = reply.get(fld::VALUES_PER_SAMPLE, 0u);
    size_t words = reply[fld::SAMPLES].size(), record = size_t(m) + 1;
    if (n < STATUS_NO_ACCESS && words > 0 &&
        (words % record != 0 || words / record < n || words / record > 2 * size_t(n))) {
        fprintf(stderr, "statd_requests: %u samples of %u values in %zu words\n", n, m, words);
        abort();
    }
    return 0;
}
