// The usage configuration (--usage FILE), see usage.h:
//
//   { "default":    { "startDay": 1, "zone": "UTC" },
//     "interfaces": { "ether1": { "startDay": 31, "zone": "Asia/Kathmandu",
//                                 "quotaBytes": 500000000000, "committedBps": 100000000 } } }
//
// The strict reader refuses a key given twice with its line; the rest of
// the checks find the line of the key they refuse in the text, so every
// error names the file, the key and its line.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/strict_json.h"
#include "statd/history.h"
#include "statd/sysfile.h"
#include "statd/usage.h"

namespace statd {

namespace {

constexpr size_t CONFIG_CAP = 1024 * 1024;
// Whole numbers up to 10^15 stay below 2^53, so a double holds each of them exactly and the floor
// test in settingsFrom can tell a whole rate from a fraction.
constexpr double MAX_COMMITTED_BPS = 1e15;

// The line of the key at `path` (object keys from the top), found by
// walking the text's tokens; 0 when it is not there. The text is JSON the
// strict reader accepted.
unsigned int lineOfKey(const std::string& text, const std::vector<std::string>& path) {
    unsigned int line = 1;
    std::vector<std::string> keys;  // the key of each open object, "" for arrays and no key yet
    std::vector<bool> isObject;
    // Tells a string that is a key from one that is a value: set after '{' and after a comma
    // inside an object, cleared once the key is read. Without it the value "zone" could match as
    // the key zone.
    bool expectKey = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (c == '{' || c == '[') {
            // The two stacks grow and shrink together, one entry for each open bracket, so
            // keys.size() is the current depth. An array takes an entry too, with an empty key,
            // and so counts towards the depth.
            isObject.push_back(c == '{');
            keys.emplace_back();
            expectKey = c == '{';
        } else if (c == '}' || c == ']') {
            if (!keys.empty()) keys.pop_back(), isObject.pop_back();
            expectKey = false;
        } else if (c == ',') {
            expectKey = !isObject.empty() && isObject.back();
        } else if (c == '"') {
            std::string s;
            size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // A backslash takes the next character with it, so the escaped quote in "a\"b"
                // does not end the string.
                if (text[j] == '\\' && j + 1 < text.size()) ++j;
                s += text[j];
            }
            if (expectKey && !keys.empty()) {
                keys.back() = s;
                expectKey = false;
                // Both the depth and each key on the way must agree. For the path interfaces,
                // ether1, zone, the key zone under default fails on depth, 2 against 3, and the
                // one under interfaces.ether2 fails at the second key.
                bool match = keys.size() == path.size();
                for (size_t k = 0; match && k < path.size(); ++k) match = keys[k] == path[k];
                if (match) return line;
            }
            // Jumps to the closing quote, so braces and commas within a string are not taken for
            // structure.
            i = j;
        }
    }
    return 0;
}

