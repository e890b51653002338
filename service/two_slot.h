// Two-slot values: a value word has 31 bits, bit 31 flags the first half of
// a 64-bit value that continues in the next record.
//
// first half  h = (bits 31..62 of v) | 0x80000000
// second half l = v & 0x7FFFFFFF
// Values below 2^62 survive a split and join unchanged; bits 62 and 63 are
// lost. All functions here are pure.
//
// In the record array of a Data reply (a time, then m value words, per
// record), the second half of value j of a record is value j of the record
// that follows, which is then no sample of its own: readRecordValues is how
// every reader of such an array joins them.
#ifndef STATGRAPH_SERVICE_TWO_SLOT_H
#define STATGRAPH_SERVICE_TWO_SLOT_H

#include <cstddef>

// 1 when bit 31 of the word is set, else 0.
int isDoubleValue(unsigned int word);
// Splits v into its first and second half (callers split only v >= 2^31).
void splitDoubleValue(unsigned long long v, unsigned int& first, unsigned int& second);
// Joins two halves; a first word without the flag is the value itself.
void joinDoubleValue(unsigned long long& v, unsigned int first, unsigned int second);
// True when the joined value exceeds 10^11.
bool suspiciousBigDoubleVal(unsigned int first, unsigned int second);

// The m values of the record at words[k] (k + m + 1 <= length) into
// values[0..m): value j is word k + 1 + j, joined with its partner, word
// k + m + 2 + j, when it is a first half and the partner lies inside the
// array (a first half without one keeps its word, flag included). Returns
// where the next record starts: 2 (m + 1) words on when a value was
// joined, else m + 1.
inline size_t readRecordValues(const unsigned int* words, size_t length, size_t k, unsigned int m,
                               unsigned long long* values) {
    const size_t record = size_t(m) + 1;
    bool continued = false;
    for (size_t j = 0; j < m; ++j) {
        const unsigned int first = words[k + 1 + j];
        const size_t partner = k + record + 1 + j;
        if ((first & 0x80000000u) && partner < length) {
            values[j] = (static_cast<unsigned long long>(first & 0x7FFFFFFFu) << 31) | words[partner];
            continued = true;
        } else {
            values[j] = first;
        }
    }
    return k + (continued ? 2 * record : record);
}

#endif
