// The memo of finished graph images: the GIF bytes of graphs drawn lately,
// kept under a key made of everything their pixels are drawn from, so that
// a graph whose drawing inputs have not changed is answered with the bytes
// of its earlier drawing, which are byte for byte what drawing it afresh
// gives. The statistics service's reply changes with every second of its
// end time, but a daily graph's columns and grid move only every 300 s, a
// yearly one's twice a day.
//
// The key (graphKey) is taken after the reply is read and the value axis
// scaled, before anything is drawn:
//   source kind (it decides the curve types), period, curves per sample m
//   (the palette), unit kind (the axis title), axis top, the five labels;
//   the end time as the grids use it (gridFields, time_grid.h);
//   per sample: its column, or "outside" for a time of 0 or less (all the
//   curves take from a time, curveColumn in curves.h), and its m values.
// Nothing else reaches the canvas: the frame is fixed, and the source's
// name, the requester and the rest of the reply are not drawn. Error images
// are not kept.
//
// A hit needs the whole key to be equal; its hash only finds the slot (two
// keys of one hash share the slot, the later one stays).
//
// The reply key (ReplyKey) finds an entry before any of that: it is the
// reply's own words as the service sent them (the sample array whole, the
// counts, unit, end time and reference), with the source kind, the period
// and the grid fields of the end time (the zone the grid is drawn in), so
// it is equal only where every input of the drawing is. Each entry holds
// the reply key it was last found or drawn for: while the service answers
// the same reply, nothing is decoded, scaled or laid out again. A reply key
// of one hash belongs to one entry at a time, the latest; it is counted in
// the entry's cost.
//
// Bounds: the keys, images and bookkeeping of all entries stay within the
// budget (DEFAULT_BUDGET unless set; keys and images are kept at their
// length and counted by what is allocated for them), the least recently
// used entries go first; an entry larger than an eighth of the budget is
// not kept, and a key that would be larger is not even made. A budget of 0 turns the memo
// off: every image is drawn as if there were no memo.
//
// Ownership: one memo per process (instance()), destroyed when the library
// is unloaded. find() hands out a shared reference to the kept bytes, valid
// however long the caller holds it, whatever happens to the memo meanwhile.
// Threads: every operation may run on any thread at once; one short lock
// guards the index, and keys are compared and bytes copied outside it.
// Failure: nothing throws; an entry that cannot be allocated is not kept.
#ifndef STATGRAPH_GRAPHS_IMAGE_MEMO_H
#define STATGRAPH_GRAPHS_IMAGE_MEMO_H

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphs/time_grid.h"

// The inputs of one graph drawing, as drawImage hands them to the stages.
struct GraphInputs {
    unsigned int sourceKind;
    unsigned int period;
    unsigned int span;
    unsigned int m;
    unsigned int unitKind;
    unsigned long long top;
    const std::string* labels;  // 5
    long endTime;
    size_t count;                      // samples
    const int* times;                  // count
    const unsigned long long* values;  // count x m, or none when count is 0
};

// The key of a drawing, or "" when it would be longer than `limit` bytes.
std::string graphKey(const GraphInputs& in, size_t limit);

// A reply as the drawing takes it from the service, before any decoding.
struct ReplyInputs {
    unsigned int sourceKind;
    unsigned int period;
    unsigned int span;
    unsigned int n;  // samples announced
    unsigned int m;
    unsigned int unitKind;
    unsigned long long reference;  // memory's and disk's axis top (0 for the others)
    long endTime;
    size_t wordCount;
    const unsigned int* words;  // the sample array, wordCount
};

// The reply key of a drawing, read where it lies: its head (the fields) is
// made, the sample words are the reply's own, so that looking an image up
// copies nothing; text() is the key as an entry keeps it.
class ReplyKey {
public:
    explicit ReplyKey(const ReplyInputs& in);
    size_t size() const { return HEAD + 4 * count_; }
    size_t hash() const;
    bool equals(const std::string& kept) const;
    std::string text() const;

private:
    // The fixed fields, the reference and end time, the grid fields (with
    // the zone's changes near the window), the word count.
    static constexpr size_t HEAD = 6 * 4 + 8 + 8 + sizeof(GridFields) + 8;
    char head_[HEAD];
    const unsigned int* words_;
    size_t count_;
};

struct MemoImage {
    std::string key;
    std::string gif;
};

class ImageMemo {
public:
    static constexpr size_t DEFAULT_BUDGET = 256 * 1024;

    static ImageMemo& instance();

    // The entry kept for this key, or null. With a reply key: on a hit
    // the entry holds that reply key from then on (taken from *reply,
    // which a miss leaves as it was).
    std::shared_ptr<const MemoImage> find(const std::string& key, size_t hash, std::string* reply = nullptr,
                                          size_t replyHash = 0);
    // The entry that holds this reply key, or null (counted only when found:
    // a miss goes on to find()).
    std::shared_ptr<const MemoImage> findReply(const ReplyKey& reply, size_t replyHash);
    // Keeps the bytes drawn for a key (and the reply key they were drawn
    // for, unless ""), in place of the entry of the same hash; drops the
    // least recently used entries beyond the budget.
    void keep(std::string key, size_t hash, std::string gif, std::string reply = std::string(), size_t replyHash = 0);

    static size_t hashOf(const std::string& key);
    // Keys longer than this are not made (an eighth of the budget).
    size_t largestKey() const;
    bool enabled() const { return largestKey() != 0; }
    void setBudget(size_t bytes);
    void clear();

    struct Figures {
        size_t entries, bytes, hits, misses;
    };
    Figures figures() const;

private:
    ImageMemo() = default;
    struct Slot {
        size_t hash;
        size_t cost;  // the reply key's included
        std::shared_ptr<const MemoImage> image;
        size_t replyHash = 0;
        std::shared_ptr<const std::string> reply;  // null: none
    };
    using List = std::list<Slot>;
    using Replies = std::vector<std::shared_ptr<const std::string>>;
    // Drops entries from the old end until the memo fits `budget`; the
    // dropped ones go to `gone`, to be freed outside the lock.
    void shrink(size_t budget, List& gone);
    // Under the lock: the slot's reply key from now on (taken from any
    // other slot of the same reply hash), or none. Reply keys let go of go
    // to `gone`.
    void attachReply(List::iterator slot, std::shared_ptr<const std::string> reply, size_t replyHash, Replies& gone);
    void detachReply(List::iterator slot, Replies& gone);

    mutable std::mutex lock_;
    size_t budget_ = DEFAULT_BUDGET;
    size_t bytes_ = 0;
    std::atomic<size_t> hits_{0}, misses_{0};
    List recent_;  // most recently used first
    std::unordered_map<size_t, List::iterator> index_;
    std::unordered_map<size_t, List::iterator> replies_;  // by reply hash
};

#endif
