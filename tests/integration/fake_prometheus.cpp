/*
 * Answers HTTP requests on a loopback socket with canned Prometheus JSON, so that a client under
 * test can be given known data. The constructor opens the socket and starts a thread in run(),
 * which reads one request at a time, has reply() build the whole response as a string and writes
 * it out. The test's thread sets the data and reads the log of queries while that thread works, so
 * both sides take lock_ for them. The held connections are touched without the lock, which the
 * destructor's order allows for.
 */
#include "fake_prometheus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

namespace {

// %XX and + of a form value.
std::string formDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Looks for the key as it is spelled in the form, undecoded, and decodes only the value. The first
// of several equal keys wins, and a missing key gives an empty string, the same as an empty value.
std::string formValue(const std::string& form, const std::string& key) {
    size_t at = 0;
    // After the last pair `at` becomes size + 1, which ends the loop; an empty form is one pass
    // over an empty pair.
    while (at <= form.size()) {
        size_t end = form.find('&', at);
        if (end == std::string::npos) end = form.size();
        const std::string pair = form.substr(at, end - at);
        if (pair.compare(0, key.size() + 1, key + "=") == 0) return formDecode(pair.substr(key.size() + 1));
        at = end + 1;
    }
    return "";
}

}  // namespace

FakePrometheus::FakePrometheus() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // below tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        perror("fake prometheus");
        // No thread runs after a failure, and port_ stays 0.
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

FakePrometheus::~FakePrometheus() {
    stop_ = true;
    // Joined before anything is closed: run() polls the listener and adds to held_ without the
    // lock.
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) close(fd);
    if (listener_ >= 0) close(listener_);
}

void FakePrometheus::set(std::vector<Target> targets, std::string retention) {
    std::lock_guard<std::mutex> hold(lock_);
    targets_ = std::move(targets);
    retention_ = std::move(retention);
}

void FakePrometheus::setGauges(std::vector<Gauge> gauges) {
    std::lock_guard<std::mutex> hold(lock_);
    gauges_ = std::move(gauges);
}

std::vector<std::string> FakePrometheus::asked() {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
}

