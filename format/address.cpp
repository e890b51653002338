#include "format/address.h"

#include <cstdio>

#include "format/number.h"

std::string ip2str(unsigned int address) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
             address & 0xFF);
    return text;
}

std::string ipToStr(unsigned int address) { return ip2str(address); }

std::string ipToStr(unsigned int address, unsigned int netmask) {
    std::string text = ipToStr(address);
    if (netmask != 0) text += "/" + unsignedToStr(ipMaskToUnsigned(netmask));
    return text;
}

std::string ipVectToStr(const std::vector<unsigned int>& list) {
    std::string text;
    for (size_t k = 0; k + 1 < list.size(); k += 2) {
        if (k > 0) text += ", ";
        text += ipToStr(list[k], list[k + 1]);
    }
    return text;
}

unsigned int ipMaskToUnsigned(unsigned int netmask) {
    unsigned int length = 0;
    while (length < 32 && (netmask & (0x80000000u >> length))) ++length;
    return length;
}

unsigned int countBits(unsigned int netmask) {
    if (netmask == 0) return 0;
    unsigned int lowest = 0;
    while (!(netmask & (1u << lowest))) ++lowest;
    return 32 - lowest;
}
