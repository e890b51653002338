#include "format/units.h"

// "°C" in ISO-8859-1, the pages' charset, and in the images' built-in
// font, whose glyph 0xB0 is the degree ring.
const char TEMPERATURE_TEXT[] =
    "\xB0"
    "C";
// Matched by its characters, not its address, so the "0" literals in the rows count too.
const char UNIT_END[] = "0";

const unsigned int SCALE_1000[43] = {4,   6,   8,   10,  12,  16,  20,   25,   30,   35,   40,   50,   60,  70,  80,
                                     90,  100, 120, 140, 160, 180, 200,  225,  250,  275,  300,  350,  400, 450, 500,
                                     550, 600, 650, 700, 800, 900, 1000, 1200, 1400, 1600, 1800, 2000, 0};
// 52 and 92, not 48 and 96.
const unsigned int SCALE_1024[29] = {4,   8,   12,  16,  24,  32,  40,  52,  64,  80,   92,   100,  128,  160, 192,
                                     256, 360, 400, 512, 600, 640, 720, 800, 920, 1024, 1200, 1600, 2048, 0};

//   divisor  title              units                                           scale
const UnitKindRow UNIT_KIND[UNIT_KIND_COUNT] = {
    {1000, "Bits per second", {"b", "Kb", "Mb", "Gb", "Tb", "Pb", "0"}, SCALE_1000},
    {1024, "", {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "0"}, SCALE_1024},
    {1000, "Percent", {"%", "0", "0", "0", "0", "0", "0"}, SCALE_1000},
    {100000, TEMPERATURE_TEXT, {TEMPERATURE_TEXT, "0", "0", "0", "0", "0", "0"}, SCALE_1000},
    {100000, "Volts", {"V", "V", "0", "0", "0", "0", "0"}, SCALE_1000},
};
