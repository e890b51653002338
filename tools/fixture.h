// Reply fixtures: a JSON file that stands in for the statistics service.
//
//   { "now": 1710309600,
//     "replies": [ { "when": { "u32 0xFF0007": 9 }, "reply": { "u32 0xC81": 0, ... } }, ... ] }
//
// A field key is "TYPE ID": TYPE one of u32, u64, string, be32, u32_array,
// u64_array, string_array, be32_array; ID hexadecimal with 0x (either case)
// or decimal, at most 0x07FFFFFF. Values: u32 a number 0..2^32-1 (or a
// negative number down to -2^31, taken as its 32-bit two's complement); u64
// a number or a string of decimal digits; be32 a number or a dotted string
// "192.168.0.1"; string a JSON string; arrays of these. "now" (optional)
// fixes the host clock.
//
// A request is answered by the first entry whose "when" fields are all in
// the request with equal values; a request that matches none gets a message
// without fields. A malformed fixture is refused with a message naming the
// entry and the key. Loading throws nothing.
#ifndef STATGRAPH_TOOLS_FIXTURE_H
#define STATGRAPH_TOOLS_FIXTURE_H

#include <string>
#include <vector>

#include "host/message.h"

struct Fixture {
    struct Entry {
        vorn::message when;
        vorn::message reply;
    };
    bool hasNow = false;
    unsigned int now = 0;
    std::vector<Entry> entries;

    // The reply of the first matching entry, or an empty message.
    vorn::message answer(const vorn::message& request) const;
};

// Parses fixture text; `origin` names the file in error messages.
bool parseFixture(const std::string& text, const std::string& origin, Fixture& out, std::string& error);
bool loadFixture(const std::string& path, Fixture& out, std::string& error);

// "u32 0xFF0007": the key text of a raw key, id in upper-case hexadecimal
// without leading zeros.
std::string fieldKeyText(unsigned int rawKey);

// One request-log line (without the line feed):
// {"timeout_ms": 6000, "fields": [["u32 0xFF0007", 9], ...]}
std::string requestLogLine(const vorn::message& request, unsigned int timeoutMs);

// A JSON string literal for bytes: valid UTF-8 passes through, any other
// byte of 0x80 or more becomes \u00XX.
std::string jsonString(const std::string& bytes);

#endif
