// The Current question (CMD_CURRENT) of the web host's /metrics: the newest
// readings and the raw traffic counters, within the same grants as the
// plug-in's questions.
#include <gtest/gtest.h>

#include "service/sources.h"
#include "statd_support.h"

using namespace statd;

namespace {

// A multiple of 86400 and so midnight UTC, which makes sample times easy to read as offsets; it
// still fits a signed int.
constexpr int T0 = 19792 * 86400;
// Counters far beyond 32 bits, as a long-running router has them.
constexpr unsigned long long BIG = 5000000000000ull;

// A null name leaves DATA_NAME out of the message, while an empty string is sent as an empty name.
// The source goes in unchecked, so tests can also ask for numbers that name no source.
vorn::message currentRequest(unsigned int requester, unsigned int source, const std::string* name = nullptr) {
    vorn::message m = statsRequest(CMD_CURRENT, HANDLER_CURRENT, requester);
    m.insert(fld::CURRENT_SOURCE, source);
    if (name) m.insert(fld::DATA_NAME, *name);
    return m;
}

// The typical router sampled every 5 s for ten minutes; interface ether1
// counts 1000 and 250 bytes/s from BIG on, queue guests 100 and 400.
std::unique_ptr<TestService> sampled(StatdConfig config = StatdConfig()) {
    auto s = std::make_unique<TestService>(T0, std::move(config));
    // The end is inclusive: 121 samples, the newest at T0 + 600, where the clock still stands when
    // the service is returned. Tests that go on from here must pick later times.
    for (int t = T0; t <= T0 + 600; t += 5) {
        s->readings->set([t](Readings& r) {
            typicalReadings(r);
            // Seconds since T0, widened to 64 bits so the counter sums below are computed in full.
            const unsigned long long d = unsigned(t - T0);
            r.interfaces = {{"ether1", BIG + 1000 * d, BIG + 250 * d}, {"ether2", 0, 0}};
            r.queues[0].uploadBytes = 100 * d;
            r.queues[0].downloadBytes = 400 * d;
        });
        // Readings and clock are both set before collectOnce, so the sample taken there pairs the
        // counters for t with the time t.
        s->clock->set(t);
        s->statd->collectOnce();
    }
    return s;
}

// Named objects rather than literals, because currentRequest and the case table take names by
// pointer.
const std::string ETHER1 = "ether1", ETHER2 = "ether2", GUESTS = "guests";

TEST(Current, AnswersTheNewestReadingsOfEverySource) {
    auto s = sampled();
    struct Case {
        const char* what;
        unsigned int source;
        const std::string* name;
        std::vector<unsigned long long> values;
        std::vector<unsigned long long> counters;
        unsigned int unit;
        std::vector<std::string> curves;
    };
    // Must match the last step of the loop in sampled: ether1 then stands at BIG + 600000 received
    // and BIG + 150000 sent.
    const unsigned long long d = 600;
    // Sources without counters expect an empty counter list. For ether1 the newest interval adds
    // 5000 bytes in 5 s, so 5000 * 8 / 5 = 8000 bit/s; the queue's 500 bytes of upload give 800.
    const Case CASES[] = {
        {"cpu", SOURCE_CPU, nullptr, {40}, {}, 2, {"CPU load"}},
        {"ram", SOURCE_RAM, nullptr, {65536}, {}, 1, {"Used memory"}},
        {"hdd", SOURCE_HDD, nullptr, {1000}, {}, 1, {"Used space"}},
        {"volt", SOURCE_VOLT, nullptr, {1000, 2000, 3000, 4000}, {}, 4, {"Core", "3.3 V", "5 V", "12 V"}},
        {"temp", SOURCE_TEMP, nullptr, {40000, 41000, 42000}, {}, 3, {"Sensor", "CPU", "Board"}},
        // Rates in bit/s over the newest 5 s; counters as they were read.
        {"iface", SOURCE_IFACE, &ETHER1, {8000, 2000}, {BIG + 1000 * d, BIG + 250 * d}, 0, {"Received", "Sent"}},
        {"queue", SOURCE_QUEUE, &GUESTS, {800, 3200}, {100 * d, 400 * d}, 0, {"Upload", "Download"}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        vorn::message r = s->ask(currentRequest(0, c.source, c.name));
        EXPECT_EQ(r.get(fld::STATUS, 9), STATUS_GRANTED);
        EXPECT_EQ(r.get(fld::CURRENT_TIME, 0), unsigned(T0 + 600));
        EXPECT_EQ(r[fld::CURRENT_VALUES], c.values);
        // One flag for each value, all set, since the steady samples leave no gap.
        EXPECT_EQ(r[fld::CURRENT_PRESENT], std::vector<unsigned int>(c.values.size(), 1));
        EXPECT_EQ(r[fld::COUNTERS], c.counters);
        EXPECT_EQ(r.get(fld::UNIT, 9), c.unit);
        EXPECT_EQ(r[fld::CURVE_NAMES], c.curves);
    }
    // The totals in full 64 bits, not clamped to a word as the pages' reference.
    EXPECT_EQ(s->ask(currentRequest(0, SOURCE_RAM)).get(fld::CURRENT_TOTAL, 0), 262144u);
    EXPECT_EQ(s->ask(currentRequest(0, SOURCE_HDD)).get(fld::CURRENT_TOTAL, 0), 4000u);
}

TEST(Current, OnlyWhatTheNewestBaseSampleHolds) {
    auto s = sampled();
    const int t = T0 + 605;
    // ether2 vanishes, ether1's counters restart, the CPU sensor is gone.
    s->readings->set([](Readings& r) {
        // The list is replaced whole, which is what removes ether2. ether1 falls from BIG + 600000
        // to 10, so no increase can be taken from it.
        r.interfaces = {{"ether1", 10, 20}};
        r.sensors.hasTemp[1] = false;
        r.hasDisk = false;
    });
    s->clock->set(t);
    s->statd->collectOnce();

    vorn::message ether2 = s->ask(currentRequest(0, SOURCE_IFACE, &ETHER2));
    EXPECT_EQ(ether2.get(fld::STATUS, 9), STATUS_GRANTED) << "still listed while its rings hold data";
    // A missing time is how the reply says that nothing is current, while the status stays
    // granted.
    EXPECT_FALSE(ether2.has(fld::CURRENT_TIME));
    EXPECT_FALSE(ether2.has(fld::COUNTERS)) << "no counters of a gone interface";

    vorn::message ether1 = s->ask(currentRequest(0, SOURCE_IFACE, &ETHER1));
    EXPECT_EQ(ether1[fld::CURRENT_PRESENT], (std::vector<unsigned int>{0, 0})) << "no rate across a restart";
    EXPECT_EQ(ether1[fld::COUNTERS], (std::vector<unsigned long long>{10, 20})) << "the raw counters, not rebased";

    vorn::message temp = s->ask(currentRequest(0, SOURCE_TEMP));
    // The absent sensor keeps its place in the list, so the values after it still line up with
    // their curve names.
    EXPECT_EQ(temp[fld::CURRENT_PRESENT], (std::vector<unsigned int>{1, 0, 1}));
    EXPECT_FALSE(s->ask(currentRequest(0, SOURCE_HDD)).has(fld::CURRENT_TIME));

    // A base sample after a long pause gives counters but no rate.
    s->readings->set([](Readings& r) { r.interfaces = {{"ether1", 1000, 2000}}; });
    // One second past the longest interval a rate may span. Both counters rise here, from 10 to
    // 1000 and from 20 to 2000, so only the length of the pause can withhold the rate.
    s->clock->set(t + Series::MAX_RATE_INTERVAL + 1);
    s->statd->collectOnce();
    ether1 = s->ask(currentRequest(0, SOURCE_IFACE, &ETHER1));
    EXPECT_EQ(ether1[fld::CURRENT_PRESENT], (std::vector<unsigned int>{0, 0}));
    EXPECT_EQ(ether1[fld::COUNTERS], (std::vector<unsigned long long>{1000, 2000}));
}

// The CPU can be asked about from the start, but an interface becomes known only through a sample,
// so its name is still an invalid id.
TEST(Current, NothingCurrentBeforeTheFirstBaseSample) {
    TestService s(T0);
    vorn::message cpu = s.ask(currentRequest(0, SOURCE_CPU));
    EXPECT_EQ(cpu.get(fld::STATUS, 9), STATUS_GRANTED);
    EXPECT_FALSE(cpu.has(fld::CURRENT_TIME));
    EXPECT_EQ(s.ask(currentRequest(0, SOURCE_IFACE, &ETHER1)).get(fld::STATUS, 9), STATUS_INVALID_ID);
}

TEST(Current, MalformedQuestionsAreRefused) {
    auto s = sampled();
    for (unsigned int source : {0u, 8u, 0xFFFFFFFFu})
        EXPECT_EQ(s->ask(currentRequest(0, source)).get(fld::STATUS, 9), STATUS_INVALID_ID) << source;
    // Leaving the source out is answered like an unknown one, not taken as some default source.
    vorn::message noSource = statsRequest(CMD_CURRENT, HANDLER_CURRENT, 0);
    EXPECT_EQ(s->ask(noSource).get(fld::STATUS, 9), STATUS_INVALID_ID);
    // The route must name the Current handler.
    vorn::message wrongHandler = statsRequest(CMD_CURRENT, HANDLER_IFACE, 0);
    // The source is a valid one, so the route alone is at fault. The reply is then empty, without
    // even the status that a bad source gets.
    wrongHandler.insert(fld::CURRENT_SOURCE, unsigned(SOURCE_IFACE));
    EXPECT_TRUE(s->ask(wrongHandler).empty());
}

// The grant decides Current exactly as it decides Params: same status for
// every requester, source and name, refusals carrying no values.
TEST(Current, RefusedExactlyWhereParamsAre) {
    StatdConfig config;
    std::string error;
    // The patterns also cover names that were never sampled: "gu*" matches gux, and eth9 is listed
    // outright. This lets a name be permitted yet unknown, apart from being refused. Requester 3
    // has no entry at all.
    ASSERT_TRUE(Policy::parse(R"({"requesters": {
        "1": {"resources": true, "interfaces": ["ether1"], "queues": ["gu*"]},
        "2": {"sensors": true, "interfaces": ["ether?", "eth9"]}}})",
                              config.policy, error))
        << error;
    auto s = sampled(std::move(config));
    // Pairs each source with the Params question it must agree with; named tells whether both
    // questions carry a name.
    struct Source {
        unsigned int kind, command, handler;
        bool named;
    } const SOURCES[] = {
        {SOURCE_CPU, CMD_CPU_PARAMS, HANDLER_CPUMEM, false},   {SOURCE_RAM, CMD_RAM_PARAMS, HANDLER_CPUMEM, false},
        {SOURCE_HDD, CMD_HDD_PARAMS, HANDLER_CPUMEM, false},   {SOURCE_VOLT, CMD_VOLT_PARAMS, HANDLER_VOLT, false},
        {SOURCE_TEMP, CMD_TEMP_PARAMS, HANDLER_TEMP, false},   {SOURCE_IFACE, CMD_IFACE_PARAMS, HANDLER_IFACE, true},
        {SOURCE_QUEUE, CMD_QUEUE_PARAMS, HANDLER_QUEUE, true},
    };
    const std::string NAMES[] = {"ether1", "ether2", "eth9", "guests", "gux", ""};
    int granted = 0, refused = 0, unknown = 0;
    for (unsigned int requester : {0u, 1u, 2u, 3u}) {
        for (const Source& src : SOURCES) {
            for (const std::string& name : NAMES) {
                // Sources without a name run once, on the empty entry; the others run with all six
                // names, the empty one included. That makes 5 + 2 * 6 = 17 comparisons for each
                // requester.
                if (!src.named && !name.empty()) continue;
                SCOPED_TRACE(std::to_string(requester) + " " + std::to_string(src.kind) + " " + name);
                const std::string* n = src.named ? &name : nullptr;
                const unsigned int params =
                    s->ask(paramsRequest(src.command, src.handler, requester, n)).get(fld::STATUS, 9);
                vorn::message current = s->ask(currentRequest(requester, src.kind, n));
                // The default differs from the 9 used for Params, so two replies that both lack a
                // status do not pass as equal.
                EXPECT_EQ(current.get(fld::STATUS, 8), params);
                if (params != STATUS_GRANTED) {
                    EXPECT_EQ(current.size(), 1u) << "a refusal carries nothing but its status";
                }
                // Tallied from the Params answers; the checks after the loops make sure that all
                // three outcomes occurred, as agreement on a single one would prove little.
                granted += params == STATUS_GRANTED;
                refused += params == STATUS_NO_ACCESS;
                unknown += params == STATUS_INVALID_ID;
            }
        }
    }
    EXPECT_GT(granted, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(unknown, 0);

    // Built by hand because currentRequest always takes a requester.
    vorn::message anonymous;  // no requester field: nobody's
    anonymous.insert(fld::COMMAND, unsigned(CMD_CURRENT));
    anonymous.insert_vector(fld::ROUTE, STATS_RECEIVER, HANDLER_CURRENT);
    anonymous.insert(fld::CURRENT_SOURCE, unsigned(SOURCE_CPU));
    EXPECT_EQ(s->ask(anonymous).get(fld::STATUS, 9), STATUS_NO_ACCESS);
}

}  // namespace
