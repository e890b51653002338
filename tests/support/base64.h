// Base64 (RFC 4648, with padding) for the tests' Basic credentials.
#ifndef STATGRAPH_TESTS_SUPPORT_BASE64_H
#define STATGRAPH_TESTS_SUPPORT_BASE64_H

#include <string>

std::string base64(const std::string& text);

#endif