// Lays one object's settings over what s already holds: a key that is not given leaves its field
// as it was, which is how an interface inherits the default. `at` holds the keys leading to the
// object and must not be empty. On false s may be partly changed, so parseUsageConfig drops it.
bool settingsFrom(const nlohmann::json& object, const std::vector<std::string>& at, const std::string& text,
                  const std::string& file, const std::string& zoneDir, UsageSettings& s, std::string& error) {
    // Returns false so that a check can report and leave in one statement. With `at` being
    // interfaces, ether1 and the key zone, the message names "interfaces.ether1.zone" and the line
    // is looked up with the same three keys.
    auto fail = [&](const std::string& key, const std::string& why) {
        std::vector<std::string> path = at;
        path.push_back(key);
        std::string where;
        for (const std::string& p : at) where += p + ".";
        error = "usage configuration " + file + ", key \"" + where + key + "\" (line " +
                std::to_string(lineOfKey(text, path)) + "): " + why;
        return false;
    };
    // The refused key is the last of `at` itself, so the line is looked up with `at` and not
    // through fail, which would add a key below it.
    if (!object.is_object()) {
        error = "usage configuration " + file + ", key \"" + at.back() + "\" (line " +
                std::to_string(lineOfKey(text, at)) + "): is not an object";
        return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        const nlohmann::json& v = it.value();
        if (key == "startDay") {
            // The type is tested first, so 1.5 and "1" are refused before get runs. An integer
            // above the range of long long comes out negative from the conversion and fails the
            // lower bound.
            if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 31)
                return fail(key, "is no day of the month (1 to 31)");
            s.startDay = unsigned(v.get<long long>());
        } else if (key == "zone") {
            if (!v.is_string()) return fail(key, "is no time zone name");
            std::string why;
            if (!loadZone(v.get<std::string>(), s.zone, why, zoneDir)) return fail(key, why);
        } else if (key == "quotaBytes") {
            // null: none (drops the default's); 0 would be a quota nothing fits in.
            if (v.is_null()) {
                s.quotaBytes = 0;
            } else if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<long long>() >= 0)) {
                return fail(key, "is no number of bytes (1 to 2^64 - 1, or null for none)");
            } else if (v.get<unsigned long long>() == 0) {
                return fail(key, "0 is no quota (1 to 2^64 - 1 bytes, or null for none)");
            } else {
                // Read as unsigned, since a quota may go up to 2^64 - 1, past what long long
                // holds.
                s.quotaBytes = v.get<unsigned long long>();
            }
        } else if (key == "committedBps") {
            // Whole bits per second, 1 to 10^15 (a petabit: beyond any
            // link); null: none. 0 would make every interval with a byte
            // in it an interval above the rate.
            if (v.is_null()) {
                s.committedBps = 0;
            } else if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 ||
                       v.get<double>() > MAX_COMMITTED_BPS || std::floor(v.get<double>()) != v.get<double>()) {
                return fail(key, "is no rate in whole bits per second (1 to 10^15, or null for none)");
            } else if (v.get<double>() == 0) {
                return fail(key, "0 is no committed rate (1 to 10^15 bit/s, or null for none)");
            } else {
                s.committedBps = v.get<double>();
            }
        } else if (key == "alerts") {
            if (!v.is_object())
                return fail(key, "is not an object (quotaPercent, projectedOverQuota, intervalsAboveCommitted)");
            // Starts afresh, so an alerts object replaces the inherited thresholds as a whole: an
            // interface that gives only quotaPercent does not take over projectedOverQuota from
            // the default. command and commandTimeoutSeconds go straight to s instead and stay
            // inherited unless given.
            UsageAlerts a;
            std::vector<std::string> here = at;
            here.push_back("alerts");
            auto failIn = [&](const std::string& k, const std::string& why) {
                std::string where;
                for (const std::string& p : here) where += p + ".";
                std::vector<std::string> path = here;
                path.push_back(k);
                error = "usage configuration " + file + ", key \"" + where + k + "\" (line " +
                        std::to_string(lineOfKey(text, path)) + "): " + why;
                return false;
            };
            for (auto a2 = v.begin(); a2 != v.end(); ++a2) {
                const nlohmann::json& w = a2.value();
                if (a2.key() == "quotaPercent") {
                    if (!w.is_array() || w.empty())
                        return failIn(a2.key(), "is no list of whole per cent (1 to 1000, ascending)");
                    for (const auto& p : w) {
                        // Comparing with the last threshold taken makes the list strictly
                        // ascending: 80, 100 passes, while 80, 80 and 100, 80 are refused at the
                        // second entry.
                        if (!p.is_number_integer() || p.get<long long>() < 1 || p.get<long long>() > 1000 ||
                            (!a.quotaPercent.empty() && p.get<long long>() <= a.quotaPercent.back()))
                            return failIn(a2.key(), "is no list of whole per cent (1 to 1000, ascending)");
                        a.quotaPercent.push_back(unsigned(p.get<long long>()));
                    }
                } else if (a2.key() == "projectedOverQuota") {
                    if (!w.is_boolean()) return failIn(a2.key(), "is not true or false");
                    a.projectedOverQuota = w.get<bool>();
                } else if (a2.key() == "intervalsAboveCommitted") {
                    if (!w.is_number_integer() || w.get<long long>() < 1 || w.get<long long>() > 8940)
                        return failIn(a2.key(), "is no count of intervals (1 to 8940)");
                    a.intervalsAboveCommitted = unsigned(w.get<long long>());
                } else if (a2.key() == "command") {
                    // argv as a list: the program's absolute path, then its arguments.
                    const char* why = "is no command (a list of strings, the first an absolute path)";
                    if (!w.is_array() || w.empty() || w.size() > 64) return failIn(a2.key(), why);
                    std::vector<std::string> argv;
                    for (const auto& arg : w) {
                        // A zero byte would end the C string a program receives as its argument
                        // and cut off the rest, so it is refused here.
                        if (!arg.is_string() || arg.get<std::string>().find('\0') != std::string::npos)
                            return failIn(a2.key(), why);
                        argv.push_back(arg.get<std::string>());
                    }
                    // The list is known to hold an entry by now, but that entry may still be an
                    // empty string, so this is tested before its first character.
                    if (argv[0].empty() || argv[0][0] != '/') return failIn(a2.key(), why);
                    s.alertCommand = std::move(argv);
                } else if (a2.key() == "commandTimeoutSeconds") {
                    if (!w.is_number_integer() || w.get<long long>() < 1 || w.get<long long>() > 300)
                        return failIn(a2.key(), "is no time-out in whole seconds (1 to 300)");
                    s.alertTimeoutSeconds = unsigned(w.get<long long>());
                } else {
                    return failIn(a2.key(),
                                  "is no alert (quotaPercent, projectedOverQuota, intervalsAboveCommitted, "
                                  "command, commandTimeoutSeconds)");
                }
            }
            s.alerts = std::move(a);
        } else {
            return fail(key, "is no setting (startDay, zone, quotaBytes, committedBps, alerts)");
        }
    }
    // Thresholds need what they are of (an interface's own or its default's).
    if ((!s.alerts.quotaPercent.empty() || s.alerts.projectedOverQuota) && !s.quotaBytes)
        return fail("alerts", "alerts of the quota need quotaBytes");
    // These checks wait until the loop has ended because the object is walked in the sorted order
    // of its keys, where alerts comes before committedBps and quotaBytes. They look at the merged
    // settings, so an interface that sets its rate to null while inheriting
    // intervalsAboveCommitted is refused.
    if (s.alerts.intervalsAboveCommitted && !(s.committedBps > 0))
        return fail("alerts", "intervalsAboveCommitted needs committedBps");
    return true;
}

}  // namespace

