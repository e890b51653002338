// /metrics: the present values as Prometheus reads them, within what the
// requester may see; label escaping; numbers in base units.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "server/host_context.h"
#include "server/metrics.h"
#include "server/services.h"
#include "stats_host.h"

using namespace statd;
using namespace webhost;

namespace {

constexpr int T0 = ROUTER_T0;
// 2 to the power 40, 1099511627776, does not fit in 32 bits, so a total cut short on its way to
// the page would show.
constexpr unsigned long long BIG = 1ull << 40;

// Two base samples 5 s apart: ether1 and the queues move, the names of an
// interface and of the queues hold what label values must escape.
std::unique_ptr<TestService> smallRouter(StatdConfig config = StatdConfig()) {
    config.identity = "lab \"R1\"";
    auto s = std::make_unique<TestService>(T0, std::move(config));
    for (int t : {T0, T0 + 5}) {
        // The lambda takes t by value and starts from the typical readings each time, so the
        // second pass again finds a queue to copy from.
        s->readings->set([t](Readings& r) {
            typicalReadings(r);
            // Seconds since the first sample: 0, then 5. ether1 therefore receives 5000 bytes and
            // sends 15 between the samples, which gives 1000 and 3 bytes per second; the other
            // interface stands still and gives 0.
            const unsigned long long d = unsigned(t - T0);
            r.cpuPercent = 45;
            r.interfaces = {{"ether1", BIG + 1000 * d, 77 + 3 * d}, {"we\"ird\\", 5, 6}};
            // Copied before the list is cleared, so the new queues keep the other fields of a
            // typical one.
            QueueReading q = r.queues[0];
            r.queues.clear();
            for (const char* name : {"back\\slash", "two\nlines", "quote\"d"}) {
                q.name = name;
                // Upload goes from 0 to 500 and download from 1 to 46, so the rates are 100 and 9
                // bytes per second, while the totals show the raw counters.
                q.uploadBytes = 100 * d;
                q.downloadBytes = 1 + 9 * d;
                r.queues.push_back(q);
            }
        });
        // The clock must move before the sample is collected, since the 5 seconds between the two
        // samples are what the rates are divided by.
        s->clock->set(t);
        s->statd->collectOnce();
    }
    return s;
}

// Asks for the page directly, without a WebHost, so a test can choose the requester number. The
// tests without a policy pass 0 and see everything.
HttpAnswer scrape(StatsService& service, unsigned int requester) {
    HostContext ctx(service, nullptr);
    return metricsAnswer(ctx, requester);
}

// Goes through the host's request handling, so the route, the content type and the body are
// checked together.
TEST(Metrics, TheExpositionOfASmallRouter) {
    auto router = smallRouter();
    UnusedServlet servlet;
    WebHost host(servlet, *router->statd, nullptr, nullptr);
    HttpAnswer a = host.handle(httpGet("/metrics"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(headerOf(a, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The whole text is compared, so the order of families, their HELP and TYPE lines and the
    // final newline are all fixed. Queues come out sorted by name, though they were read as back,
    // two, quote. The projection adds both directions: 5000 + 15 = 5015. No 5-minute interval has
    // closed, so the interval count is 0 and the percentile family is missing; without settings
    // there are no quota or alert lines either.
    EXPECT_EQ(a.body, R"(# HELP statgraph_router_info The router's identity, as the graph pages show it.
# TYPE statgraph_router_info gauge
statgraph_router_info{router="lab \"R1\""} 1
# HELP statgraph_cpu_load_ratio CPU load, 0 to 1.
# TYPE statgraph_cpu_load_ratio gauge
statgraph_cpu_load_ratio 0.45
# HELP statgraph_memory_used_bytes Memory in use.
# TYPE statgraph_memory_used_bytes gauge
statgraph_memory_used_bytes 67108864
# HELP statgraph_memory_size_bytes Memory in all.
# TYPE statgraph_memory_size_bytes gauge
statgraph_memory_size_bytes 268435456
# HELP statgraph_disk_used_bytes Disk space in use.
# TYPE statgraph_disk_used_bytes gauge
statgraph_disk_used_bytes 1024000
# HELP statgraph_disk_size_bytes Disk space in all.
# TYPE statgraph_disk_size_bytes gauge
statgraph_disk_size_bytes 4096000
# HELP statgraph_voltage_volts Supply voltages: core, 3.3 V, 5 V and 12 V rails.
# TYPE statgraph_voltage_volts gauge
statgraph_voltage_volts{curve="core",sensor="Core"} 1
statgraph_voltage_volts{curve="3.3v",sensor="3.3 V"} 2
statgraph_voltage_volts{curve="5v",sensor="5 V"} 3
statgraph_voltage_volts{curve="12v",sensor="12 V"} 4
# HELP statgraph_temperature_celsius Temperatures of the system sensor, the CPU and the board.
# TYPE statgraph_temperature_celsius gauge
statgraph_temperature_celsius{curve="system",sensor="Sensor"} 40
statgraph_temperature_celsius{curve="cpu",sensor="CPU"} 41
statgraph_temperature_celsius{curve="board",sensor="Board"} 42
# HELP statgraph_interface_receive_bytes_per_second Received traffic over the newest base interval.
# TYPE statgraph_interface_receive_bytes_per_second gauge
statgraph_interface_receive_bytes_per_second{interface="ether1"} 1000
statgraph_interface_receive_bytes_per_second{interface="we\"ird\\"} 0
# HELP statgraph_interface_transmit_bytes_per_second Sent traffic over the newest base interval.
# TYPE statgraph_interface_transmit_bytes_per_second gauge
statgraph_interface_transmit_bytes_per_second{interface="ether1"} 3
statgraph_interface_transmit_bytes_per_second{interface="we\"ird\\"} 0
# HELP statgraph_interface_receive_bytes_total Bytes received, as the interface counts them.
# TYPE statgraph_interface_receive_bytes_total counter
statgraph_interface_receive_bytes_total{interface="ether1"} 1099511632776
statgraph_interface_receive_bytes_total{interface="we\"ird\\"} 5
# HELP statgraph_interface_transmit_bytes_total Bytes sent, as the interface counts them.
# TYPE statgraph_interface_transmit_bytes_total counter
statgraph_interface_transmit_bytes_total{interface="ether1"} 92
statgraph_interface_transmit_bytes_total{interface="we\"ird\\"} 6
# HELP statgraph_interface_cycle_bytes Bytes received (rx) and sent (tx) in the current billing cycle.
# TYPE statgraph_interface_cycle_bytes gauge
statgraph_interface_cycle_bytes{interface="ether1",direction="rx"} 5000
statgraph_interface_cycle_bytes{interface="ether1",direction="tx"} 15
statgraph_interface_cycle_bytes{interface="we\"ird\\",direction="rx"} 0
statgraph_interface_cycle_bytes{interface="we\"ird\\",direction="tx"} 0
# HELP statgraph_interface_p95_intervals 5-minute intervals of the current billing cycle the 95th percentile is of: those measured whole.
# TYPE statgraph_interface_p95_intervals gauge
statgraph_interface_p95_intervals{interface="ether1"} 0
statgraph_interface_p95_intervals{interface="we\"ird\\"} 0
# HELP statgraph_interface_cycle_projected_bytes Bytes received and sent by the end of the billing cycle at its rate so far.
# TYPE statgraph_interface_cycle_projected_bytes gauge
statgraph_interface_cycle_projected_bytes{interface="ether1"} 5015
statgraph_interface_cycle_projected_bytes{interface="we\"ird\\"} 0
# HELP statgraph_queue_upload_bytes_per_second Upload traffic of the queue over the newest base interval.
# TYPE statgraph_queue_upload_bytes_per_second gauge
statgraph_queue_upload_bytes_per_second{queue="back\\slash"} 100
statgraph_queue_upload_bytes_per_second{queue="quote\"d"} 100
statgraph_queue_upload_bytes_per_second{queue="two\nlines"} 100
# HELP statgraph_queue_download_bytes_per_second Download traffic of the queue over the newest base interval.
# TYPE statgraph_queue_download_bytes_per_second gauge
statgraph_queue_download_bytes_per_second{queue="back\\slash"} 9
statgraph_queue_download_bytes_per_second{queue="quote\"d"} 9
statgraph_queue_download_bytes_per_second{queue="two\nlines"} 9
# HELP statgraph_queue_upload_bytes_total Bytes of the queue's upload class, as traffic control counts them.
# TYPE statgraph_queue_upload_bytes_total counter
statgraph_queue_upload_bytes_total{queue="back\\slash"} 500
statgraph_queue_upload_bytes_total{queue="quote\"d"} 500
statgraph_queue_upload_bytes_total{queue="two\nlines"} 500
# HELP statgraph_queue_download_bytes_total Bytes of the queue's download class, as traffic control counts them.
# TYPE statgraph_queue_download_bytes_total counter
statgraph_queue_download_bytes_total{queue="back\\slash"} 46
statgraph_queue_download_bytes_total{queue="quote\"d"} 46
statgraph_queue_download_bytes_total{queue="two\nlines"} 46
)");
}

// Requester 1 gets the resources and one interface, requester 2 the sensors and the queues that
// match a pattern, and requester 3 has no entry. The searches cover the whole body, so a family
// that is withheld must lose its HELP and TYPE lines too, not just its samples.
TEST(Metrics, OnlyWhatTheRequesterMaySee) {
    StatdConfig config;
    std::string error;
    ASSERT_TRUE(Policy::parse(R"({"requesters": {
        "1": {"resources": true, "interfaces": ["ether1"]},
        "2": {"sensors": true, "queues": ["quote*"]}}})",
                              config.policy, error))
        << error;
    // The policy has to be parsed before this line, because the configuration is moved into the
    // service here.
    auto router = smallRouter(std::move(config));
    struct Case {
        unsigned int requester;
        // The texts are in the escaped form of the page: a name with a quote is looked for with
        // its backslash. A brace after a family name matches a sample, not the HELP or TYPE line.
        std::vector<std::string> present, absent;
    } const CASES[] = {
        {1,
         {"statgraph_cpu_load_ratio 0.45", "statgraph_memory_used_bytes", "{interface=\"ether1\"}"},
         {"statgraph_voltage_volts", "statgraph_temperature", "we\\\"ird", "statgraph_queue"}},
        {2,
         {"statgraph_voltage_volts{", "statgraph_temperature_celsius{", "{queue=\"quote\\\"d\"}"},
         {"statgraph_cpu", "statgraph_memory", "statgraph_disk", "statgraph_interface", "back", "two"}},
        // Named by no entry: the identity alone.
        {3,
         {"statgraph_router_info"},
         {"statgraph_cpu", "statgraph_voltage", "statgraph_interface", "statgraph_queue"}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.requester);
        HttpAnswer a = scrape(*router->statd, c.requester);
        // A requester with few rights, or none, still gets a normal answer with less in it.
        EXPECT_EQ(a.status, 200);
        for (const std::string& text : c.present) EXPECT_NE(a.body.find(text), std::string::npos) << text;
        for (const std::string& text : c.absent) EXPECT_EQ(a.body.find(text), std::string::npos) << text;
    }
}

// A third sample lacks sources that the first two had. Values come from the newest sample alone,
// so an older reading must not be repeated for a source that has gone.
TEST(Metrics, SourcesGoneFromTheNewestSampleAreLeftOut) {
    auto router = smallRouter();
    // Unlike smallRouter, this changes the readings in place without filling in the typical ones.
    // What it leaves alone stays as it was, which is why the CPU temperature of 41 is still
    // expected below.
    router->readings->set([](Readings& r) {
        r.interfaces = {{"ether1", BIG + 9000, 100}};
        r.queues.clear();
        r.hasCpu = false;
        for (bool& b : r.sensors.hasVolt) b = false;
    });
    router->clock->set(T0 + 10);
    router->statd->collectOnce();
    const std::string body = scrape(*router->statd, 0).body;
    // Where the last source of a family has gone, its header lines go as well; of the interfaces
    // only the odd name must vanish.
    for (const char* gone : {"we\\\"ird", "statgraph_queue", "statgraph_cpu", "statgraph_voltage"})
        EXPECT_EQ(body.find(gone), std::string::npos) << gone;
    // BIG + 9000 = 1099511636776, the counter of the third sample.
    EXPECT_NE(body.find("statgraph_interface_receive_bytes_total{interface=\"ether1\"} 1099511636776\n"),
              std::string::npos);
    EXPECT_NE(body.find("statgraph_temperature_celsius{curve=\"cpu\",sensor=\"CPU\"} 41\n"), std::string::npos);
}

// The current cycle's usage: the percentiles once an interval closed, the
// quota only where one is set.
TEST(Metrics, TheBillingCycleOfEachInterface) {
    StatdConfig config;
    UsageSettings quota;
    quota.quotaBytes = 5000000000ull;
    // In bits per second: the 8000 received below is above it, the 1000 sent is not.
    quota.committedBps = 4000;
    // 1 MB of 5 GB is past no quota threshold; three intervals above the
    // committed rate are.
    quota.alerts.quotaPercent = {80, 100};
    // Three whole intervals are above the committed rate, which is past this limit, so the alert
    // is expected to be 1.
    quota.alerts.intervalsAboveCommitted = 2;
    config.usage.interfaces["ether1"] = quota;
    auto s = std::make_unique<TestService>(T0, std::move(config));
    // The end is included: 181 samples, 5 s apart, span 900 s, which is three 5-minute intervals.
    for (int t = T0; t <= T0 + 900; t += 5) {
        s->readings->set([t](Readings& r) {
            typicalReadings(r);
            const unsigned long long d = unsigned(t - T0);
            r.interfaces[0].inBytes = 1000 * d;  // 8000 bit/s
            r.interfaces[0].outBytes = 125 * d;  // 1000 bit/s
        });
        // Readings, clock, collection: this order holds for each sample, so the counters always
        // belong to the time they are stamped with.
        s->clock->set(t);
        s->statd->collectOnce();
    }
    // In 900 s ether1 receives 1000 * 900 = 900000 bytes and sends 125 * 900 = 112500. The rate is
    // constant, so the 95th percentile equals it: 1000 and 125 bytes per second, 1000 for the
    // larger direction and 1125 for the sum. The 1012500 bytes in all are far below 80 percent of
    // the quota, 4000000000, so both quota alerts are 0. Each expected line ends in a newline so
    // that a longer number cannot match.
    const std::string body = scrape(*s->statd, 0).body;
    for (const char* line : {
             "statgraph_interface_cycle_bytes{interface=\"ether1\",direction=\"rx\"} 900000\n",
             "statgraph_interface_cycle_bytes{interface=\"ether1\",direction=\"tx\"} 112500\n",
             "statgraph_interface_p95_bytes_per_second{interface=\"ether1\",direction=\"rx\"} 1000\n",
             "statgraph_interface_p95_bytes_per_second{interface=\"ether1\",direction=\"tx\"} 125\n",
             "statgraph_interface_p95_bytes_per_second{interface=\"ether1\",direction=\"max\"} 1000\n",
             "statgraph_interface_p95_bytes_per_second{interface=\"ether1\",direction=\"sum\"} 1125\n",
             "statgraph_interface_quota_bytes{interface=\"ether1\"} 5000000000\n",
             "# TYPE statgraph_interface_cycle_projected_bytes gauge\n",
             "# TYPE statgraph_interface_alert gauge\n",
             "statgraph_interface_alert{interface=\"ether1\",alert=\"quota_80\"} 0\n",
             "statgraph_interface_alert{interface=\"ether1\",alert=\"quota_100\"} 0\n",
             "statgraph_interface_alert{interface=\"ether1\",alert=\"intervals_above_committed\"} 1\n",
         })
        EXPECT_NE(body.find(line), std::string::npos) << line << body;
    // Quota and alerts were set for ether1 alone; an interface without settings gets no such line,
    // not a zero.
    EXPECT_EQ(body.find("statgraph_interface_quota_bytes{interface=\"ether2\"}"), std::string::npos);
    EXPECT_EQ(body.find("statgraph_interface_alert{interface=\"ether2\""), std::string::npos) << "no thresholds";
}

// The fixture holds no replies at all. The scrape must then fail as a whole with a plain message,
// because a 200 with an empty page would look like a router without metrics.
TEST(Metrics, ASilentServiceIs503) {
    Fixture none;
    FixtureService silent(none);
    HttpAnswer a = scrape(silent, 0);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "the statistics service did not answer\n");
}

// Each question of a scrape takes its share of one budget.
TEST(Metrics, AServiceTooSlowForTheScrapeIs503) {
    auto router = smallRouter();
    // Stands between the page and the real service: it notes the time each question is given,
    // waits 20 ms and passes the question on.
    struct Slow : StatsService {
        StatsService* inner;
        std::vector<unsigned int> timeouts;
        vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override {
            // Noted before the sleep, so the list shows what was left of the budget when each
            // question was asked.
            timeouts.push_back(timeoutMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return inner->ask(request, timeoutMs);
        }
    } slow;
    slow.inner = router->statd.get();
    HostContext ctx(slow, nullptr);
    // The whole scrape has 100 ms. Sixteen questions at 20 ms each need at least 320 ms, so the
    // budget runs out after about five.
    HttpAnswer a = metricsAnswer(ctx, 0, 100);
    EXPECT_EQ(a.status, 503);
    // The wording differs from that for a silent service, so the two failures can be told apart.
    EXPECT_EQ(a.body, "the statistics service did not answer in time\n");
    ASSERT_GE(slow.timeouts.size(), 2u);
    EXPECT_LE(slow.timeouts[0], 100u);
    // Each question is offered what remains of the budget, so the time offered falls as the scrape
    // goes on.
    EXPECT_LT(slow.timeouts.back(), slow.timeouts[0]);
    EXPECT_LT(slow.timeouts.size(), 10u) << "no question once the budget is spent";
    // With time enough, the same service gives the whole exposition.
    slow.timeouts.clear();
    EXPECT_EQ(metricsAnswer(ctx, 0, 5000).status, 200);
    // The first question is offered nearly the whole budget, not a sixteenth of it; the margin of
    // 1000 ms allows for a slow start.
    EXPECT_GT(slow.timeouts[0], 4000u);
    EXPECT_LE(slow.timeouts[0], 5000u);
    // 1 + 4 + 10 + 1 = 16. A change that adds or saves a question to the service has to change
    // this number.
    EXPECT_EQ(slow.timeouts.size(), 16u) << "the identity, four lists, ten sources, the usage";
}

// The reply's own count limits how many names are read: with a count of 2, the third name, e2, is
// ignored, and the repeated e1 is written once, since a series may appear only once in an
// exposition.
TEST(Metrics, AnswersOfAnotherServiceAreReadWithCare) {
    // A service that offers an interface twice, one name more than it
    // counts, and a current reply shorter than its curves.
    const char* TEXT = R"({"replies": [
      {"when": {"u32 0xFF0007": 16646157}, "reply": {"string 0xC": "R\u00e9"}},
      {"when": {"u32 0xFF0007": 4}, "reply": {"u32 0x79": 2, "string_array 0x7B": ["e1", "e1", "e2"]}},
      {"when": {"u32 0xFF0007": 101, "string 0xD4": "e1"},
       "reply": {"u32 0xC81": 0, "u32 0x1005": 1710309600, "u64_array 0x1006": [16],
                 "u32_array 0x1007": [1, 1], "u64_array 0x1008": [18446744073709551615]}}]})";
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(parseFixture(TEXT, "fixture", fixture, error)) << error;
    FixtureService service(fixture);
    // The rate of 16 bits per second is written as 16 / 8 = 2 bytes. The reply has one value per
    // list, so only the receive families appear and nothing is made up for transmit. Questions the
    // fixture has no reply for leave their families out without failing the scrape. The largest
    // 64-bit total must come out in full, neither negative nor rounded.
    EXPECT_EQ(scrape(service, 0).body,
              "# HELP statgraph_router_info The router's identity, as the graph pages show it.\n"
              "# TYPE statgraph_router_info gauge\n"
              "statgraph_router_info{router=\"R\xC3\xA9\"} 1\n"
              "# HELP statgraph_interface_receive_bytes_per_second Received traffic over the newest base interval.\n"
              "# TYPE statgraph_interface_receive_bytes_per_second gauge\n"
              "statgraph_interface_receive_bytes_per_second{interface=\"e1\"} 2\n"
              "# HELP statgraph_interface_receive_bytes_total Bytes received, as the interface counts them.\n"
              "# TYPE statgraph_interface_receive_bytes_total counter\n"
              "statgraph_interface_receive_bytes_total{interface=\"e1\"} 18446744073709551615\n");
}

