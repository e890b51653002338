#include "graphs/gif_writer.h"

#include <gd.h>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

MyBuf::MyBuf(std::ostream& stream) : stream_(stream), position_(data_), start_(data_), limit_(data_ + 4095) {}

void MyBuf::push(unsigned char byte) {
    if (position_ == limit_) processWriting();
    *position_++ = byte;
}

void MyBuf::pushWord(unsigned int word) {
    if (limit_ - position_ < 2) processWriting();
    *position_++ = static_cast<unsigned char>(word & 0xFF);
    *position_++ = static_cast<unsigned char>((word >> 8) & 0xFF);
}

void MyBuf::pushBuff(const void* bytes, int n) {
    if (n <= 0) return;
    if (limit_ - position_ < n) processWriting();
    // A caller's run longer than the whole buffer still arrives in order.
    if (n > limit_ - start_) {
        stream_.write(static_cast<const char*>(bytes), n);
        return;
    }
    std::memcpy(position_, bytes, size_t(n));
    position_ += n;
}

void MyBuf::processWriting() {
    if (position_ != start_) stream_.write(reinterpret_cast<const char*>(start_), position_ - start_);
    position_ = start_;
}

GIFContext::GIFContext(std::ostream& stream) : buf_(stream) {}

void GIFContext::gdImageGif(gdImageStruct* im) {
    width_ = im->sx;
    height_ = im->sy;
    int bits = 1;
    while (bits < 8 && im->colorsTotal > (1 << bits)) ++bits;
    writeHead(im, bits);
    minCodeSize_ = bits == 1 ? 2 : bits;
    buf_.push(static_cast<unsigned char>(minCodeSize_));
    switch (minCodeSize_) {
        case 2: codeDirect<2>(im); break;
        case 3: codeDirect<3>(im); break;
        default: codeHashed(im); break;
    }
    buf_.push(0x00);
    buf_.push(0x3B);
    buf_.processWriting();
}

void GIFContext::writeHead(gdImageStruct* im, int bits) {
    const bool transparent = im->transparent >= 0;
    buf_.pushBuff(transparent ? "GIF89a" : "GIF87a", 6);
    buf_.pushWord(unsigned(width_));
    buf_.pushWord(unsigned(height_));
    buf_.push(static_cast<unsigned char>(0x80 | (bits - 1) << 4 | (bits - 1)));
    buf_.push(0);   // background colour index
    buf_.push(0);   // pixel aspect ratio
    unsigned char colours[3 * 256] = {};
    const int entries = 1 << bits;
    for (int i = 0; i < entries && i < im->colorsTotal; ++i) {
        colours[3 * i] = static_cast<unsigned char>(im->red[i]);
        colours[3 * i + 1] = static_cast<unsigned char>(im->green[i]);
        colours[3 * i + 2] = static_cast<unsigned char>(im->blue[i]);
    }
    buf_.pushBuff(colours, 3 * entries);
    if (transparent) {
        const unsigned char control[8] = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00,
                                          static_cast<unsigned char>(im->transparent), 0x00};
        buf_.pushBuff(control, 8);
    }
    buf_.push(0x2C);
    buf_.pushWord(0);
    buf_.pushWord(0);
    buf_.pushWord(unsigned(width_));
    buf_.pushWord(unsigned(height_));
    buf_.push(0x00);   // no local colour table, not interlaced
}

// The code stream: codes packed least significant bit first, the code width
// growing as a decoder's does, and the table counter that decides it. Kept
// in a local object by the coders, so its state lives in registers.
struct GIFContext::CodeStream {
    CodeStream(GIFContext& owner, int minCodeSize)
        : gif(owner),
          minBits(minCodeSize),
          clear(1u << minCodeSize),
          end(clear + 1),
          next(clear + 2),
          codeBits(minCodeSize + 1),
          limit(1u << codeBits) {
        put(clear);
    }

    void put(unsigned int code) {
        bits |= std::uint64_t(code) << count;
        count += codeBits;
        if (count >= 32) {
            unsigned char* out = gif.packed_ + length;
            out[0] = static_cast<unsigned char>(bits);
            out[1] = static_cast<unsigned char>(bits >> 8);
            out[2] = static_cast<unsigned char>(bits >> 16);
            out[3] = static_cast<unsigned char>(bits >> 24);
            length += 4;
            bits >>= 32;
            count -= 32;
            if (length >= PACKED_SIZE) length = gif.writeBlocks(length, false);
        }
    }

    // After a code was sent: takes the next table entry, widening codes when
    // it no longer fits. False when the table is full.
    bool grow() {
        if (next >= unsigned(MAX_CODES)) return false;
        if (++next > limit) {
            ++codeBits;
            limit <<= 1;
        }
        return true;
    }

    // Sends a clear code and starts the table afresh.
    void restart() {
        put(clear);
        codeBits = minBits + 1;
        limit = 1u << codeBits;
        next = clear + 2;
    }

