/*
 * Routes the requests of the usage report and writes its HTML pages. usageAnswer() first serves
 * what needs no data (redirect, stylesheet, icon), then asks the statistics service one question,
 * turns a missing, refused or unreadable reply into an error page, and hands the decoded report to
 * usageJson(), usagePage() or usageHistoryPage(). Both page builders append to one string: head,
 * header, one section per interface through UsageSectionWriter, closing tags. Interface names and
 * the mount pass through htmlText() before they enter this markup.
 */
#include "server/usage_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/export.h"
#include "server/usage_parts.h"
#include "service/fields.h"
#include "text/html.h"
#include "text/percent.h"

namespace webhost {

using namespace usage_parts;

std::string htmlText(std::string_view text) { return text::htmlText(text); }

// Letters and digits as they are, every other byte %XX.
std::string pathComponent(std::string_view text) { return text::percentEncode(text, ""); }

// Beyond 2^53 bytes the double rounds; groupedDigits() works on the integer itself and keeps every
// digit.
std::string humanBytes(unsigned long long bytes) { return scaled(double(bytes), BYTE_UNITS, BYTE_UNIT_COUNT); }

std::string humanRate(double bitsPerSecond) {
    static const char* const UNITS[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"};
    return scaled(rateValue(bitsPerSecond), UNITS, sizeof UNITS / sizeof UNITS[0]);
}

// A comma goes before a digit when the number of digits still to come, itself included, is a
// multiple of 3. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left): 1,234,567. The test of
// i keeps 123456 from starting with a comma.
std::string groupedDigits(unsigned long long value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Cuts the text and converts nothing: 2024-03-13T06:00:00Z becomes 2024-03-13 06:00, still in UTC,
// which the page builders write after it. Text that isIsoMinute() turns down comes back unchanged.
std::string localMinute(const std::string& iso) {
    if (!isIsoMinute(iso)) return iso;
    return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

namespace {

// The head of a page of the usage report, titled "TITLE: statgraph".
void pageHead(std::string& o, const std::string& title) {
    // The title goes in as it is, so a caller must escape outside text first, as
    // usageHistoryPage() does. The body element is left open for the caller to close.
    o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
         "<meta name=\"color-scheme\" content=\"light dark\" />\n<title>" +
         title + ": statgraph</title>\n<link rel=\"stylesheet\" href=\"";
    o += USAGE_STYLESHEET_PATH;
    o += "\" />\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"";
    o += USAGE_ICON_PATH;
    o += "\" />\n</head>\n<body>\n";
}

}  // namespace

// Builds the page for a report of one interface, which usageAnswer() checks beforehand; the title
// names the first entry only, though each entry gets a section.
std::string usageHistoryPage(const UsageReport& report, const UsageView& view) {
    std::string o;
    o.reserve(65536);
    const std::string name = report.interfaces.empty() ? std::string() : htmlText(report.interfaces[0].name);
    pageHead(o, "Usage history of " + name);
    const std::string now = isoUtc(report.now);
    o += "<header>\n<h1>Usage history</h1>\n<p>Hours of today and the 7 days before, and the days of the previous "
         "cycle, as of <time datetime=\"" +
         now + "\">" + localMinute(now) + " UTC</time>. <a href=\"" + htmlText(view.mount) + USAGE_PAGE_PATH +
         "\">All interfaces</a></p>\n</header>\n<main>\n";
    UsageSectionWriter writer(o, view);
    for (const InterfaceUsage& u : report.interfaces) writer.historySection(u);
    o += "</main>\n</body>\n</html>\n";
    return o;
}

// Builds the page of all interfaces in the report. An empty report still gives a whole page, with
// a sentence in place of the sections.
std::string usagePage(const UsageReport& report, const UsageView& view) {
    std::string o;
    // An estimate of the final size to spare regrowth, not a limit: 3 interfaces reserve 16384 + 3
    // * 24576 = 90112 bytes.
    o.reserve(16384 + report.interfaces.size() * 24576);
    pageHead(o, "Usage");
    // The patterns every chart fills with, once for the page.
    o += "<svg class=\"defs\" width=\"0\" height=\"0\" aria-hidden=\"true\" focusable=\"false\"><defs>"
         "<pattern id=\"sg-hatch-tx\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\">"
         "<rect class=\"tx-ground\" width=\"6\" height=\"6\"/><path class=\"tx-hatch\" d=\"M-1,1 l2,-2 M0,6 l6,-6 "
         "M5,7 l2,-2\"/></pattern>"
         "<pattern id=\"sg-hatch-proj\" patternUnits=\"userSpaceOnUse\" width=\"8\" height=\"8\">"
         "<path class=\"proj-hatch\" d=\"M-1,1 l2,-2 M0,8 l8,-8 M7,9 l2,-2\"/></pattern>"
         "</defs></svg>\n";
    const std::string now = isoUtc(report.now);
    o += "<header>\n<h1>Usage</h1>\n<p>Billing cycles of the interfaces, as of <time datetime=\"" + now + "\">" +
         localMinute(now) + " UTC</time>. <a href=\"" + htmlText(view.mount) + PLUGIN_MOUNT +
         "/\">All graphs</a></p>\n";
    if (report.interfaces.size() > 1) {
        o += "<nav aria-label=\"Interfaces\"><ul>";
        // Links go by position (#u0, #u1), not by name, which may hold characters unfit for an id.
        // The same index is passed to interfaceSection() below, so both loops must walk the list
        // in the same order.
        for (size_t i = 0; i < report.interfaces.size(); ++i)
            o += "<li><a href=\"#u" + std::to_string(i) + "\">" + htmlText(report.interfaces[i].name) + "</a></li>";
        o += "</ul></nav>\n";
    }
    o += "</header>\n<main>\n";
    if (report.interfaces.empty())
        o += "<p class=\"empty\">No interfaces to show: the service counts none that you may see.</p>\n";
    UsageSectionWriter writer(o, view);
    for (size_t i = 0; i < report.interfaces.size(); ++i) writer.interfaceSection(report.interfaces[i], i);
    o += "</main>\n</body>\n</html>\n";
    return o;
}

// Colours are custom properties, set for light and for dark; the charts
// take theirs from the same properties.
const char USAGE_STYLESHEET[] = R"css(:root {
  color-scheme: light dark;
  --bg: #ffffff; --fg: #1f2328; --muted: #59636e; --line: #d1d9e0; --card: #f6f8fa;
  --rx: #0969da; --tx: #b35900; --tx-ground: #fff1e5; --used: #1a7f37; --proj: #1a7f37;
  --quota: #1f2328; --p95: #8250df; --committed: #cf222e; --over: #cf222e; --link: #0969da;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #0d1117; --fg: #e6edf3; --muted: #9198a1; --line: #3d444d; --card: #151b23;
    --rx: #4493f8; --tx: #f0883e; --tx-ground: #3d2612; --used: #3fb950; --proj: #3fb950;
    --quota: #e6edf3; --p95: #ab7df8; --committed: #ff7b72; --over: #ff7b72; --link: #4493f8;
  }
}
*, *::before, *::after { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0; background: var(--bg); color: var(--fg);
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif;
}
a { color: var(--link); }
header, main { max-width: 80rem; margin: 0 auto; padding: 0 0.375rem; }
h1 { font-size: 1.6rem; margin: 1rem 0 0.25rem; }
h2 { font-size: 1.25rem; margin: 0; overflow-wrap: anywhere; }
header p { margin: 0.25rem 0; color: var(--muted); }
nav ul { list-style: none; margin: 0.5rem 0; padding: 0; display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; }
nav a { overflow-wrap: anywhere; }
.defs { position: absolute; width: 0; height: 0; overflow: hidden; }
.sr {
  position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px; overflow: hidden;
  clip: rect(0 0 0 0); white-space: nowrap; border: 0;
}
section.iface {
  background: var(--card); border: 1px solid var(--line); border-radius: 8px;
  padding: 0.5rem; margin: 1rem 0; min-width: 0;
}
.head { display: flex; flex-wrap: wrap; align-items: baseline; justify-content: space-between; gap: 0.25rem 1rem; }
.cycle, .note, .quota-none, .committed-none, .committed-line { color: var(--muted); font-size: 0.9rem; }
.committed-line { color: var(--fg); }
.cols { display: grid; grid-template-columns: minmax(0, 1fr); gap: 0 1.5rem; }
@media (min-width: 900px) {
  header, main { padding: 0 1rem; }
  section.iface { padding: 1rem; }
  .cols { grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); }
}
table { border-collapse: collapse; width: 100%; margin: 0.75rem 0; font-variant-numeric: tabular-nums; }
caption { text-align: left; font-weight: 600; padding: 0 0 0.25rem; }
th, td { padding: 0.3rem 0 0.3rem 0.4rem; border-bottom: 1px solid var(--line); text-align: right; vertical-align: top; }
th:first-child { padding-left: 0; }
th[scope="row"], thead th:first-child { text-align: left; font-weight: normal; }
thead th { font-size: 0.85rem; color: var(--muted); font-weight: 600; }
.exact { display: block; color: var(--muted); font-size: 0.7rem; }
/* Columns of set widths: an exact value too long for its column breaks
   after a comma of its digit groups (wbr) rather than widening the
   page, never inside a group. */
table.totals, table.p95 { table-layout: fixed; }
table.totals thead th:first-child, table.p95 thead th:first-child { width: 34%; }
table.days, table.hours { font-size: 0.9rem; }
table.days small, table.hours small { color: var(--muted); }
ul.alerts { margin: 0.5rem 0; padding-left: 1.25rem; font-size: 0.9rem; }
figure { margin: 0.75rem 0; }
figcaption { font-size: 0.85rem; line-height: 1.8; }
.key { white-space: nowrap; margin-right: 0.75rem; }
.swatch { vertical-align: -1px; }
svg { display: block; overflow: visible; }
svg.swatch { display: inline; }
svg text { fill: var(--fg); font-size: 12px; }
svg .halo { paint-order: stroke; stroke: var(--card); stroke-width: 3px; stroke-linejoin: round; }
svg .date, svg .above { fill: var(--muted); }
.grid { stroke: var(--line); stroke-width: 1; }
.axis { stroke: var(--muted); stroke-width: 1; }
.rx { fill: var(--rx); }
.tx { stroke: var(--tx); stroke-width: 1; }
.tx-ground { fill: var(--tx-ground); }
.tx-hatch { stroke: var(--tx); stroke-width: 1.5; }
.day.partial rect { opacity: 0.55; }
.p95 { stroke: var(--p95); stroke-width: 2; stroke-dasharray: 7 4; }
.committed { stroke: var(--committed); stroke-width: 2; stroke-dasharray: 2 3; }
.track { fill: var(--bg); stroke: var(--line); }
.used { fill: var(--used); }
.proj { stroke: var(--proj); stroke-width: 1; }
.proj-hatch { stroke: var(--proj); stroke-width: 2; }
.quota-mark { fill: var(--quota); }
/* The front page and the export's index (server/front_door.h). */
table.state td { text-align: left; overflow-wrap: anywhere; }
table.state th[scope="row"] { width: 40%; }
section.iface nav ul { display: block; }
section.iface nav li { margin: 0.25rem 0; }
code { overflow-wrap: anywhere; }
.over, .warn { color: var(--over); }
.over::before, .warn::before { content: "\26A0\FE0E  "; }
)css";

