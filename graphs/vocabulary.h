// The constant vocabulary of graphs: the curve sets of the source kinds
// (service/sources.h), curve colours for pages and images, the fixed image
// colours, weekday and month names, and the label widths derived from them.
// Periods and source kinds themselves are the protocol's (service/).
//
// Everything here is constant after load and safe to read from any thread.
#ifndef STATGRAPH_GRAPHS_VOCABULARY_H
#define STATGRAPH_GRAPHS_VOCABULARY_H

// Curve types: how a curve is drawn.
enum : unsigned int { CURVE_AREA = 0, CURVE_LINE = 1, CURVE_POINTS = 2 };

// Curve sets per source kind, one curve type per curve in reply order.
extern const unsigned int QUEUE_CURVES[2];
extern const unsigned int IFACE_CURVES[2];
extern const unsigned int CPUMEM_CURVES[1];
extern const unsigned int VOLTAGE_CURVES[4];
extern const unsigned int TEMPERATURE_CURVES[3];
extern const unsigned int DEFAULT_CURVES[4];
// The most curve types any set holds.
constexpr unsigned int MAX_CURVE_SET = 4;

// Writes the curve types of a source kind: kinds 1 and 2 always write two
// entries, kinds 3 to 5 always one, the others the first `count` entries of
// their set (never more than the set holds). The destination has room for
// max(count, MAX_CURVE_SET) entries.
void getCurveTypes(unsigned int* types, unsigned int sourceKind, unsigned int count);

// Fixed image colours, allocated first on every graph canvas:
// white (background), black (frame, text, dotted lines), red (solid lines).
extern const int GRC_PREDCOLOR_RGB[3][3];
// Curve colours of the images, by curve index.
constexpr int CURVE_COLOURS = 4;
extern const int GRC_COLOR_RGB[CURVE_COLOURS][3];

// Colour text ("#00cc00"...) and colour name ("Green"...) of curve i; "" for
// an index without a colour.
const char* GRC_COLOR(int i);
const char* GRC_COLLEG(int i);

// "Mon".."Sun" (the week starts on Monday) and "Jan".."Dec"; "" otherwise.
const char* DAY_NAMES(int i);
const char* MONTH_NAMES(int i);

// Label widths in pixels of the small font (6 pixels a character), computed
// from the names when the library is loaded: 18, 18, 9 and 6.
extern const int DAY_LEGEND_WIDTH;
extern const int MONTH_LEGEND_WIDTH;
extern const int MONTH_LEGEND_HALF;
extern const int MONTH_LEGEND_SHIFT;

#endif
