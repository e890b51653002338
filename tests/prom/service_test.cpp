// PrometheusService's answers in-process, against a real Prometheus that
// scrapes a demo web host and a node_exporter every second: the mapping
// of each, what a gap, a missing series, a slow and a dead engine give,
// and the retention the engine states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../integration/serve_process.h"
#include "prom/client.h"
#include "prom/prom_service.h"
#include "prom_harness.h"
#include "scraped_demos.h"
#include "service/fields.h"
#include "service/periods.h"
#include "service/requests.h"
#include "service/two_slot.h"
#include "statd/collectors.h"

using namespace prom;

namespace {

using Clock = std::chrono::steady_clock;

long long wallNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The sample times of a Data reply.
std::vector<long long> sampleTimes(const vorn::message& reply) {
    const std::vector<unsigned int>& w = reply[fld::SAMPLES];
    const unsigned int m = reply.get(fld::VALUES_PER_SAMPLE, 0);
    std::vector<long long> times;
    unsigned long long values[4];
    for (size_t k = 0; k + m + 1 <= w.size();) {
        times.push_back(w[k]);
        k = readRecordValues(w.data(), w.size(), k, m, values);
    }
    return times;
}

class PromService : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why, promtool;
        if (!findPrometheusBinaries(prometheus_, promtool, nodeExporter_, why)) GTEST_SKIP() << why;
        std::string error;
        ASSERT_TRUE(startDemo(demo_, error)) << error;
        ASSERT_TRUE(startNodeExporter(node_, nodeExporter_, prom_.dir() + "/node.log", nodePort_));
        demoName_ = targetOf(demo_);
        nodeName_ = "127.0.0.1:" + std::to_string(nodePort_);
        end_ = wallNow() - wallNow() % 300;
        // The demo's last day, without the hour (end - 2 h, end - 1 h].
        ASSERT_TRUE(prom_.start(prometheus_, {{"statgraph", {demoName_}}, {"node", {nodeName_}}},
                                demoHistory({demoName_}, end_, end_ - 7200, end_ - 3600), "400d", error))
            << error;
        ASSERT_TRUE(prom_.waitUp(2, 20000, error)) << error;
        client_ = PromClient::create(prom_.url(), error);
        ASSERT_TRUE(client_) << error;
    }

    std::string prometheus_, nodeExporter_;
    ServeProcess demo_;
    Child node_;
    unsigned int nodePort_ = 0;
    std::string demoName_, nodeName_;
    long long end_ = 0;
    PromServer prom_;
    std::shared_ptr<PromClient> client_;
};