// Three rising bars.
const char USAGE_ICON[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect x=\"1\" y=\"9\" width=\"4\" "
    "height=\"6\" fill=\"#0969da\"/><rect x=\"6\" y=\"5\" width=\"4\" height=\"10\" fill=\"#0969da\"/><rect "
    "x=\"11\" y=\"1\" width=\"4\" height=\"14\" fill=\"#b35900\"/></svg>\n";

namespace {

// The title and text are for the reader, while `problem` travels apart from the page in the
// answer; it is passed empty for a refusal, where the service did its work.
HttpAnswer usageError(int status, const std::string& title, const std::string& text, const std::string& problem) {
    HttpAnswer a = hostPage(status, title, text);
    a.problem = problem;
    return a;
}

}  // namespace

// Serves one path, given without the mount, for a requester whose id goes to the service with the
// question. The paths settled before that request work even when the service is down.
HttpAnswer usageAnswer(Context& ctx, const std::string& path, unsigned int requesterId, const UsageView& view) {
    HttpAnswer a;
    if (path == USAGE_PREFIX) {
        // 303 makes the browser fetch the target with GET; the mount is put back in front because
        // the browser needs the outside path.
        a.status = 303;
        a.headers.emplace_back("Location", view.mount + USAGE_PAGE_PATH);
        return a;
    }
    if (path == USAGE_STYLESHEET_PATH) {
        a.headers.emplace_back("Content-Type", "text/css; charset=utf-8");
        a.body = USAGE_STYLESHEET;
        return a;
    }
    if (path == USAGE_ICON_PATH) {
        a.headers.emplace_back("Content-Type", "image/svg+xml");
        a.body = USAGE_ICON;
        return a;
    }
    // /usage/iface/NAME/: the history of one interface (NAME percent-encoded).
    std::string name;
    const size_t prefix = strlen(USAGE_HISTORY_PATH);
    // The first slash after the prefix must be the last character, so just one non-empty component
    // fits: eth0/ passes, while eth0, eth0/x/ and a lone / do not. With fromGauges set, no history
    // path matches and such an address ends in the 404 below.
    const bool history = !view.fromGauges && path.size() > prefix + 1 &&
                         path.compare(0, prefix, USAGE_HISTORY_PATH) == 0 && path.back() == '/' &&
                         path.find('/', prefix) == path.size() - 1;
    // Decoded only after the slash test, so a name may itself hold a slash: eth0%2F1/ gives
    // eth0/1.
    if (history) name = text::percentDecode(path.substr(prefix, path.size() - prefix - 1));
    // From here on an empty name means the full page or the JSON, so a history path must not
    // decode to nothing.
    if ((history && name.empty()) || (!history && path != USAGE_PAGE_PATH && path != USAGE_JSON_PATH))
        return hostPage(404, "Not Found", "There is nothing at this address.");
    const vorn::message reply = ctx.request(usageQuestion(requesterId, name), SERVICE_TIMEOUT_MS);
    // An empty message is how a failed request shows, so this test must come before the status is
    // read.
    if (reply.empty())
        return usageError(503, "Service Unavailable", "The statistics service did not answer.",
                          "no answer to the usage question");
    if (usageStatus(reply) == STATUS_NO_ACCESS)
        return usageError(403, "Forbidden", "You may not see the usage of this router.", "");
    // Only a history question names an interface, so elsewhere this status is not a 404 and goes
    // on to decodeUsage().
    if (history && usageStatus(reply) == STATUS_INVALID_ID)
        return hostPage(404, "Not Found", "The service counts no usage of this interface.");
    UsageReport report;
    std::string error;
    // A reply came but cannot be decoded, hence 502 rather than the 503 for silence.
    if (!decodeUsage(reply, report, error))
        return usageError(502, "Bad Gateway", "The statistics service gave an answer that cannot be read.",
                          "usage reply: " + error);
    // JSON leaves here, before the headers that only the HTML pages carry.
    if (path == USAGE_JSON_PATH) {
        a.headers.emplace_back("Content-Type", "application/json");
        a.body = usageJson(report);
        return a;
    }
    a.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    a.headers.emplace_back("Content-Security-Policy", USAGE_CSP);
    a.headers.emplace_back("Referrer-Policy", "no-referrer");
    // usageHistoryPage() relies on this check, which compares the decoded name. usageError()
    // starts a new answer, so the HTML headers set above are dropped with `a`.
    if (history && (report.interfaces.size() != 1 || report.interfaces[0].name != name))
        return usageError(502, "Bad Gateway", "The statistics service answered for another interface.",
                          "usage reply: another interface");
    a.body = history ? usageHistoryPage(report, view) : usagePage(report, view);
    return a;
}

}  // namespace webhost
