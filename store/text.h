// Two small readers of delimited text, such as "eth0:12".
//
// Both read `s` up to the first `stop` character or the terminating zero,
// whichever comes first. Pure; any thread. A null `s` reads as empty.
#ifndef STATGRAPH_STORE_TEXT_H
#define STATGRAPH_STORE_TEXT_H

// The decimal number before the stop: 0 when nothing precedes it, -1 as soon
// as a character other than a digit is met. Too many digits wrap around
// modulo 2^32 (the digits are accumulated unsigned) instead of overflowing.
int getNumber(char const* s, char stop);

// Copies the characters before the stop into `out`, at most `size` of them.
// Writes no terminating zero.
void getName(char const* s, char stop, char* out, int size);

#endif