TEST_F(PromService, GapsStayGapsAndUnknownNamesAreInvalid) {
    ServiceOptions o;
    // Fixed within the step the history ends in: the windows end at end_.
    const long long now = end_ + 1;
    o.now = [now] { return now; };
    PrometheusService demo(client_, demoName_, o);
    EXPECT_EQ(demo.ask(identityQuestion(), 6000).get(fld::IDENTITY, std::string()), "demo-router");
    EXPECT_EQ(demo.mapping(), Mapping::Statgraph);
    const vorn::message ifaces = demo.ask(infoQuestion(*findSource("iface"), 0), 6000);
    EXPECT_EQ(ifaces[fld::INFO_NAMES], (std::vector<std::string>{"ether1", "ether2", "sfp1", "wlan1"}));
    EXPECT_EQ(demo.ask(infoQuestion(*findSource("queue"), 0), 6000)[fld::INFO_NAMES],
              (std::vector<std::string>{"guests", "office"}));

    for (const char* source : {"cpu", "iface", "temp"}) {
        const SourceKind& kind = *findSource(source);
        const vorn::message data = demo.ask(dataQuestion(kind, 0, "ether1", PERIOD_DAILY), 6000);
        const std::vector<long long> times = sampleTimes(data);
        // 384 steps, less the twelve of the hour without samples: left
        // out, never sent as zero.
        EXPECT_EQ(data.get(fld::SAMPLE_COUNT, 0), 372u) << source;
        ASSERT_EQ(times.size(), 372u) << source;
        EXPECT_EQ(times.back(), end_) << source;
        for (long long t : times) EXPECT_FALSE(t > end_ - 7200 && t <= end_ - 3600) << source << " " << t;
        EXPECT_NE(std::find(times.begin(), times.end(), end_ - 7200), times.end()) << source;
        EXPECT_NE(std::find(times.begin(), times.end(), end_ - 3300), times.end()) << source;
    }

    // Names the instance never had, and a bad period of a known one.
    struct Case {
        vorn::message question;
        vorn::u32_id field;
        unsigned int status;
    } const cases[] = {
        {paramsQuestion(*findSource("iface"), 0, "eth9"), fld::STATUS, STATUS_INVALID_ID},
        {dataQuestion(*findSource("iface"), 0, "eth9", PERIOD_DAILY), fld::SAMPLE_COUNT, STATUS_INVALID_ID},
        {paramsQuestion(*findSource("queue"), 0, "ether1"), fld::STATUS, STATUS_INVALID_ID},
        {dataQuestion(*findSource("iface"), 0, "ether1", 5), fld::SAMPLE_COUNT, STATUS_INVALID_TIME},
        {dataQuestion(*findSource("cpu"), 0, "", 0), fld::SAMPLE_COUNT, STATUS_INVALID_TIME},
    };
    for (const Case& c : cases) EXPECT_EQ(demo.ask(c.question, 6000).get(c.field, 0), c.status);
    // A question without a requester is nobody's.
    vorn::message anonymous = paramsQuestion(*findSource("cpu"), 0, "");
    vorn::message head;
    head.insert(fld::COMMAND, anonymous.get(fld::COMMAND, 0));
    head.insert_vector(fld::ROUTE, STATS_RECEIVER, HANDLER_CPUMEM);
    EXPECT_EQ(demo.ask(head, 6000).get(fld::STATUS, 0), STATUS_NO_ACCESS);
}

