// Validators of the web host's answers: a strong entity tag on every 200
// answer of the plug-in and of the data export, and If-None-Match, which
// turns such an answer into 304 Not Modified when the client holds those
// bytes already. The answer is made in full first (the service decides
// what the requester may see, as for any request); only what is sent
// differs.
//
//   ETag           a quoted 16-digit hexadecimal XXH64 of the header fields
//                  the answer carries at that point (names and values, in
//                  order) and its body: the same bytes give the same tag in
//                  any process and after any restart, a changed byte a
//                  different one (short of a 64-bit collision)
//   If-None-Match  "*" or a comma-separated list of entity tags, each
//                  compared weakly as RFC 9110 asks for GET and HEAD (W/"x"
//                  matches "x"); a field that does not parse as such a list
//                  matches nothing, and the full answer is sent
//   304            no body and no Content-Type; its ETag and the host's
//                  Cache-Control stay (the server sends no Content-Length
//                  with it)
//
// Never for an answer whose status is not 200, nor for one whose maker set
// an ETag of its own.
// Threads: pure functions.
#ifndef STATGRAPH_SERVER_ETAG_H
#define STATGRAPH_SERVER_ETAG_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/vocabulary.h"

namespace webhost {

// XXH64 of `size` bytes with a seed.
std::uint64_t xxh64(const void* data, size_t size, std::uint64_t seed);

// "\"0123456789abcdef\"" for the answer's headers and body.
std::string entityTag(const HttpAnswer& answer);

// True when an If-None-Match field value names `tag` (or is "*").
bool noneMatchNames(const std::string& field, const std::string& tag);

// Adds the ETag to a 200 answer, and makes it the 304 when the request's
// If-None-Match names it.
void applyValidators(const HttpRequest& request, HttpAnswer& answer);

}  // namespace webhost

#endif
