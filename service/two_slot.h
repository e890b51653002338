// Two-slot values: a value word has 31 bits, bit 31 flags the first half of
// a 64-bit value that continues in the next record.
//
// first half  h = (bits 31..62 of v) | 0x80000000
// second half l = v & 0x7FFFFFFF
// Values below 2^62 survive a split and join unchanged; bits 62 and 63 are
// lost. All four functions are pure.
#ifndef STATGRAPH_SERVICE_TWO_SLOT_H
#define STATGRAPH_SERVICE_TWO_SLOT_H

// 1 when bit 31 of the word is set, else 0.
int isDoubleValue(unsigned int word);
// Splits v into its first and second half (callers split only v >= 2^31).
void splitDoubleValue(unsigned long long v, unsigned int& first, unsigned int& second);
// Joins two halves; a first word without the flag is the value itself.
void joinDoubleValue(unsigned long long& v, unsigned int first, unsigned int second);
// True when the joined value exceeds 10^11.
bool suspiciousBigDoubleVal(unsigned int first, unsigned int second);

#endif