    // The end code and the last bits. A decoder counts a table entry for the
    // last code as for every other one and may widen its codes before it
    // reads the end code, so the count goes on here too.
    void finish(bool sentCodes) {
        if (sentCodes && ++next > limit && codeBits < 12) ++codeBits;
        put(end);
        while (count > 0) {
            gif.packed_[length++] = static_cast<unsigned char>(bits);
            bits >>= 8;
            count -= 8;
        }
        gif.writeBlocks(length, true);
    }

    GIFContext& gif;
    const int minBits;
    const unsigned int clear, end;
    unsigned int next;
    int codeBits;
    unsigned int limit;
    std::uint64_t bits = 0;
    int count = 0;
    size_t length = 0;
};

size_t GIFContext::writeBlocks(size_t length, bool all) {
    size_t at = 0;
    for (; length - at >= 255; at += 255) {
        buf_.push(255);
        buf_.pushBuff(packed_ + at, 255);
    }
    if (all && at < length) {
        buf_.push(static_cast<unsigned char>(length - at));
        buf_.pushBuff(packed_ + at, int(length - at));
        at = length;
    }
    std::memmove(packed_, packed_ + at, length - at);
    return length - at;
}

namespace {

// The ends (exclusive) of the runs of equal pixels (under mask) in
// row[from, to), the last one `to`, into ends[]; returns their number.
// Sixteen pixels are compared with their left neighbours at a time; the
// tail stores every position and keeps those that end a run, so ends needs
// room for to - from + 1 entries.
int runEnds(const unsigned char* row, int from, int to, unsigned int mask, int* ends) {
    int n = 0, x = from + 1;
#ifdef __SSE2__
    const __m128i lanes = _mm_set1_epi8(static_cast<char>(mask));
    for (; x + 16 <= to; x += 16) {
        const __m128i here = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), lanes);
        const __m128i before = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1)), lanes);
        const unsigned int changed = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFFu;
        for (unsigned int bits = changed; bits; bits &= bits - 1) ends[n++] = x + __builtin_ctz(bits);
    }
#endif
    for (; x < to; ++x) {
        ends[n] = x;
        n += ((row[x] ^ row[x - 1]) & mask) != 0;
    }
    ends[n++] = to;
    return n;
}
}  // namespace

