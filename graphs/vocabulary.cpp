/*
 * Holds the constant tables that graphs are drawn and labelled from, with lookup functions that
 * keep indexes inside them. getCurveTypes chooses a curve set by source kind and hands it to
 * copyFirst, while the text lookups return "" for an index outside their table. The label widths
 * at the end are worked out through those same lookups at load time.
 */
#include "graphs/vocabulary.h"

#include <cstring>

#include "service/sources.h"

const unsigned int QUEUE_CURVES[2] = {CURVE_AREA, CURVE_LINE};
const unsigned int IFACE_CURVES[2] = {CURVE_AREA, CURVE_LINE};
const unsigned int CPUMEM_CURVES[1] = {CURVE_AREA};
const unsigned int VOLTAGE_CURVES[4] = {CURVE_LINE, CURVE_LINE, CURVE_LINE, CURVE_LINE};
const unsigned int TEMPERATURE_CURVES[3] = {CURVE_LINE, CURVE_LINE, CURVE_LINE};
const unsigned int DEFAULT_CURVES[4] = {CURVE_AREA, CURVE_LINE, CURVE_LINE, CURVE_POINTS};

namespace {
// The smaller of count and setSize ends the loop, so a large count cannot read past the table.
// Later entries of the destination keep their old values: count 6 with the temperature set writes
// three.
void copyFirst(unsigned int* to, const unsigned int* from, unsigned int setSize, unsigned int count) {
    for (unsigned int i = 0; i < count && i < setSize; ++i) to[i] = from[i];
}
}  // namespace

void getCurveTypes(unsigned int* types, unsigned int sourceKind, unsigned int count) {
    switch (sourceKind) {
    // This kind and the next four ignore count, so the destination needs room for the fixed number
    // of entries even when count is 0.
    case SOURCE_QUEUE: copyFirst(types, QUEUE_CURVES, 2, 2); break;
    case SOURCE_IFACE: copyFirst(types, IFACE_CURVES, 2, 2); break;
    case SOURCE_CPU:
    case SOURCE_RAM:
    case SOURCE_HDD: copyFirst(types, CPUMEM_CURVES, 1, 1); break;
    case SOURCE_VOLT: copyFirst(types, VOLTAGE_CURVES, 4, count); break;
    case SOURCE_TEMP: copyFirst(types, TEMPERATURE_CURVES, 3, count); break;
    default: copyFirst(types, DEFAULT_CURVES, 4, count); break;
    }
}

//                                 red  green blue
const int GRC_PREDCOLOR_RGB[3][3] = {{255, 255, 255},  // white: background
                                     {0, 0, 0},        // black: frame, text, dotted lines
                                     {255, 0, 0}};     // red: midnight, Monday, month, year
const int GRC_COLOR_RGB[CURVE_COLOURS][3] = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}, {255, 255, 0}};

namespace {
const char* const COLOR_TEXT[CURVE_COLOURS] = {"#00cc00", "#0000cc", "#cc0000", "#cccc00"};
const char* const COLOR_NAME[CURVE_COLOURS] = {"Green", "Blue", "Red", "Yellow"};
const char* const DAYS[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

const char* GRC_COLOR(int i) { return i >= 0 && i < CURVE_COLOURS ? COLOR_TEXT[i] : ""; }
const char* GRC_COLLEG(int i) { return i >= 0 && i < CURVE_COLOURS ? COLOR_NAME[i] : ""; }
const char* DAY_NAMES(int i) { return i >= 0 && i < 7 ? DAYS[i] : ""; }
const char* MONTH_NAMES(int i) { return i >= 0 && i < 12 ? MONTHS[i] : ""; }

// Computed at load time, in this order, from the names and the 6-pixel font.
const int DAY_LEGEND_WIDTH = int(strlen(DAY_NAMES(0))) * 6;
const int MONTH_LEGEND_WIDTH = int(strlen(MONTH_NAMES(0))) * 6;
const int MONTH_LEGEND_HALF = MONTH_LEGEND_WIDTH / 2;
// Three-letter names give 18 / 2 = 9 and 15 - 9 = 6. A first month name of six letters would give
// 15 - 18 = -3.
const int MONTH_LEGEND_SHIFT = 15 - MONTH_LEGEND_HALF;
