// IPv4 texts of the queue page: dotted addresses, networks with a prefix
// length, network lists, and the two ways a netmask becomes a length.
//
// An address or netmask is a 32-bit number whose most significant byte is
// the first octet (192.168.0.1 is 0xC0A80001), as a be32 reply field reads.
// Pure functions; safe from any thread; nothing fails.
#ifndef STATGRAPH_FORMAT_ADDRESS_H
#define STATGRAPH_FORMAT_ADDRESS_H

#include <string>
#include <vector>

// "192.168.0.1".
std::string ip2str(unsigned int address);
std::string ipToStr(unsigned int address);
// "192.168.0.0/24", the length by ipMaskToUnsigned; a netmask of 0 adds
// nothing ("10.0.0.0"), one without a leading one bit adds "/0".
std::string ipToStr(unsigned int address, unsigned int netmask);
// (address, netmask) pairs as "a/n, b/m"; a last element without its
// netmask is left out, and fewer than two elements give "".
std::string ipVectToStr(const std::vector<unsigned int>& list);

// Prefix length from the top: the one bits before the first zero bit.
// 255.0.255.0 gives 8.
unsigned int ipMaskToUnsigned(unsigned int netmask);
// Prefix length from the lowest one bit: 32 minus its position, 0 for 0.
// 255.0.255.0 gives 24. Both agree on contiguous masks.
unsigned int countBits(unsigned int netmask);

#endif
