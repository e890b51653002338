/*
 * Hashes the header fields and body of a 200 answer into a quoted tag, adds it as ETag and cuts
 * the answer down to a 304 when If-None-Match names that tag. applyValidators drives this and asks
 * one memo, shared by all requests, for the tag. The memo finds a slot by a cheap probe, reuses a
 * kept tag only after comparing the whole answer, and otherwise hashes in full. Its slots and hand
 * are touched under its lock; hashing, comparing and copying run outside.
 */
#include "server/etag.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace webhost {

namespace {

// The five primes fixed by XXH64: changing one changes the tags, and copies that clients hold
// would stop matching.
constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t P3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t P4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t P5 = 0x27D4EB2F165667C5ull;

inline std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// Little-endian reads, whatever the processor's order.
inline std::uint64_t read64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
inline std::uint32_t read32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t xxRound(std::uint64_t acc, std::uint64_t input) { return rotl(acc + input * P2, 31) * P1; }
inline std::uint64_t xxMerge(std::uint64_t acc, std::uint64_t v) { return (acc ^ xxRound(0, v)) * P1 + P4; }

bool isOws(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Takes the input in ever smaller pieces: 45 bytes are one 32-byte stripe, one 8-byte word, one
// 4-byte word and a single byte. A null pointer will do when size is 0, as nothing is read then.
std::uint64_t xxh64(const void* data, size_t size, std::uint64_t seed) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    std::uint64_t h;
    if (size >= 32) {
        std::uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
        for (; end - p >= 32; p += 32) {
            v1 = xxRound(v1, read64(p));
            v2 = xxRound(v2, read64(p + 8));
            v3 = xxRound(v3, read64(p + 16));
            v4 = xxRound(v4, read64(p + 24));
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = xxMerge(xxMerge(xxMerge(xxMerge(h, v1), v2), v3), v4);
    } else {
        h = seed + P5;
    }
    h += size;
    for (; end - p >= 8; p += 8) h = rotl(h ^ xxRound(0, read64(p)), 27) * P1 + P4;
    if (end - p >= 4) {
        h = rotl(h ^ (std::uint64_t(read32(p)) * P1), 23) * P2 + P3;
        p += 4;
    }
    for (; p < end; ++p) h = rotl(h ^ (*p * P5), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

namespace {

// The hash of the header fields seeds that of the body, so one number covers both. The separators
// keep "ab" with "c" apart from "a" with "bc". A header added after this call is not covered by
// the tag.
std::uint64_t tagHash(const HttpAnswer& answer) {
    std::string fields;
    for (const auto& h : answer.headers) {
        fields += h.first;
        fields += ": ";
        fields += h.second;
        fields += "\r\n";
    }
    const std::uint64_t seed = xxh64(fields.data(), fields.size(), 0);
    return xxh64(answer.body.data(), answer.body.size(), seed);
}

std::string tagText(std::uint64_t hash) {
    static const char DIGITS[] = "0123456789abcdef";
    // Positions 0 and 17 stay quotes; the digits fill 16 down to 1, so a hash of 0x2f gives
    // fourteen zeros, then 2f.
    std::string tag(18, '"');
    for (int i = 16; i >= 1; --i, hash >>= 4) tag[size_t(i)] = DIGITS[hash & 15];
    return tag;
}

// What finds an answer again: the sizes, every header field, and of the
// body its two ends and eight words spread over it.
std::uint64_t probeOf(const HttpAnswer& answer) {
    const std::string& body = answer.body;
    std::uint64_t h = xxh64(nullptr, 0, body.size() * 31 + answer.headers.size());
    for (const auto& f : answer.headers) {
        h = xxh64(f.first.data(), f.first.size(), h);
        h = xxh64(f.second.data(), f.second.size(), h);
    }
    const size_t n = body.size(), edge = n < 64 ? n : 64;
    h = xxh64(body.data(), edge, h);
    h = xxh64(body.data() + n - edge, edge, h);
    // The last word starts at (n - 8) * 8 / 9 and so ends inside the body: with 1000 bytes the
    // words start at 110, 220 and so on up to 881. A change between the sampled places leaves the
    // probe as it was.
    if (n >= 64)
        for (size_t k = 1; k <= 8; ++k) h = xxh64(body.data() + (n - 8) * k / 9, 8, h);
    return h;
}

}  // namespace

std::string entityTag(const HttpAnswer& answer) { return tagText(tagHash(answer)); }

std::string TagMemo::tag(const HttpAnswer& answer) {
    const std::uint64_t probe = probeOf(answer);
    std::shared_ptr<const Kept> kept;
    std::uint64_t seen = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (Slot& s : slots_)
            if (s.filled && s.probe == probe) {
                s.used = true;
                kept = s.kept;
                seen = s.hash;
                found = true;
                break;
            }
    }
    // Equal probes do not prove equal answers, hence the full comparison. It needs no lock: the
    // shared_ptr keeps the copy alive even if another thread replaces the slot meanwhile.
    if (kept && kept->body == answer.body && kept->headers == answer.headers) return kept->tag;
    const std::uint64_t hash = tagHash(answer);
    std::string tag = tagText(hash);
    // Seen before with the same probe and tag: kept from now on.
    std::shared_ptr<const Kept> keep;
    // The first sight of an answer stores only its hash, the second a copy, and from the third the
    // copy spares the hashing. Bodies above LARGEST are hashed each time.
    if (found && !kept && seen == hash && answer.body.size() <= LARGEST) {
        try {
            keep = std::make_shared<const Kept>(Kept{answer.headers, answer.body, tag});
        } catch (const std::bad_alloc&) {
            // Hashed again next time.
        }
    }
    std::shared_ptr<const Kept> gone;  // freed outside the lock
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Searched again, since another thread may have filled or reused slots while the lock was
        // free.
        Slot* slot = nullptr;
        for (Slot& s : slots_)
            if (s.filled && s.probe == probe) slot = &s;
        // A slot used since the hand last passed loses its mark and is spared once. One full round
        // clears the marks, so the loop ends in the second at the latest.
        while (!slot) {
            Slot& s = slots_[hand_];
            hand_ = (hand_ + 1) % SLOTS;
            if (s.used)
                s.used = false;
            else
                slot = &s;
        }
        gone = std::move(slot->kept);
        slot->filled = true;
        slot->probe = probe;
        slot->hash = hash;
        slot->kept = std::move(keep);
    }
    return tag;
}

// entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE, etagc any visible byte but
// DQUOTE, or obs-text; members separated by commas with optional white
// space around them, empty members allowed.
bool noneMatchNames(const std::string& field, const std::string& tag) {
    const char* p = field.c_str();
    const char* const end = p + field.size();
    auto skipSeparators = [&] {
        while (p < end && (isOws(*p) || *p == ',')) ++p;
    };
    auto skipOws = [&] {
        while (p < end && isOws(*p)) ++p;
    };
    skipSeparators();
    if (p < end && *p == '*') {
        ++p;
        skipOws();
        return p == end;
    }
    // A match does not end the loop: a later malformed member still makes the whole field match
    // nothing.
    bool named = false;
    while (p < end) {
        if (end - p >= 2 && p[0] == 'W' && p[1] == '/') p += 2;
        if (p == end || *p != '"') return false;
        const char* const open = p++;
        while (p < end && *p != '"') {
            // Unsigned, or bytes from 0x80 up could count as negative and be refused.
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x21 || c == 0x7F) return false;
            ++p;
        }
        if (p == end) return false;
        ++p;  // past the closing quote
        named = named || (size_t(p - open) == tag.size() && std::memcmp(open, tag.data(), tag.size()) == 0);
        skipOws();
        if (p < end && *p != ',') return false;
        skipSeparators();
    }
    return named;
}

void applyValidators(const HttpRequest& request, HttpAnswer& answer) {
    if (answer.status != 200) return;
    for (const auto& h : answer.headers)
        if (strcasecmp(h.first.c_str(), "ETag") == 0) return;
    static TagMemo memo;
    // The tag is computed before the header is appended, so it does not cover itself.
    answer.headers.emplace_back("ETag", memo.tag(answer));
    if (!request.hasIfNoneMatch || !noneMatchNames(request.ifNoneMatch, answer.headers.back().second)) return;
    answer.status = 304;
    answer.body.clear();
    for (auto h = answer.headers.begin(); h != answer.headers.end();)
        h = strcasecmp(h->first.c_str(), "Content-Type") == 0 ? answer.headers.erase(h) : h + 1;
}

}  // namespace webhost
