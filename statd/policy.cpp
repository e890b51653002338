/*
 * Turns a JSON policy into a map from requester id to Grant and answers access questions from it.
 * load reads the file under a size cap and hands the text to parse, which fills a local Policy and
 * moves it to the caller only after every entry has passed, so a refused policy leaves the
 * caller's object as it was. The may methods let everything through while open_ is set; otherwise
 * they look up the requester's grant and, for interfaces and queues, try its patterns in turn.
 */
#include "statd/policy.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/strict_json.h"
#include "text/requester.h"

namespace statd {

namespace {

// A policy is a short hand-written file; anything larger is not one.
constexpr std::streamoff MAX_POLICY_BYTES = 1 << 20;

// On failure `out` may already hold the entries before the bad one; parse then drops the whole
// Grant.
bool parsePatterns(const nlohmann::json& value, const std::string& where, std::vector<std::string>& out,
                   std::string& error) {
    if (!value.is_array()) {
        error = where + ": expected a list of names";
        return false;
    }
    for (const auto& p : value) {
        if (!p.is_string() || p.get<std::string>().empty()) {
            error = where + ": every entry must be a non-empty string";
            return false;
        }
        out.push_back(p.get<std::string>());
    }
    return true;
}

// A key left out keeps Grant's default, which grants nothing, so {} is a valid entry for a
// requester who sees nothing.
bool parseGrant(const nlohmann::json& entry, const std::string& where, Grant& grant, std::string& error) {
    if (!entry.is_object()) {
        error = where + ": expected an object";
        return false;
    }
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const std::string field = where + "." + it.key();
        if (it.key() == "resources" || it.key() == "sensors") {
            if (!it.value().is_boolean()) {
                error = field + ": expected true or false";
                return false;
            }
            (it.key() == "resources" ? grant.resources : grant.sensors) = it.value().get<bool>();
        } else if (it.key() == "interfaces") {
            if (!parsePatterns(it.value(), field, grant.interfaces, error)) return false;
        } else if (it.key() == "queues") {
            if (!parsePatterns(it.value(), field, grant.queues, error)) return false;
        } else {
            error = field + ": unknown key (known: resources, sensors, interfaces, queues)";
            return false;
        }
    }
    return true;
}

bool anyMatch(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& p : patterns)
        if (globMatch(p, name)) return true;
    return false;
}

}  // namespace

bool globMatch(const std::string& pattern, const std::string& name) {
    // Iterative matcher with one back-tracking point: linear in practice and
    // never recursive, whatever the pattern.
    size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        // The test against '*' keeps a star in the pattern from being used up as a literal when
        // the name itself holds one.
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first covers nothing; starN marks where the name continues after the
            // characters it covers.
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            // On a mismatch the latest star takes one more character and the rest is tried again.
            // "*ab" on "aab": 'a' matches, 'b' fails at index 1, so p returns to 1 and n becomes
            // 1, and "ab" then matches to the end.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match an empty run; anything else left in the pattern needs a character the
    // name no longer has.
    return p == pattern.size();
}

bool Policy::parse(const std::string& text, Policy& out, std::string& error) {
    nlohmann::json doc;
    if (!config::parseStrictJson(text, doc, error)) return false;
    if (!doc.is_object()) {
        error = "expected an object with \"requesters\"";
        return false;
    }
    Policy policy;
    // Closed before any entry is read, so even {} gives a policy that denies everyone.
    policy.open_ = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.key() != "requesters") {
            error = it.key() + ": unknown key (known: requesters)";
            return false;
        }
        if (!it.value().is_object()) {
            error = "requesters: expected an object keyed by requester id";
            return false;
        }
        for (auto r = it.value().begin(); r != it.value().end(); ++r) {
            unsigned int id = 0;
            const std::string where = "requesters." + r.key();
            if (!text::parseRequesterId(r.key(), id)) {
                error = where + ": a requester id is a decimal number below 2^32";
                return false;
            }
            if (policy.grants_.count(id)) {
                error = where + ": requester named twice";
                return false;
            }
            Grant grant;
            if (!parseGrant(r.value(), where, grant, error)) return false;
            policy.grants_[id] = std::move(grant);
        }
    }
    out = std::move(policy);
    return true;
}

bool Policy::load(const std::string& path, Policy& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read policy file " + path + ": " + strerror(errno);
        return false;
    }
    std::ostringstream text;
    char buf[8192];
    std::streamoff total = 0;
    // A short last block fails the read but leaves gcount above 0, so its bytes are still taken;
    // the next round gets none and ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        total += in.gcount();
        if (total > MAX_POLICY_BYTES) {
            error = "policy file " + path + " is larger than 1 MiB";
            return false;
        }
        text.write(buf, in.gcount());
    }
    if (!parse(text.str(), out, error)) {
        error = "policy file " + path + ": " + error;
        return false;
    }
    return true;
}

// The pointer leads into grants_ and must not outlive the Policy.
const Grant* Policy::grantOf(unsigned int requester) const {
    auto it = grants_.find(requester);
    return it == grants_.end() ? nullptr : &it->second;
}

bool Policy::mayResources(unsigned int requester) const {
    if (open_) return true;
    const Grant* g = grantOf(requester);
    return g && g->resources;
}

bool Policy::maySensors(unsigned int requester) const {
    if (open_) return true;
    const Grant* g = grantOf(requester);
    return g && g->sensors;
}

// open_ comes first because an open policy has no grants, and the lookup alone would deny
// everyone. An empty pattern list matches no name.
bool Policy::mayInterface(unsigned int requester, const std::string& name) const {
    if (open_) return true;
    const Grant* g = grantOf(requester);
    return g && anyMatch(g->interfaces, name);
}

bool Policy::mayQueue(unsigned int requester, const std::string& name) const {
    if (open_) return true;
    const Grant* g = grantOf(requester);
    return g && anyMatch(g->queues, name);
}

}  // namespace statd
