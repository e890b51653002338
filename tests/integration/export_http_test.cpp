// /export and /metrics end to end: the same questions as the graph images
// ask, the demo router over real HTTP read by standard parsers (python3's
// csv and json modules), and the exposition checked by Prometheus's own
// promtool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../server/stats_host.h"
#include "http_client.h"
#include "serve_process.h"
#include "server/plugin.h"
#include "support/process.h"

using namespace statd;
using namespace webhost;

namespace {

// The empty path is refused before access() is asked, so an unset or unfound candidate can be
// passed in as it is.
bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// promtool from $STATGRAPH_PROMTOOL (scripts/test sets it), the PATH, or
// where scripts/promtool unpacks it; "" when there is none.
std::string promtool() {
    // A variable that is set but names no executable does not end the search: the PATH and the
    // cache are still tried.
    if (const char* e = getenv("STATGRAPH_PROMTOOL"); e && executable(e)) return e;
    if (const char* path = getenv("PATH")) {
        std::string dirs = path;
        // Running while start <= size lets the last entry through, which has no colon after it.
        // With "/a:/b" the first round has end = 2 and tries "/a/promtool", the second has start =
        // 3 and end = 5 and tries "/b/promtool", then start = 6 is past the size of 5 and the loop
        // ends.
        for (size_t start = 0; start <= dirs.size();) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/promtool";
            // An empty entry, as "::" or a trailing colon gives, has end == start and is passed
            // over; its candidate would be "/promtool" in the root directory.
            if (end > start && executable(candidate)) return candidate;
            start = end + 1;
        }
    }
    std::string cache;
    // An empty XDG_CACHE_HOME counts as unset and falls back to ~/.cache. With neither variable,
    // cache stays empty and the path below starts at the root.
    if (const char* x = getenv("XDG_CACHE_HOME"); x && *x)
        cache = x;
    else if (const char* home = getenv("HOME"))
        cache = std::string(home) + "/.cache";
    std::string unpacked = cache + "/statgraph/prometheus/usr/bin/promtool";
    // The empty string is the sign for "not found" that the tests turn into a skip, so a path that
    // was not checked must not be returned here.
    return executable(unpacked) ? unpacked : "";
}

const char PROMTOOL_MISSING[] =
    "promtool not found: scripts/promtool fetches it (Debian's prometheus package, unpacked only: never "
    "installed or started), or set STATGRAPH_PROMTOOL";

// Runs a program (no shell) with standard input from `input`; its exit
// status, with standard output and error in `output`.
int run(const std::vector<std::string>& args, const std::string& input, std::string& output) {
    // The order changes on the way: runProgram takes the output before the input. `input` is the
    // path of a file, such as /dev/null, not the text itself.
    return runProgram(args, output, input);
}

// Writes `text` to a scratch file and runs promtool check metrics on it.
void expectPromtoolAccepts(const std::string& tool, const std::string& text) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/sgmetrics-XXXXXX";
    int fd = mkstemp(name);
    // A fatal assertion in a helper returns from the helper alone; the calling test carries on,
    // marked as failed.
    ASSERT_GE(fd, 0);
    // Just the unique name is needed: the text is written and then read through the path.
    close(fd);
    writeFile(name, text);
    std::string output;
    // promtool check metrics takes the exposition on standard input, hence the scratch file as the
    // second argument. Its path is not a program argument.
    EXPECT_EQ(run({tool, "check", "metrics"}, name, output), 0) << output << "\n---\n" << text;
    // Exit status 0 is not enough: printed text fails the test too, so lint remarks cannot go
    // unnoticed.
    EXPECT_EQ(output, "") << "promtool has remarks";
    // Reached after failed checks as well, because EXPECT does not return; an ASSERT above this
    // line would leave the file behind.
    unlink(name);
}

