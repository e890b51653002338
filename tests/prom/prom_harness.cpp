#include "prom_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "../integration/http_client.h"
#include "statd/demo.h"
#include "support/harness.h"

extern char** environ;

bool findPrometheusBinaries(std::string& prometheus, std::string& promtool, std::string& nodeExporter,
                            std::string& why) {
    const std::string script = std::string(STATGRAPH_SOURCE_DIR) + "/scripts/prometheus 2>/dev/null";
    FILE* p = popen(script.c_str(), "r");
    if (!p) {
        why = "cannot run scripts/prometheus";
        return false;
    }
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    if (status != 0 || lines.size() != 3) {
        why = "Prometheus and node_exporter not found: scripts/prometheus fetches them (Debian's packages, "
              "unpacked only: never installed or started)";
        return false;
    }
    prometheus = lines[0];
    promtool = lines[1];
    nodeExporter = lines[2];
    return true;
}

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

bool Child::start(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid_ > 0;
}

void Child::kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void Child::pause(bool paused) {
    if (pid_ > 0) ::kill(pid_, paused ? SIGSTOP : SIGCONT);
}

namespace {

// v / scale as an exact decimal.
std::string decimal(unsigned long long v, unsigned int scale) {
    std::string out = std::to_string(v / scale);
    if (scale == 1) return out;
    std::string frac = std::to_string(v % scale + scale).substr(1);
    return out + "." + frac;
}

struct Family {
    std::string name, type;
    // Per series: its labels (without instance and job) and the value text
    // at a moment.
    std::vector<std::pair<std::string, std::function<std::string(const statd::Readings&)>>> series;
    bool counter = false;
};

}  // namespace

std::string demoBackfill(const std::vector<std::string>& instances, long long end) {
    // Moments of the gauges and the counters, oldest first: each period's
    // own part of the year (daily the newest 32 h, weekly the rest of its
    // 8 days, and so on).
    const long long INTERVALS[4] = {300, 1800, 7200, 86400};
    const long long SPANS[4] = {115200, 691200, 2764800, 33177600};
    std::vector<long long> gauges, counters;
    for (int p = 3; p >= 0; --p) {
        const long long lo = end - SPANS[p], hi = p == 0 ? end : end - SPANS[p - 1];
        const long long I = INTERVALS[p];
        for (long long b = (lo / I + 1) * I; b <= hi; b += I)
            if (b - I / 2 > lo) gauges.push_back(b - I / 2);
        for (long long t = (lo / (I / 5) + 1) * (I / 5); t <= hi; t += I / 5) counters.push_back(t);
    }
    std::map<long long, statd::Readings> at;
    for (long long t : gauges) statd::demoReadings(t, statd::DEMO_DEFAULT_INTERFACES, at[t]);
    for (long long t : counters) statd::demoReadings(t, statd::DEMO_DEFAULT_INTERFACES, at[t]);

    using R = const statd::Readings&;
    std::vector<Family> families;
    families.push_back({"statgraph_router_info", "gauge", {{"router=\"demo-router\"", [](R) { return "1"; }}}});
    families.push_back({"statgraph_cpu_load_ratio", "gauge", {{"", [](R r) { return decimal(r.cpuPercent, 100); }}}});
    families.push_back({"statgraph_memory_used_bytes", "gauge",
                        {{"", [](R r) { return std::to_string(r.memory.usedKiB * 1024); }}}});
    families.push_back({"statgraph_memory_size_bytes", "gauge",
                        {{"", [](R r) { return std::to_string(r.memory.totalKiB * 1024); }}}});
    families.push_back({"statgraph_disk_used_bytes", "gauge",
                        {{"", [](R r) { return std::to_string(r.disk.usedKiB * 1024); }}}});
    families.push_back({"statgraph_disk_size_bytes", "gauge",
                        {{"", [](R r) { return std::to_string(r.disk.totalKiB * 1024); }}}});
    const char* const VOLT[4][2] = {{"core", "Core"}, {"3.3v", "3.3 V"}, {"5v", "5 V"}, {"12v", "12 V"}};
    const char* const TEMP[3][2] = {{"system", "Sensor"}, {"cpu", "CPU"}, {"board", "Board"}};
    Family volt{"statgraph_voltage_volts", "gauge", {}}, temp{"statgraph_temperature_celsius", "gauge", {}};
    for (int i = 0; i < 4; ++i)
        volt.series.push_back({std::string("curve=\"") + VOLT[i][0] + "\",sensor=\"" + VOLT[i][1] + "\"",
                               [i](R r) { return decimal(r.sensors.volt[i], 1000); }});
    for (int i = 0; i < 3; ++i)
        temp.series.push_back({std::string("curve=\"") + TEMP[i][0] + "\",sensor=\"" + TEMP[i][1] + "\"",
                               [i](R r) { return decimal(r.sensors.temp[i], 1000); }});
    families.push_back(volt);
    families.push_back(temp);
    const statd::Readings& any = at.begin()->second;
    Family rx{"statgraph_interface_receive_bytes", "counter", {}, true};
    Family tx{"statgraph_interface_transmit_bytes", "counter", {}, true};
    for (size_t i = 0; i < any.interfaces.size(); ++i) {
        const std::string l = "interface=\"" + any.interfaces[i].name + "\"";
        rx.series.push_back({l, [i](R r) { return std::to_string(r.interfaces[i].inBytes); }});
        tx.series.push_back({l, [i](R r) { return std::to_string(r.interfaces[i].outBytes); }});
    }
    Family up{"statgraph_queue_upload_bytes", "counter", {}, true};
    Family down{"statgraph_queue_download_bytes", "counter", {}, true};
    for (size_t i = 0; i < any.queues.size(); ++i) {
        const std::string l = "queue=\"" + any.queues[i].name + "\"";
        up.series.push_back({l, [i](R r) { return std::to_string(r.queues[i].uploadBytes); }});
        down.series.push_back({l, [i](R r) { return std::to_string(r.queues[i].downloadBytes); }});
    }
    for (Family* f : {&rx, &tx, &up, &down}) families.push_back(*f);

    std::string out;
    for (const Family& f : families) {
        out += "# TYPE " + f.name + " " + f.type + "\n";
        const std::vector<long long>& times = f.counter ? counters : gauges;
        const std::string sample = f.counter ? f.name + "_total" : f.name;
        for (const std::string& instance : instances)
            for (const auto& [labels, value] : f.series) {
                const std::string head = sample + "{" + labels + (labels.empty() ? "" : ",") + "instance=\"" +
                                         instance + "\",job=\"statgraph\"} ";
                for (long long t : times) out += head + value(at[t]) + " " + std::to_string(t) + "\n";
            }
    }
    out += "# EOF\n";
    return out;
}

