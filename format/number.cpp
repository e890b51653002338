#include "format/number.h"

#include <climits>
#include <cstring>

#include "format/units.h"

namespace {

// Writes the decimal digits of v at p and returns the end: counted first,
// then written from the last, in place.
char* putDecimal(char* p, unsigned long long v) {
    unsigned int n = 1;
    for (unsigned long long bound = 10; n < 20 && v >= bound; bound *= 10) ++n;
    char* end = p + n;
    char* d = end;
    do {
        *--d = char('0' + v % 10);
        v /= 10;
    } while (d != p);
    return end;
}

// Exactly `width` digits of v (v < 10^width), zero-padded in front.
char* putPadded(char* p, unsigned long long v, unsigned int width) {
    for (unsigned int k = width; k > 0; --k) {
        p[k - 1] = char('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

// Unit texts are a few bytes: copied byte by byte.
char* putText(char* p, const char* text) {
    while (*text) *p++ = *text++;
    return p;
}

}  // namespace

NumberText intValueText(unsigned long long value, unsigned int unitKind, bool showUnlimited, unsigned int decimals) {
    NumberText t;
    if (unitKind >= UNIT_KIND_COUNT) return t;
    if (value == 0 && showUnlimited) {
        t.size = size_t(putText(t.text, "<i>unlimited</i>") - t.text);
        return t;
    }
    // 10^10 and beyond do not fit the 32-bit power of ten the text is cut by.
    if (decimals > MAX_DECIMALS) return t;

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
    if (unit[0] == UNIT_END[0] && unit[1] == '\0') return t;  // the end mark "0"

    char* p = t.text;
    const unsigned long long whole = value / scale;
    if (decimals > 0) {
        unsigned int power = 1;
        for (unsigned int k = 0; k < decimals; ++k) power *= 10;
        p = putDecimal(p, whole / power);
        *p++ = '.';
        p = putPadded(p, whole % power, decimals);
    } else if (i == 0) {
        p = putDecimal(p, value);
    } else {
        // A unit that is no end mark has a scale of at most 2^50, so the
        // remainder times 100 fits.
        const unsigned long long hundredths = value % scale * 100 / scale;
        p = putDecimal(p, whole);
        *p++ = '.';
        p = putPadded(p, hundredths, 2);
    }
    *p++ = ' ';
    p = putText(p, unit);
    t.size = size_t(p - t.text);
    return t;
}

std::string genIntValue(unsigned long long value, unsigned int unitKind, bool showUnlimited, unsigned int decimals) {
    const NumberText t = intValueText(value, unitKind, showUnlimited, decimals);
    return std::string(t.text, t.size);
}

NumberText fixedPoint10Text(unsigned int value) {
    NumberText t;
    char* p = putDecimal(t.text, value / 10);
    *p++ = '.';
    *p++ = char('0' + value % 10);
    t.size = size_t(p - t.text);
    return t;
}

std::string genFixedPoint10Value(unsigned int value) {
    const NumberText t = fixedPoint10Text(value);
    return std::string(t.text, t.size);
}

std::string unsignedToStr(unsigned int value) {
    char text[16];
    return std::string(text, size_t(putDecimal(text, value) - text));
}

std::string intToStr(int value) {
    char text[16];
    char* p = text;
    // The magnitude in unsigned arithmetic, so INT_MIN has one too.
    unsigned int magnitude = unsigned(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    return std::string(text, size_t(putDecimal(p, magnitude) - text));
}