// The plug-in and the export in one web host before one service.
TEST(ExportEndToEnd, AsksTheSameDataQuestionAsTheGraphImage) {
    std::string error;
    // Declared before the host, so it is destroyed after it: the host is given a servlet that
    // lives in the loaded library, and the library must outlast it.
    std::unique_ptr<Plugin> plugin = Plugin::load(STATGRAPH_BUILD_DIR "/libgraphs.so", error);
    ASSERT_TRUE(plugin) << error;
    auto router = sampledRouter(StatdConfig(), 1);
    // Stands between the host and the real service and keeps the questions put to it in `asked`,
    // in order, which is what the comparison below reads.
    RecordingService service(*router->statd);
    WebHost host(plugin->servlet(), service, nullptr, nullptr);
    // The interface name with a slash comes both as %2F and as a plain slash; the image path and
    // the export path must each take both spellings.
    const char* const SOURCES[] = {"cpu",          "ram",         "hdd",       "volt",       "temp",
                                   "iface/ether1", "iface/a%2Fb", "iface/a/b", "iface/sfp1", "queue/guests"};
    const char* const PERIODS[] = {"daily", "weekly", "monthly", "yearly"};
    // On a thread of its own, as the web host answers on its connection
    // threads: the plug-in's thread-local storage must not be taken on the
    // main thread, whose stale entry LeakSanitizer trips over at exit once
    // the plug-in is unloaded.
    std::thread([&] {
        // Ten sources by four periods give 40 images, each compared with two exports. An ASSERT in
        // here returns from the lambda, which ends the remaining combinations but still reaches
        // join(). The join also keeps the locals captured by reference alive for as long as the
        // thread uses them.
        for (const char* source : SOURCES) {
            for (const char* period : PERIODS) {
                SCOPED_TRACE(std::string(source) + "/" + period);
                // Cleared before each request, so that what is found afterwards was asked by that
                // request alone.
                service.asked.clear();
                EXPECT_EQ(host.handle(httpGet(std::string("/graphs/") + source + "/" + period + ".gif")).status, 200);
                // back() on an empty vector is undefined, so this has to stop the run rather than
                // just note a failure.
                ASSERT_FALSE(service.asked.empty());
                // Held in an object of its own, because the clear() for each extension destroys
                // the recorded element.
                const vorn::message image = service.asked.back();
                for (const char* ext : {".json", ".csv"}) {
                    service.asked.clear();
                    EXPECT_EQ(host.handle(httpGet(std::string("/export/") + source + "/" + period + ext)).status, 200);
                    // An export puts two questions to the service, and the second is the one that
                    // must equal the image's last. The exact count also guards the index on the
                    // next line.
                    ASSERT_EQ(service.asked.size(), 2u);
                    EXPECT_EQ(service.asked[1], image);
                }
            }
        }
    }).join();
}

// gtest builds a new fixture for each test, so each one gets its own server process and state
// directory and sees nothing that another test left behind.
class DemoOverHttp : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use
    // server.port() without checking the start again.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start({"--demo", "--state", server.path("state"), "--no-access-log"}, error)) << error;
    }
    // The demo's collector samples every 5 s; the traffic rates need two.
    std::string metricsOnceRated() {
        // Polls every 100 ms for up to 150 tries, about 15 s of waiting, against the 5 s or so
        // that two samples take. If the rate never shows, the last body is returned as it is and
        // the caller's checks judge it.
        std::string body;
        for (int i = 0; i < 150; ++i) {
            HttpResponse r = httpRequest(server.port(), "GET", "/metrics");
            EXPECT_EQ(r.status, 200);
            body = r.body;
            // The opening brace makes this match a sample line with labels. The HELP and TYPE
            // lines carry the bare name followed by a space and would be there too early.
            if (body.find("statgraph_interface_receive_bytes_per_second{") != std::string::npos) break;
            usleep(100 * 1000);
        }
        return body;
    }
    // Returns the path so that a call can stand directly in an argument list. The files lie in the
    // server's own directory, and a repeated name overwrites the earlier file.
    std::string saved(const std::string& name, const std::string& body) {
        std::string path = server.path(name);
        writeFile(path, body);
        return path;
    }
    ServeProcess server;
};