// Only the quote, the backslash and the newline are escaped; a tab passes unchanged. A backslash
// followed by the letter n becomes two backslashes and n, so it stays distinct from a real
// newline.
TEST(Metrics, LabelValuesAreEscapedAndKeptUtf8) {
    struct Case {
        std::string raw, written;
    } const CASES[] = {
        {"ether1", "ether1"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\nb"},
        {"\\n", "\\\\n"},
        {"tab\there", "tab\there"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Not UTF-8: a stray continuation, a cut sequence, an overlong form,
        // a surrogate, beyond U+10FFFF.
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // Valid sequences of two to four bytes are kept as they are. In the invalid cases each bad
    // byte becomes its own U+FFFD, the bytes EF BF BD: the surrogate's three bytes give three of
    // them, and the four bytes beyond U+10FFFF give four.
    for (const Case& c : CASES) EXPECT_EQ(labelValue(c.raw), c.written) << c.raw;
}

// The quotient is written exactly and without trailing zeros: 3310 / 1000 is 3.31, and 100 / 100
// is 1 without a point. Zeros after the point are kept, as in 5 / 1000 = 0.005.
TEST(Metrics, NumbersInBaseUnits) {
    struct Case {
        unsigned long long value;
        unsigned int divisor;
        const char* text;
    } const CASES[] = {
        {45, 100, "0.45"},
        {100, 100, "1"},
        {0, 100, "0"},
        {7, 100, "0.07"},
        {3310, 1000, "3.31"},
        {40518, 1000, "40.518"},
        {5, 1000, "0.005"},
        {12, 8, "1.5"},
        {9, 8, "1.125"},
        {8000, 8, "1000"},
        {~0ull, 1, "18446744073709551615"},
        {~0ull, 8, "2305843009213693951.875"},
    };
    // The last case rules out floating point: the largest 64-bit value is 8 * 2305843009213693951
    // + 7, so the text must end in .875, while a double has only 53 bits of precision and would
    // round it. The divisors used here, 1, 8, 100 and 1000, need at most three decimals.
    for (const Case& c : CASES) EXPECT_EQ(decimalText(c.value, c.divisor), c.text) << c.value << "/" << c.divisor;
}

}  // namespace
