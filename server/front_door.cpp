/*
 * Builds the answers for the front page, the same state as JSON, and the export index.
 * askFrontState() reaches the service by one of three routes (fleet, socket or HostContext) and
 * puts what it learns into a FrontState; frontAnswer() hands that to frontPage() or frontJson(),
 * which ask nothing themselves, so both show the same facts. exportIndexAnswer() stands apart: it
 * asks the Info questions through its Context and turns the replies into links.
 */
#include "server/front_door.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "server/export.h"
#include "server/fleet.h"
#include "server/host_context.h"
#include "server/services.h"
#include "server/usage_page.h"
#include "service/periods.h"
#include "service/requests.h"
#include "service/sources.h"
#include "text/html.h"
#include "text/percent.h"

namespace webhost {

namespace {

using Json = nlohmann::ordered_json;  // keys in the order written
using Kind = ServiceFacts::Kind;

// There is no default case, so a compiler that checks enum switches can point at a new kind
// without a word here; the last return only covers a value outside the enum.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Embedded: return "embedded";
    case Kind::Socket: return "socket";
    case Kind::Fixture: return "fixture";
    case Kind::Prometheus: return "prometheus";
    }
    return "embedded";
}

// "unix:PATH", the form --service takes.
std::string socketName(const std::string& path) { return "unix:" + path; }

// The version field is the sign of a Status reply. Without it, as with an empty reply, status
// stays false and the other fields keep their defaults of empty or 0, which the page and the JSON
// treat as unknown.
void readStatus(const vorn::message& reply, FrontState& s) {
    if (!reply.has(fld::SERVICE_VERSION)) return;
    s.status = true;
    s.serviceVersion = reply.get(fld::SERVICE_VERSION, "");
    s.since = reply.get(fld::SERVICE_SINCE, 0);
    s.stateDir = reply.get(fld::SERVICE_STATE_DIR, "");
    s.saveSeconds = reply.get(fld::SERVICE_SAVE_SECONDS, 0);
    s.saveTime = reply.get(fld::SERVICE_SAVE_TIME, 0);
    s.saveOk = reply.get(fld::SERVICE_SAVE_OK, 0) == 1;
    s.saveError = reply.get(fld::SERVICE_SAVE_ERROR, "");
}

// The page's frame: the usage page's stylesheet, icon and policy.
std::string document(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
           "<meta name=\"color-scheme\" content=\"light dark\" />\n<title>" +
           title + "</title>\n<link rel=\"stylesheet\" href=\"" + USAGE_STYLESHEET_PATH +
           "\" />\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"" + USAGE_ICON_PATH + "\" />\n</head>\n<body>\n" +
           body + "</body>\n</html>\n";
}

HttpAnswer htmlAnswer(std::string body) {
    HttpAnswer a;
    a.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    a.headers.emplace_back("Content-Security-Policy", USAGE_CSP);
    a.headers.emplace_back("Referrer-Policy", "no-referrer");
    a.body = std::move(body);
    return a;
}

std::string timeHtml(long long seconds) {
    const std::string iso = isoUtc(seconds);
    return "<time datetime=\"" + iso + "\">" + text::htmlText(localMinute(iso)) + " UTC</time>";
}

// The html argument goes in unescaped so that a cell can hold code, time or span elements; callers
// escape plain text before they pass it.
std::string row(const char* name, const std::string& html) {
    return "<tr><th scope=\"row\">" + std::string(name) + "</th><td>" + html + "</td></tr>\n";
}

