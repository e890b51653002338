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

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace config {

// Parses `text` into `out`; false with the reason in `error` (and `out`
// left as it was).
bool parseStrictJson(std::string_view text, nlohmann::json& out, std::string& error);
// The same, keeping each object's keys in the order of the text.
bool parseStrictJson(std::string_view text, nlohmann::ordered_json& out, std::string& error);

}  // namespace config

#endif
