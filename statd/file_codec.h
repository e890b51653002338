// The byte codec of the service's files: the snapshot's and the journal's
// headers (statd/snapshot.h, statd/journal.h) and the payloads that
// History and the usage tracks write into them, in one place.
//
// Numbers are little-endian, whatever the machine's order: u16, u32 and
// u64 of their width; a varint 7 bits a byte, low first, the top bit set on
// all but the last (1 to 10 bytes); a string a u16 length, then its bytes.
//
//   ByteWriter  a growing payload in a PageBuffer (pages of its own, never
//               the heap), with room at its front for a header filled in
//               once the payload is known.
//   SpanWriter  a header into memory the caller holds: a fixed room, a
//               store past its end writes nothing.
//   ByteReader  the reading of bytes from outside (a file): every read
//               checks the remaining length first.
//
// Failure: nothing throws. A writer that runs out of room (no memory to
// map, or the span's end) writes nothing more and ok() turns false; after
// the first failed read every read fails and returns 0. So a coder checks
// ok() once, at the end of a record.
//
// Threads: none of their own; one owner at a time.
#ifndef STATGRAPH_STATD_FILE_CODEC_H
#define STATGRAPH_STATD_FILE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "statd/page_buffer.h"

namespace statd {

// CRC-32 (the polynomial of zlib and PNG) of the snapshot's payload and
// of each journal record.
uint32_t crc32(const void* data, size_t size);

namespace codec {

// The byte order of every number of the files: `n` bytes of `v`, low first.
inline void store(unsigned char* out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
inline uint64_t load(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace codec

class ByteWriter {
public:
    // `front` zero bytes come first: room for a header filled in later.
    explicit ByteWriter(size_t front = 0) { out_.resize(front); }
    void u8(unsigned int v) {
        const unsigned char b = static_cast<unsigned char>(v & 0xFF);
        out_.append(&b, 1);
    }
    void u16(unsigned int v) { number(v, 2); }
    void u32(uint32_t v) { number(v, 4); }
    void u64(uint64_t v) { number(v, 8); }
    void varint(uint64_t v);
    void str(const std::string& s);  // at most 65535 bytes: longer ones are cut there
    void raw(const void* p, size_t n) { out_.append(p, n); }
    void reserve(size_t more) { out_.reserve(more); }  // bytes still to come
    PageBuffer& bytes() { return out_; }
    bool ok() const { return out_.ok(); }

private:
    void number(uint64_t v, int n) {
        unsigned char b[8];
        codec::store(b, v, n);
        out_.append(b, size_t(n));
    }
    PageBuffer out_;
};

class SpanWriter {
public:
    SpanWriter(unsigned char* data, size_t size) : p_(data), end_(data + size) {}
    void u32(uint32_t v) { number(v, 4); }
    void u64(uint64_t v) { number(v, 8); }
    void raw(const void* p, size_t n);
    bool ok() const { return ok_; }

private:
    void number(uint64_t v, int n);
    unsigned char* p_;
    unsigned char* end_;
    bool ok_ = true;
};

class ByteReader {
public:
    ByteReader(const unsigned char* data, size_t size) : p_(data), end_(data + size) {}
    unsigned int u8() { return unsigned(number(1)); }
    unsigned int u16() { return unsigned(number(2)); }
    uint32_t u32() { return uint32_t(number(4)); }
    uint64_t u64() { return number(8); }
    uint64_t varint64();  // fails on more than 10 bytes or one beyond 64 bits
    uint32_t varint();    // the same beyond 32 bits
    bool str(std::string& s, size_t maxLength);
    // The next `n` bytes, read past; null (and failed) when fewer are left.
    const unsigned char* raw(size_t n);
    // True when `count` items of `itemBytes` can still be there.
    bool canHold(uint64_t count, size_t itemBytes) const;
    size_t remaining() const { return size_t(end_ - p_); }
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

private:
    bool take(size_t n);
    uint64_t number(int n) {
        if (!take(size_t(n))) return 0;
        const uint64_t v = codec::load(p_, n);
        p_ += n;
        return v;
    }
    const unsigned char* p_;
    const unsigned char* end_;
    bool ok_ = true;
};

}  // namespace statd

#endif
