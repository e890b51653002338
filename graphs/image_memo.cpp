#include "graphs/image_memo.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "graphs/curves.h"
#include "graphs/geometry.h"
#include "graphs/image_pipeline.h"
#include "graphs/time_grid.h"

namespace {

// Bumped whenever the key's layout changes; the reply key's tag differs.
constexpr std::uint32_t KEY_LAYOUT = 1, REPLY_LAYOUT = 2;

// What an entry costs besides its key and bytes: the slot, the list and
// index nodes, the shared block.
constexpr size_t ENTRY_OVERHEAD = 160;
// What a reply key costs besides its bytes: its shared block, its index node.
constexpr size_t REPLY_OVERHEAD = 80;

template <typename T>
char* put(char* p, T value) {
    std::memcpy(p, &value, sizeof value);
    return p + sizeof value;
}

}  // namespace

// Layout: the fixed fields and the grid fields, each label as its length
// and bytes, then the columns and the values, each block behind a byte that
// says how wide its items are: columns as 16 bits (column + 1, 0 for
// outside) when all fit, else 32 bits; values as 32 bits when all fit, else
// 64. The widths are part of the key, so the layout decodes one way only.
std::string graphKey(const GraphInputs& in, size_t limit) {
    const size_t valueCount = in.count * in.m;
    size_t labelBytes = 0;
    for (int k = 0; k < 5; ++k) labelBytes += 4 + in.labels[k].size();
    const GridFields grid = gridFields(in.endTime, PLOT_WIDTH, in.span);
    const size_t head = 6 * 4 + 8 + sizeof grid + 8;
    // The widest layout; guarded against counts whose product wraps.
    if (in.m && valueCount / in.m != in.count) return std::string();
    if (in.count > limit || valueCount > limit) return std::string();
    const size_t widest = head + labelBytes + 1 + 4 * in.count + 1 + 8 * valueCount;
    if (widest > limit) return std::string();

    std::string key(widest, '\0');
    char* const start = &key[0];
    char* p = start;
    p = put(p, KEY_LAYOUT);
    p = put(p, std::uint32_t(in.sourceKind));
    p = put(p, std::uint32_t(in.period));
    p = put(p, std::uint32_t(in.m));
    p = put(p, std::uint32_t(in.unitKind));
    p = put(p, std::uint32_t(0));
    p = put(p, std::uint64_t(in.top));
    p = put(p, grid);
    p = put(p, std::uint64_t(in.count));
    for (int k = 0; k < 5; ++k) {
        p = put(p, std::uint32_t(in.labels[k].size()));
        std::memcpy(p, in.labels[k].data(), in.labels[k].size());
        p += in.labels[k].size();
    }

    // Columns, first at 32 bits each, packed to 16 in place when all fit
    // (item r moves from 4r to 2r: never over one not yet moved).
    char* const flag = p++;
    std::uint32_t widestColumn = 0;
    for (size_t r = 0; r < in.count; ++r) {
        const std::uint32_t c = in.times[r] > 0 ? std::uint32_t(curveColumn(in.times[r], PLOT_WIDTH, in.span)) + 1 : 0;
        widestColumn |= c;
        put(p + 4 * r, c);
    }
    if (widestColumn <= 0xFFFF) {
        *flag = 2;
        for (size_t r = 0; r < in.count; ++r) {
            std::uint32_t c;
            std::memcpy(&c, p + 4 * r, 4);
            put(p + 2 * r, std::uint16_t(c));
        }
        p += 2 * in.count;
    } else {
        *flag = 4;
        p += 4 * in.count;
    }

    std::uint64_t widestValue = 0;
    for (size_t i = 0; i < valueCount; ++i) widestValue |= in.values[i];
    if (widestValue <= 0xFFFFFFFFull) {
        *p++ = 4;
        for (size_t i = 0; i < valueCount; ++i) p = put(p, std::uint32_t(in.values[i]));
    } else {
        *p++ = 8;
        for (size_t i = 0; i < valueCount; ++i) p = put(p, std::uint64_t(in.values[i]));
    }
    key.resize(size_t(p - start));
    return key;
}