TEST_F(PromService, NodeExporterMachineIsGraphedFromItsStandardNames) {
    ServiceOptions o;
    // A step that ends after now holds the seconds scraped so far.
    const long long now = wallNow() + 300;
    o.now = [now] { return now; };
    std::this_thread::sleep_for(std::chrono::seconds(3));
    PrometheusService node(client_, nodeName_, o);
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(node.ask(identityQuestion(), 6000).get(fld::IDENTITY, std::string()), host);
    EXPECT_EQ(node.mapping(), Mapping::NodeExporter);

    // The interfaces of /proc/net/dev, as the service of this machine
    // lists them, but for the loopback, which node_exporter leaves out;
    // no queues.
    std::vector<statd::InterfaceCounters> proc;
    ASSERT_TRUE(statd::readInterfaces("/proc", proc));
    std::vector<std::string> names = node.ask(infoQuestion(*findSource("iface"), 0), 6000)[fld::INFO_NAMES];
    std::vector<std::string> expected;
    for (const auto& i : proc)
        if (i.name != "lo") expected.push_back(i.name);
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(node.ask(infoQuestion(*findSource("queue"), 0), 6000).get(fld::INFO_COUNT, 9), 0u);
    EXPECT_EQ(node.ask(infoQuestion(*findSource("cpu"), 0), 6000).get(fld::INFO_COUNT, 0), 1u);

    // Memory and disk totals as this machine's own readings give them.
    statd::MemoryReading mem;
    statd::DiskReading disk;
    ASSERT_TRUE(statd::readMemory("/proc", mem));
    ASSERT_TRUE(statd::readDisk("/", disk));
    const vorn::message ram = node.ask(paramsQuestion(*findSource("ram"), 0, ""), 6000);
    EXPECT_EQ(ram.get(fld::STATUS, 9), STATUS_GRANTED);
    EXPECT_EQ(ram.get(fld::REFERENCE, 0), mem.totalKiB);
    const vorn::message hdd = node.ask(dataQuestion(*findSource("hdd"), 0, "", PERIOD_DAILY), 6000);
    EXPECT_EQ(hdd.get(fld::DATA_REFERENCE, 0), disk.totalKiB);
    EXPECT_EQ(hdd.get(fld::SAMPLE_COUNT, 0), 1u);
    const std::vector<unsigned int>& used = hdd[fld::SAMPLES];
    ASSERT_EQ(used.size(), 2u);
    EXPECT_NEAR(double(used[1]), double(disk.usedKiB), 0.01 * double(disk.totalKiB));

    // CPU load, a percentage over the seconds scraped.
    const vorn::message cpu = node.ask(dataQuestion(*findSource("cpu"), 0, "", PERIOD_DAILY), 6000);
    ASSERT_EQ(cpu.get(fld::SAMPLE_COUNT, 0), 1u);
    EXPECT_EQ(cpu.get(fld::DATA_UNIT, 9), 2u);
    EXPECT_LE(cpu[fld::SAMPLES][1], 100u);

    // No sensor on this machine (or none node_exporter sees): no sensor
    // link, and the graphs say "no data" rather than zero.
    if (node.ask(infoQuestion(*findSource("temp"), 0), 6000).get(fld::INFO_COUNT, 0) == 0) {
        const vorn::message volt = node.ask(paramsQuestion(*findSource("volt"), 0, ""), 6000);
        EXPECT_EQ(volt.get(fld::STATUS, 9), STATUS_GRANTED);
        EXPECT_EQ(volt.get(fld::UPDATE_TIME, 9), 0u);
        const vorn::message data = node.ask(dataQuestion(*findSource("temp"), 0, "", PERIOD_DAILY), 6000);
        EXPECT_EQ(data.get(fld::SAMPLE_COUNT, 9), 0u);
        EXPECT_EQ(data.get(fld::DATA_UNIT, 9), 3u);
    }
}

TEST_F(PromService, DeadOrSlowEngineGivesEmptyRepliesWithinTheBudget) {
    ServiceOptions o;
    o.budgetMs = 800;
    // Nobody listens there.
    std::string error;
    std::shared_ptr<PromClient> nobody = PromClient::create("http://127.0.0.1:" + std::to_string(freePort()), error);
    ASSERT_TRUE(nobody);
    PrometheusService dead(nobody, demoName_, o);
    testing::internal::CaptureStderr();
    Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(dead.ask(identityQuestion(), 6000).empty());
    EXPECT_TRUE(dead.ask(paramsQuestion(*findSource("cpu"), 0, ""), 6000).empty());
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    std::string said = testing::internal::GetCapturedStderr();
    // Once per change of state, with the reason.
    EXPECT_EQ(said.find("Prometheus fails for " + demoName_), said.rfind("Prometheus fails"));
    EXPECT_NE(said.find("onnect"), std::string::npos) << said;
    // And for the fleet's list, while it lasts.
    EXPECT_NE(dead.problem().find("onnect"), std::string::npos) << dead.problem();

    // An engine that accepts and never answers: the question's budget.
    // What the instance has is asked first with the default budget, so
    // the slow service finds it in the client's memo even where the
    // sanitizers make the first look-up slower than its budget.
    o.budgetMs = 1000;
    PrometheusService warm(client_, demoName_);
    ASSERT_EQ(warm.ask(identityQuestion(), 6000).get(fld::IDENTITY, std::string()), "demo-router");
    PrometheusService slow(client_, demoName_, o);
    testing::internal::CaptureStderr();
    ASSERT_EQ(slow.ask(identityQuestion(), 6000).get(fld::IDENTITY, std::string()), "demo-router");
    // Answering from the start is no news.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    prom_.process().pause(true);
    t0 = Clock::now();
    EXPECT_TRUE(slow.ask(dataQuestion(*findSource("cpu"), 0, "", PERIOD_WEEKLY), 6000).empty());
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    // A shorter time-out than the budget bounds it too.
    t0 = Clock::now();
    EXPECT_TRUE(slow.ask(dataQuestion(*findSource("cpu"), 0, "", PERIOD_MONTHLY), 200).empty());
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
    prom_.process().pause(false);
    // Back: the engine may take a moment to catch up, a few questions at
    // most.
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i)
        answered = slow.ask(dataQuestion(*findSource("cpu"), 0, "", PERIOD_YEARLY), 6000).get(fld::DATA_UNIT, 9) == 2u;
    EXPECT_TRUE(answered);
    EXPECT_EQ(slow.problem(), "") << "answering again";
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Prometheus fails for " + demoName_), std::string::npos) << said;
    EXPECT_EQ(said.find("Prometheus fails"), said.rfind("Prometheus fails")) << said;
    EXPECT_NE(said.find("Prometheus answers again for " + demoName_), std::string::npos) << said;
}

