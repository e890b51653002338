#include "graphs/value_axis.h"

#include <gd.h>
#include <gdfonts.h>

#include <cstdio>
#include <cstring>

#include "format/units.h"
#include "graphs/geometry.h"
#include "graphs/lines.h"
#include "service/u128.h"
#include "servlet/myservlet.h"

namespace {

const char SCALE_ERROR[] = "- incorrect data source type";

// Scaling parameters by source kind; the last row is every other kind.
//   kind  decimals  exponent  raise top
struct AxisParams {
    unsigned int kind;
    unsigned int decimals;
    unsigned int exponent;
    bool raiseTop;
};
const AxisParams AXIS_PARAMS[] = {
    {3, 0, 0, true},   // CPU: whole percents
    {4, 2, 0, false},  // memory: the total size is the top
    {5, 2, 0, false},  // disk: likewise
    {6, 2, 3, true},   // voltage in thousandths
    {7, 2, 3, true},   // temperature in thousandths
    {0, 2, 0, true},   // queues, interfaces, anything else
};

constexpr u128 U64_MAX = ~0ull;

u128 power(u128 base, unsigned int exponent) {
    u128 r = 1;
    while (exponent--) r *= base;
    return r;
}

// One label: the whole part right-aligned in four columns, then either the
// unit directly (no decimals) or a point, the zero-padded fraction, a space
// and the unit.
std::string label(unsigned long long whole, unsigned long long fraction, unsigned int decimals, const char* unit) {
    char text[64];
    if (decimals == 0)
        snprintf(text, sizeof text, "%4llu", whole);
    else
        snprintf(text, sizeof text, "%4llu.%0*llu ", whole, int(decimals), fraction);
    return text + std::string(unit);
}

}  // namespace

bool calculeUnits(unsigned long long& top, std::string (&labels)[5], unsigned int unitKind, unsigned int decimals,
                  unsigned int exponent, bool raiseTop) {
    if (unitKind == 0 && top <= UNIT_KIND[0].divisor) decimals = 0;
    if (unitKind >= UNIT_KIND_COUNT) return false;
    const UnitKindRow& row = UNIT_KIND[unitKind];
    // Decimals and exponent come from the table above (at most 3); the
    // 128-bit products below hold 10^3 x 2048 x 100000^6 with room to spare.
    const u128 scaleD = power(10, decimals), scaleP = power(10, exponent);

    int prefix = -1;
    u128 step = 0, unitScale = 1;
    for (int i = 0; i < 7 && prefix < 0; ++i) {
        if (strcmp(row.units[i], UNIT_END) == 0) return false;
        unitScale = power(row.divisor, unsigned(i));
        for (const unsigned int* s = row.scale; *s != 0; ++s) {
            u128 t = scaleP * *s * unitScale;
            if (t >= top) {
                step = t;
                prefix = i;
                break;
            }
        }
    }
    if (prefix < 0 || step > U64_MAX) return false;
    if (raiseTop) top = static_cast<unsigned long long>(step);

    const unsigned long long v = static_cast<unsigned long long>(((u128(top) * scaleD) / unitScale) / scaleP);
    const unsigned long long d = static_cast<unsigned long long>(scaleD);
    const char* unit = row.units[prefix];
    // With raise top, v is the step times 10^decimals; without, top <= step,
    // so v is at most that: 3 x v cannot overflow.
    const unsigned long long w[4] = {v, (3 * v) >> 2, v >> 1, v >> 2};
    for (int k = 0; k < 4; ++k) labels[k] = label(w[k] / d, w[k] % d, decimals, unit);
    labels[4] = label(0, 0, decimals, unit);
    return true;
}

std::string calcTypeUnits(unsigned int sourceKind, unsigned long long& top, std::string (&labels)[5],
                          unsigned int unitKind) {
    const AxisParams* p = &AXIS_PARAMS[sizeof AXIS_PARAMS / sizeof AXIS_PARAMS[0] - 1];
    for (const AxisParams& row : AXIS_PARAMS)
        if (row.kind == sourceKind) {
            p = &row;
            break;
        }
    return calculeUnits(top, labels, unitKind, p->decimals, p->exponent, p->raiseTop) ? "" : SCALE_ERROR;
}

void MyServlet::imageVertUnits(gdImageStruct* im, int* colours, const std::string (&labels)[5], unsigned int unitKind) {
    const int black = colours[1];
    for (int k = 0; k < 5; ++k) {
        gdImageString(im, gdFontSmall, VALUE_LABEL_X, VALUE_LABEL_TOP + VALUE_STEP * k,
                      reinterpret_cast<unsigned char*>(const_cast<char*>(labels[k].c_str())), black);
        // Level lines run one pixel past the frame on both sides.
        if (k < 4)
            gdImageHorDottedLine(im, FRAME_LEFT - 1, FRAME_RIGHT + 1, FRAME_BOTTOM - VALUE_STEP * (k + 1), black);
    }
    if (unitKind >= UNIT_KIND_COUNT) return;
    const char* title = UNIT_KIND[unitKind].title;
    gdImageStringUp(im, gdFontSmall, UNIT_TITLE_X, UNIT_TITLE_MIDDLE + int(strlen(title)) * 6 / 2,
                    reinterpret_cast<unsigned char*>(const_cast<char*>(title)), black);
}
