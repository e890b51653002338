// The names of sources and curves as the statistics services answer them:
// the natural order in which Info lists and usage reports give the names
// of interfaces and queues, and the legend filter that a curve's own label
// goes through before a reply calls the curve by it.
//
// Pure functions; safe from any thread.
#ifndef STATGRAPH_SERVICE_NAMES_H
#define STATGRAPH_SERVICE_NAMES_H

#include <string>

// Natural order, a strict total order on byte strings: runs of ASCII digits
// compare as numbers ("ether2" before "ether10"), an equal number with
// fewer leading zeros first ("a1" before "a01"); other bytes compare as
// unsigned bytes ("z" before "\xC3\xA9"); a name before its longer
// continuations.
bool naturalLess(const std::string& a, const std::string& b);

// Keeps only characters that are safe as they stand inside the page markup
// (the pages print curve names unescaped): letters, digits, space and
// ". , : ; - + _ / ( ) % #", the first 64 of them. Others are dropped.
std::string legendName(const std::string& label);

#endif