PromServer::PromServer() {
    char name[] = "/tmp/sgprom-XXXXXX";
    if (mkdtemp(name)) dir_ = name;
}

PromServer::~PromServer() {
    child_.kill();
    if (!dir_.empty()) {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
}

bool PromServer::start(const std::string& prometheus, const std::string& promtool,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& targets,
                       const std::string& backfill, const std::string& retention, std::string& error) {
    std::string config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
                         "scrape_configs:\n";
    for (const auto& [job, hosts] : targets) {
        config += "  - job_name: " + job + "\n    static_configs:\n      - targets: [";
        for (size_t i = 0; i < hosts.size(); ++i) config += (i ? ", '" : "'") + hosts[i] + "'";
        config += "]\n";
    }
    writeFile(dir_ + "/prometheus.yml", config);
    const std::string data = dir_ + "/data";
    if (!backfill.empty()) {
        writeFile(dir_ + "/backfill.om", backfill);
        const std::string cmd = "'" + promtool + "' tsdb create-blocks-from openmetrics '" + dir_ + "/backfill.om' '" +
                                data + "' > '" + dir_ + "/backfill.log' 2>&1";
        if (system(cmd.c_str()) != 0) {
            error = "backfill failed: " + readFile(dir_ + "/backfill.log");
            return false;
        }
    }
    port_ = freePort();
    const std::string log = dir_ + "/prometheus.log";
    if (!child_.start({prometheus, "--config.file=" + dir_ + "/prometheus.yml", "--storage.tsdb.path=" + data,
                       "--storage.tsdb.retention.time=" + retention,
                       "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
                      log)) {
        error = "cannot start " + prometheus;
        return false;
    }
    for (int i = 0; i < 300; ++i) {
        HttpResponse r = httpRequest(port_, "GET", "/-/ready");
        if (r.ok && r.status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "Prometheus did not get ready: " + readFile(log);
    return false;
}

bool PromServer::waitUp(size_t count, int ms, std::string& error) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string last;
    while (std::chrono::steady_clock::now() < until) {
        HttpResponse r = httpRequest(port_, "GET", "/api/v1/query?query=sum(up)");
        last = r.body;
        const size_t at = r.body.find("\"value\":[");
        if (r.ok && at != std::string::npos) {
            const size_t q = r.body.find(",\"", at);
            if (q != std::string::npos && std::atoi(r.body.c_str() + q + 2) == int(count)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = "targets not up: " + last;
    return false;
}