namespace {

std::string ok(const nlohmann::json& data) {
    const std::string text = nlohmann::json({{"status", "success"}, {"data", data}}).dump();
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

}  // namespace

std::string FakePrometheus::reply(const std::string& head, const std::string& body) {
    const size_t sp = head.find(' ');
    // The second word of the request line, taken whole: a target with "?query=..." behind it
    // equals none of the paths below and gets the 404.
    const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    std::lock_guard<std::mutex> hold(lock_);
    nlohmann::json data;
    if (path == "/api/v1/status/runtimeinfo") {
        asked_.push_back(path);
        data = {{"storageRetention", retention_}};
    } else if (path == "/api/v1/query") {
        const std::string query = formValue(body, "query");
        asked_.push_back(query);
        nlohmann::json result = nlohmann::json::array();
        if (query == "up" || query == "timestamp(up)") {
            for (const Target& t : targets_) {
                const double value = query == "up" ? double(t.up) : t.scraped;
                char text[64];
                snprintf(text, sizeof text, "%.3f", value);
                result.push_back({{"metric", {{"__name__", "up"}, {"instance", t.instance}, {"job", t.job}}},
                                  {"value", {t.scraped, query == "up" ? std::to_string(t.up) : std::string(text)}}});
            }
        }
        // Unlike the branch below, this one takes in every gauge, whatever instance the query
        // names.
        if (query.find("\"statgraph_usage\"") != std::string::npos) {
            // The fleet's usage: the figures of each interface tagged as
            // PromClient::cycleUsage asks them.
            std::map<std::vector<std::string>, std::map<std::string, double>> figures;
            for (const Gauge& g : gauges_) {
                std::map<std::string, std::string> l(g.labels.begin(), g.labels.end());
                const std::vector<std::string> key = {l["instance"], l["job"], l["interface"]};
                const std::string& name = l["__name__"];
                // Summed over the samples of one interface, say 10 for one direction and 5 for the
                // other giving 15; for the other figures the last sample wins.
                if (name == "statgraph_interface_cycle_bytes") figures[key]["bytes"] += g.value;
                if (name == "statgraph_interface_quota_bytes") figures[key]["quota"] = g.value;
                if (name == "statgraph_interface_cycle_projected_bytes") figures[key]["projected"] = g.value;
                // Only the "max" direction counts, and the factor 8 turns bytes into bits: 125
                // bytes per second are given as 1000.
                if (name == "statgraph_interface_p95_bytes_per_second" && l["direction"] == "max")
                    figures[key]["p95"] = 8 * g.value;
            }
            // A figure with no gauge behind it gets no sample at all, rather than a zero.
            for (const auto& [key, values] : figures)
                for (const auto& [figure, value] : values)
                    result.push_back(
                        {{"metric",
                          {{"instance", key[0]}, {"job", key[1]}, {"interface", key[2]}, {"statgraph_usage", figure}}},
                         {"value", {1766573471.5, std::to_string(value)}}});
        } else if (query.find("statgraph_interface_") != std::string::npos && query.find("rate(") == std::string::npos)
            for (const Gauge& g : gauges_) {
                // An object from the start, so that a gauge without labels gives {} and not null.
                nlohmann::json metric = nlohmann::json::object();
                std::string instance, job;
                for (const auto& [k, v] : g.labels) {
                    metric[k] = v;
                    if (k == "instance") instance = v;
                    if (k == "job") job = v;
                }
                // Of the instance (and its job) the query names, if it names one.
                const bool named = query.find("instance=") != std::string::npos;
                // The closing quote is part of the search, so a query for instance="ab" does not
                // bring in instance "a". The job is compared only if the query names one.
                if (named && (query.find("instance=\"" + instance + "\"") == std::string::npos ||
                              (query.find("job=") != std::string::npos &&
                               query.find("job=\"" + job + "\"") == std::string::npos)))
                    continue;
                char text[64];
                // 17 significant digits bring a double back exactly when it is parsed.
                snprintf(text, sizeof text, "%.17g", g.value);
                result.push_back({{"metric", metric}, {"value", {g.time, std::string(text)}}});
            }
        data = {{"resultType", "vector"}, {"result", result}};
    } else if (path == "/api/v1/series") {
        asked_.push_back(formValue(body, "match[]"));
        // The data of this path is a bare list, without the resultType the query paths have.
        return ok(nlohmann::json::array());
    } else if (path == "/api/v1/query_range") {
        asked_.push_back(formValue(body, "query"));
        data = {{"resultType", "matrix"}, {"result", nlohmann::json::array()}};
    } else {
        asked_.push_back(path);
        const std::string text = R"({"status":"error","errorType":"not_found","error":"no such path"})";
        return "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    }
    return ok(data);
}

void FakePrometheus::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The short timeout lets the loop see stop_ within about 50 ms when nobody connects.
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The head, then as many body bytes as Content-Length says.
        std::string in;
        char buf[4096];
        size_t headEnd = std::string::npos, need = 0;
        while (true) {
            pollfd q{fd, POLLIN, 0};
            // A client silent for two seconds is given up, so it can't block the only thread for
            // good.
            if (poll(&q, 1, 2000) <= 0) break;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, size_t(n));
            // Searches all that has come so far, as the blank line may be split between two reads.
            if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
                std::string lower = in.substr(0, headEnd);
                // Header names may come in any case.
                for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
                const size_t cl = lower.find("content-length:");
                need = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
            }
            // The 4 is the length of the blank line's "\r\n\r\n".
            if (headEnd != std::string::npos && in.size() >= headEnd + 4 + need) break;
        }
        // Looked at only once the request is in. A held request never reaches reply(), so asked()
        // does not show it, and answering again later does not release it.
        if (!answering_) {
            held_.push_back(fd);  // never answered, closed at the end
            continue;
        }
        const std::string head = in.substr(0, in.find("\r\n"));
        // Without a complete head nothing is sent and the connection is just closed.
        const std::string out = headEnd == std::string::npos ? "" : reply(head, in.substr(headEnd + 4, need));
        // write may take only part of the response, so it goes on from where the last one ended.
        for (size_t sent = 0; sent < out.size();) {
            const ssize_t n = write(fd, out.data() + sent, out.size() - sent);
            if (n <= 0) break;
            sent += size_t(n);
        }
        close(fd);
    }
}
