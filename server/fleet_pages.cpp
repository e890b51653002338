#include "server/fleet_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "text/html.h"
#include "text/utf8.h"

namespace webhost::fleetpage {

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

std::string scrapeTime(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds) || seconds > 253402300799.0) return "never";
    const time_t t = time_t(seconds);
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return "never";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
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

}  // namespace webhost::fleetpage
