// The text form of a requesterId: the unsigned 32-bit value that says
// which client asks (the users file's third column, the keys of the
// access policy and of the fleet policy, the probe's --requester).
//
// One rule everywhere: 1 to 10 decimal digits, nothing else (no sign, no
// space, no "0x"), of a value from 0 to 4294967295. Leading zeros are
// allowed and read as decimal: "007" is 7, "010" is 10. A policy that
// names one requester twice ("7" and "007") is refused by its reader.
//
// Pure; never throws.
#ifndef STATGRAPH_TEXT_REQUESTER_H
#define STATGRAPH_TEXT_REQUESTER_H

#include <cstddef>
#include <string_view>

namespace text {

constexpr size_t MAX_REQUESTER_DIGITS = 10;

// Sets `id` and returns true when `digits` is a requesterId by the rule
// above; leaves `id` alone and returns false otherwise.
bool parseRequesterId(std::string_view digits, unsigned int& id);

}  // namespace text

#endif
