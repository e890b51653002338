// The configuration files as outside input: the input is the text of a
// file, read by the strict JSON reader and by every loader that goes
// through it (the access policy, the queue configuration, the usage
// configuration, a reply fixture, the fleet's policy), and by the
// commands' configuration file reader (config/conf_file.h).
// Besides not crashing: where the reader accepts, nlohmann-json reads the
// same value (keys in any order and in the text's order); where only
// nlohmann-json accepts, the reader names a key given twice; where
// nlohmann-json refuses, so does the reader; every refusal says where.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config/conf_file.h"
#include "config/strict_json.h"
#include "fixture/fixture.h"
#include "server/fleet_policy.h"
#include "statd/collectors.h"
#include "statd/policy.h"
#include "statd/usage.h"

using namespace statd;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& text) {
    fprintf(stderr, "%s\ninput: %s\n", what.c_str(), text.c_str());
    abort();
}

// Every key of an accepted document has its place.
template <typename Json>
size_t keysIn(const Json& value) {
    size_t n = 0;
    if (value.is_object()) n += value.size();
    if (value.is_structured())
        for (const auto& v : value) n += keysIn(v);
    return n;
}

template <typename Json>
void compare(const std::string& text) {
    Json strict;
    std::string error;
    config::KeyPlaces places;
    const bool accepted = config::parseStrictJson(text, strict, error, &places);
    Json plain = Json::parse(text, nullptr, false);
    if (accepted) {
        if (plain.is_discarded() || plain.dump() != strict.dump()) fail("the strict reader read another value", text);
        // Paths of different keys may meet ("a.b" the key of {"a.b": 1} and
        // of {"a": {"b": 1}}): never more places than keys.
        if (places.size() > keysIn(strict)) fail("more key places than keys", text);
        for (const auto& [path, place] : places)
            if (place.rfind("line ", 0) != 0) fail("a key place that is no line and column: " + place, text);
        return;
    }
    if (!places.empty()) fail("a refused text handed out key places", text);
    if (error.rfind("line ", 0) != 0 && error.rfind("not valid JSON at line ", 0) != 0)
        fail("a refusal that does not say where: " + error, text);
    if (!plain.is_discarded() && error.find(" is given twice in ") == std::string::npos)
        fail("refused what nlohmann-json reads, and not for a repeated key: " + error, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    compare<nlohmann::json>(text);
    compare<nlohmann::ordered_json>(text);

    std::string error;
    Policy policy;
    if (Policy::parse(text, policy, error)) {
        (void)policy.mayResources(0);
        (void)policy.mayInterface(5, "ether1");
        (void)policy.mayQueue(7, "guest-1");
    } else if (!policy.open()) {
        fail("a refused policy changed the one it was loaded into", text);
    }
    webhost::FleetPolicy fleetPolicy;
    if (webhost::FleetPolicy::parse(text, "p.json", fleetPolicy, error)) {
        (void)fleetPolicy.maySee(7, "10.0.0.1:9100");
    } else if (!fleetPolicy.open() || error.rfind("p.json: ", 0) != 0) {
        fail("a refused fleet policy changed the one it was loaded into, or did not name the file: " + error, text);
    }
    std::vector<QueueDefinition> queues;
    if (!parseQueueConfig(text, "q.json", queues, error) && !queues.empty())
        fail("a refused queue configuration left queues behind", text);
    UsageConfig usage;
    usage.fallback.startDay = 7;
    if (parseUsageConfig(text, "u.json", usage, error, STATGRAPH_FUZZ_DATA "/zoneinfo")) {
        for (const auto& u : usage.interfaces)
            if (u.second.startDay < 1 || u.second.startDay > 31) fail("an impossible start day taken", text);
    } else if (usage.fallback.startDay != 7 || error.find("u.json") == std::string::npos) {
        fail("a refused usage configuration changed the one given, or does not name the file", text);
    }
    // What the reader accepts is entries of the sections it knows, each of
    // a key that may be an option's name, once per section, on a line of
    // the text; what it refuses names the file and leaves the output.
    config::ConfFile conf;
    conf.path = "untouched";
    if (config::parseConfFile(text, "c.conf", {"serve", "service"}, conf, error)) {
        std::set<std::string> seen;
        const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
        for (const config::ConfEntry& e : conf.entries) {
            if (e.section != "serve" && e.section != "service") fail("an entry of an unknown section", text);
            if (e.key.empty() || e.key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
                fail("a key that is no option's name: " + e.key, text);
            if (e.line < 1 || e.line > lines) fail("an entry outside the text's lines", text);
            if (!seen.insert(e.section + "\n" + e.key).second) fail("a key taken twice in one section", text);
            if (e.value.find('\n') != std::string::npos) fail("a value across lines", text);
        }
    } else if (conf.path != "untouched" || error.rfind("c.conf", 0) != 0) {
        fail("a refused configuration file changed the output, or did not name the file: " + error, text);
    }
    Fixture fixture;
    if (parseFixture(text, "f.json", fixture, error)) {
        (void)fixture.answer(vorn::message());
    } else if (!fixture.entries.empty()) {
        fail("a refused fixture left entries behind", text);
    }
    return 0;
}
