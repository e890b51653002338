// The value axis of a graph image: a round axis top from the unit kind's
// scale table, the unit prefix, the five labels (top, three quarters, half,
// quarter, zero), and their drawing left of the plot with dotted level
// lines and the quantity's title reading upwards.
//
//   source kind            decimals  value exponent  raise top
//   3 CPU                  0         0               yes
//   4 memory, 5 disk       2         0               no (the top stays the total size)
//   6 voltage, 7 temp.     2         3 (thousandths) yes
//   any other              2         0               yes
//
// Failure: a unit kind of 5 or more, or a top beyond the kind's largest step
// (or beyond 64 bits), cannot be scaled; calcTypeUnits then returns
// "- incorrect data source type" and leaves top and labels alone.
// Threads: pure functions over constant tables, plus drawing on the
// caller's canvas.
#ifndef STATGRAPH_GRAPHS_VALUE_AXIS_H
#define STATGRAPH_GRAPHS_VALUE_AXIS_H

#include <string>

// Scales the axis for a source kind: "" on success, else the error text.
std::string calcTypeUnits(unsigned int sourceKind, unsigned long long& top, std::string (&labels)[5],
                          unsigned int unitKind);

// The scaling itself. Picks the first step T = 10^exponent x s x divisor^i
// (i ascending, then s ascending) that is at least `top`; with `raiseTop`
// the top becomes T. Labels carry `decimals` digits after the point (none
// for small bit rates: kind 0 with a top of at most 1000). Products are
// formed in 128 bits, so no 64-bit top wraps around into a wrong step.
bool calculeUnits(unsigned long long& top, std::string (&labels)[5], unsigned int unitKind, unsigned int decimals,
                  unsigned int exponent, bool raiseTop);

#endif