bool loadUsageConfig(const std::string& path, UsageConfig& out, std::string& error, const std::string& zoneDir) {
    std::string text;
    // One byte over the cap is asked for, so that a file of exactly 1 MiB is taken and a longer
    // one shows itself by its size below.
    if (!sysfile::readCapped(path, CONFIG_CAP + 1, text)) {
        error = "usage configuration " + path + " cannot be read: " + strerror(errno);
        return false;
    }
    if (text.size() > CONFIG_CAP) {
        error = "usage configuration " + path + " is larger than 1 MiB";
        return false;
    }
    return parseUsageConfig(text, path, out, error, zoneDir);
}

// Turns the text into `out`, which is assigned only at the end: on false the caller's
// configuration is as it was and error says why.
bool parseUsageConfig(const std::string& text, const std::string& file, UsageConfig& out, std::string& error,
                      const std::string& zoneDir) {
    try {
        nlohmann::json doc;
        std::string why;
        if (!config::parseStrictJson(text, doc, why)) {
            error = "usage configuration " + file + ": " + why;
            return false;
        }
        if (!doc.is_object()) {
            error = "usage configuration " + file + " is not a JSON object";
            return false;
        }
        UsageConfig config;
        // The default first: the interfaces start from it.
        if (doc.contains("default") &&
            !settingsFrom(doc["default"], {"default"}, text, file, zoneDir, config.fallback, error))
            return false;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.key() == "default") continue;
            if (it.key() != "interfaces") {
                error = "usage configuration " + file + ", key \"" + it.key() + "\" (line " +
                        std::to_string(lineOfKey(text, {it.key()})) + "): is unknown (default, interfaces)";
                return false;
            }
            if (!it.value().is_object()) {
                error = "usage configuration " + file + ", key \"interfaces\" (line " +
                        std::to_string(lineOfKey(text, {"interfaces"})) + "): is not an object";
                return false;
            }
            for (auto i = it.value().begin(); i != it.value().end(); ++i) {
                const std::string fault = sourceNameFault(i.key());
                if (!fault.empty()) {
                    error = "usage configuration " + file + ", key \"interfaces." + i.key() + "\" (line " +
                            std::to_string(lineOfKey(text, {"interfaces", i.key()})) + "): the interface " + fault;
                    return false;
                }
                // A copy for each interface, so what one overrides does not reach the next. The
                // default has been read in full before this loop, wherever it stands in the file.
                UsageSettings s = config.fallback;
                if (!settingsFrom(i.value(), {"interfaces", i.key()}, text, file, zoneDir, s, error)) return false;
                config.interfaces[i.key()] = std::move(s);
            }
        }
        out = std::move(config);
        return true;
    } catch (const std::exception& e) {
        error = "usage configuration " + file + ": " + e.what();
        return false;
    }
}

}  // namespace statd
