/*
 * Splits a 64-bit value into two 31-bit words and joins them again, guided by the top bit of the
 * first word.
 */
#include "service/two_slot.h"

int isDoubleValue(unsigned int word) { return (word & 0x80000000u) ? 1 : 0; }

void splitDoubleValue(unsigned long long v, unsigned int& first, unsigned int& second) {
    // For v = 2^31 + 5 the halves are 0x80000001 and 5.
    first = static_cast<unsigned int>(v >> 31) | 0x80000000u;
    second = static_cast<unsigned int>(v & 0x7FFFFFFFu);
}

void joinDoubleValue(unsigned long long& v, unsigned int first, unsigned int second) {
    if (first & 0x80000000u)
        v = (static_cast<unsigned long long>(first & 0x7FFFFFFFu) << 31) | second;
    else
        v = first;
}

bool suspiciousBigDoubleVal(unsigned int first, unsigned int second) {
    unsigned long long v;
    joinDoubleValue(v, first, second);
    return v > 100000000000ull;
}
