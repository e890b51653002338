// The strict JSON reader of every configuration file (the access policy,
// the queue configuration, reply fixtures).
//
// It reads RFC 8259 JSON as nlohmann-json does, and refuses besides a key
// given twice in one object: nlohmann-json would keep the later value
// without a word, so a repeated entry in a policy could widen access
// unseen. Keys are compared after their escapes are decoded ("a" and
// "\u0061" are the same key). Every error names where it is, as
// "line L, column C: ...", lines and columns counted in bytes from 1;
// for a repeated key also the object it is in (as a path, "requesters" or
// "queues[2]", or "the top level") and where the key came first.
//
// Threads: free functions without shared state. Nothing here throws but
// std::bad_alloc.
#ifndef STATGRAPH_CONFIG_STRICT_JSON_H
#define STATGRAPH_CONFIG_STRICT_JSON_H

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace config {

// Where each key of a document stands, so that a reader that refuses a
// key or its value can say where it is. Keyed by the key's path: the keys
// from the top joined with ".", array elements as "[N]" after their key
// ("requesters.7.instances", "queues[2].name"); the value is the place of
// the key's opening quote, as "line L, column C".
using KeyPlaces = std::map<std::string, std::string>;

// Parses `text` into `out`; false with the reason in `error` (and `out`
// left as it was). With `places`, it is filled with every key's place.
bool parseStrictJson(std::string_view text, nlohmann::json& out, std::string& error, KeyPlaces* places = nullptr);
// The same, keeping each object's keys in the order of the text.
bool parseStrictJson(std::string_view text, nlohmann::ordered_json& out, std::string& error,
                     KeyPlaces* places = nullptr);

}  // namespace config

#endif
