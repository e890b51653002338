/*
 * Formats IPv4 addresses, first octet in the top byte, as dotted text, singly or in address and
 * netmask pairs, and turns netmasks into prefix lengths.
 */
#include "format/address.h"

#include "format/number.h"

std::string ip2str(unsigned int address) {
    char text[16];
    char* p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned int octet = (address >> shift) & 0xFF;
        if (octet >= 100) *p++ = char('0' + octet / 100);
        if (octet >= 10) *p++ = char('0' + octet / 10 % 10);
        *p++ = char('0' + octet % 10);
        if (shift > 0) *p++ = '.';
    }
    return std::string(text, size_t(p - text));
}

std::string ipToStr(unsigned int address) { return ip2str(address); }

std::string ipToStr(unsigned int address, unsigned int netmask) {
    std::string text = ipToStr(address);
    // A zero netmask leaves the address bare, with no "/0".
    if (netmask != 0) text += "/" + unsignedToStr(ipMaskToUnsigned(netmask));
    return text;
}

std::string ipVectToStr(const std::vector<unsigned int>& list) {
    std::string text;
    // Steps by pairs; an unpaired last element is left out.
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
    // Zero has no set bit to stop the loop below.
    if (netmask == 0) return 0;
    unsigned int lowest = 0;
    while (!(netmask & (1u << lowest))) ++lowest;
    return 32 - lowest;
}
