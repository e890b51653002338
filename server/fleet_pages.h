// The text that the fleet's pages share (server/fleet.h): names as HTML,
// the fleet's answers of its own (a redirect, 404, the engine down), the
// figures as a cell shows them, and each page's stylesheet, written from
// one source. Included by server/fleet*.cpp alone.
#ifndef STATGRAPH_SERVER_FLEET_PAGES_H
#define STATGRAPH_SERVER_FLEET_PAGES_H

#include <string>

#include "server/vocabulary.h"

namespace webhost::fleetpage {

// A name or a label as HTML text, on one line.
std::string html(const std::string& shown);

// 303 to `location`; the fleet's 404 page; 503 while the engine does not
// answer, its `error` for the log alone.
HttpAnswer redirect(const std::string& location);
HttpAnswer notFound();
HttpAnswer engineDown(const std::string& error);

// "2027-01-04 01:30:00 UTC" of seconds since 1970; "never" when none.
std::string scrapeTime(double seconds);
// "37 %" of a fraction and "12.3 Mbit/s" of bits per second; "-" when none.
std::string percent(double fraction);
std::string bitRate(double bps);

// The stylesheets of the list of targets, of the fleet's usage and of a
// target's own page (each a <meta> and a <style> for the page's head).
const std::string& listStyle();
const std::string& usageListStyle();
const std::string& targetStyle();

}  // namespace webhost::fleetpage

#endif
