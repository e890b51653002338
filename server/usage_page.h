// The usage page of the web host: per interface the requester may see, the
// billing cycle's totals so far, its quota and projection, the four 95th
// percentiles of its 5-minute rates, the intervals above the committed
// rate, and a chart of its daily totals.
//
//   /usage              303 to /usage/
//   /usage/             the page (text/html)
//   /usage/usage.css    its stylesheet (text/css)
//   /usage/icon.svg     its icon (image/svg+xml), so that browsers ask for
//                       no /favicon.ico
//   /usage/usage.json   the report of every interface, as usageJson writes it
//   /usage/iface/NAME/  the history of one interface (NAME percent-encoded):
//                       its alerts, the hours of today and the 7 days before
//                       (a table a local day) and the previous cycle's days;
//                       404 when the service counts no usage of it
//   anything else below /usage   404
//
// The page asks one question, the usage question for all interfaces, with
// the requester's requesterId: the service answers for the interfaces that
// requester may see, as for the graphs and the export. No answer from the
// service gives 503, a refusal for no access 403, any other refusal or a
// reply that does not decode 502.
//
// What the page is made of, so that it reads everywhere and leaks nothing:
// - no script at all, and nothing fetched but the stylesheet and icon of
//   this host; the page's Content-Security-Policy (USAGE_CSP) allows
//   exactly that;
// - charts in inline SVG laid out in percentages of their width with text
//   at a fixed size, so they are sharp at any zoom and their labels stay
//   readable on a phone; each has <title> and <desc>, and every number it
//   draws is in a table beside it as well;
// - tables with <caption> and <th scope>, for screen readers;
// - meaning never by colour alone: sent bytes are hatched and received
//   solid, the 95th line is dashed and the committed rate dotted, each
//   labelled in text, and an exceeded quota says so in words;
// - dark mode by prefers-color-scheme in the stylesheet (the charts take
//   their colours from it too); one column at 375 px, two from 900 px;
// - every name escaped for HTML (text and attributes, SVG included), bytes
//   that are not UTF-8 shown as U+FFFD; the link to the plug-in's page of
//   an interface percent-encodes the raw name, as the plug-in's own links
//   do, so it reaches the exact interface;
// - each figure also carries its exact value in a <data value> element
//   for machines, next to its human form: bytes, and rates in whole bits
//   per second as the export gives them.
//
// The daily chart draws bytes; the 95th (the larger of in and out) and the
// committed rate are drawn as a day at that rate. A rate line more than
// ten times the highest bar would flatten the bars: it is named above the
// chart instead. A rate that is not a number, infinite or negative (the
// reply carries IEEE bits) reads as none, as usage.json prints it.
//
// Threads: pure functions of their arguments and the service's answer.
#ifndef STATGRAPH_SERVER_USAGE_PAGE_H
#define STATGRAPH_SERVER_USAGE_PAGE_H

#include <string>
#include <string_view>

#include "host/servlet.h"
#include "server/vocabulary.h"
#include "service/usage.h"

namespace webhost {

constexpr const char USAGE_PREFIX[] = "/usage";
constexpr const char USAGE_PAGE_PATH[] = "/usage/";
constexpr const char USAGE_STYLESHEET_PATH[] = "/usage/usage.css";
constexpr const char USAGE_ICON_PATH[] = "/usage/icon.svg";
constexpr const char USAGE_CSP[] =
    "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

constexpr const char USAGE_JSON_PATH[] = "/usage/usage.json";
constexpr const char USAGE_HISTORY_PATH[] = "/usage/iface/";

// Where a report is shown and what it is made of.
struct UsageView {
    // Put before the page's own paths (/usage/...) and the plug-in's
    // (/graphs/...): "" for this host's, "/fleet/NAME" at a fleet's mount.
    std::string mount;
    // The report is what a router exports of its cycle on /metrics, as
    // Prometheus holds it: the figures of the current cycle, no dates,
    // zone, committed rate, days or earlier cycles; the page says so
    // instead of showing blanks.
    bool fromGauges = false;
};

// The answer to a path at or below USAGE_PREFIX (query string cut; at a
// mount, the path below view.mount).
HttpAnswer usageAnswer(Context& ctx, const std::string& path, unsigned int requesterId,
                       const UsageView& view = UsageView());

// The page of a report, and the stylesheet and icon it links.
std::string usagePage(const UsageReport& report, const UsageView& view = UsageView());
// The history page of a report of one interface (its hours, the previous
// cycle's days).
std::string usageHistoryPage(const UsageReport& report, const UsageView& view = UsageView());
extern const char USAGE_STYLESHEET[];
extern const char USAGE_ICON[];

// The text pieces of the page.
// Escapes < > & " ' for HTML text and attributes; bytes that are not UTF-8,
// and control characters other than tab and line feed, become U+FFFD.
std::string htmlText(std::string_view text);
// Percent-encodes every byte but 0-9 A-Z a-z (%XX, upper-case digits).
std::string pathComponent(std::string_view text);
// Decimal units, three significant digits: "999 B", "1.23 kB", "45.6 GB".
std::string humanBytes(unsigned long long bytes);
// The same for rates: "950 bit/s", "12.3 Mbit/s".
std::string humanRate(double bitsPerSecond);
// "1,234,567".
std::string groupedDigits(unsigned long long value);
// "2026-12-01 00:00" of "2026-12-01T00:00:00+05:45"; any other text as it is.
std::string localMinute(const std::string& iso);

}  // namespace webhost

#endif
