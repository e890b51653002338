// Internal to the store: the two-slot encoding of service/two_slot.h as
// inline tests for the loops that walk hundreds of slots or records. The
// exported functions sit behind the shared library's symbol table, so a call
// per word would cost more than the work itself. Same encoding, same results.
#ifndef STATGRAPH_STORE_WORDS_H
#define STATGRAPH_STORE_WORDS_H

// A word of a first half: bit 31 set (isDoubleValue).
constexpr bool flaggedWord(unsigned int word) { return (word & 0x80000000u) != 0; }

// joinDoubleValue: a flagged first word carries bits 31..61, the second word
// bits 0..30; an unflagged first word is the value itself.
constexpr unsigned long long joinedValue(unsigned int first, unsigned int second) {
    return flaggedWord(first) ? (static_cast<unsigned long long>(first & 0x7FFFFFFFu) << 31) | second : first;
}

#endif
