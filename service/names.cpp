/*
 * Orders names by walking both strings in step, and filters labels one character at a time.
 */
#include "service/names.h"

#include <cstring>

bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // With leading zeros skipped, the longer run is the larger number: "2" precedes "10"
            // as 1 digit is fewer than 2. No conversion takes place, so long runs cannot overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            // Equal numbers: fewer leading zeros first, so the order is total.
            if (ei - i != ej - j) return ei - i < ej - j;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
            ++i;
            ++j;
        }
    }
    // One string is used up here; the one with less left sorts first.
    return a.size() - i < b.size() - j;
}

std::string legendName(const std::string& label) {
    static const char ALLOWED[] = " .,:;-+_/()%#";
    std::string out;
    for (char c : label) {
        // strchr also finds the terminator, so a null byte needs its own test to be dropped.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        (c != '\0' && std::strchr(ALLOWED, c) != nullptr);
        if (ok && out.size() < 64) out.push_back(c);
    }
    return out;
}
