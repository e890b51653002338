/*
 * Decides which instances a requester may see, from a JSON file of grants. load reads the file up
 * to a size limit and hands its text to parse, which checks it strictly and builds the grants by
 * requester id; maySee then answers from them. A refused file leaves the caller's policy as it
 * was, with an error naming the origin.
 */
#include "server/fleet_policy.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/strict_json.h"
#include "text/requester.h"

namespace webhost {

// Builds the new policy aside and moves it into `out` only at the end, so a refusal halfway never
// leaves a partly filled policy.
bool FleetPolicy::parse(const std::string& text, const std::string& origin, FleetPolicy& out, std::string& error) {
    nlohmann::ordered_json doc;
    config::KeyPlaces places;
    if (!config::parseStrictJson(text, doc, error, &places)) {
        error = origin + ": " + error;
        return false;
    }
    // Each refusal names the place of the key it is about.
    auto refuse = [&](const std::string& path, const std::string& why) {
        auto place = places.find(path);
        // A path without a recorded place is reported at the start of the text.
        error = origin + ": " + (place == places.end() ? std::string("line 1, column 1") : place->second) + ": " + why;
        return false;
    };
    if (!doc.is_object()) return refuse("", "expected an object with \"requesters\"");
    FleetPolicy policy;
    // A parsed policy is closed: a requester it does not name sees nothing. An empty object {} is
    // accepted and so grants nothing to anyone.
    policy.open_ = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.key() != "requesters") return refuse(it.key(), "unknown key \"" + it.key() + "\" (known: requesters)");
        if (!it.value().is_object())
            return refuse("requesters", "requesters: expected an object keyed by requester id");
        for (auto r = it.value().begin(); r != it.value().end(); ++r) {
            const std::string where = "requesters." + r.key();
            unsigned int id = 0;
            if (!text::parseRequesterId(r.key(), id))
                return refuse(where, where + ": a requester id is a decimal number below 2^32");
            // Compares the parsed numbers rather than the keys' text, so two keys that read as the
            // same id are refused instead of the later replacing the earlier.
            if (policy.grants_.count(id))
                return refuse(where, where + ": requester " + std::to_string(id) + " named twice");
            if (!r.value().is_object()) return refuse(where, where + ": expected an object with \"instances\"");
            // Starts without instances, so a requester with an empty list is known but sees
            // nothing.
            Grant grant;
            for (auto g = r.value().begin(); g != r.value().end(); ++g) {
                const std::string field = where + "." + g.key();
                if (g.key() != "instances")
                    return refuse(field, "unknown key \"" + g.key() + "\" in " + where + " (known: instances)");
                if (!g.value().is_array()) return refuse(field, field + ": expected a list of instance names");
                for (const auto& name : g.value()) {
                    if (!name.is_string() || name.get<std::string>().empty())
                        return refuse(field, field + ": every entry must be a non-empty string");
                    const std::string n = name.get<std::string>();
                    // Only an entry that is exactly "*" grants every instance; a name such as
                    // "web*" is stored and matched literally.
                    if (n == "*")
                        grant.all = true;
                    else
                        grant.instances.insert(n);
                }
            }
            policy.grants_[id] = std::move(grant);
        }
    }
    out = std::move(policy);
    return true;
}

bool FleetPolicy::load(const std::string& path, FleetPolicy& out, std::string& error) {
    const std::string origin = "fleet policy " + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the " + origin + ": " + strerror(errno);
        return false;
    }
    std::string text;
    char buf[8192];
    // The final short read fails but still delivers bytes, hence the test of gcount. A file of
    // 10000 bytes comes as 8192, then 1808, then 0, which ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, size_t(in.gcount()));
        // Checked after each piece, so an oversized file is given up at most one buffer past the
        // limit rather than read whole.
        if (text.size() > MAX_FILE_BYTES) {
            error = origin + " is larger than 1 MiB";
            return false;
        }
    }
    return parse(text, origin, out, error);
}

// An open policy allows everything without a look at the grants. Otherwise the requester needs a
// grant that covers all instances or names this one exactly, case included.
bool FleetPolicy::maySee(unsigned int requester, const std::string& instance) const {
    if (open_) return true;
    auto it = grants_.find(requester);
    return it != grants_.end() && (it->second.all || it->second.instances.count(instance));
}

}  // namespace webhost
