// The four graph sections of a source page (daily, weekly, monthly, yearly):
// per period a heading with its averaging interval, the period's GIF (a
// relative link, served by a separate request) and a table of the maximum,
// average and current value of every curve, with its unit and, where the
// source has a reference value for the curve, its percentage of it.
//
// Everything comes from the Params reply the page already holds; nothing
// here asks the service. Each fault ends only its own section with a
// heading that names it (no curves, missing or short statistics, missing or
// short legend, no unit kind); the page goes on with the next period. No
// array of the reply is read beyond its length, whatever the curve count
// claims. Curve names come from router configuration and are HTML-escaped.
//
// Source types: 'r' CPU, memory, disk (curve 0 against field 0xC94); 'q'
// queue (curves 0 and 1 against the max-limits 0xC8C and 0xC8D); 'i'
// interface (no references); 't' temperature (values in thousandths); 'v'
// voltage (thousandths; curves 1, 2, 3 against 3.3 V, 5 V and 12 V).
//
// Pure writers to the given page; safe on any thread that owns it.
#ifndef STATGRAPH_PAGES_SECTIONS_H
#define STATGRAPH_PAGES_SECTIONS_H

#include <vector>

#include "host/message.h"
#include "pages/page_writer.h"

// The most reference values a source type sets (the voltage type sets
// curves 1 to 3): getGraphLimiters writes at most this many entries.
constexpr unsigned int GRAPH_LIMITERS_MIN = 4;

// The four sections, each followed by "<br />\n<hr />\n".
void entryGraphs(PageWriter& out, const vorn::message& reply, char sourceType);

// One section for period 1 to 4.
void singleGraph(PageWriter& out, const vorn::message& reply, unsigned int period, char sourceType);

// Checks the statistics of one period against the curve count (field
// 0xC83). On success sets the period title ("Daily"...), the averaging
// title ("5 Minute"...) and stats[0..2] to the max, average and current
// arrays, each at least as long as the curve count, and returns true. On
// failure writes the section's error heading and returns false.
bool singleGraphStats(PageWriter& out, const vorn::message& reply, unsigned int period, const char** periodTitle,
                      const char** averageTitle, const std::vector<unsigned long long>** stats);

// Reference values (100 % marks) and decimal digits of a source type. The
// caller zeroes `limits`, which holds at least max(curves, GRAPH_LIMITERS_MIN)
// entries, and sets `decimals` to 0; only the entries a type names change.
// The queue's references are its full 64-bit max-limits.
void getGraphLimiters(const vorn::message& reply, char sourceType, unsigned long long* limits, unsigned int& decimals);

#endif
