/*
 * Finds the server binaries through scripts, runs them as child processes on loopback ports, and
 * fills a Prometheus with generated history. A PromServer writes its scrape configuration into its
 * scratch directory, picks a port, spawns the process through its Child and polls over HTTP until
 * it answers; only then is history sent. That history comes from demoHistory(), which samples the
 * demo's functions into labelled series, and writeRequest() encodes it by hand as protocol buffers
 * in a snappy block for the remote-write endpoint. Failures come back as false with a reason in a
 * string, so the caller decides whether to skip or fail.
 */
#include "prom_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "../integration/http_client.h"
#include "statd/demo.h"
#include "support/harness.h"
#include "support/process.h"

namespace {

// Runs scripts/NAME (its errors thrown away) and keeps what it prints, a
// line each; its exit status, or -1 when it cannot be run.
int runScript(const std::string& name, std::vector<std::string>& lines) {
    const std::string script = std::string(STATGRAPH_SOURCE_DIR) + "/scripts/" + name + " 2>/dev/null";
    FILE* p = popen(script.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose() gives a wait status, not the bare exit code: a script that exits with 1 yields 256.
    // Callers therefore only compare it with 0, or look for a negative value.
    const int status = pclose(p);
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        // A last line without a newline still counts, and a final newline adds no empty entry:
        // "a\nb\n" gives "a" and "b". Blank lines elsewhere are kept as empty strings.
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return status;
}

}  // namespace

bool findPrometheusBinaries(std::string& prometheus, std::string& promtool, std::string& nodeExporter,
                            std::string& why) {
    std::vector<std::string> lines;
    const int status = runScript("prometheus", lines);
    if (status < 0) {
        why = "cannot run scripts/prometheus";
        return false;
    }
    // Exactly three lines are expected, in the order they are assigned below. The output arguments
    // are untouched unless everything succeeded.
    if (status != 0 || lines.size() != 3) {
        why =
            "Prometheus and node_exporter not found: scripts/prometheus fetches them (Debian's packages, "
            "unpacked only: never installed or started)";
        return false;
    }
    prometheus = lines[0];
    promtool = lines[1];
    nodeExporter = lines[2];
    return true;
}

bool findVictoriaMetrics(std::string& binary, std::string& why) {
    std::vector<std::string> lines;
    const int status = runScript("victoria-metrics", lines);
    if (status < 0) {
        why = "cannot run scripts/victoria-metrics";
        return false;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (status != 0 || lines.size() != 1) {
        why = "VictoriaMetrics not found: scripts/victoria-metrics fetches it (Debian's package, unpacked only)";
        return false;
    }
    binary = lines[0];
    return true;
}

// Binds to port 0 so that the kernel picks a port, then reads the choice back with getsockname().
// The result is in host byte order, or 0 when either call fails. The port is no longer held once
// the socket is closed, so callers ask for it just before they spawn the process that will use it.
unsigned int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    unsigned int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

Child::~Child() { kill(); }

// True means only that the process was spawned, not that it is listening yet; servers need polling
// afterwards. pid_ is overwritten, so call this only while no child is running.
bool Child::start(const std::vector<std::string>& args, const std::string& log) {
    pid_ = spawnProgram(args, "/dev/null", log, log, {}, true);
    return pid_ > 0;
}

void Child::kill(int sig) {
    // This guard matters beyond saving work: kill(-1, sig) would signal every process the user may
    // signal. It also makes a second call, such as the destructor's after an explicit kill, do
    // nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, sig);
    // Reaps the child, so no zombie is left and its files are no longer in use on return. It
    // blocks until the child ends, so sig must be one that ends it.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool startNodeExporter(Child& node, const std::string& binary, const std::string& log, unsigned int& port) {
    port = freePort();
    return node.start({binary, "--web.listen-address=127.0.0.1:" + std::to_string(port), "--collector.disable-defaults",
                       "--collector.cpu", "--collector.meminfo", "--collector.filesystem", "--collector.netdev",
                       "--collector.hwmon", "--collector.uname"},
                      log);
}

void Child::pause(bool paused) {
    if (pid_ <= 0) return;
    ::kill(pid_, paused ? SIGSTOP : SIGCONT);
    if (!paused) return;
    // kill() returns before every thread has stopped: on a busy machine one
    // of them could still answer the next question. Wait until all are.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // One entry per thread, named by its thread id.
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    while (std::chrono::steady_clock::now() < deadline) {
        // Stays true when the directory cannot be opened, so a process that has gone ends the wait
        // at once instead of using up the five seconds.
        bool allStopped = true;
        if (DIR* dir = opendir(tasks.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                const std::string stat = readFile(tasks + "/" + e->d_name + "/stat");
                // The state follows the command's closing parenthesis.
                const size_t close = stat.rfind(')');
                // In "123 (prom) T 1" the parenthesis is at index 9 and the state at 11. The
                // search runs from the right because a command name may itself contain a
                // parenthesis. Text too short to hold a state gives '?', which counts as not
                // stopped.
                const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
                // 'T' is stopped by a signal, 't' stopped by a tracer.
                if (state != 'T' && state != 't') allStopped = false;
            }
            closedir(dir);
        }
        if (allStopped) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

// One metric name with its series. The functions take a whole Readings, so the same set can be
// evaluated for any moment and any instance.
struct Family {
    std::string name;
    // Chooses the list of moments the series are sampled at: the counters' denser one or the
    // gauges'.
    bool counter;
    // Per series: its own labels and its value at a moment.
    std::vector<std::pair<Labels, std::function<double(const statd::Readings&)>>> series;
};

// Writes seven bits a byte, lowest first, with the top bit set on all but the last. 300 becomes AC
// 02: its low seven bits are 2C, plus 80, and 300 >> 7 is 2. Zero still takes one byte.
void varint(std::string& out, unsigned long long v) {
    while (v >= 0x80) {
        out.push_back(char(v | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

// A length-delimited field (wire type 2): tag, length, bytes. Number 1 with "job" gives 0A 03 6A
// 6F 62. Strings and nested messages share this form, so messages are built from the inside out,
// and a repeated field is simply written again.
void field(std::string& out, unsigned int number, const std::string& bytes) {
    varint(out, (number << 3) | 2);
    varint(out, bytes.size());
    out += bytes;
}

// The remote-write request: a WriteRequest of protocol buffers (series 1:
// labels 1 {name 1, value 2}, samples 2 {value 1 double, timestamp 2
// int64 ms}), in snappy's block format of literals only.
std::string writeRequest(const std::vector<TimeSeries>& history) {
    std::string proto;
    for (const TimeSeries& ts : history) {
        std::string series;
        Labels labels = ts.labels;
        // Remote write requires labels sorted by name, and demoHistory() appends its common ones
        // in no such order. The copy keeps the caller's series unchanged.
        std::sort(labels.begin(), labels.end());
        for (const auto& [name, value] : labels) {
            std::string l;
            field(l, 1, name);
            field(l, 2, value);
            field(series, 1, l);
        }
        for (const auto& [time, value] : ts.samples) {
            std::string sample;
            // Field 1 with wire type 1, a fixed 64-bit value: the double's bits follow, lowest
            // byte first whatever the host's byte order.
            sample.push_back(char((1 << 3) | 1));
            unsigned long long bits;
            std::memcpy(&bits, &value, 8);
            for (int i = 0; i < 8; ++i) sample.push_back(char(bits >> (8 * i)));
            varint(sample, 2 << 3);
            // Seconds to milliseconds, the unit of the protocol's timestamps.
            varint(sample, (unsigned long long)(time * 1000));
            field(series, 2, sample);
        }
        field(proto, 1, series);
    }
    std::string out;
    // A snappy block opens with its uncompressed length, here the size of the whole message.
    varint(out, proto.size());
    // 65536 is the most that a two-byte length can describe, as it stores n - 1. A message of
    // 70000 bytes becomes literals of 65536 (FF FF) and 4464 (4463, so 6F 11).
    for (size_t at = 0; at < proto.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, proto.size() - at);
        // A literal of n bytes: tag 61 << 2 with its length - 1 in two bytes.
        out.push_back(char(61 << 2));
        out.push_back(char((n - 1) & 0xFF));
        out.push_back(char((n - 1) >> 8));
        out.append(proto, at, n);
    }
    return out;
}

}  // namespace

std::vector<TimeSeries> demoHistory(const std::vector<std::string>& instances, long long end, long long gapFrom,
                                    long long gapTo) {
    // Moments of the gauges and the counters, oldest first: each period's
    // own part of the year (daily the newest 32 h, weekly the rest of its
    // 8 days, and so on).
    const long long INTERVALS[4] = {300, 1800, 7200, 86400};
    // Each span is 384 of its intervals: 384 * 300 = 115200, and 384 * 86400 = 33177600.
    const long long SPANS[4] = {115200, 691200, 2764800, 33177600};
    std::vector<long long> gauges, counters;
    for (int p = 3; p >= 0; --p) {
        // Two intervals more than the span: a window ending at an earlier
        // boundary of a coarser period reaches that far.
        const long long I = INTERVALS[p];
        const long long lo = end - SPANS[p] - 2 * I, hi = p == 0 ? end : end - SPANS[p - 1];
        // b runs over the interval ends, multiples of I, from the first one after lo. The check
        // below drops a middle that falls before the range: if lo is 50000 s into a day, the first
        // daily b is 36400 s later but its middle is 6800 s before lo.
        for (long long b = (lo / I + 1) * I; b <= hi; b += I)
            if (b - I / 2 > lo) gauges.push_back(b - I / 2);
        // Multiples of I / 5 include every multiple of I, so a counter has a sample at both ends
        // of each step: for I = 300, at 0, 60, 120, 180, 240 and 300.
        for (long long t = (lo / (I / 5) + 1) * (I / 5); t <= hi; t += I / 5) counters.push_back(t);
    }
    // Readings are computed once per moment and shared by all families and instances. Both lists
    // are entered here, so the lookups at the end find every moment already filled.
    std::map<long long, statd::Readings> at;
    for (long long t : gauges) statd::demoReadings(t, statd::DEMO_DEFAULT_INTERFACES, at[t]);
    for (long long t : counters) statd::demoReadings(t, statd::DEMO_DEFAULT_INTERFACES, at[t]);

    using R = const statd::Readings&;
    std::vector<Family> families;
    families.push_back({"statgraph_router_info", false, {{{{"router", "demo-router"}}, [](R) { return 1.0; }}}});
    families.push_back({"statgraph_cpu_load_ratio", false, {{{}, [](R r) { return r.cpuPercent / 100.0; }}}});
    families.push_back({"statgraph_memory_used_bytes", false, {{{}, [](R r) { return r.memory.usedKiB * 1024.0; }}}});
    families.push_back({"statgraph_memory_size_bytes", false, {{{}, [](R r) { return r.memory.totalKiB * 1024.0; }}}});
    families.push_back({"statgraph_disk_used_bytes", false, {{{}, [](R r) { return r.disk.usedKiB * 1024.0; }}}});
    families.push_back({"statgraph_disk_size_bytes", false, {{{}, [](R r) { return r.disk.totalKiB * 1024.0; }}}});
    const char* const VOLT[4][2] = {{"core", "Core"}, {"3.3v", "3.3 V"}, {"5v", "5 V"}, {"12v", "12 V"}};
    const char* const TEMP[3][2] = {{"system", "Sensor"}, {"cpu", "CPU"}, {"board", "Board"}};
    Family volt{"statgraph_voltage_volts", false, {}}, temp{"statgraph_temperature_celsius", false, {}};
    for (int i = 0; i < 4; ++i)
        volt.series.push_back(
            {{{"curve", VOLT[i][0]}, {"sensor", VOLT[i][1]}}, [i](R r) { return r.sensors.volt[i] / 1000.0; }});
    for (int i = 0; i < 3; ++i)
        temp.series.push_back(
            {{{"curve", TEMP[i][0]}, {"sensor", TEMP[i][1]}}, [i](R r) { return r.sensors.temp[i] / 1000.0; }});
    families.push_back(volt);
    families.push_back(temp);
    // The first moment supplies the interface and queue names. The functions below index by
    // position, so every reading must list the same interfaces and queues in the same order.
    const statd::Readings& any = at.begin()->second;
    Family rx{"statgraph_interface_receive_bytes_total", true, {}};
    Family tx{"statgraph_interface_transmit_bytes_total", true, {}};
    for (size_t i = 0; i < any.interfaces.size(); ++i) {
        const Labels l = {{"interface", any.interfaces[i].name}};
        rx.series.push_back({l, [i](R r) { return double(r.interfaces[i].inBytes); }});
        tx.series.push_back({l, [i](R r) { return double(r.interfaces[i].outBytes); }});
    }
    Family up{"statgraph_queue_upload_bytes_total", true, {}};
    Family down{"statgraph_queue_download_bytes_total", true, {}};
    for (size_t i = 0; i < any.queues.size(); ++i) {
        const Labels l = {{"queue", any.queues[i].name}};
        up.series.push_back({l, [i](R r) { return double(r.queues[i].uploadBytes); }});
        down.series.push_back({l, [i](R r) { return double(r.queues[i].downloadBytes); }});
    }
    for (Family* f : {&rx, &tx, &up, &down}) families.push_back(*f);

    std::vector<TimeSeries> out;
    for (size_t n = 0; n < instances.size(); ++n)
        for (const Family& f : families)
            for (const auto& [labels, value] : f.series) {
                TimeSeries ts;
                ts.labels = labels;
                ts.labels.push_back({"__name__", f.name});
                ts.labels.push_back({"instance", instances[n]});
                ts.labels.push_back({"job", "statgraph"});
                for (long long t : f.counter ? counters : gauges) {
                    // The gap leaves out the first instance's samples only.
                    if (n == 0 && t > gapFrom && t <= gapTo) continue;
                    ts.samples.push_back({t, value(at[t])});
                }
                out.push_back(std::move(ts));
            }
    return out;
}

// Sends the series in groups of eight, so 20 series make requests of 8, 8 and 4. The first failure
// ends it with the status and the server's reply in error; groups already accepted stay in the
// server.
bool PromServer::write(const std::vector<TimeSeries>& history, std::string& error) {
    // A request of a few MiB each, so no single one is refused for its size.
    for (size_t from = 0; from < history.size(); from += 8) {
        const std::vector<TimeSeries> part(history.begin() + from,
                                           history.begin() + std::min(history.size(), from + 8));
        const std::string body = writeRequest(part);
        CURL* curl = curl_easy_init();
        const std::string url = this->url() + "/api/v1/write";
        std::string reply;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Encoding: snappy");
        headers = curl_slist_append(headers, "Content-Type: application/x-protobuf");
        headers = curl_slist_append(headers, "X-Prometheus-Remote-Write-Version: 0.1.0");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // curl keeps the pointer and does not copy, so body must live until the transfer is done.
        // Setting it also makes the request a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        // The size must be given because the body is binary: without it curl would measure the
        // data as a C string and stop at the first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
                // Returning any other count than the one received would make curl abort the
                // transfer.
                static_cast<std::string*>(u)->append(d, s * n);
                return s * n;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        // Both checks are needed: an HTTP error such as 400 still counts as a completed transfer
        // for curl, and a failed connection leaves status at 0.
        if (code != CURLE_OK || status / 100 != 2) {
            error = "remote write failed: " + std::to_string(status) + " " + reply;
            return false;
        }
    }
    return true;
}

// The server is dead before any member is destroyed, so it is not using its data directory when
// scratch_ goes.
PromServer::~PromServer() { child_.kill(); }

bool PromServer::start(const std::string& prometheus,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& targets,
                       const std::vector<TimeSeries>& history, const std::string& retention, std::string& error) {
    // The history is written through the remote-write receiver, older than
    // what the scrapes append: out of order, within the window.
    std::string config =
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        "storage:\n  tsdb:\n    out_of_order_time_window: 400d\n"
        "scrape_configs:\n";
    for (const auto& [job, hosts] : targets) {
        config += "  - job_name: " + job + "\n    static_configs:\n      - targets: [";
        for (size_t i = 0; i < hosts.size(); ++i) config += (i ? ", '" : "'") + hosts[i] + "'";
        config += "]\n";
    }
    writeFile(dir_ + "/prometheus.yml", config);
    const std::string data = dir_ + "/data";
    port_ = freePort();
    const std::string log = dir_ + "/prometheus.log";
    if (!child_.start(
            {prometheus, "--config.file=" + dir_ + "/prometheus.yml", "--storage.tsdb.path=" + data,
             "--storage.tsdb.retention.time=" + retention, "--web.listen-address=127.0.0.1:" + std::to_string(port_),
             "--log.level=warn", "--web.enable-remote-write-receiver"},
            log)) {
        error = "cannot start " + prometheus;
        return false;
    }
    // Up to 300 tries with 50 ms between them, about 15 s plus the requests' own time. The history
    // can only be sent after readiness, and a failed write is returned as a failed start.
    for (int i = 0; i < 300; ++i) {
        HttpResponse r = httpRequest(port_, "GET", "/-/ready");
        if (r.ok && r.status == 200) return history.empty() || write(history, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "Prometheus did not get ready: " + readFile(log);
    return false;
}

bool PromServer::startVictoria(const std::string& binary,
                               const std::vector<std::pair<std::string, std::vector<std::string>>>& targets,
                               const std::string& retention, std::string& error) {
    std::string config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n";
    for (const auto& [job, hosts] : targets) {
        config += "  - job_name: " + job + "\n    static_configs:\n      - targets: [";
        for (size_t i = 0; i < hosts.size(); ++i) config += (i ? ", '" : "'") + hosts[i] + "'";
        config += "]\n";
    }
    writeFile(dir_ + "/scrape.yml", config);
    port_ = freePort();
    const std::string log = dir_ + "/victoria-metrics.log";
    if (!child_.start({binary, "-promscrape.config=" + dir_ + "/scrape.yml", "-storageDataPath=" + dir_ + "/data",
                       "-retentionPeriod=" + retention, "-httpListenAddr=127.0.0.1:" + std::to_string(port_),
                       "-loggerLevel=WARN"},
                      log)) {
        error = "cannot start " + binary;
        return false;
    }
    // The same polling as start(), but on VictoriaMetrics's own health path.
    for (int i = 0; i < 300; ++i) {
        HttpResponse r = httpRequest(port_, "GET", "/health");
        if (r.ok && r.status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "VictoriaMetrics did not get ready: " + readFile(log);
    return false;
}

// Needs the sum to equal count exactly; a target that is down adds 0. The time is checked between
// tries, so a slow request can overrun ms.
bool PromServer::waitUp(size_t count, int ms, std::string& error) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string last;
    while (std::chrono::steady_clock::now() < until) {
        // VictoriaMetrics: without its cache and its 30 s of latency.
        HttpResponse r = httpRequest(port_, "GET", "/api/v1/query?query=sum(up)&nocache=1&latency_offset=1s");
        last = r.body;
        // Before the first scrape the result is empty and has no such key, so the loop simply
        // tries again.
        const size_t at = r.body.find("\"value\":[");
        if (r.ok && at != std::string::npos) {
            // The sample is a pair of time and quoted number: from "value":[1700000000.1,"3"] this
            // finds the comma and quote, and the number starts two characters on.
            const size_t q = r.body.find(",\"", at);
            if (q != std::string::npos && std::atoi(r.body.c_str() + q + 2) == int(count)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = "targets not up: " + last;
    return false;
}
