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
    buf_.push(0);  // background colour index
    buf_.push(0);  // pixel aspect ratio
    unsigned char colours[3 * 256] = {};
    const int entries = 1 << bits;
    for (int i = 0; i < entries && i < im->colorsTotal; ++i) {
        colours[3 * i] = static_cast<unsigned char>(im->red[i]);
        colours[3 * i + 1] = static_cast<unsigned char>(im->green[i]);
        colours[3 * i + 2] = static_cast<unsigned char>(im->blue[i]);
    }
    buf_.pushBuff(colours, 3 * entries);
    if (transparent) {
        const unsigned char control[8] = {
            0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, static_cast<unsigned char>(im->transparent), 0x00};
        buf_.pushBuff(control, 8);
    }
    buf_.push(0x2C);
    buf_.pushWord(0);
    buf_.pushWord(0);
    buf_.pushWord(unsigned(width_));
    buf_.pushWord(unsigned(height_));
    buf_.push(0x00);  // no local colour table, not interlaced
}

namespace {

// Four packed bytes, the first code bits in the first byte.
inline void store32(unsigned char* out, std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &v, 4);
#else
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
#endif
}

}  // namespace

void GIFContext::startCodes(int minCodeSize) {
    codes_.out = packed_;
    codes_.minBits = minCodeSize;
    codes_.clear = 1u << minCodeSize;
    codes_.next = codes_.clear + 2;
    codes_.codeBits = minCodeSize + 1;
    codes_.limit = 1u << codes_.codeBits;
    codes_.bits = 0;
    codes_.count = 0;
    put(codes_.clear);
}

// Whole 32-bit words go to packed_; PACKED_SIZE is a multiple of four, so
// the staging area fills exactly.
[[gnu::always_inline]] inline void GIFContext::put(unsigned int code) {
    CodeStream& c = codes_;
    c.bits |= std::uint64_t(code) << c.count;
    c.count += c.codeBits;
    if (c.count >= 32) {
        store32(c.out, static_cast<std::uint32_t>(c.bits));
        c.out += 4;
        c.bits >>= 32;
        c.count -= 32;
        if (c.out >= packed_ + PACKED_SIZE) c.out = packed_ + writeBlocks(size_t(c.out - packed_), false);
    }
}

[[gnu::always_inline]] inline bool GIFContext::grow() {
    CodeStream& c = codes_;
    if (c.next >= unsigned(MAX_CODES)) return false;
    if (++c.next > c.limit) {
        ++c.codeBits;
        c.limit <<= 1;
    }
    return true;
}

void GIFContext::restart() {
    put(codes_.clear);
    codes_.codeBits = codes_.minBits + 1;
    codes_.limit = 1u << codes_.codeBits;
    codes_.next = codes_.clear + 2;
}

void GIFContext::finish(bool sentCodes) {
    CodeStream& c = codes_;
    if (sentCodes && ++c.next > c.limit && c.codeBits < 12) ++c.codeBits;
    put(c.clear + 1);  // the end code
    while (c.count > 0) {
        *c.out++ = static_cast<unsigned char>(c.bits);
        c.bits >>= 8;
        c.count -= 8;
    }
    writeBlocks(size_t(c.out - packed_), true);
}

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

// Bit i set when p[i] differs from p[i - 1], for i in [0, 16).
inline unsigned int changes16(const unsigned char* p) {
#ifdef __SSE2__
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) ^ 0xFFFFu;
#else
    unsigned int m = 0;
    for (int i = 0; i < 16; ++i) m |= unsigned(p[i] != p[i - 1]) << i;
    return m;
#endif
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
// entered in the direct table too, so both ways give the same
//
// A run is only a way to take many pixels at once: the coding of a run cut
// in two is the coding of the whole. So the rows are cut wherever two
// neighbouring bytes differ, before the pixels are taken modulo the
// alphabet (which can only merge runs), and a row's first run simply goes
// on from the string the last row left.
[[gnu::always_inline]] inline void GIFContext::newChain(unsigned int code) {
    // By CHAIN_ROOM, a new chain always finds its four entries.
    std::uint16_t* const at = chain_ + chainUsed_;
    chainUsed_ += 4;
    at[0] = static_cast<std::uint16_t>(code);
    chainBase_[code] = at;
    chainLength_[code] = 1;
    chainRoom_[code] = 4;
}

template <int MinCodeSize>
void GIFContext::resetDirect() {
    constexpr unsigned int STRIDE = 1u << MinCodeSize;
    std::memset(table_.direct, 0, sizeof(std::uint16_t) * STRIDE * STRIDE);
    chainUsed_ = 0;
    for (unsigned int p = 0; p < STRIDE; ++p) newChain(p);
}

bool GIFContext::moveChain(unsigned int h) {
    const unsigned int n = chainLength_[h];
    if (chainUsed_ + 2 * n > unsigned(CHAIN_ROOM)) return false;
    std::uint16_t* const to = chain_ + chainUsed_;
    std::memcpy(to, chainBase_[h], sizeof(std::uint16_t) * n);
    chainBase_[h] = to;
    chainRoom_[h] = static_cast<std::uint16_t>(2 * n);
    chainUsed_ += 2 * n;
    return true;
}

