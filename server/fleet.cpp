#include "server/fleet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <utility>

#include "server/host_context.h"
#include "server/usage_page.h"
#include "text/html.h"
#include "text/percent.h"
#include "text/utf8.h"

namespace webhost {

FleetEngine::~FleetEngine() = default;

std::string FleetEngine::problem(const StatsService&) { return ""; }

prom::FiguresResult FleetEngine::figures(unsigned int) {
    prom::FiguresResult none;
    none.ok = true;
    return none;
}

prom::CycleUsageResult FleetEngine::cycleUsage(unsigned int) {
    prom::CycleUsageResult none;
    none.ok = true;
    return none;
}

namespace {

// Text for the fleet's pages (text/html.h), where a line break, too, has
// no place: every name the fleet shows stands on one line of a cell.
std::string html(const std::string& shown) {
    if (shown.find('\n') == std::string::npos) return text::htmlText(shown);
    std::string line;
    line.reserve(shown.size() + 2);
    for (const char c : shown) {
        if (c == '\n')
            line += text::REPLACEMENT;
        else
            line += c;
    }
    return text::htmlText(line);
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

std::string encodeInstance(const std::string& name) { return text::percentEncode(name); }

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
    prom::FiguresResult figures;
    {
        PeerWait waiting(wait);  // the server may add workers meanwhile
        const Clock::time_point start = Clock::now();
        r = engine_.instances(LIST_TIMEOUT_MS);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The figures are a nicety: they get what is left of the time.
        if (r.ok && spent + 100 < LIST_TIMEOUT_MS) figures = engine_.figures(unsigned(LIST_TIMEOUT_MS - spent));
    }
    l->ok = r.ok;
    l->error = std::move(r.error);
    std::sort(r.instances.begin(), r.instances.end(), [](const prom::Instance& a, const prom::Instance& b) {
        return a.instance != b.instance ? a.instance < b.instance : a.job < b.job;
    });
    for (prom::Instance& i : r.instances) {
        Target t;
        auto f = figures.figures.find({i.instance, i.job});
        if (f != figures.figures.end()) t.figures = f->second;
        t.seen = std::move(i);
        l->targets.push_back(std::move(t));
    }
    l->asked = Clock::now();
    std::lock_guard<std::mutex> hold(listLock_);
    // A failed listing keeps nothing of the targets; the next good one
    // still compares with the last good one.
    std::shared_ptr<const Listing> before = list_ && list_->ok ? list_ : lastGood_;
    noteList(*l, before.get());
    if (l->ok) lastGood_ = l;
    list_ = l;
    return l;
}

void Fleet::noteList(Listing& now, const Listing* before) {
    const double wall = double(time(nullptr));
    if (!now.ok) {
        const Clock::time_point t = Clock::now();
        if (!failing_ || t - failureLogged_ >= std::chrono::milliseconds(FAILURE_LOG_MS)) {
            fprintf(stderr, "statgraph: the fleet's list from Prometheus fails: %s\n", now.error.c_str());
            failureLogged_ = t;
        }
        failing_ = true;
        return;
    }
    if (failing_) fprintf(stderr, "statgraph: the fleet's list from Prometheus answers again\n");
    failing_ = false;
    std::vector<Target>& targets = now.targets;
    // Stale is measured on the engine's own clock: against the newest
    // scrape it lists, not this host's time.
    double newest = 0;
    for (const Target& t : targets) newest = std::max(newest, t.seen.lastScrape);
    for (size_t k = 0; k < targets.size(); ++k) {
        Target& t = targets[k];
        const bool shared = (k > 0 && targets[k - 1].seen.instance == t.seen.instance) ||
                            (k + 1 < targets.size() && targets[k + 1].seen.instance == t.seen.instance);
        t.name = shared ? t.seen.instance + "@" + t.seen.job : t.seen.instance;
        t.down = !t.seen.up || !(t.seen.lastScrape >= newest - STALE_SECONDS);
        if (!t.down) continue;
        const Target* was = nullptr;
        if (before) {
            auto it = std::lower_bound(before->targets.begin(), before->targets.end(), t,
                                       [](const Target& a, const Target& b) {
                                           return a.seen.instance != b.seen.instance ? a.seen.instance < b.seen.instance
                                                                                     : a.seen.job < b.seen.job;
                                       });
            if (it != before->targets.end() && it->seen.instance == t.seen.instance && it->seen.job == t.seen.job)
                was = &*it;
        }
        if (was && was->down) {
            t.since = was->since;
            t.sinceBefore = was->sinceBefore;
        } else if (was) {
            // Seen up the last time: down since its first failed scrape
            // that this listing shows, or now.
            t.since = t.seen.lastScrape > 0 && t.seen.lastScrape <= wall ? t.seen.lastScrape : wall;
        } else {
            t.since = wall;
            t.sinceBefore = true;
        }
    }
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

std::string Fleet::problemOf(const prom::Instance& target) {
    std::shared_ptr<StatsService> service;
    {
        std::lock_guard<std::mutex> hold(servicesLock_);
        auto it = services_.find(target.instance + std::string(1, '\0') + target.job);
        if (it == services_.end()) return "";  // never asked: nothing failed
        service = it->second.first;
    }
    return engine_.problem(*service);
}

std::shared_ptr<StatsService> Fleet::serviceOf(const prom::Instance& target) {
    // A job cannot hold a NUL byte: the key is one target's.
    const std::string key = target.instance + std::string(1, '\0') + target.job;
    std::lock_guard<std::mutex> hold(servicesLock_);
    auto it = services_.find(key);
    if (it != services_.end()) {
        recent_.splice(recent_.begin(), recent_, it->second.second);
        return it->second.first;
    }
    std::shared_ptr<StatsService> service = engine_.service(target.instance, target.job);
    if (!service) return nullptr;
    while (services_.size() >= MAX_SERVICES && !recent_.empty()) {
        services_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(key);
    services_.emplace(key, std::make_pair(service, recent_.begin()));
    return service;
}

namespace {

// The list's query: q, job, state, sort, page; anything else is ignored.
struct ListQuery {
    std::string q, job, state = "all", sort = "state";
    size_t page = 1;
};

std::string formDecode(std::string value) {
    std::replace(value.begin(), value.end(), '+', ' ');
    return text::percentDecode(value);
}

const std::vector<std::string> LIST_STATES = {"all", "up", "down"};
const std::vector<std::string> LIST_SORTS = {"state", "name", "scrape", "cpu", "memory", "traffic"};
const std::vector<std::string> USAGE_STATES = {"all", "quota", "over"};
const std::vector<std::string> USAGE_SORTS = {"bytes", "quota", "p95", "name"};

bool among(const std::string& value, const std::vector<std::string>& choices) {
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// The query of a list: `states` and `sorts` what state= and sort= may be,
// their first the default.
ListQuery parseListQuery(const std::string& query, const std::vector<std::string>& states = LIST_STATES,
                         const std::vector<std::string>& sorts = LIST_SORTS) {
    ListQuery out;
    out.state = states.front();
    out.sort = sorts.front();
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string part = query.substr(at, end - at);
        at = end + 1;
        const size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = part.substr(0, eq), value = formDecode(part.substr(eq + 1));
        if (key == "q") out.q = value;
        if (key == "job") out.job = value;
        if (key == "state" && among(value, states)) out.state = value;
        if (key == "sort" && among(value, sorts)) out.sort = value;
        if (key == "page" && !value.empty() && value.size() < 7 &&
            value.find_first_not_of("0123456789") == std::string::npos)
            out.page = std::max<size_t>(1, std::stoul(value));
    }
    return out;
}

// The query of a link to `page` of the same list.
std::string listLink(const ListQuery& q, size_t page, const char* path = "/fleet/") {
    std::string link = std::string(path) + "?q=" + text::percentEncode(q.q) + "&amp;job=" + text::percentEncode(q.job) +
                       "&amp;state=" + q.state + "&amp;sort=" + q.sort;
    if (page > 1) link += "&amp;page=" + std::to_string(page);
    return link;
}

bool contains(const std::string& text, const std::string& part) {
    if (part.empty()) return true;
    auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return t;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

std::string option(const std::string& value, const std::string& label, const std::string& chosen) {
    return "<option value=\"" + value + "\"" + (value == chosen ? " selected" : "") + ">" + label + "</option>";
}

// "37 %" of a fraction; "-" when there is none.
std::string percent(double fraction) {
    if (!std::isfinite(fraction)) return "-";
    char text[16];
    snprintf(text, sizeof text, "%.0f %%", std::clamp(fraction, 0.0, 1.0) * 100);
    return text;
}

// "12.3 Mbit/s"; "-" when there is none.
std::string bitRate(double bps) {
    if (!std::isfinite(bps) || bps < 0) return "-";
    const char* const UNITS[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"};
    size_t u = 0;
    while (bps >= 1000 && u + 1 < sizeof UNITS / sizeof *UNITS) bps /= 1000, ++u;
    char text[32];
    snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bps, UNITS[u]);
    return text;
}

// The fleet's pages share one stylesheet: the same viewport, fonts,
// colours (light and dark) and cell padding. What a page has of its own is
// said in its Sheet, and styleOf writes the whole.
struct Mark {
    const char* selector;  // the classes that mark text
    const char* light;     // their colour on a light page
    const char* dark;      // and on a dark one
};

struct Sheet {
    // A list (the targets, the fleet's usage): a search form above a table
    // as wide as the page, a row per item, the cells from the fourth on
    // kept on one line, and on a phone each row a block of named cells.
    // Otherwise a table of names and values (a target's own page).
    bool list;
    bool tabularNumbers;             // a list's figures line up in columns
    const char* wrapped;             // a list's cells whose long names may break anywhere
    std::vector<Mark> marks;         // bold, in a colour of their own
    std::vector<const char*> cells;  // a list's names of the cells from the second on, for a phone
};

std::string styleOf(const Sheet& s) {
    std::string css =
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<style>\n"
        ":root { color-scheme: light dark; }\n"
        "body { font-family: sans-serif; margin: 1em; background: #fff; color: #111; }\n";
    if (s.list) {
        css +=
            "form { display: flex; flex-wrap: wrap; gap: .5em; margin: 1em 0; }\n"
            "input, select, button { font: inherit; max-width: 100%; }\n"
            "table { border-collapse: collapse; width: 100%;";
        css += s.tabularNumbers ? " font-variant-numeric: tabular-nums; }\n" : " }\n";
        css += "th, td { text-align: left; padding: .25em .5em; border-bottom: 1px solid #8884; }\n";
        css += std::string(s.wrapped) + " { overflow-wrap: anywhere; }\n";
        css += "@media (min-width: 601px) { th, td:nth-child(n+4) { white-space: nowrap; } }\n";
    } else {
        css += "th, td { text-align: left; padding: .25em .5em; overflow-wrap: anywhere; }\n";
    }
    for (const Mark& m : s.marks) css += std::string(m.selector) + " { color: " + m.light + "; font-weight: bold; }\n";
    css +=
        "@media (prefers-color-scheme: dark) {\n"
        "  body { background: #15171a; color: #e6e6e6; }\n";
    for (const Mark& m : s.marks) css += std::string("  ") + m.selector + " { color: " + m.dark + "; }\n";
    css +=
        "  a { color: #8bf; }\n"
        "}\n";
    if (s.list) {
        css +=
            "@media (max-width: 600px) {\n"
            "  table, tbody, tr, td { display: block; }\n"
            "  tr:first-child { display: none; }\n"
            "  tr { border-bottom: 1px solid #8884; padding: .4em 0; }\n"
            "  td { border: none; padding: .1em 0; }\n"
            "  td:nth-child(1) { font-weight: bold; }\n";
        for (size_t k = 0; k < s.cells.size(); ++k)
            css += "  td:nth-child(" + std::to_string(k + 2) + ")::before { content: \"" + s.cells[k] + ": \"; }\n";
        css += "}\n";
    }
    return css + "</style>\n";
}

const std::string& listStyle() {
    static const std::string css = styleOf({true,
                                            false,
                                            "td:first-child",
                                            {{".down", "#c22", "#f66"}},
                                            {"Job", "State", "Last scrape", "CPU", "Memory", "Busiest interface"}});
    return css;
}

const std::string& usageListStyle() {
    static const std::string css = styleOf({true,
                                            true,
                                            "td:first-child, td:nth-child(3)",
                                            {{".over", "#c22", "#f66"}, {".warn", "#a50", "#fb3"}},
                                            {"Job", "Interface", "This cycle", "Quota", "Projected", "95th"}});
    return css;
}

const std::string& targetStyle() {
    static const std::string css = styleOf({false, false, "", {{".down, .problem", "#c22", "#f66"}}, {}});
    return css;
}

}  // namespace

HttpAnswer Fleet::listPage(const Listing& l, const std::string& query, unsigned int requesterId, ServiceWait* wait) {
    const ListQuery q = parseListQuery(query);
    std::vector<const Target*> shown;
    std::vector<std::string> jobs;
    size_t up = 0, down = 0;
    for (const Target& t : l.targets) {
        if (!policy()->maySee(requesterId, t.seen.instance)) continue;
        (t.down ? down : up) += 1;
        if (std::find(jobs.begin(), jobs.end(), t.seen.job) == jobs.end()) jobs.push_back(t.seen.job);
        if (!q.job.empty() && t.seen.job != q.job) continue;
        if (q.state != "all" && (q.state == "down") != t.down) continue;
        if (!contains(t.seen.instance, q.q) && !contains(t.seen.job, q.q) && !contains(displayName(t), q.q)) continue;
        shown.push_back(&t);
    }
    std::sort(jobs.begin(), jobs.end());
    auto byName = [](const Target* a, const Target* b) {
        return a->seen.instance != b->seen.instance ? a->seen.instance < b->seen.instance : a->seen.job < b->seen.job;
    };
    if (q.sort == "name") {
        std::stable_sort(shown.begin(), shown.end(), byName);
    } else if (q.sort == "scrape") {
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Target* a, const Target* b) { return a->seen.lastScrape < b->seen.lastScrape; });
    } else if (q.sort == "state") {
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Target* a, const Target* b) { return a->down > b->down; });
    } else {
        // Largest first; a target without the figure last.
        auto figure = [&q](const Target* t) {
            const double v = q.sort == "cpu"      ? t->figures.cpu
                             : q.sort == "memory" ? t->figures.memory
                                                  : t->figures.busiestBps;
            return std::isfinite(v) ? v : -1.0;
        };
        std::stable_sort(shown.begin(), shown.end(),
                         [&](const Target* a, const Target* b) { return figure(a) > figure(b); });
    }
    const size_t pages = std::max<size_t>(1, (shown.size() + PAGE_ROWS - 1) / PAGE_ROWS);
    const size_t page = std::min(q.page, pages);
    const size_t first = (page - 1) * PAGE_ROWS, last = std::min(shown.size(), first + PAGE_ROWS);