TEST_F(PromService, RetentionIsWhatTheEngineKeeps) {
    RetentionResult r = client_->retention(3000);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "400d");
    EXPECT_EQ(r.seconds, 400 * 86400);

    // A Prometheus with its default-like retention: shorter than the
    // yearly window (384 days), which the fleet page says.
    PromServer shorter;
    std::string error;
    ASSERT_TRUE(shorter.start(prometheus_, {}, {}, "15d", error)) << error;
    std::shared_ptr<PromClient> c = PromClient::create(shorter.url(), error);
    r = c->retention(3000);

    // Right after the start `up` may lack a target for a moment, though
    // its first scrape was counted: asked again until both show.
    InstancesResult up;
    for (int i = 0; i < 50 && up.instances.size() != 2; ++i) {
        up = client_->instances(3000);
        ASSERT_TRUE(up.ok) << up.error;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(up.instances.size(), 2u);
    EXPECT_EQ(up.instances[0].job + " " + up.instances[1].job,
              demoName_ < nodeName_ ? "statgraph node" : "node statgraph");
    for (const Instance& i : up.instances) {
        EXPECT_TRUE(i.up) << i.instance;
        EXPECT_NEAR(i.lastScrape, double(wallNow()), 5) << i.instance;
    }
}

}  // namespace

namespace {

TEST_F(PromService, APageAsksABoundedNumberOfQueriesAndRepeatsNone) {
    ServiceOptions o;
    const long long now = end_ + 1;
    o.now = [now] { return now; };
    PrometheusService demo(client_, demoName_, o);
    const SourceKind& iface = *findSource("iface");
    // The interface page: identity, Params, then its four graphs.
    auto page = [&] {
        demo.ask(identityQuestion(), 6000);
        EXPECT_EQ(demo.ask(paramsQuestion(iface, 0, "ether1"), 6000).get(fld::STATUS, 9), STATUS_GRANTED);
        for (unsigned int p = 1; p <= 4; ++p)
            EXPECT_GT(demo.ask(dataQuestion(iface, 0, "ether1", p), 6000).get(fld::SAMPLE_COUNT, 0), 300u);
    };
    const unsigned long long before = client_->queriesSent();
    page();
    // The look-up of what the instance has, and one range query per period.
    EXPECT_EQ(client_->queriesSent() - before, 5u);
    page();
    EXPECT_EQ(client_->queriesSent() - before, 5u);

    // The same question from many threads at once is asked once.
    const unsigned long long parallel = client_->queriesSent();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            EXPECT_GT(demo.ask(dataQuestion(*findSource("cpu"), 0, "", PERIOD_WEEKLY), 6000).get(fld::SAMPLE_COUNT, 0),
                      300u);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(client_->queriesSent() - parallel, 1u);
}

}  // namespace