TEST_F(DemoOverHttp, PromtoolAcceptsTheMetrics) {
    // The query string must neither change the route nor the answer's type.
    HttpResponse r = httpRequest(server.port(), "GET", "/metrics?x=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    HttpResponse head = httpRequest(server.port(), "HEAD", "/metrics");
    EXPECT_EQ(head.status, 200);
    const std::string body = metricsOnceRated();
    // The endings of these strings matter. The newline after the quota closes the number, so it
    // must be written out in full digits, with no exponent, fraction or further digit.
    for (const char* family :
         {"statgraph_cpu_load_ratio ", "statgraph_interface_receive_bytes_total{interface=\"sfp1\"}",
          "statgraph_queue_upload_bytes_total{", "statgraph_temperature_celsius{",
          "statgraph_interface_cycle_bytes{interface=\"ether1\",direction=\"rx\"}",
          "statgraph_interface_p95_bytes_per_second{interface=\"ether1\",direction=\"sum\"}",
          "statgraph_interface_cycle_projected_bytes{interface=\"ether2\"}",
          "statgraph_interface_quota_bytes{interface=\"ether1\"} 20000000000000\n"})
        EXPECT_NE(body.find(family), std::string::npos) << family << "\n" << body;
    // Looked up after the checks above, so those still run where promtool is absent. GTEST_SKIP
    // returns from the test, and nothing placed after it would run.
    const std::string tool = promtool();
    if (tool.empty()) GTEST_SKIP() << PROMTOOL_MISSING;
    expectPromtoolAccepts(tool, body);
}

// The script compares the two formats row by row, as integers and not as text. It wants at least
// 300 samples, and one Received value of 2147483648 or more, which a signed 32-bit number could
// not hold.
TEST_F(DemoOverHttp, StandardParsersReadTheExport) {
    HttpResponse csv = httpRequest(server.port(), "GET", "/export/iface/sfp1/daily.csv");
    ASSERT_EQ(csv.status, 200) << csv.body;
    HttpResponse json = httpRequest(server.port(), "GET", "/export/iface/sfp1/daily.json");
    ASSERT_EQ(json.status, 200) << json.body;
    // The same samples in both; sfp1 runs above 2^31 bit/s.
    const std::string script = R"(
import csv, json, sys
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, strict=True))
with open(sys.argv[2]) as f:
    doc = json.load(f)
assert rows[0] == ['time', 'time_utc'] + doc['curves'], rows[0]
assert doc['curves'] == ['Received', 'Sent'], doc['curves']
samples = doc['samples']
assert len(rows) == len(samples) + 1 > 300, len(rows)
for row, s in zip(rows[1:], samples):
    assert int(row[0]) == s['time'] and row[1] == s['time_utc'], row
    assert [int(v) for v in row[2:]] == s['values'], row
assert max(s['values'][0] for s in samples) >= 2**31
print('ok')
)";
    const std::string scriptPath = saved("check.py", script);
    std::string output;
    // The order of the files is the script's sys.argv[1] and [2]. A failed Python assert ends with
    // a traceback and a non-zero status, and the traceback is then printed from `output`.
    EXPECT_EQ(run({"python3", scriptPath, saved("export.csv", csv.body), saved("export.json", json.body)}, "/dev/null",
                  output),
              0)
        << output;
    // The script prints this after its last assert, so it proves that the whole script ran.
    // Standard error lands in the same string, so a warning from Python fails here too.
    EXPECT_EQ(output, "ok\n");
}

// The usage export of the demo's wlan1 (a cycle from the 31st in
// Kathmandu): the CSV and the JSON agree, and the cycle is the sum of its
// day rows.
TEST_F(DemoOverHttp, StandardParsersReadTheUsageExport) {
    HttpResponse csv = httpRequest(server.port(), "GET", "/export/iface/wlan1/usage.csv");
    ASSERT_EQ(csv.status, 200) << csv.body;
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8; header=present");
    HttpResponse json = httpRequest(server.port(), "GET", "/export/iface/wlan1/usage.json");
    ASSERT_EQ(json.status, 200) << json.body;
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    // Hours are grouped by the first ten characters of their start, the local date, and so can be
    // summed against the day rows. The last date is exempt from the 24-hour rule because its day
    // may still be running. More than 8000 intervals fits even the shortest cycle: 28 days of 288
    // five-minute intervals make 8064. The numeric row indexes follow the CSV column order, with
    // rx_bytes at 5, tx_bytes at 6 and the summed 95th at 12, so a new column in between breaks
    // them.
    const std::string script = R"(
import csv, json, sys
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, strict=True))
with open(sys.argv[2]) as f:
    doc = json.load(f)
