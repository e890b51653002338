#include "server/fleet.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include "server/host_context.h"
#include "service/percent.h"

namespace webhost {

FleetEngine::~FleetEngine() = default;

namespace {

// Text for the fleet's pages: the HTML specials as entities, and bytes
// that are no UTF-8 (the page says utf-8) as U+FFFD.
std::string html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '<':
            out += "&lt;";
            ++i;
            continue;
        case '>':
            out += "&gt;";
            ++i;
            continue;
        case '&':
            out += "&amp;";
            ++i;
            continue;
        case '"':
            out += "&quot;";
            ++i;
            continue;
        case '\'':
            out += "&#39;";
            ++i;
            continue;
        default: break;
        }
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = n > 0 && i + n <= text.size() && (n == 1 || c >= 0xC2) && c <= 0xF4;
        for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid && n == 3) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogates
        }
        if (valid && n == 4) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);  // overlong, beyond U+10FFFF
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (n == 1 && (c < 0x20 || c == 0x7F) && c != '\t') {
            out += "\xEF\xBF\xBD";  // a control byte has no place in a page's text
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

HttpAnswer redirect(const std::string& location) {
    HttpAnswer a;
    a.status = 303;
    a.headers.emplace_back("Location", location);
    return a;
}

HttpAnswer notFound() { return hostPageHtml(404, "Not Found", "<p>There is nothing at this address.</p>\n"); }

HttpAnswer engineDown(const std::string& error) {
    HttpAnswer a = hostPageHtml(503, "Prometheus Not Answering",
                                "<p>Prometheus does not answer at the moment, so the fleet's instances and their "
                                "graphs cannot be shown. They come back as soon as it answers again.</p>\n");
    a.headers.emplace_back("Retry-After", "5");
    a.problem = "Prometheus: " + error;
    return a;
}

// "30 days", "1 day", "12 hours": how long the engine keeps data.
std::string span(long long seconds) {
    if (seconds >= 86400) {
        const long long days = seconds / 86400;
        return std::to_string(days) + (days == 1 ? " day" : " days");
    }
    const long long hours = seconds / 3600;
    if (hours >= 1) return std::to_string(hours) + (hours == 1 ? " hour" : " hours");
    const long long minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The notice of a retention shorter than the graphs' spans, or "".
std::string retentionNotice(const prom::RetentionResult& r) {
    if (!r.ok || r.seconds <= 0 || r.seconds >= Fleet::YEARLY_SPAN_SECONDS) return "";
    // The periods' spans (daily, weekly, monthly, yearly).
    const struct {
        const char* name;
        long long seconds;
    } PERIODS[] = {{"daily", 115200}, {"weekly", 691200}, {"monthly", 2764800}, {"yearly", 33177600}};
    std::string graphs;
    for (const auto& p : PERIODS) {
        if (r.seconds >= p.seconds) continue;
        graphs += graphs.empty() ? "" : ", ";
        graphs += p.name;
    }
    const size_t last = graphs.rfind(", ");
    if (last != std::string::npos) graphs.replace(last, 2, " and ");
    const std::string kept = span(r.seconds);
    return "<p class=\"notice\"><strong>Prometheus keeps only " + kept + " of data" +
           (r.text.empty() ? std::string() : " (retention " + html(r.text) + ")") + ": " + graphs +
           " graphs show only the last " + kept +
           ". A whole yearly graph needs a retention of 384 days "
           "(--storage.tsdb.retention.time=384d).</strong></p>\n";
}

std::string scrapeTime(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds) || seconds > 253402300799.0) return "never";
    const time_t t = time_t(seconds);
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return "never";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

bool below(const std::string& path, const std::string& prefix) {
    return path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

std::string encodeInstance(const std::string& name) { return percentEncode(name); }

void Fleet::setPolicy(FleetPolicy policy) {
    auto next = std::make_shared<const FleetPolicy>(std::move(policy));
    std::lock_guard<std::mutex> hold(policyLock_);
    policy_ = std::move(next);
}

std::shared_ptr<const FleetPolicy> Fleet::policy() const {
    std::lock_guard<std::mutex> hold(policyLock_);
    return policy_;
}

std::shared_ptr<const Fleet::Listing> Fleet::listing(ServiceWait* wait) {
    auto fresh = [this](const std::shared_ptr<const Listing>& l) {
        if (!l) return false;
        const auto keep = std::chrono::milliseconds(l->ok ? keep_.listMs : keep_.failureMs);
        return Clock::now() - l->asked < keep;
    };
    {
        std::lock_guard<std::mutex> hold(listLock_);
        if (fresh(list_)) return list_;
    }
    // One thread asks; the others wait for it and take its answer, so a
    // slow engine holds each request at most one time-out.
    std::lock_guard<std::mutex> asking(askLock_);
    {
        std::lock_guard<std::mutex> hold(listLock_);
        if (fresh(list_)) return list_;
    }
    auto l = std::make_shared<Listing>();
    prom::InstancesResult r;
    {
        PeerWait waiting(wait);  // the server may add workers meanwhile
        r = engine_.instances(LIST_TIMEOUT_MS);
    }
    l->ok = r.ok;
    l->error = std::move(r.error);
    l->instances = std::move(r.instances);
    l->asked = Clock::now();
    std::lock_guard<std::mutex> hold(listLock_);
    list_ = l;
    return l;
}

prom::RetentionResult Fleet::retention(ServiceWait* wait) {
    // Asked under the lock: at most one question at a time, each bounded.
    std::lock_guard<std::mutex> hold(retentionLock_);
    const auto keep = std::chrono::milliseconds(retention_.ok ? RETENTION_FOR_MS : FAILURE_FOR_MS);
    if (!retentionKnown_ || Clock::now() - retentionAsked_ >= keep) {
        PeerWait waiting(wait);
        retention_ = engine_.retention(RETENTION_TIMEOUT_MS);
        retentionAsked_ = Clock::now();
        retentionKnown_ = true;
    }
    return retention_;
}

std::shared_ptr<StatsService> Fleet::serviceOf(const std::string& instance) {
    std::lock_guard<std::mutex> hold(servicesLock_);
    auto it = services_.find(instance);
    if (it != services_.end()) {
        recent_.splice(recent_.begin(), recent_, it->second.second);
        return it->second.first;
    }
    std::shared_ptr<StatsService> service = engine_.service(instance);
    if (!service) return nullptr;
    while (services_.size() >= MAX_SERVICES && !recent_.empty()) {
        services_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(instance);
    services_.emplace(instance, std::make_pair(service, recent_.begin()));
    return service;
}

HttpAnswer Fleet::listPage(const Listing& l, unsigned int requesterId, ServiceWait* wait) {
    std::string rows;
    for (const prom::Instance& i : l.instances) {
        if (!policy()->maySee(requesterId, i.instance)) continue;
        rows += "<tr><td><a href=\"/fleet/" + html(encodeInstance(i.instance)) + "/graphs/\">" + html(i.instance) +
                "</a></td><td>" + html(i.job) + "</td><td>" + (i.up ? "up" : "down") + "</td><td>" +
                scrapeTime(i.lastScrape) + "</td></tr>\n";
    }
    std::string body = retentionNotice(retention(wait));
    if (rows.empty()) {
        body += "<p>There are no instances to show.</p>\n";
    } else {
        body +=
            "<table>\n<tr><th>Instance</th><th>Job</th><th>State</th><th>Last scrape</th></tr>\n" + rows + "</table>\n";
    }
    return hostPageHtml(200, "Fleet", body);
}

std::shared_ptr<StatsService> Fleet::sole(unsigned int requesterId, bool* down, ServiceWait* wait) {
    if (down) *down = false;
    if (!pinned_.empty()) return policy()->maySee(requesterId, pinned_) ? serviceOf(pinned_) : nullptr;
    std::shared_ptr<const Listing> l = listing(wait);
    if (!l->ok) {
        if (down) *down = true;
        return nullptr;
    }
    // Several jobs may scrape one instance: it is still one machine.
    const std::string* only = nullptr;
    for (const prom::Instance& i : l->instances) {
        if (only && *only != i.instance) return nullptr;
        only = &i.instance;
    }
    if (!only || !policy()->maySee(requesterId, *only)) return nullptr;
    return serviceOf(*only);
}

FleetRoute Fleet::graphsRoute(const std::string& path, unsigned int requesterId, ServiceWait* wait) {
    FleetRoute r;
    std::shared_ptr<const Listing> l = pinned_.empty() ? listing(wait) : nullptr;
    if (l && !l->ok) {
        r.page = engineDown(l->error);
        return r;
    }
    if ((r.service = sole(requesterId, nullptr, wait))) {
        r.mount = "/graphs";
        return r;
    }
    if (path != "/graphs" && path != "/graphs/") {
        r.page = notFound();
        return r;
    }
    r.page = hostPageHtml(200, "Graphs",
                          "<p>This web host graphs a fleet of machines: choose one in the <a "
                          "href=\"/fleet/\">list of the fleet</a>.</p>\n");
    return r;
}

FleetRoute Fleet::route(const std::string& path, unsigned int requesterId, ServiceWait* wait) {
    if (!below(path, PREFIX)) return graphsRoute(path, requesterId, wait);
    FleetRoute r;
    const std::string prefix = std::string(PREFIX) + "/";
    if (path == PREFIX) {
        r.page = redirect(prefix);
        return r;
    }
    std::shared_ptr<const Listing> l = listing(wait);
    if (!l->ok) {
        r.page = engineDown(l->error);
        return r;
    }
    if (path == prefix) {
        r.page = listPage(*l, requesterId, wait);
        return r;
    }
    // /fleet/NAME[/[graphs[/...]]]: NAME up to the next slash, decoded once.
    const size_t nameEnd = std::min(path.find('/', prefix.size()), path.size());
    const std::string encoded = path.substr(prefix.size(), nameEnd - prefix.size());
    const std::string rest = path.substr(nameEnd);
    const std::string name = esc2str(encoded);
    bool known = false;
    for (const prom::Instance& i : l->instances) known = known || i.instance == name;
    const bool graphs = below(rest, "/graphs");
    if (!known || !policy()->maySee(requesterId, name) || !(graphs || rest.empty() || rest == "/")) {
        r.page = notFound();
        return r;
    }
    if (!graphs) {
        r.page = redirect(prefix + encodeInstance(name) + "/graphs/");
        return r;
    }
    r.service = serviceOf(name);
    if (!r.service) {
        r.page = notFound();
        return r;
    }
    r.mount = path.substr(0, nameEnd) + "/graphs";
    return r;
}

}  // namespace webhost