// Layout: the fixed fields, the grid fields, the word count, the words.
ReplyKey::ReplyKey(const ReplyInputs& in) : words_(in.words), count_(in.wordCount) {
    const GridFields grid = gridFields(in.endTime, PLOT_WIDTH, in.span);
    char* p = head_;
    p = put(p, REPLY_LAYOUT);
    p = put(p, std::uint32_t(in.sourceKind));
    p = put(p, std::uint32_t(in.period));
    p = put(p, std::uint32_t(in.n));
    p = put(p, std::uint32_t(in.m));
    p = put(p, std::uint32_t(in.unitKind));
    p = put(p, std::uint64_t(in.reference));
    p = put(p, std::int64_t(in.endTime));
    p = put(p, grid);
    put(p, std::uint64_t(in.wordCount));
}

namespace {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v * 0x9E3779B97F4A7C15ull;
    return (h << 31 | h >> 33) * 0xBF58476D1CE4E5B9ull;
}

// The halves of a 64 x 64 bit product folded together: one multiplication
// for sixteen bytes where the machine has a 128-bit product.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return std::uint64_t(r) ^ std::uint64_t(r >> 64);
#else
    return mix(a, b);
#endif
}

inline std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Sixteen bytes a step in two lanes (the multiplications of one lane do
// not wait for the other's), then the rest.
std::uint64_t hashBytes(const char* p, size_t n, std::uint64_t seed) {
    const std::uint64_t k1 = 0xA0761D6478BD642Full, k2 = 0xE7037ED1A0B428DBull;
    std::uint64_t a = seed ^ k1, b = seed ^ k2;
    for (; n >= 32; p += 32, n -= 32) {
        a = fold(load64(p) ^ k1, load64(p + 8) ^ a);
        b = fold(load64(p + 16) ^ k2, load64(p + 24) ^ b);
    }
    std::uint64_t h = mix(a, b);
    for (; n >= 8; p += 8, n -= 8) h = mix(h, load64(p));
    if (n) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, n);
        h = mix(h, v ^ std::uint64_t(n) << 56);
    }
    return h ^ h >> 32;
}

}  // namespace

size_t ReplyKey::hash() const {
    return size_t(hashBytes(reinterpret_cast<const char*>(words_), 4 * count_, hashBytes(head_, HEAD, 0)));
}

bool ReplyKey::equals(const std::string& kept) const {
    return kept.size() == size() && std::memcmp(kept.data(), head_, HEAD) == 0 &&
           (count_ == 0 || std::memcmp(kept.data() + HEAD, words_, 4 * count_) == 0);
}

std::string ReplyKey::text() const {
    std::string key;
    key.reserve(size());
    key.append(head_, HEAD);
    key.append(reinterpret_cast<const char*>(words_), 4 * count_);
    return key;
}

ImageMemo& ImageMemo::instance() {
    static ImageMemo memo;
    return memo;
}

size_t ImageMemo::hashOf(const std::string& key) { return std::hash<std::string>()(key); }

size_t ImageMemo::largestKey() const {
    std::lock_guard<std::mutex> hold(lock_);
    return budget_ / 8;
}

std::shared_ptr<const MemoImage> ImageMemo::find(const std::string& key, size_t hash, std::string* reply,
                                                 size_t replyHash) {
    std::shared_ptr<const MemoImage> image;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto at = index_.find(hash);
        if (at != index_.end()) {
            recent_.splice(recent_.begin(), recent_, at->second);
            image = at->second->image;
        }
    }
    const bool hit = image && image->key == key;
    (hit ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
    if (!hit) return nullptr;
    if (reply && !reply->empty()) {
        Replies gone;
        try {
            reply->shrink_to_fit();
            auto held = std::make_shared<const std::string>(std::move(*reply));
            List dropped;
            std::lock_guard<std::mutex> hold(lock_);
            // Still the entry found (not replaced or dropped meanwhile).
            auto at = index_.find(hash);
            if (at != index_.end() && at->second->image == image) {
                attachReply(at->second, std::move(held), replyHash, gone);
                shrink(budget_, dropped);
            }
        } catch (const std::bad_alloc&) {
            // Found by its drawing key alone next time too.
        }
    }
    return image;
}