// The service in one sentence (HTML), and whether it is a warning.
std::string serviceSentence(const FrontState& s, bool& warn) {
    // The warning follows answering alone. The fixture sentence does not look at it, because
    // askFrontState() counts a fixture as answering.
    warn = !s.answering;
    const std::string where = text::htmlText(s.where);
    switch (s.kind) {
    case Kind::Embedded:
        return s.answering
                   ? "The statistics service runs inside the web host and answers."
                   : "The statistics service inside the web host does not answer: " + text::htmlText(s.problem) + ".";
    case Kind::Socket:
        return s.answering
                   ? "The statistics service at <code>" + text::htmlText(socketName(s.where)) + "</code> answers."
                   : "No answer from <code>" + text::htmlText(socketName(s.where)) +
                         "</code>: " + text::htmlText(s.problem) + ".";
    case Kind::Fixture:
        return "Answers come from the reply fixture <code>" + where +
               "</code>: they are fixed, nothing is collected or saved.";
    case Kind::Prometheus:
        return s.answering
                   ? "The graphs come from Prometheus at <code>" + where +
                         "</code>, which answers; the history is kept there."
                   : "Prometheus at <code>" + where + "</code> does not answer: " + text::htmlText(s.problem) + ".";
    }
    return "";
}

}  // namespace

FrontState askFrontState(StatsService& service, const ServiceFacts& facts, Fleet* fleet, unsigned int requesterId,
                         RequestLog* log, ServiceWait* wait) {
    FrontState s;
    s.version = STATGRAPH_VERSION;
    s.kind = facts.kind;
    s.where = facts.where;
    s.fleet = fleet != nullptr;
    // A fleet overrides the configured kind and returns before the Status question, so status
    // stays false: the page then has no state table, and the JSON gives null for the service's
    // version, save and directory.
    if (fleet) {
        s.kind = Kind::Prometheus;
        bool down = false;
        fleet->sole(requesterId, &down, wait);
        s.answering = !down;
        if (down) s.problem = "its instances could not be listed";
        return s;
    }
    const vorn::message question = statusQuestion(requesterId);
    vorn::message reply;
    // Asking the socket directly yields the reason for a failure in error. A Socket kind with a
    // null pointer takes the HostContext route instead, where an empty reply is reported as a
    // time-out.
    if (facts.kind == Kind::Socket && facts.socket) {
        if (log) log->write(question, STATUS_TIMEOUT_MS);
        PeerWait waiting(wait);
        std::string error;
        s.answering = facts.socket->exchange(question, STATUS_TIMEOUT_MS, reply, error);
        if (!s.answering) s.problem = error;
    } else {
        HostContext ctx(service, log, STATUS_TIMEOUT_MS, wait);
        reply = ctx.request(question, STATUS_TIMEOUT_MS);
        // A fixture answers what it holds; the service itself always
        // answers this question.
        s.answering = facts.kind == Kind::Fixture || !reply.empty();
        // The text follows the constant: 2000 ms gives "no reply within 2 s". The division drops
        // fractions, so 2500 would read the same.
        if (!s.answering) s.problem = "no reply within " + std::to_string(STATUS_TIMEOUT_MS / 1000) + " s";
    }
    readStatus(reply, s);
    return s;
}

std::string frontPage(const FrontState& s) {
    std::string o = "<header>\n<h1>statgraph</h1>\n<p>Web host " + text::htmlText(s.version) +
                    ". The same state for scripts: <a href=\"" + STATUS_JSON_PATH + "\">" + STATUS_JSON_PATH +
                    "</a></p>\n<nav aria-label=\"Pages\"><ul>"
                    "<li><a href=\"/graphs/\">Graphs</a></li>";
    if (s.fleet) o += "<li><a href=\"/fleet/\">Fleet</a></li>";
    o += "<li><a href=\"/usage/\">Usage</a></li><li><a href=\"/export/\">Export</a></li>"
         "<li><a href=\"/metrics\">Metrics</a></li></ul></nav>\n</header>\n<main>\n";
    bool warn = false;
    // Must come before the paragraph is put together, because it sets warn, which picks the
    // paragraph's class.
    const std::string sentence = serviceSentence(s, warn);
    o += "<section class=\"iface\" aria-labelledby=\"service\">\n<h2 id=\"service\">Statistics service</h2>\n<p "
         "class=\"" +
         std::string(warn ? "warn" : "state") + "\" id=\"answering\">" + sentence + "</p>\n";
    if (s.status) {
        o += "<table class=\"state\">\n<caption>Its state</caption>\n<tbody>\n";
        o += row("Version", text::htmlText(s.serviceVersion));
        o += row("Collecting since", s.since ? timeHtml(s.since) : "no sample yet");
        // The order of the cases matters: no state directory means no saves whatever the other
        // fields say, then time 0 means none so far. With a directory, saveTime 0 and saveSeconds
        // 300 the cell reads "none yet (every 300 s)"; saveOk counts only once there is a time.
        std::string save;
        if (s.stateDir.empty())
            save = "none: it keeps no state directory";
        else if (!s.saveTime)
            save = "none yet (every " + std::to_string(s.saveSeconds) + " s)";
        else if (s.saveOk)
            save = timeHtml(s.saveTime) + ", written (every " + std::to_string(s.saveSeconds) + " s)";
        else
            save =
                "<span class=\"warn\">" + timeHtml(s.saveTime) + ", failed: " + text::htmlText(s.saveError) + "</span>";
        o += row("Last save", save);
        o += row("State directory", s.stateDir.empty() ? "none" : "<code>" + text::htmlText(s.stateDir) + "</code>");
        o += "</tbody>\n</table>\n";
    }
    o += "</section>\n</main>\n";
    return document("statgraph", o);
}

