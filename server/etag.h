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
//
// The tag memo: the same answer asked again and again (an image whose
// graph has not moved) is hashed once. An answer is found again by a probe
// (its sizes, its header fields and a sample of its body) and taken for
// the one kept only when every header and body byte is equal, so the tag is
// always the XXH64 of the bytes sent. An answer is kept from the second
// time its probe and tag are seen together: one that changes every time (a
// page of live values) is never copied. At most TagMemo::SLOTS answers of
// at most TagMemo::LARGEST body bytes each; a slot not found since the
// last replacement went past it goes first.
// Threads: the functions are pure but for applyValidators, whose memo of
// tags (one per process) takes a short lock of its own; bytes are
// compared and hashed outside it.

#ifndef STATGRAPH_SERVER_ETAG_H
#define STATGRAPH_SERVER_ETAG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/vocabulary.h"

namespace webhost {

// XXH64 of `size` bytes with a seed.
std::uint64_t xxh64(const void* data, size_t size, std::uint64_t seed);

// "\"0123456789abcdef\"" for the answer's headers and body.
std::string entityTag(const HttpAnswer& answer);

// entityTag() of answers seen lately, without hashing them again.
class TagMemo {
public:
    static constexpr size_t SLOTS = 16;
    static constexpr size_t LARGEST = 16384;
    std::string tag(const HttpAnswer& answer);

private:
    struct Kept {
        Headers::List headers;
        std::string body;
        std::string tag;
    };
    struct Slot {
        bool filled = false;
        std::uint64_t probe = 0;
        std::uint64_t hash = 0;            // of the answer last seen with this probe
        bool used = false;                 // found since the replacement last went past
        std::shared_ptr<const Kept> kept;  // null: seen once, not kept
    };
    std::mutex lock_;
    Slot slots_[SLOTS];
    size_t hand_ = 0;  // the next slot the replacement looks at
};

// True when an If-None-Match field value names `tag` (or is "*").
bool noneMatchNames(const std::string& field, const std::string& tag);

// Adds the ETag to a 200 answer, and makes it the 304 when the request's
// If-None-Match names it.
void applyValidators(const HttpRequest& request, HttpAnswer& answer);

}  // namespace webhost

#endif
