#include "store/text.h"

int getNumber(char const* s, char stop) {
    if (!s) return 0;
    // Unsigned, so that a long run of digits wraps instead of overflowing.
    unsigned int value = 0;
    for (; *s != '\0' && *s != stop; ++s) {
        if (*s < '0' || *s > '9') return -1;
        value = value * 10u + static_cast<unsigned int>(*s - '0');
    }
    return static_cast<int>(value);
}

void getName(char const* s, char stop, char* out, int size) {
    if (!s || !out) return;
    for (int i = 0; i < size && s[i] != '\0' && s[i] != stop; ++i) out[i] = s[i];
}