// Greedy LZW with a table indexed directly by (prefix code, pixel). Root
// rows are cleared with each clear code; a new code's row is cleared when
// the code is made, so no row is read before it is written. 0 marks "no
// entry": code 0 is a root and never anyone's extension.
//
// Runs. Walking the table costs one dependent load per pixel, and our
// graphs are mostly long runs of one colour. Every code c is s + p^k: a
// string s that does not end in p, then k pixels p. The codes of s + p,
// s + pp, ... form a chain, made in that order (a code is made only when its
// prefix exists), so a chain only ever grows at its end. With the current
// string at position k of its chain and r more p ahead, greedy LZW moves to
// position k + r if the chain is that long, or else sends the chain's last
// code, makes the next one and starts again from the root p: a whole run
// takes a step per code sent instead of a load per pixel. Every code is
// entered in the direct table too, so both ways give the same codes.
template <int MinCodeSize>
void GIFContext::codeDirect(gdImageStruct* im) {
    constexpr unsigned int STRIDE = 1u << MinCodeSize;
    constexpr unsigned int MASK = STRIDE - 1;
    static_assert(MinCodeSize <= DIRECT_BITS, "table row too narrow");
    std::uint16_t* const t = table_.direct;
    auto resetTable = [&] {
        std::memset(t, 0, sizeof(std::uint16_t) * STRIDE * STRIDE);
        for (unsigned int p = 0; p < STRIDE; ++p) {
            chains_[p] = Chain{0, 1, 0, 0};
        }
        chainUsed_ = 0;
    };
    CodeStream codes(*this, MinCodeSize);
    resetTable();
    if (width_ <= 0 || height_ <= 0) {
        codes.finish(false);
        return;
    }
    // Enters the next code for `slot` (prefix, pixel) after the prefix was
    // sent; the code starts a chain of its own. Or, with the table full,
    // sends a clear code.
    auto makeCode = [&](unsigned int slot) {
        const unsigned int code = codes.next;
        if (!codes.grow()) {
            codes.restart();
            resetTable();
            return;
        }
        t[slot] = static_cast<std::uint16_t>(code);
        std::memset(t + (code << MinCodeSize), 0, sizeof(std::uint16_t) * STRIDE);
        chains_[code] = Chain{0, 1, 0, 0};
    };
    // The code at position `at` (1-based) of chain c, headed by h.
    auto chainCode = [&](unsigned int h, const Chain& c, unsigned int at) {
        return at == 1 ? h : unsigned(chain_[c.start + at - 2]);
    };
    // Appends `code` to the chain of h; false when there is no room left
    // (never, by CHAIN_ROOM; a clear code then keeps us correct).
    auto growChain = [&](unsigned int h, unsigned int code) {
        Chain& c = chains_[h];
        if (c.length - 1u == c.room) {
            const unsigned int room = c.room ? 2u * c.room : 2u;
            if (chainUsed_ + room > unsigned(CHAIN_ROOM)) return false;
            if (c.length > 1)
                std::memcpy(chain_ + chainUsed_, chain_ + c.start, sizeof(std::uint16_t) * (c.length - 1u));
            c.start = static_cast<std::uint16_t>(chainUsed_);
            c.room = static_cast<std::uint16_t>(room);
            chainUsed_ += room;
        }
        chain_[c.start + c.length - 1u] = static_cast<std::uint16_t>(code);
        ++c.length;
        return true;
    };

    // The current string: position `at` of the chain of `head` (a copy of
    // whose entry is `chain`), whose codes end in the pixel `last`.
    unsigned int last = im->pixels[0][0] & MASK;
    unsigned int head = last, at = 1;
    Chain chain = chains_[head];
    const int width = width_;
    int* const ends = runEnds_;
    for (int y = 0; y < height_; ++y) {
        const unsigned char* row = im->pixels[y];
        // Rows go in chunks of RUN_CHUNK pixels; a run across a chunk's end
        // simply goes on as a run of the string's last pixel.
        for (int from = y == 0 ? 1 : 0; from < width;) {
            const int to = width - from > RUN_CHUNK ? from + RUN_CHUNK : width;
            const int runs = runEnds(row, from, to, MASK, ends);
            int x = from;
            for (int r = 0; r < runs; ++r) {
                const unsigned int pixel = row[x] & MASK;
                unsigned int left = unsigned(ends[r] - x);
                x = ends[r];
                if (pixel != last) {
                    // A table step for the run's first pixel. Found: prefix +
                    // pixel, pixel not prefix's last, heads a chain. Not
                    // found: send the prefix, go on from the root.
                    const unsigned int prefix = chainCode(head, chain, at);
                    const unsigned int slot = (prefix << MinCodeSize) | pixel;
                    const unsigned int found = t[slot];
                    last = pixel;
                    at = 1;
                    if (found) {
                        head = found;
                    } else {
                        codes.put(prefix);
                        makeCode(slot);
                        head = pixel;
                    }
                    chain = chains_[head];
                    --left;
                }
                // The rest of the run along the chain.
                while (left > 0) {
                    const unsigned int room = chain.length - at;
                    if (left <= room) {
                        at += left;
                        break;
                    }
                    at += room;
                    left -= room;
                    // The longest known run, then one more p: send it, make
                    // the next code of the chain, go on from the root p.
                    const unsigned int code = chainCode(head, chain, at);
                    codes.put(code);
                    if (codes.next < unsigned(MAX_CODES) && growChain(head, codes.next)) {
                        makeCode((code << MinCodeSize) | pixel);
                    } else {
                        codes.restart();
                        resetTable();
                    }
                    // A root's chain is the pure run p, pp, ...
                    head = pixel;
                    at = 1;
                    chain = chains_[head];
                    --left;
                }
            }
            from = to;
        }
    }
    codes.put(chainCode(head, chain, at));
    codes.finish(true);
}

// The same coding for palettes of 16 to 256 colours, with an open-addressed
// hash table (at most 4096 entries in 8192 slots).
void GIFContext::codeHashed(gdImageStruct* im) {
    const unsigned int mask = (1u << minCodeSize_) - 1;
    std::uint32_t* const key = table_.hashed.key;
    std::uint16_t* const code = table_.hashed.code;
    CodeStream codes(*this, minCodeSize_);
    std::memset(key, 0, sizeof table_.hashed.key);
    if (width_ <= 0 || height_ <= 0) {
        codes.finish(false);
        return;
    }
    unsigned int prefix = im->pixels[0][0] & mask;
    for (int y = 0; y < height_; ++y) {
        const unsigned char* row = im->pixels[y];
        for (int x = y == 0 ? 1 : 0; x < width_; ++x) {
            const unsigned int pixel = row[x] & mask;
            const std::uint32_t k = ((prefix << 8) | pixel) + 1;
            unsigned int h = (k * 2654435761u) >> 19;   // 13 bits
            while (key[h] != 0 && key[h] != k) h = (h + 1) & (HASH_SIZE - 1);
            if (key[h] == k) {
                prefix = code[h];
                continue;
            }
            codes.put(prefix);
            const unsigned int made = codes.next;
            if (codes.grow()) {
                key[h] = k;
                code[h] = static_cast<std::uint16_t>(made);
            } else {
                codes.restart();
                std::memset(key, 0, sizeof table_.hashed.key);
            }
            prefix = pixel;
        }
    }
    codes.put(prefix);
    codes.finish(true);
}
