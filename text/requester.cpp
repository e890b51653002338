/*
 * Reads a decimal requesterId, checking length, digits and range before it touches the result.
 */
#include "text/requester.h"

namespace text {

bool parseRequesterId(std::string_view digits, unsigned int& id) {
    if (digits.empty() || digits.size() > MAX_REQUESTER_DIGITS) return false;
    unsigned long long v = 0;  // ten digits stay below 2^64
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    // Ten digits can still exceed 32 bits: 4294967296 stops here.
    if (v > 0xFFFFFFFFull) return false;
    id = unsigned(v);
    return true;
}

}  // namespace text