    std::string body = retentionNotice(retention(wait));
    body += "<p>" + std::to_string(up + down) + " targets: " + std::to_string(up) + " up, " + std::to_string(down) +
            " down.</p>\n<p><a href=\"/fleet/usage/\">Billing cycles of the fleet</a></p>\n";
    body += "<form method=\"get\" action=\"/fleet/\"><input type=\"search\" name=\"q\" value=\"" + html(q.q) +
            "\" placeholder=\"instance or job\" aria-label=\"Search\">";
    body += "<select name=\"job\" aria-label=\"Job\"><option value=\"\">every job</option>";
    for (const std::string& j : jobs) body += option(html(j), html(j), html(q.job));
    body += "</select><select name=\"state\" aria-label=\"State\">" + option("all", "up and down", q.state) +
            option("up", "up", q.state) + option("down", "down", q.state) + "</select>";
    body += "<select name=\"sort\" aria-label=\"Sort\">" + option("state", "down first", q.sort) +
            option("name", "by name", q.sort) + option("scrape", "oldest scrape first", q.sort) +
            option("cpu", "busiest CPU first", q.sort) + option("memory", "fullest memory first", q.sort) +
            option("traffic", "most traffic first", q.sort) + "</select><button type=\"submit\">Show</button></form>\n";
    if (shown.empty()) {
        body += "<p>There are no instances to show.</p>\n";
    } else {
        body +=
            "<table>\n<tr><th>Instance</th><th>Job</th><th>State</th><th>Last scrape</th><th>CPU</th><th>Memory</th>"
            "<th>Busiest interface</th></tr>\n";
        for (size_t k = first; k < last; ++k) {
            const Target& t = *shown[k];
            std::string state = stateText(t);
            const std::string problem = problemOf(t.seen);
            if (!problem.empty()) state += "<br><small class=\"problem\">graphs fail: " + html(problem) + "</small>";
            const std::string shownName = displayName(t);
            body += "<tr><td><a href=\"/fleet/" + html(encodeInstance(t.name)) + "/graphs/\">" + html(t.seen.instance) +
                    "</a>" + (shownName.empty() ? "" : " <small class=\"name\">" + html(shownName) + "</small>") +
                    "</td><td>" + html(t.seen.job) + "</td><td>" + state + "</td><td>" + scrapeTime(t.seen.lastScrape) +
                    "</td><td>" + percent(t.figures.cpu) + "</td><td>" + percent(t.figures.memory) + "</td><td>" +
                    bitRate(t.figures.busiestBps) + "</td></tr>\n";
        }
        body += "</table>\n";
        body += "<p>Showing " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " +
                std::to_string(shown.size()) + ".";
        if (page > 1) body += " <a rel=\"prev\" href=\"" + listLink(q, page - 1) + "\">Previous page</a>";
        if (page < pages) body += " <a rel=\"next\" href=\"" + listLink(q, page + 1) + "\">Next page</a>";
        body += "</p>\n";
    }
    return hostPageHtml(200, "Fleet", listStyle() + body);
}

namespace {

struct UsageRow {
    const prom::CycleUsage* cycle;
    const std::string* instance;
    const std::string* job;
    const std::string* name;  // the target's NAME
};

double quotaFraction(const prom::CycleUsage& u) {
    return std::isfinite(u.quota) && u.quota > 0 ? u.bytes / u.quota : NAN;
}

bool overOrHeading(const prom::CycleUsage& u) {
    return std::isfinite(u.quota) && u.quota > 0 && (u.bytes > u.quota || u.projected > u.quota);
}

// A figure in bytes with its exact value for machines; "-" when none.
std::string bytesCell(double v) {
    if (!std::isfinite(v) || v < 0) return "-";
    const unsigned long long b = v < 1.8e19 ? (unsigned long long)std::llround(v) : ~0ull;
    return "<data value=\"" + std::to_string(b) + "\">" + humanBytes(b) + "</data>";
}

std::string quotaCell(const prom::CycleUsage& u) {
    if (!(std::isfinite(u.quota) && u.quota > 0)) return "no quota";
    char share[32];
    snprintf(share, sizeof share, "%.0f %%", u.bytes * 100 / u.quota);
    const std::string text = std::string(share) + " of " + bytesCell(u.quota);
    if (u.bytes > u.quota) return "<span class=\"over\">over: " + text + "</span>";
    if (u.projected > u.quota) return "<span class=\"warn\">" + text + ", projected over</span>";
    return text;
}

}  // namespace

HttpAnswer Fleet::usagePage(const Listing& l, const std::string& query, unsigned int requesterId, ServiceWait* wait) {
    const ListQuery q = parseListQuery(query, USAGE_STATES, USAGE_SORTS);
    prom::CycleUsageResult usage;
    {
        PeerWait waiting(wait);
        usage = engine_.cycleUsage(LIST_TIMEOUT_MS);
    }
    if (!usage.ok) return engineDown(usage.error);
    std::vector<UsageRow> shown;
    std::vector<std::string> jobs;
    size_t interfaces = 0, heading = 0, targets = 0;
    for (const Target& t : l.targets) {
        if (!policy()->maySee(requesterId, t.seen.instance)) continue;
        auto it = usage.targets.find({t.seen.instance, t.seen.job});
        if (it == usage.targets.end()) continue;
        ++targets;
        if (std::find(jobs.begin(), jobs.end(), t.seen.job) == jobs.end()) jobs.push_back(t.seen.job);
        for (const prom::CycleUsage& u : it->second) {
            ++interfaces;
            heading += overOrHeading(u);
            if (!q.job.empty() && t.seen.job != q.job) continue;
            if (q.state == "quota" && !std::isfinite(quotaFraction(u))) continue;
            if (q.state == "over" && !overOrHeading(u)) continue;
            if (!contains(t.seen.instance, q.q) && !contains(t.seen.job, q.q) && !contains(u.interface, q.q)) continue;
            shown.push_back({&u, &t.seen.instance, &t.seen.job, &t.name});
        }
    }
    std::sort(jobs.begin(), jobs.end());
    // Largest first, a row without the figure last; ties by name.
    auto byName = [](const UsageRow& a, const UsageRow& b) {
        return std::tie(*a.instance, *a.job, a.cycle->interface) < std::tie(*b.instance, *b.job, b.cycle->interface);
    };
    std::stable_sort(shown.begin(), shown.end(), byName);
    if (q.sort != "name") {
        auto figure = [&q](const UsageRow& r) {
            const double v = q.sort == "quota" ? quotaFraction(*r.cycle)
                             : q.sort == "p95" ? r.cycle->p95Bps
                                               : r.cycle->bytes;
            return std::isfinite(v) ? v : -1.0;
        };
        std::stable_sort(shown.begin(), shown.end(),
                         [&](const UsageRow& a, const UsageRow& b) { return figure(a) > figure(b); });
    }
    const size_t pages = std::max<size_t>(1, (shown.size() + PAGE_ROWS - 1) / PAGE_ROWS);
    const size_t page = std::min(q.page, pages);
    const size_t first = (page - 1) * PAGE_ROWS, last = std::min(shown.size(), first + PAGE_ROWS);

    std::string body = "<p>The current billing cycle of " + std::to_string(interfaces) + " interfaces of " +
                       std::to_string(targets) + " targets, as each last exported it: " + std::to_string(heading) +
                       " over their quota or heading over it. <a href=\"/fleet/\">All targets</a></p>\n";
    body += "<form method=\"get\" action=\"/fleet/usage/\"><input type=\"search\" name=\"q\" value=\"" + html(q.q) +
            "\" placeholder=\"instance, job or interface\" aria-label=\"Search\">";
    body += "<select name=\"job\" aria-label=\"Job\"><option value=\"\">every job</option>";
    for (const std::string& j : jobs) body += option(html(j), html(j), html(q.job));
    body += "</select><select name=\"state\" aria-label=\"State\">" + option("all", "every interface", q.state) +
            option("quota", "with a quota", q.state) + option("over", "over or heading over", q.state) + "</select>";
    body += "<select name=\"sort\" aria-label=\"Sort\">" + option("bytes", "most bytes first", q.sort) +
            option("quota", "most of the quota first", q.sort) + option("p95", "highest 95th first", q.sort) +
            option("name", "by name", q.sort) + "</select><button type=\"submit\">Show</button></form>\n";
    if (shown.empty()) {
        body += "<p>There are no billing cycles to show.</p>\n";
    } else {
        body +=
            "<table>\n<tr><th>Instance</th><th>Job</th><th>Interface</th><th>This cycle</th><th>Quota</th>"
            "<th>Projected</th><th>95th (larger of in and out)</th></tr>\n";
        for (size_t k = first; k < last; ++k) {
            const UsageRow& r = shown[k];
            const prom::CycleUsage& u = *r.cycle;
            const std::string p95 = std::isfinite(u.p95Bps)
                                        ? "<data value=\"" + std::to_string((unsigned long long)u.p95Bps) + "\">" +
                                              humanRate(u.p95Bps) + "</data>"
                                        : std::string("-");
            body += "<tr data-instance=\"" + html(*r.instance) + "\" data-interface=\"" + html(u.interface) +
                    "\"><td><a href=\"/fleet/" + html(encodeInstance(*r.name)) + "/usage/\">" + html(*r.instance) +
                    "</a></td><td>" + html(*r.job) + "</td><td>" + html(u.interface) + "</td><td>" +
                    bytesCell(u.bytes) + "</td><td>" + quotaCell(u) + "</td><td>" + bytesCell(u.projected) +
                    "</td><td>" + p95 + "</td></tr>\n";
        }
        body += "</table>\n";
        body += "<p>Showing " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " +
                std::to_string(shown.size()) + ".";
        if (page > 1)
            body += " <a rel=\"prev\" href=\"" + listLink(q, page - 1, "/fleet/usage/") + "\">Previous page</a>";
        if (page < pages)
            body += " <a rel=\"next\" href=\"" + listLink(q, page + 1, "/fleet/usage/") + "\">Next page</a>";
        body += "</p>\n";
    }
    return hostPageHtml(200, "Fleet usage", usageListStyle() + body);
}

std::string Fleet::displayName(const Target& t) const {
    if (!nameLabel_.empty()) {
        auto it = t.seen.labels.find(nameLabel_);
        if (it != t.seen.labels.end() && !it->second.empty()) return it->second;
    }
    return t.figures.name;
}

// "up", or "down since TIME" (since before it: never seen up here).
std::string Fleet::stateText(const Target& t) {
    if (!t.down) return "up";
    return std::string("<span class=\"down\">down since ") + (t.sinceBefore ? "before " : "") + scrapeTime(t.since) +
           "</span>";
}

HttpAnswer Fleet::mountPage(const Target& t) {
    const std::string link = "/fleet/" + html(encodeInstance(t.name));
    const std::string state = stateText(t);
    const std::string problem = problemOf(t.seen);
    const std::string name = displayName(t);
    std::string body = "<table>\n<tr><th>Instance</th><td>" + html(t.seen.instance) + "</td></tr>\n" +
                       (name.empty() ? std::string() : "<tr><th>Name</th><td>" + html(name) + "</td></tr>\n") +
                       "<tr><th>Job</th><td>" + html(t.seen.job) + "</td></tr>\n<tr><th>State</th><td>" + state +
                       "</td></tr>\n<tr><th>Last scrape</th><td>" + scrapeTime(t.seen.lastScrape) +
                       "</td></tr>\n<tr><th>CPU</th><td>" + percent(t.figures.cpu) +
                       "</td></tr>\n<tr><th>Memory</th><td>" + percent(t.figures.memory) +
                       "</td></tr>\n<tr><th>Busiest interface</th><td>" + bitRate(t.figures.busiestBps) +
                       "</td></tr>\n";
    if (!problem.empty()) body += "<tr><th>Graphs</th><td class=\"problem\">fail: " + html(problem) + "</td></tr>\n";
    body += "</table>\n<p><a href=\"" + link + "/graphs/\">Graphs of " + html(t.seen.instance) +
            "</a> &middot; <a href=\"" + link +
            "/usage/\">Billing cycles</a> &middot; <a href=\"/fleet/\">The fleet</a></p>\n";
    return hostPageHtml(200, "Fleet: " + html(t.seen.instance), targetStyle() + body);
}

std::shared_ptr<StatsService> Fleet::sole(unsigned int requesterId, bool* down, ServiceWait* wait) {
    if (down) *down = false;
    if (!pinned_.empty())
        return policy()->maySee(requesterId, pinned_) ? serviceOf({pinned_, "", false, 0, {}}) : nullptr;
    std::shared_ptr<const Listing> l = listing(wait);
    if (!l->ok) {
        if (down) *down = true;
        return nullptr;
    }
    // One target only: an instance that two jobs scrape is two targets,
    // each with series of its own, and /graphs cannot be both.
    if (l->targets.size() != 1 || !policy()->maySee(requesterId, l->targets[0].seen.instance)) return nullptr;
    return serviceOf(l->targets[0].seen);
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

FleetRoute Fleet::route(const std::string& path, unsigned int requesterId, ServiceWait* wait,
                        const std::string& query) {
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
        r.page = listPage(*l, query, requesterId, wait);
        return r;
    }
    if (path == prefix + "usage/") {
        r.page = usagePage(*l, query, requesterId, wait);
        return r;
    }
    if (path == prefix + "usage" && std::none_of(l->targets.begin(), l->targets.end(),
                                                 [](const Target& t) { return t.seen.instance == "usage"; })) {
        r.page = redirect(prefix + "usage/");
        return r;
    }
    // /fleet/NAME[/[graphs[/...]]]: NAME up to the next slash, decoded once.
    const size_t nameEnd = std::min(path.find('/', prefix.size()), path.size());
    const std::string encoded = path.substr(prefix.size(), nameEnd - prefix.size());
    const std::string rest = path.substr(nameEnd);
    const std::string name = text::percentDecode(encoded);
    const Target* found = nullptr;
    std::vector<const Target*> jobsOf;  // the targets of a shared instance named bare
    for (const Target& t : l->targets) {
        if (t.name == name) found = &t;
        if (t.seen.instance == name && t.name != name) jobsOf.push_back(&t);
    }
    const bool graphs = below(rest, "/graphs");
    const bool usage = below(rest, "/usage");
    const bool visible = (found && policy()->maySee(requesterId, found->seen.instance)) ||
                         (!jobsOf.empty() && policy()->maySee(requesterId, name));
    if (!visible || !(graphs || usage || rest.empty() || rest == "/")) {
        r.page = notFound();
        return r;
    }
    if (!found) {
        // An instance that several jobs scrape, named without its job: the
        // mount of each job.
        std::string links;
        for (const Target* t : jobsOf)
            links += "<li><a href=\"/fleet/" + html(encodeInstance(t->name)) + "/graphs/\">" + html(t->seen.job) +
                     "</a></li>\n";
        r.page =
            hostPageHtml(200, "Fleet",
                         "<p>" + html(name) + " is scraped by several jobs; each is graphed on its own:</p>\n<ul>\n" +
                             links + "</ul>\n");
        return r;
    }
    if (rest.empty()) {
        r.page = redirect(prefix + encodeInstance(found->name) + "/");
        return r;
    }
    if (!graphs && !usage) {
        r.page = mountPage(*found);
        return r;
    }
    r.service = serviceOf(found->seen);
    if (!r.service) {
        r.page = notFound();
        return r;
    }
    r.usage = usage;
    r.mount = path.substr(0, nameEnd) + (usage ? "" : "/graphs");
    return r;
}

}  // namespace webhost
