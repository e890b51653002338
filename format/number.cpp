#include "format/number.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "format/units.h"

std::string genIntValue(unsigned long long value, unsigned int unitKind, bool showUnlimited, unsigned int decimals) {
    if (unitKind >= UNIT_KIND_COUNT) return "";
    if (value == 0 && showUnlimited) return "<i>unlimited</i>";
    // 10^10 and beyond do not fit the 32-bit power of ten the text is cut by.
    if (decimals > MAX_DECIMALS) return "";

    const UnitKindRow& row = UNIT_KIND[unitKind];
    const unsigned long long d = row.divisor;
    // scale = d^i, next = d^(i+1); next saturates at ULLONG_MAX, above which
    // every value lies below the true power anyway.
    unsigned long long scale = 1, next = d;
    unsigned int i = 0;
    while (value > next && i < 6) {
        scale = next;
        next = next > ULLONG_MAX / d ? ULLONG_MAX : next * d;
        ++i;
    }
    const char* unit = row.units[i];
    if (strcmp(unit, UNIT_END) == 0) return "";

    char text[64];
    const unsigned long long whole = value / scale;
    if (decimals > 0) {
        unsigned int power = 1;
        for (unsigned int k = 0; k < decimals; ++k) power *= 10;
        snprintf(text, sizeof text, "%llu.%.*llu ", whole / power, int(decimals), whole % power);
    } else if (i == 0) {
        snprintf(text, sizeof text, "%llu ", value);
    } else {
        // A unit that is no end mark has a scale of at most 2^50, so the
        // remainder times 100 fits.
        unsigned long long hundredths = value % scale * 100 / scale;
        snprintf(text, sizeof text, "%llu.%.2llu ", whole, hundredths);
    }
    return std::string(text) + unit;
}

std::string genFixedPoint10Value(unsigned int value) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u", value / 10, value % 10);
    return text;
}

std::string unsignedToStr(unsigned int value) {
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return text;
}

std::string intToStr(int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return text;
}