template <int MinCodeSize>
void GIFContext::codeDirect(gdImageStruct* im) {
    constexpr unsigned int STRIDE = 1u << MinCodeSize;
    constexpr unsigned int MASK = STRIDE - 1;
    static_assert(MinCodeSize <= DIRECT_BITS, "table row too narrow");
    std::uint16_t* const t = table_.direct;

    startCodes(MinCodeSize);
    resetDirect<MinCodeSize>();
    if (width_ <= 0 || height_ <= 0) {
        finish(false);
        return;
    }

    // The current string: *cur in the chain of `head`, with `left` more
    // entries after it; its pixels end in `last`.
    unsigned int last = im->pixels[0][0] & MASK;
    unsigned int head = last, left = 0;
    const std::uint16_t* cur = chainBase_[head];

    // A copy of the pixels being coded ends in a byte unlike the one before,
    // so every run ends at the latest there, and sixteen bytes after any
    // run's first one may be read. Bytes beyond it are never looked at but
    // are set, once.
    std::memset(line_, 0, sizeof line_);
    for (int y = 0; y < height_; ++y) {
        // Rows go in chunks of RUN_CHUNK pixels; a run across a chunk's end
        // simply goes on as a run of the string's last pixel. The first
        // pixel is the string already.
        for (int from = y == 0 ? 1 : 0; from < width_;) {
            const int to = width_ - from > RUN_CHUNK ? from + RUN_CHUNK : width_;
            std::memcpy(line_, im->pixels[y] + from, size_t(to - from));
            const unsigned char* p = line_;
            const unsigned char* const stop = line_ + (to - from);
            line_[to - from] = static_cast<unsigned char>(stop[-1] ^ 0xFF);
            from = to;
            do {
                // The run at p: up to the first byte unlike the one before.
                const unsigned int q = *p & MASK;
                const unsigned char* e = p + 1;
                unsigned int cut = changes16(e);
                while (!cut) cut = changes16(e += 16);
                e += __builtin_ctz(cut);
                unsigned int n = unsigned(e - p);
                p = e;
                if (q != last) {
                    // A table step for the first pixel. Found: prefix + q, q
                    // not the prefix's last pixel, heads a chain. Not found:
                    // send the prefix, make prefix + q (the head of a chain
                    // of its own), go on from the root q.
                    last = q;
                    const unsigned int prefix = *cur;
                    const unsigned int slot = (prefix << MinCodeSize) | q;
                    unsigned int h = t[slot];
                    if (__builtin_expect(!h, 0)) {
                        put(prefix);
                        const unsigned int code = codes_.next;
                        if (grow()) {
                            t[slot] = static_cast<std::uint16_t>(code);
                            std::memset(t + (code << MinCodeSize), 0, sizeof(std::uint16_t) * STRIDE);
                            newChain(code);
                        } else {
                            restart();
                            resetDirect<MinCodeSize>();
                        }
                        h = q;
                    }
                    head = h;
                    cur = chainBase_[h];
                    left = chainLength_[h] - 1u;
                    --n;
                }
                // Beyond the chain's end: send its last code, make the next
                // code of the chain (last code + q), go on from the root q,
                // whose chain is the pure run q, qq, ...
                while (__builtin_expect(n > left, 0)) {
                    n -= left + 1;
                    const unsigned int code = cur[left];
                    put(code);
                    const unsigned int made = codes_.next;
                    const unsigned int length = chainLength_[head];
                    if (made < unsigned(MAX_CODES) && (length < chainRoom_[head] || moveChain(head))) {
                        grow();
                        // The chain may have moved: written through chain_.
                        const_cast<std::uint16_t*>(chainBase_[head])[length] = static_cast<std::uint16_t>(made);
                        chainLength_[head] = static_cast<std::uint16_t>(length + 1);
                        t[(code << MinCodeSize) | q] = static_cast<std::uint16_t>(made);
                        std::memset(t + (made << MinCodeSize), 0, sizeof(std::uint16_t) * STRIDE);
                    } else {
                        // A full table, or (never, by CHAIN_ROOM) no room to
                        // move the chain to: a clear code keeps the file
                        // correct either way.
                        restart();
                        resetDirect<MinCodeSize>();
                    }
                    head = q;
                    cur = chainBase_[q];
                    left = chainLength_[q] - 1u;
                }
                cur += n;
                left -= n;
            } while (p != stop);
        }
    }
    put(*cur);
    finish(true);
}

// The same coding for palettes of 16 to 256 colours, with an open-addressed
// hash table (at most 4096 entries in 8192 slots).
void GIFContext::codeHashed(gdImageStruct* im) {
    const unsigned int mask = (1u << minCodeSize_) - 1;
    std::uint32_t* const key = table_.hashed.key;
    std::uint16_t* const code = table_.hashed.code;
    startCodes(minCodeSize_);
    std::memset(key, 0, sizeof table_.hashed.key);
    if (width_ <= 0 || height_ <= 0) {
        finish(false);
        return;
    }
    unsigned int prefix = im->pixels[0][0] & mask;
    for (int y = 0; y < height_; ++y) {
        const unsigned char* row = im->pixels[y];
        for (int x = y == 0 ? 1 : 0; x < width_; ++x) {
            const unsigned int pixel = row[x] & mask;
            const std::uint32_t k = ((prefix << 8) | pixel) + 1;
            unsigned int h = (k * 2654435761u) >> 19;  // 13 bits
            while (key[h] != 0 && key[h] != k) h = (h + 1) & (HASH_SIZE - 1);
            if (key[h] == k) {
                prefix = code[h];
                continue;
            }
            put(prefix);
            const unsigned int made = codes_.next;
            if (grow()) {
                key[h] = k;
                code[h] = static_cast<std::uint16_t>(made);
            } else {
                restart();
                std::memset(key, 0, sizeof table_.hashed.key);
            }
            prefix = pixel;
        }
    }
    put(prefix);
    finish(true);
}