// Json() is null. Unknown values are written as null rather than left out, so a script finds the
// same keys under "service" whatever the state. A 0 or an empty text counts as unknown, so a start
// time of 0 is not shown as 1970.
std::string frontJson(const FrontState& s) {
    Json service;
    service["kind"] = kindName(s.kind);
    service["where"] = s.kind == Kind::Embedded ? Json() : Json(s.where);
    service["answering"] = s.answering;
    service["problem"] = s.answering ? Json() : Json(s.problem);
    service["version"] = s.status ? Json(s.serviceVersion) : Json();
    service["collecting_since"] = s.since ? Json(s.since) : Json();
    service["collecting_since_utc"] = s.since ? Json(isoUtc(s.since)) : Json();
    service["state_directory"] = s.stateDir.empty() ? Json() : Json(s.stateDir);
    service["save_seconds"] = s.saveSeconds ? Json(s.saveSeconds) : Json();
    if (s.saveTime)
        service["last_save"] = Json{{"time", s.saveTime},
                                    {"time_utc", isoUtc(s.saveTime)},
                                    {"ok", s.saveOk},
                                    {"error", s.saveOk ? Json() : Json(s.saveError)}};
    else
        service["last_save"] = Json();
    // The library turns a brace list whose entries are all pairs starting with a string into an
    // object, not an array. The fleet link is added afterwards, so it comes last.
    Json links{{"graphs", "/graphs/"}, {"usage", "/usage/"}, {"export", "/export/"}, {"metrics", "/metrics"}};
    if (s.fleet) links["fleet"] = "/fleet/";
    Json j{{"version", s.version}, {"service", service}, {"links", links}};
    // Paths and errors are raw bytes: what is not UTF-8 shows as U+FFFD.
    return j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Neither form takes a status code from answering, so a script has to read service.answering to
// learn that the service is silent.
HttpAnswer frontAnswer(const FrontState& state, bool json) {
    if (!json) return htmlAnswer(frontPage(state));
    HttpAnswer a;
    a.headers.emplace_back("Content-Type", "application/json");
    a.body = frontJson(state);
    return a;
}

HttpAnswer exportIndexAnswer(Context& ctx, const std::string& path, unsigned int requesterId) {
    if (path == EXPORT_PREFIX) {
        HttpAnswer a;
        a.status = 303;
        a.headers.emplace_back("Location", std::string(EXPORT_PREFIX) + "/");
        return a;
    }
    // The Info questions of the main page: cpu, ram and hdd share one, as
    // do volt and temp. By kind: whether it is offered, and its names.
    vorn::message infos[SOURCE_KIND_COUNT + 1];
    // These arrays are indexed by kind, which counts from 1 (the lookups below subtract 1), hence
    // the extra element; slot 0 stays unused.
    bool present[SOURCE_KIND_COUNT + 1] = {};
    std::vector<std::string> names[SOURCE_KIND_COUNT + 1];
    bool any = false;
    for (const SourceKind& source : SOURCE_KINDS) {
        const vorn::message* reply = nullptr;
        // The search starts at the first kind each time, so it stops at the one that really asked.
        // When cpu has asked, hdd finds cpu's slot before it gets to ram's, which stays empty
        // because ram borrowed its reply too.
        for (const SourceKind& earlier : SOURCE_KINDS) {
            if (&earlier == &source) break;
            if (earlier.infoCommand == source.infoCommand) {
                reply = &infos[earlier.kind];
                break;
            }
        }
        if (!reply) {
            infos[source.kind] = ctx.request(infoQuestion(source, requesterId), SERVICE_TIMEOUT_MS);
            // One missing reply fails the whole index with 503; a list cut short would look
            // complete to the reader.
            if (infos[source.kind].empty()) {
                HttpAnswer a = hostPage(503, "Service Unavailable", "The statistics service did not answer.");
                a.problem = "no answer to the Info question of " + std::string(source.keyword);
                return a;
            }
            reply = &infos[source.kind];
        }
        // A named source is offered once per name in the reply; one without names is offered when
        // its count is above 0.
        if (source.named)
            names[source.kind] = (*reply)[fld::INFO_NAMES];
        else
            present[source.kind] = reply->get(fld::INFO_COUNT, 0) > 0;
        any = any || present[source.kind] || !names[source.kind].empty();
    }
    // The kind must be 1 to 7, in the order of LABELS; 0 or 8 would read outside the array.
    auto label = [](unsigned int kind) {
        static const char* const LABELS[] = {"Queue", "Interface", "CPU", "Memory", "Disk", "Voltage", "Temperature"};
        return std::string(LABELS[kind - 1]);
    };
    // The base must end in a slash, as the period's name follows it directly, and must already be
    // fit for an attribute, since it is not escaped here.
    auto periodLinks = [](const std::string& base) {
        std::string li;
        for (const Period& p : PERIODS)
            li += "<li>" + std::string(p.name) + ": <a href=\"" + base + p.name + ".json\">JSON</a> <a href=\"" + base +
                  p.name + ".csv\">CSV</a></li>";
        return li;
    };
    std::string o =
        "<header>\n<h1>Export</h1>\n<p>The samples of every graph you may see, as JSON or CSV. "
        "<a href=\"/\">Home</a> <a href=\"/graphs/\">All graphs</a></p>\n</header>\n<main>\n";
    if (!any) o += "<p class=\"empty\">Nothing to export: the service offers no source that you may see.</p>\n";
    // As the main page lists them: resources, sensors, interfaces, queues.
    for (unsigned int kind :
         {SOURCE_CPU, SOURCE_RAM, SOURCE_HDD, SOURCE_VOLT, SOURCE_TEMP, SOURCE_IFACE, SOURCE_QUEUE}) {
        // Relies on SOURCE_KINDS standing in order of kind, with kind 1 at index 0.
        const SourceKind& source = SOURCE_KINDS[kind - 1];
        const std::string keyword = source.keyword;
        if (present[kind])
            o += "<section class=\"iface\">\n<h2>" + label(kind) + "</h2>\n<nav><ul>" +
                 periodLinks(std::string(EXPORT_PREFIX) + "/" + keyword + "/") + "</ul></nav>\n</section>\n";
        // The list stays empty for a kind without names, so a kind gets its sections from the test
        // above or from this loop, not from both.
        for (const std::string& name : names[kind]) {
            // The name needs two treatments: percent-encoded in the links, HTML-escaped in the
            // heading.
            const std::string base =
                std::string(EXPORT_PREFIX) + "/" + keyword + "/" + text::percentEncode(name, "") + "/";
            o += "<section class=\"iface\">\n<h2>" + label(kind) + " " + text::htmlText(name) + "</h2>\n<nav><ul>" +
                 periodLinks(base);
            if (kind == SOURCE_IFACE)
                o += "<li>usage: <a href=\"" + base + "usage.json\">JSON</a> <a href=\"" + base +
                     "usage.csv\">CSV</a></li>";
            o += "</ul></nav>\n</section>\n";
        }
    }
    o += "</main>\n";
    return htmlAnswer(document("Export: statgraph", o));
}

}  // namespace webhost