u = doc['interfaces'][0]
assert u['name'] == 'wlan1' and u['startDay'] == 31, u['name']
cur, prev = u['current'], u['previous']
assert cur['start'].endswith('T00:00:00+05:45') or u['zone'] == 'UTC', cur['start']
assert cur['rxBytes'] == sum(d['rxBytes'] for d in cur['days']) > 0
assert cur['txBytes'] == sum(d['txBytes'] for d in cur['days']) > 0
assert prev['intervals'] > 8000 and prev['p95SumBps'] > prev['p95MaxBps'] > 0
assert prev['rxBytes'] == sum(d['rxBytes'] for d in prev['days'] if d['recorded']) > 0
assert prev['days'][0]['date'] == prev['start'][:10] and len(prev['days']) >= 28
# The hours: whole local days from midnight, each date's hours summing to its day row.
hours = u['hours']
assert hours[0]['start'].endswith('T00:00:00+05:45') or u['zone'] == 'UTC', hours[0]['start']
byDate = {}
for h in hours:
    assert h['recorded'] and h['rxBytes'] >= 0, h
    byDate.setdefault(h['start'][:10], []).append(h)
dayRows = {d['date']: d for d in prev['days'] + cur['days']}
assert len(byDate) == 8, sorted(byDate)
for date, hs in byDate.items():
    assert sum(h['rxBytes'] for h in hs) == dayRows[date]['rxBytes'], date
    assert sum(h['txBytes'] for h in hs) == dayRows[date]['txBytes'], date
assert all(len(hs) == 24 for date, hs in sorted(byDate.items())[:-1])
assert rows[0][:9] == ['interface', 'row', 'date', 'start', 'end', 'rx_bytes', 'tx_bytes', 'total_bytes', 'complete']
assert [r[1] for r in rows[1:3]] == ['previous', 'current']
assert int(rows[2][5]) == cur['rxBytes'] and int(rows[1][6]) == prev['txBytes']
assert int(rows[1][12]) == round(prev['p95SumBps']) and rows[2][3] == cur['start']
days = [r for r in rows[1:] if r[1] == 'day']
earlier = [r for r in rows[1:] if r[1] == 'earlier']
assert len(earlier) == len(u['earlier']) == 10, len(earlier)
assert [int(r[5]) for r in earlier] == [c['rxBytes'] for c in u['earlier']]
assert u['earlier'][0]['end'] == prev['start'] and u['earlier'][0]['p95MaxBps'] is None
assert [r[2] for r in days] == [d['date'] for d in cur['days']]
assert [int(r[5]) for r in days] == [d['rxBytes'] for d in cur['days']]
hourRows = [r for r in rows[1:] if r[1] == 'hour']
assert [r[2] for r in hourRows] == [h['start'] for h in hours]
assert [int(r[6]) for r in hourRows] == [h['txBytes'] for h in hours]
prevDays = [r for r in rows[1:] if r[1] == 'previous_day']
assert [r[2] for r in prevDays] == [d['date'] for d in prev['days']]
print('ok')
)";
    std::string output;
    EXPECT_EQ(run({"python3", saved("check.py", script), saved("usage.csv", csv.body), saved("usage.json", json.body)},
                  "/dev/null", output),
              0)
        << output;
    EXPECT_EQ(output, "ok\n");
}

