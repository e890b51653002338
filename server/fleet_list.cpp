// The fleet's two lists (server/fleet.h): the targets at /fleet/ and the
// billing cycles at /fleet/usage/, each with its search, filters, sort and
// pages of Fleet::PAGE_ROWS rows.
#include "server/fleet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "server/fleet_pages.h"
#include "server/usage_page.h"
#include "text/percent.h"

namespace webhost {

using fleetpage::bitRate;
using fleetpage::engineDown;
using fleetpage::html;
using fleetpage::listStyle;
using fleetpage::percent;
using fleetpage::scrapeTime;
using fleetpage::usageListStyle;

namespace {

// "30 days", "1 day", "12 hours": how long the engine keeps data.
std::string span(long long seconds) {
    // Whole units only, the remainder dropped: 2592000 s gives "30 days", 100000 s gives "1 day"
    // and 5400 s "1 hour". Under an hour the minutes are given, so 59 s reads "0 minutes".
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
    // An unknown or zero retention gives no notice, since nothing can then be said about which
    // graphs are cut short.
    if (!r.ok || r.seconds <= 0 || r.seconds >= Fleet::YEARLY_SPAN_SECONDS) return "";
    // The periods' spans (daily, weekly, monthly, yearly).
    const struct {
        const char* name;
        // In days or hours: 32 hours, 8 days, 32 days and 384 days. The last is the figure that
        // the notice's advice names, so the two must change together.
        long long seconds;
    } PERIODS[] = {{"daily", 115200}, {"weekly", 691200}, {"monthly", 2764800}, {"yearly", 33177600}};
    std::string graphs;
    for (const auto& p : PERIODS) {
        // A period whose span fits the retention exactly is not listed. For 30 days (2592000 s)
        // daily and weekly fit, and monthly and yearly are collected as "monthly, yearly".
        if (r.seconds >= p.seconds) continue;
        graphs += graphs.empty() ? "" : ", ";
        graphs += p.name;
    }
    // The last comma becomes " and ", so the example reads "monthly and yearly". A single name has
    // no comma and stays as it is.
    const size_t last = graphs.rfind(", ");
    if (last != std::string::npos) graphs.replace(last, 2, " and ");
    const std::string kept = span(r.seconds);
    return "<p class=\"notice\"><strong>Prometheus keeps only " + kept + " of data" +
           (r.text.empty() ? std::string() : " (retention " + html(r.text) + ")") + ": " + graphs +
           " graphs show only the last " + kept +
           ". A whole yearly graph needs a retention of 384 days "
           "(--storage.tsdb.retention.time=384d).</strong></p>\n";
}

// The list's query: q, job, state, sort, page; anything else is ignored.
struct ListQuery {
    // parseListQuery replaces these defaults of state and sort with the first choices of its list,
    // so they hold only for a ListQuery made without it.
    std::string q, job, state = "all", sort = "state";
    // Counted from 1, and possibly past the end of the list until rowsOf caps it.
    size_t page = 1;
};

// Decodes a value as a form submits it. The pluses must become spaces before the percent escapes
// are decoded: the other way round, a plus typed by the user and sent as %2B would turn into a
// space as well.
std::string formDecode(std::string value) {
    std::replace(value.begin(), value.end(), '+', ' ');
    return text::percentDecode(value);
}

// A choice of state= or sort=: its value in the query and its words in
// the form.
struct Choice {
    // Written into the form and into links without escaping, so both strings must be free of
    // characters special in HTML, and the value of those special in a URL.
    const char* value;
    const char* label;
};

// One list of the fleet: where its form sends the query, what its search
// box searches, and the choices of state= and sort= (the first of each
// the default).
struct ListKind {
    const char* path;
    const char* searches;
    // Neither list may be empty: parseListQuery takes the front of each as the default.
    std::vector<Choice> states;
    std::vector<Choice> sorts;
};

// The values must match the strings that Fleet::listPage compares. A sort added here and not
// handled there would order by traffic, and an added state would act like "up".
const ListKind TARGET_LIST = {"/fleet/",
                              "instance or job",
                              {{"all", "up and down"}, {"up", "up"}, {"down", "down"}},
                              {{"state", "down first"},
                               {"name", "by name"},
                               {"scrape", "oldest scrape first"},
                               {"cpu", "busiest CPU first"},
                               {"memory", "fullest memory first"},
                               {"traffic", "most traffic first"}}};

// The values must match the strings that Fleet::usagePage compares. A sort added here and not
// handled there would order by bytes, and an added state would filter nothing.
const ListKind USAGE_LIST = {"/fleet/usage/",
                             "instance, job or interface",
                             {{"all", "every interface"}, {"quota", "with a quota"}, {"over", "over or heading over"}},
                             {{"bytes", "most bytes first"},
                              {"quota", "most of the quota first"},
                              {"p95", "highest 95th first"},
                              {"name", "by name"}}};

// Tells whether a value is one of the choices offered. parseListQuery lets only such values
// through, which is why listLink can write state and sort into a link unescaped.
bool among(const std::string& value, const std::vector<Choice>& choices) {
    return std::any_of(choices.begin(), choices.end(), [&](const Choice& c) { return value == c.value; });
}

// The query of a list of `kind`.
ListQuery parseListQuery(const std::string& query, const ListKind& kind) {
    ListQuery out;
    out.state = kind.states.front().value;
    out.sort = kind.sorts.front().value;
    size_t at = 0;
    // The condition is <= so that an empty part after a last "&" is visited too. It has no "=" and
    // is passed over, as is the single empty part of an empty query.
    while (at <= query.size()) {
        // Without a further "&" find gives npos, which min turns into the end of the query. Then
        // `at` becomes size + 1 and the loop ends.
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string part = query.substr(at, end - at);
        at = end + 1;
        const size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        // The value is all that follows the first "=", so it may itself contain "=". The key is
        // compared as sent, without decoding.
        const std::string key = part.substr(0, eq), value = formDecode(part.substr(eq + 1));
        // A key given twice takes its last accepted value. A state or sort that the list does not
        // offer leaves the earlier value or the default in place.
        if (key == "q") out.q = value;
        if (key == "job") out.job = value;
        if (key == "state" && among(value, kind.states)) out.state = value;
        if (key == "sort" && among(value, kind.sorts)) out.sort = value;
        // At most six digits, so stoul can neither throw nor overflow. Page 0 becomes 1, which
        // rowsOf relies on when it subtracts 1.
        if (key == "page" && !value.empty() && value.size() < 7 &&
            value.find_first_not_of("0123456789") == std::string::npos)
            out.page = std::max<size_t>(1, std::stoul(value));
    }
    return out;
}

// The query of a link to `page` of the same list.
std::string listLink(const ListQuery& q, size_t page, const ListKind& kind) {
    // The link goes into an href, so its separators are written as &amp;. The search and the job
    // come from the user and are percent-encoded.
    std::string link = std::string(kind.path) + "?q=" + text::percentEncode(q.q) +
                       "&amp;job=" + text::percentEncode(q.job) + "&amp;state=" + q.state + "&amp;sort=" + q.sort;
    // Page 1 is left out, being what parseListQuery assumes when no page is given.
    if (page > 1) link += "&amp;page=" + std::to_string(page);
    return link;
}

// Search without regard to case, for the letters A to Z alone; other bytes, UTF-8 ones included,
// must match exactly. An empty search matches everything, so an unused search box filters nothing.
bool contains(const std::string& text, const std::string& part) {
    if (part.empty()) return true;
    auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return t;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

// Writes its arguments as they are, so the caller escapes them. `chosen` must be escaped in the
// same way as `value`, or the comparison that marks the selected option fails.
std::string option(const std::string& value, const std::string& label, const std::string& chosen) {
    return "<option value=\"" + value + "\"" + (value == chosen ? " selected" : "") + ">" + label + "</option>";
}

// The options of a fixed set of choices, in their order, so the default stands first in the form.
std::string options(const std::vector<Choice>& choices, const std::string& chosen) {
    std::string out;
    for (const Choice& c : choices) out += option(c.value, c.label, chosen);
    return out;
}

// A list's form: the search box, the jobs, the states and the sorts.
std::string listForm(const ListKind& kind, const ListQuery& q, const std::vector<std::string>& jobs) {
    std::string form = std::string("<form method=\"get\" action=\"") + kind.path +
                       "\"><input type=\"search\" name=\"q\" value=\"" + html(q.q) + "\" placeholder=\"" +
                       kind.searches + "\" aria-label=\"Search\">";
    form += "<select name=\"job\" aria-label=\"Job\"><option value=\"\">every job</option>";
    // The job asked for is escaped like the names it is compared with. A job that is not among
    // `jobs` selects nothing, and a browser then shows "every job".
    for (const std::string& j : jobs) form += option(html(j), html(j), html(q.job));
    form += "</select><select name=\"state\" aria-label=\"State\">" + options(kind.states, q.state) + "</select>";
    form += "<select name=\"sort\" aria-label=\"Sort\">" + options(kind.sorts, q.sort) +
            "</select><button type=\"submit\">Show</button></form>\n";
    return form;
}

// The rows [first, last) of the page shown of a list of `count` rows,
// `asked` the page the query asks for.
struct Rows {
    // `page` counts from 1, while `first` and `last` are indexes from 0, with `last` one past the
    // final row.
    size_t page, pages, first, last;
};

// Places the asked page within the list. An empty list still has one page, with first and last
// both 0, and a page past the end becomes the last one. Were PAGE_ROWS 200, 512 rows would make
// (512 + 199) / 200 = 3 pages, and asking for page 9 would give page 3 with rows [400, 512).
Rows rowsOf(size_t count, size_t asked) {
    Rows r;
    r.pages = std::max<size_t>(1, (count + Fleet::PAGE_ROWS - 1) / Fleet::PAGE_ROWS);
    r.page = std::min(asked, r.pages);
    r.first = (r.page - 1) * Fleet::PAGE_ROWS;
    r.last = std::min(count, r.first + Fleet::PAGE_ROWS);
    return r;
}

// "Showing 201-400 of 512." with links to the pages before and after.
std::string pager(const ListKind& kind, const ListQuery& q, const Rows& r, size_t count) {
    // The index from 0 becomes a number from 1: rows [200, 400) read "201-400". The callers leave
    // the pager out for an empty list, which would read "1-0".
    std::string out = "<p>Showing " + std::to_string(r.first + 1) + "-" + std::to_string(r.last) + " of " +
                      std::to_string(count) + ".";
    if (r.page > 1) out += " <a rel=\"prev\" href=\"" + listLink(q, r.page - 1, kind) + "\">Previous page</a>";
    if (r.page < r.pages) out += " <a rel=\"next\" href=\"" + listLink(q, r.page + 1, kind) + "\">Next page</a>";
    return out + "</p>\n";
}

}  // namespace

// Filters the targets by policy and query, sorts pointers to them, and writes the rows of one
// page. The policy is asked first, so a target the requester may not see adds nothing to the
// counts, the jobs or the rows.
HttpAnswer Fleet::listPage(const Listing& l, const std::string& query, unsigned int requesterId, ServiceWait* wait) {
    const ListQuery q = parseListQuery(query, TARGET_LIST);
    // Pointers into l.targets, so sorting moves no targets. They hold as long as the listing is
    // left unchanged, which its const reference keeps to here.
    std::vector<const Target*> shown;
    std::vector<std::string> jobs;
    size_t up = 0, down = 0;
    for (const Target& t : l.targets) {
        if (!policy()->maySee(requesterId, t.seen.instance)) continue;
        (t.down ? down : up) += 1;
        // Collected before the query's filters, as are the counts, so the form still offers the
        // other jobs after one has been chosen.
        if (std::find(jobs.begin(), jobs.end(), t.seen.job) == jobs.end()) jobs.push_back(t.seen.job);
        if (!q.job.empty() && t.seen.job != q.job) continue;
        // Skips a target when "down was asked" and "is down" disagree: with state=up a down target
        // gives false != true and is left out.
        if (q.state != "all" && (q.state == "down") != t.down) continue;
        if (!contains(t.seen.instance, q.q) && !contains(t.seen.job, q.q) && !contains(displayName(t), q.q)) continue;
        shown.push_back(&t);
    }
    std::sort(jobs.begin(), jobs.end());
    // The job breaks ties, since two targets may share an instance under different jobs.
    auto byName = [](const Target* a, const Target* b) {
        return a->seen.instance != b->seen.instance ? a->seen.instance < b->seen.instance : a->seen.job < b->seen.job;
    };
    if (q.sort == "name") {
        std::stable_sort(shown.begin(), shown.end(), byName);
    } else if (q.sort == "scrape") {
        // The smallest time is the oldest scrape, so it comes first.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Target* a, const Target* b) { return a->seen.lastScrape < b->seen.lastScrape; });
    } else if (q.sort == "state") {
        // As true is greater than false, down targets come first. The stable sort keeps the
        // listing's order within each half.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Target* a, const Target* b) { return a->down > b->down; });
    } else {
        // Largest first; a target without the figure last.
        auto figure = [&q](const Target* t) {
            const double v = q.sort == "cpu"      ? t->figures.cpu
                             : q.sort == "memory" ? t->figures.memory
                                                  : t->figures.busiestBps;
            // NaN must not reach the comparison: it compares false with everything, which breaks
            // the ordering stable_sort requires. -1 puts such a target below a figure of 0.
            return std::isfinite(v) ? v : -1.0;
        };
        std::stable_sort(shown.begin(), shown.end(),
                         [&](const Target* a, const Target* b) { return figure(a) > figure(b); });
    }
    // Pages are cut from the filtered list, so a page number that a narrower search no longer
    // reaches falls back to its last page.
    const Rows rows = rowsOf(shown.size(), q.page);

    std::string body = retentionNotice(retention(wait));
    body += "<p>" + std::to_string(up + down) + " targets: " + std::to_string(up) + " up, " + std::to_string(down) +
            " down.</p>\n<p><a href=\"/fleet/usage/\">Billing cycles of the fleet</a></p>\n";
    body += listForm(TARGET_LIST, q, jobs);
    if (shown.empty()) {
        body += "<p>There are no instances to show.</p>\n";
    } else {
        body +=
            "<table>\n<tr><th>Instance</th><th>Job</th><th>State</th><th>Last scrape</th><th>CPU</th><th>Memory</th>"
            "<th>Busiest interface</th></tr>\n";
        for (size_t k = rows.first; k < rows.last; ++k) {
            const Target& t = *shown[k];
            std::string state = stateText(t);
            // Asked only for the rows of this page, not for the whole fleet.
            const std::string problem = problemOf(t.seen);
            if (!problem.empty()) state += "<br><small class=\"problem\">graphs fail: " + html(problem) + "</small>";
            const std::string shownName = displayName(t);
            // The link is built from the target's name, while the text shown is its instance.
            body += "<tr><td><a href=\"/fleet/" + html(encodeInstance(t.name)) + "/graphs/\">" + html(t.seen.instance) +
                    "</a>" + (shownName.empty() ? "" : " <small class=\"name\">" + html(shownName) + "</small>") +
                    "</td><td>" + html(t.seen.job) + "</td><td>" + state + "</td><td>" + scrapeTime(t.seen.lastScrape) +
                    "</td><td>" + percent(t.figures.cpu) + "</td><td>" + percent(t.figures.memory) + "</td><td>" +
                    bitRate(t.figures.busiestBps) + "</td></tr>\n";
        }
        body += "</table>\n";
        body += pager(TARGET_LIST, q, rows, shown.size());
    }
    return hostPageHtml(200, "Fleet", listStyle() + body);
}

namespace {

// One interface's cycle with the target it belongs to. It owns nothing: `cycle` points into
// usagePage's result and the strings into the listing, so both must outlive the row.
struct UsageRow {
    const prom::CycleUsage* cycle;
    const std::string* instance;
    const std::string* job;
    const std::string* name;  // the target's NAME
};

// The used share of the quota, 0.25 for 50 GB of 200 GB, and above 1 once it is exceeded. NaN
// stands for no quota, which the filter tests with isfinite and the sort puts last.
double quotaFraction(const prom::CycleUsage& u) {
    return std::isfinite(u.quota) && u.quota > 0 ? u.bytes / u.quota : NAN;
}

// True when the bytes so far or the projected total exceed the quota; reaching it exactly does not
// count. A projection that is NaN compares false, leaving the bytes to decide.
bool overOrHeading(const prom::CycleUsage& u) {
    return std::isfinite(u.quota) && u.quota > 0 && (u.bytes > u.quota || u.projected > u.quota);
}

// A figure in bytes with its exact value for machines; "-" when none.
std::string bytesCell(double v) {
    if (!std::isfinite(v) || v < 0) return "-";
    const unsigned long long b = v < 1.8e19 ? (unsigned long long)std::llround(v) : ~0ull;
    return "<data value=\"" + std::to_string(b) + "\">" + humanBytes(b) + "</data>";
}

// The share and the quota, with the bytes used tested before the projection: an interface already
// over is marked so, even if its projection is over too. With 50 GB used of 200 GB the share is
// "25 %", marked as a warning if 210 GB are projected.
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

// Joins the engine's cycles to the listing's targets, giving one row for each interface. Going
// through the listing rather than the engine's result lets the policy be applied to each target
// before anything of it is counted.
HttpAnswer Fleet::usagePage(const Listing& l, const std::string& query, unsigned int requesterId, ServiceWait* wait) {
    const ListQuery q = parseListQuery(query, USAGE_LIST);
    prom::CycleUsageResult usage;
    {
        // The block limits `waiting` to the engine's call; it is destroyed before the page is
        // built.
        PeerWait waiting(wait);
        usage = engine_.cycleUsage(LIST_TIMEOUT_MS);
    }
    if (!usage.ok) return engineDown(usage.error);
    std::vector<UsageRow> shown;
    std::vector<std::string> jobs;
    size_t interfaces = 0, heading = 0, targets = 0;
    for (const Target& t : l.targets) {
        if (!policy()->maySee(requesterId, t.seen.instance)) continue;
        // Found by instance and job together, as the instance alone may occur under several jobs.
        // A target without cycles is left out of the counts and the jobs.
        auto it = usage.targets.find({t.seen.instance, t.seen.job});
        if (it == usage.targets.end()) continue;
        ++targets;
        if (std::find(jobs.begin(), jobs.end(), t.seen.job) == jobs.end()) jobs.push_back(t.seen.job);
        for (const prom::CycleUsage& u : it->second) {
            ++interfaces;
            // Adds 1 or 0. The totals are taken before the query's filters, so the sentence above
            // the table describes all that the requester may see, whatever the search.
            heading += overOrHeading(u);
            if (!q.job.empty() && t.seen.job != q.job) continue;
            if (q.state == "quota" && !std::isfinite(quotaFraction(u))) continue;
            if (q.state == "over" && !overOrHeading(u)) continue;
            if (!contains(t.seen.instance, q.q) && !contains(t.seen.job, q.q) && !contains(u.interface, q.q)) continue;
            // The addresses stay valid because neither `usage` nor the listing changes before the
            // page is written.
            shown.push_back({&u, &t.seen.instance, &t.seen.job, &t.name});
        }
    }
    std::sort(jobs.begin(), jobs.end());
    // Largest first, a row without the figure last; ties by name.
    auto byName = [](const UsageRow& a, const UsageRow& b) {
        return std::tie(*a.instance, *a.job, a.cycle->interface) < std::tie(*b.instance, *b.job, b.cycle->interface);
    };
    // Sorting by name first and then stably by the figure is what leaves equal figures in name
    // order. Both sorts must stay stable_sort, in this order.
    std::stable_sort(shown.begin(), shown.end(), byName);
    if (q.sort != "name") {
        auto figure = [&q](const UsageRow& r) {
            const double v = q.sort == "quota" ? quotaFraction(*r.cycle)
                             : q.sort == "p95" ? r.cycle->p95Bps
                                               : r.cycle->bytes;
            // As on the list of targets, a missing figure becomes -1, because NaN would break the
            // ordering the sort needs.
            return std::isfinite(v) ? v : -1.0;
        };
        std::stable_sort(shown.begin(), shown.end(),
                         [&](const UsageRow& a, const UsageRow& b) { return figure(a) > figure(b); });
    }
    const Rows rows = rowsOf(shown.size(), q.page);

    std::string body = "<p>The current billing cycle of " + std::to_string(interfaces) + " interfaces of " +
                       std::to_string(targets) + " targets, as each last exported it: " + std::to_string(heading) +
                       " over their quota or heading over it. <a href=\"/fleet/\">All targets</a></p>\n";
    body += listForm(USAGE_LIST, q, jobs);
    if (shown.empty()) {
        body += "<p>There are no billing cycles to show.</p>\n";
    } else {
        body +=
            "<table>\n<tr><th>Instance</th><th>Job</th><th>Interface</th><th>This cycle</th><th>Quota</th>"
            "<th>Projected</th><th>95th (larger of in and out)</th></tr>\n";
        for (size_t k = rows.first; k < rows.last; ++k) {
            const UsageRow& r = shown[k];
            const prom::CycleUsage& u = *r.cycle;
            // The data element carries the rate in whole bits per second, its fraction cut off,
            // beside the rounded text for readers.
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
        body += pager(USAGE_LIST, q, rows, shown.size());
    }
    return hostPageHtml(200, "Fleet usage", usageListStyle() + body);
}

}  // namespace webhost
