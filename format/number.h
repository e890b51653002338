// Number texts of the pages: values with a unit prefix chosen by size
// ("1.50 Kb", "64.00 MiB", "45 %", "3.310 V"), tenths with one decimal
// ("100.3"), and plain decimal conversions.
//
// Pure functions over the constant UNIT_KIND table (format/units.h); safe
// from any thread. Nothing fails: a value that has no text (an invalid unit
// kind, a value beyond the kind's last unit) gives the empty string.
#ifndef STATGRAPH_FORMAT_NUMBER_H
#define STATGRAPH_FORMAT_NUMBER_H

#include <cstddef>
#include <string>
#include <string_view>

// The largest `decimals` that genIntValue accepts: 10^decimals must fit in
// 32 bits.
constexpr unsigned int MAX_DECIMALS = 9;

// `value` in the unit of row `unitKind` of UNIT_KIND whose step it reaches:
// the smallest unit i with value <= divisor^(i+1), so a value equal to the
// divisor stays in the smaller unit. Text "N U": with `decimals` > 0 the
// value is taken as fixed-point with that many decimal digits ("3.310 V");
// otherwise unit 0 prints the plain value ("1000 b") and larger units two
// truncated decimals ("999.99 Kb"). Nothing is rounded.
// Empty for a unit kind of 5 or more, for a value beyond the kind's last
// unit, and for `decimals` above MAX_DECIMALS. With `showUnlimited`, 0 is
// "<i>unlimited</i>".
std::string genIntValue(unsigned long long value, unsigned int unitKind, bool showUnlimited, unsigned int decimals);

// A number text in a buffer of its own, for a writer that copies it on
// without an allocation. The longest text (20 digits, 9 decimals, a unit)
// takes 35 bytes.
struct NumberText {
    char text[48];
    size_t size = 0;
    std::string_view view() const { return std::string_view(text, size); }
};

// The texts of genIntValue and genFixedPoint10Value, byte for byte.
NumberText intValueText(unsigned long long value, unsigned int unitKind, bool showUnlimited, unsigned int decimals);
NumberText fixedPoint10Text(unsigned int value);

// A value in tenths with one decimal: 1003 is "100.3", 5 is "0.5".
std::string genFixedPoint10Value(unsigned int value);

// Plain decimal texts: no grouping, no padding; intToStr with a minus sign
// for negative values.
std::string unsignedToStr(unsigned int value);
std::string intToStr(int value);

#endif