// The audit trail read by standard parsers: the billed 95th and the count
// of intervals recomputed from intervals.csv are exactly what usage.json,
// /metrics and the usage page give.
TEST_F(DemoOverHttp, TheBilled95thRecomputedFromTheIntervalsCsv) {
    // The delimiter py is needed because the regular expressions contain a closing parenthesis
    // followed by a quote, which would end a plain raw string. The rank is 95 % of n rounded up in
    // integers: n = 101 gives (9595 + 99) // 100 = 96, the value at index 95 of the sorted list.
    // floor(x + 0.5) rounds halves up, where Python's round() would take them to the even
    // neighbour.
    const std::string script = R"py(
import csv, datetime, json, math, re, struct, sys
from decimal import Decimal
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, strict=True))
doc = json.load(open(sys.argv[2]))
metrics = open(sys.argv[3]).read()
page = open(sys.argv[4]).read()
trail = json.load(open(sys.argv[5]))
assert rows[0] == ['interface', 'start_unix', 'start_utc', 'rx_bytes', 'tx_bytes', 'covered_seconds', 'rx_bps',
                   'tx_bps', 'max_bps', 'sum_bps', 'estimated', 'in_95th'], rows[0]
body = rows[1:]
cur = doc['interfaces'][0]['current']
f32 = lambda x: struct.unpack('f', struct.pack('f', x))[0]
for r in body:
    start, rx, tx, covered = int(r[1]), int(r[3]), int(r[4]), float(r[5])
    assert cur['startUnix'] <= start < cur['endUnix'] and start % 300 == 0, r
    assert r[2] == datetime.datetime.fromtimestamp(start, datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'), r
    # The rates from the bytes and the covered time, as the service takes them.
    assert [f32(rx * 8 / covered), f32(tx * 8 / covered), f32(max(rx, tx) * 8 / covered),
            f32(rx * 8 / covered + tx * 8 / covered)] == [float(v) for v in r[6:10]], r
    assert (r[11] == 'yes') == (covered >= 299 and r[10] == 'no'), r
entered = [r for r in body if r[11] == 'yes']
n = len(entered)
assert n == cur['intervals'] > 100 and len(trail['intervals']) == len(body), (n, cur['intervals'])
assert [i['rxBytes'] for i in trail['intervals']] == [int(r[3]) for r in body]
rank = (95 * n + 99) // 100
section = re.search(r'data-interface="wlan1">(.*?)</section>', page, re.S).group(1)
assert 'href="/export/iface/wlan1/intervals.csv"' in section
assert re.search(r'data-k="current.intervals" value="(\d+)"', section).group(1) == str(n)
m = re.search(r'statgraph_interface_p95_intervals\{interface="wlan1"\} (\d+)', metrics)
assert int(m.group(1)) == n, m.group(0)
for key, col, direction in (('p95RxBps', 6, 'rx'), ('p95TxBps', 7, 'tx'), ('p95MaxBps', 8, 'max'), ('p95SumBps', 9, 'sum')):
    bps = math.floor(sorted(float(r[col]) for r in entered)[rank - 1] + 0.5)
    assert bps == cur[key], (key, bps, cur[key])
    assert re.search(r'data-k="current.%s" value="(\d+)"' % key, section).group(1) == str(bps), key
    m = re.search(r'statgraph_interface_p95_bytes_per_second\{interface="wlan1",direction="%s"\} (\S+)' % direction,
                  metrics)
    assert Decimal(m.group(1)) * 8 == bps, (direction, m.group(0), bps)
print('ok')
)py";
    // The figures change when an interval closes: all five read between two
    // equal readings of the trail.
    std::string csv, json, metrics, page, trail;
    // The CSV is read first and last; when both are equal, no interval closed between them and the
    // other four answers belong to the same state. After five unequal rounds the last set is used
    // anyway and the script decides.
    for (int attempt = 0; attempt < 5; ++attempt) {
        HttpResponse first = httpRequest(server.port(), "GET", "/export/iface/wlan1/intervals.csv");
        ASSERT_EQ(first.status, 200) << first.body;
        EXPECT_EQ(first.header("Content-Type"), "text/csv; charset=utf-8; header=present");
        json = httpRequest(server.port(), "GET", "/export/iface/wlan1/usage.json").body;
        metrics = httpRequest(server.port(), "GET", "/metrics").body;
        page = httpRequest(server.port(), "GET", "/usage/").body;
        HttpResponse t = httpRequest(server.port(), "GET", "/export/iface/wlan1/intervals.json");
        ASSERT_EQ(t.status, 200) << t.body;
        EXPECT_EQ(t.header("Content-Type"), "application/json");
        trail = t.body;
        // The closing reading is the one kept. On the break it equals the first, so it does not
        // matter which of them the script gets.
        csv = httpRequest(server.port(), "GET", "/export/iface/wlan1/intervals.csv").body;
        if (csv == first.body) break;
    }
    std::string output;
    // Five files in the order of sys.argv[1] to [5]. The script's equalities are exact on purpose:
    // it narrows its rates to single precision before comparing them with the CSV, and adds the
    // two quotients before narrowing the sum. It reads the metric as a Decimal, so that bytes per
    // second times 8 gives the bit rate without binary rounding.
    EXPECT_EQ(run({"python3", saved("check.py", script), saved("intervals.csv", csv), saved("usage.json", json),
                   saved("metrics.txt", metrics), saved("usage.html", page), saved("intervals.json", trail)},
                  "/dev/null", output),
              0)
        << output;
    EXPECT_EQ(output, "ok\n");
}

