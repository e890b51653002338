// The unit kinds that the statistics service names for a data set, shared by
// the pages' value formatter and the images' value axis, and the axis scale
// tables they point to.
//
//   kind  divisor  title              units (smallest first; "0" ends the list)
//   0     1000     "Bits per second"  b Kb Mb Gb Tb Pb
//   1     1024     ""                 KiB MiB GiB TiB PiB EiB
//   2     1000     "Percent"          %
//   3     100000   temperature text   temperature text
//   4     100000   "Volts"            V V
//
// The temperature text is "°C" as the bytes B0 43: the degree sign of
// ISO-8859-1, the charset the pages declare, and glyph 0xB0 of the images'
// built-in font, the same ring. Constant; safe from any thread.
#ifndef STATGRAPH_FORMAT_UNITS_H
#define STATGRAPH_FORMAT_UNITS_H

struct UnitKindRow {
    unsigned int divisor;
    const char* title;
    const char* units[7];
    const unsigned int* scale;  // SCALE_1000 or SCALE_1024
};

constexpr unsigned int UNIT_KIND_COUNT = 5;
extern const UnitKindRow UNIT_KIND[UNIT_KIND_COUNT];
extern const char TEMPERATURE_TEXT[];
// The end mark of a unit list.
extern const char UNIT_END[];

// Axis steps, ascending, each table ending with 0.
extern const unsigned int SCALE_1000[43];
extern const unsigned int SCALE_1024[29];

#endif
