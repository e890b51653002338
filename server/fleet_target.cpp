// A target as the fleet's pages show it (its name, its state) and its own
// page at /fleet/NAME/.
#include "server/fleet.h"

#include <string>

#include "server/fleet_pages.h"

namespace webhost {

using fleetpage::bitRate;
using fleetpage::html;
using fleetpage::percent;
using fleetpage::scrapeTime;
using fleetpage::targetStyle;

// A label that is missing or empty on this target falls back to figures.name, which may be empty
// as well, so a caller must be ready for no name at all; mountPage() then leaves the Name row out.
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
    // The name is encoded for the path first and escaped for the attribute second. The link has no
    // slash at its end, as the suffixes added below bring their own.
    const std::string link = "/fleet/" + html(encodeInstance(t.name));
    // stateText() returns markup with its own span, so the table takes it as it is; passing it
    // through html() would show the tags as text.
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
    // The problem is still plain text and is escaped here; when it is empty the row is left out.
    if (!problem.empty()) body += "<tr><th>Graphs</th><td class=\"problem\">fail: " + html(problem) + "</td></tr>\n";
    body += "</table>\n<p><a href=\"" + link + "/graphs/\">Graphs of " + html(t.seen.instance) +
            "</a> &middot; <a href=\"" + link +
            "/usage/\">Billing cycles</a> &middot; <a href=\"/fleet/\">The fleet</a></p>\n";
    return hostPageHtml(200, "Fleet: " + html(t.seen.instance), targetStyle() + body);
}

}  // namespace webhost