// The previous cycle's audit trail (kept when that cycle ended): its
// billed 95th and count recomputed from intervals-previous.csv are the
// previous cycle's of usage.json, every interval inside its bounds.
TEST_F(DemoOverHttp, ThePreviousCyclesBilled95thFromItsIntervals) {
    // The same rank and rounding as for the current cycle, here over more than 8000 rows. The
    // trail must carry a `previous` object and no `current` one, which shows that the two cycles
    // are not mixed in one answer.
    const std::string script = R"py(
import csv, json, math, sys
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, strict=True))
prev = json.load(open(sys.argv[2]))['interfaces'][0]['previous']
trail = json.load(open(sys.argv[3]))
assert trail['previous']['startUnix'] == prev['startUnix'] and 'current' not in trail
body = rows[1:]
assert len(body) == len(trail['intervals']) > 8000, len(body)
assert all(prev['startUnix'] <= int(r[1]) < prev['endUnix'] for r in body)
entered = [r for r in body if r[11] == 'yes']
n = len(entered)
assert n == prev['intervals'], (n, prev['intervals'])
rank = (95 * n + 99) // 100
for key, col in (('p95RxBps', 6), ('p95TxBps', 7), ('p95MaxBps', 8), ('p95SumBps', 9)):
    bps = math.floor(sorted(float(r[col]) for r in entered)[rank - 1] + 0.5)
    assert bps == prev[key], (key, bps, prev[key])
print('ok')
)py";
    // Fetched once each, without the repeated reading that the current cycle needs: an interval
    // that closes meanwhile belongs to the current cycle, not to this one.
    HttpResponse csv = httpRequest(server.port(), "GET", "/export/iface/wlan1/intervals-previous.csv");
    ASSERT_EQ(csv.status, 200) << csv.body;
    HttpResponse trail = httpRequest(server.port(), "GET", "/export/iface/wlan1/intervals-previous.json");
    ASSERT_EQ(trail.status, 200) << trail.body;
    const std::string json = httpRequest(server.port(), "GET", "/export/iface/wlan1/usage.json").body;
    std::string output;
    EXPECT_EQ(run({"python3", saved("check.py", script), saved("intervals.csv", csv.body), saved("usage.json", json),
                   saved("intervals.json", trail.body)},
                  "/dev/null", output),
              0)
        << output;
    EXPECT_EQ(output, "ok\n");
}