std::shared_ptr<const MemoImage> ImageMemo::findReply(const ReplyKey& reply, size_t replyHash) {
    std::shared_ptr<const MemoImage> image;
    std::shared_ptr<const std::string> held;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto at = replies_.find(replyHash);
        if (at == replies_.end()) return nullptr;
        recent_.splice(recent_.begin(), recent_, at->second);
        image = at->second->image;
        held = at->second->reply;
    }
    if (!held || !reply.equals(*held)) return nullptr;
    hits_.fetch_add(1, std::memory_order_relaxed);
    return image;
}

void ImageMemo::detachReply(List::iterator slot, Replies& gone) {
    if (!slot->reply) return;
    auto at = replies_.find(slot->replyHash);
    if (at != replies_.end() && at->second == slot) replies_.erase(at);
    const size_t cost = slot->reply->capacity() + REPLY_OVERHEAD;
    slot->cost -= cost;
    bytes_ -= cost;
    gone.push_back(std::move(slot->reply));
    slot->reply.reset();
}

void ImageMemo::attachReply(List::iterator slot, std::shared_ptr<const std::string> reply, size_t replyHash,
                            Replies& gone) {
    detachReply(slot, gone);
    auto at = replies_.find(replyHash);
    if (at != replies_.end()) detachReply(at->second, gone);
    replies_.emplace(replyHash, slot);
    const size_t cost = reply->capacity() + REPLY_OVERHEAD;
    slot->cost += cost;
    bytes_ += cost;
    slot->replyHash = replyHash;
    slot->reply = std::move(reply);
}

void ImageMemo::keep(std::string key, size_t hash, std::string gif, std::string reply, size_t replyHash) {
    List gone;
    Replies goneReplies;
    try {
        // Kept at their length: the drawing's buffer and the key were made
        // with room to spare, which the budget would otherwise not see.
        key.shrink_to_fit();
        gif.shrink_to_fit();
        reply.shrink_to_fit();
        const size_t replyCost = reply.empty() ? 0 : reply.capacity() + REPLY_OVERHEAD;
        const size_t cost = key.capacity() + gif.capacity() + ENTRY_OVERHEAD;
        auto image = std::make_shared<MemoImage>(MemoImage{std::move(key), std::move(gif)});
        std::shared_ptr<const std::string> held;
        if (!reply.empty()) held = std::make_shared<const std::string>(std::move(reply));
        List slot;
        slot.push_back(Slot{hash, cost, std::move(image), 0, nullptr});
        std::lock_guard<std::mutex> hold(lock_);
        if (cost + replyCost > budget_ / 8) return;
        auto at = index_.find(hash);
        if (at != index_.end()) {
            detachReply(at->second, goneReplies);
            bytes_ -= at->second->cost;
            gone.splice(gone.end(), recent_, at->second);
            index_.erase(at);
        }
        index_.emplace(hash, slot.begin());
        recent_.splice(recent_.begin(), slot);
        bytes_ += cost;
        if (held) attachReply(recent_.begin(), std::move(held), replyHash, goneReplies);
        shrink(budget_, gone);
    } catch (const std::bad_alloc&) {
        // Not kept; the image was answered all the same.
    }
    // `gone` frees the dropped entries here, outside the lock.
}

void ImageMemo::shrink(size_t budget, List& gone) {
    while (bytes_ > budget && !recent_.empty()) {
        auto last = std::prev(recent_.end());
        if (last->reply) {
            auto at = replies_.find(last->replyHash);
            if (at != replies_.end() && at->second == last) replies_.erase(at);
        }
        bytes_ -= last->cost;
        index_.erase(last->hash);
        gone.splice(gone.end(), recent_, last);
    }
}

void ImageMemo::setBudget(size_t bytes) {
    List gone;
    std::lock_guard<std::mutex> hold(lock_);
    budget_ = bytes;
    shrink(budget_, gone);
}

void ImageMemo::clear() {
    List gone;
    std::lock_guard<std::mutex> hold(lock_);
    shrink(0, gone);
    hits_ = 0;
    misses_ = 0;
}

ImageMemo::Figures ImageMemo::figures() const {
    std::lock_guard<std::mutex> hold(lock_);
    return Figures{recent_.size(), bytes_, hits_.load(), misses_.load()};
}