// Names that the format must escape, through promtool.
TEST(MetricsFormat, PromtoolAcceptsEscapedNames) {
    auto router = std::make_unique<TestService>(ROUTER_T0);
    // Two samples five seconds apart, because a rate needs a difference: the first interface goes
    // from 0 to 5000 received bytes, 1000 per second.
    for (int t : {ROUTER_T0, ROUTER_T0 + 5}) {
        router->readings->set([t](Readings& r) {
            typicalReadings(r);
            const unsigned long long d = unsigned(t - ROUTER_T0);
            // The quote, the backslash and the newline are the characters that a label value must
            // escape. The fourth name is valid two-byte UTF-8; the last holds the byte FF, which
            // never occurs in UTF-8, and the output must still be accepted.
            r.interfaces = {{"a\"b", 1000 * d, 5 * d},
                            {"c\\d", 7 * d, 0},
                            {"e\nf", 1, 2},
                            {"caf\xC3\xA9", 3, 4},
                            {"bad\xFF", 5, 6}};
            // Taken before clear(), which destroys the element. The one object is then reused, so
            // the four queues differ in name alone and share the other figures.
            QueueReading q = r.queues[0];
            r.queues.clear();
            for (const char* name : {"\"", "\\", "\n", "x\\\"\ny"}) {
                q.name = name;
                // Starts at 8589934592, beyond 32 bits, and grows by 500 between the two samples.
                q.uploadBytes = (1ull << 33) + 100 * d;
                r.queues.push_back(q);
            }
        });
        // The clock has to be moved before collecting, so that the second sample is taken five
        // seconds after the first.
        router->clock->set(t);
        router->statd->collectOnce();
    }
    UnusedServlet servlet;
    WebHost host(servlet, *router->statd, nullptr, nullptr);
    HttpAnswer a = host.handle(httpGet("/metrics"));
    ASSERT_EQ(a.status, 200);
    // Without the C++ escaping, the expected label is x, two backslashes, a backslash and a quote,
    // a backslash and the letter n, then y. Each special character of the name becomes two
    // characters, and no real newline may remain within the line.
    EXPECT_NE(a.body.find("{queue=\"x\\\\\\\"\\ny\"}"), std::string::npos) << a.body;
    const std::string tool = promtool();
    if (tool.empty()) GTEST_SKIP() << PROMTOOL_MISSING;
    expectPromtoolAccepts(tool, a.body);
}

}  // namespace

namespace {

// --usage for the embedded service of serve: a file that names an unknown
// zone stops the start with the file, key and line; a good one decides the
// zone and cycle the export shows.
TEST(UsageOption, ServeTakesTheUsageFileOrRefusesToStart) {
    {
        ServeProcess server;
        // The line breaks are deliberate: they put the zone on the third line, which the message
        // below must name.
        writeFile(server.path("usage.json"), "{\n \"interfaces\": {\n  \"ether1\": {\"zone\": \"Mars/Olympus\"}}}\n");
        std::string error;
        EXPECT_FALSE(
            server.start({"--demo", "--state", server.path("state"), "--usage", server.path("usage.json")}, error));
        // rfind with position 0 tests for a prefix. The start error gives the exit status, while
        // the file, key and line are looked for in the server's standard error.
        EXPECT_EQ(error.rfind("statgraph serve exited with 1: ", 0), 0u) << error;
        EXPECT_NE(server.err().find(server.path("usage.json") + ", key \"interfaces.ether1.zone\" (line 3)"),
                  std::string::npos)
            << server.err();
    }
    ServeProcess server;
    // Both settings are read back from the export below, which shows that the file was applied and
    // not merely accepted.
    writeFile(server.path("usage.json"), R"({"interfaces": {"ether1": {"zone": "America/New_York", "startDay": 31}}})");
    std::string error;
    ASSERT_TRUE(server.start(
        {"--demo", "--state", server.path("state"), "--no-access-log", "--usage", server.path("usage.json")}, error))
        << error;
    HttpResponse r = httpRequest(server.port(), "GET", "/export/iface/ether1/usage.json");
    ASSERT_EQ(r.status, 200) << r.body;
    const nlohmann::json doc = nlohmann::json::parse(r.body);
    EXPECT_EQ(doc["interfaces"][0]["zone"], "America/New_York");
    EXPECT_EQ(doc["interfaces"][0]["startDay"], 31);
    const std::string start = doc["interfaces"][0]["current"]["start"];
    // Either offset is right: New York is at -05:00 in winter and -04:00 in summer, and the day of
    // the run decides where the cycle starts. Midnight must hold in both cases.
    EXPECT_TRUE(start.find("T00:00:00-05:00") != std::string::npos ||
                start.find("T00:00:00-04:00") != std::string::npos)
        << start;
}

}  // namespace
