/*
 * Turns numbers and strings into the bytes of the service's files and back, with a checksum over
 * them. Both SpanWriter and ByteReader check the room left before touching memory and clear ok_
 * when it is too small, which makes later calls fail as well.
 */
#include "statd/file_codec.h"

#include <cstring>

namespace statd {

uint32_t crc32(const void* data, size_t size) {
    static uint32_t table[256];
    // The initialiser of a local static runs once, even when threads make the first call together,
    // so the table is complete before use.
    static const bool ready = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void ByteWriter::varint(uint64_t v) {
    unsigned char b[10];
    size_t n = 0;
    // Example: 300 becomes 0xAC 0x02, its low seven bits first.
    while (v >= 0x80) {
        b[n++] = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    b[n++] = static_cast<unsigned char>(v);
    out_.append(b, n);
}

void ByteWriter::str(const std::string& s) {
    size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
    u16(unsigned(n));
    out_.append(s.data(), n);
}

void SpanWriter::number(uint64_t v, int n) {
    if (!ok_ || size_t(end_ - p_) < size_t(n)) {
        ok_ = false;
        return;
    }
    codec::store(p_, v, n);
    p_ += n;
}

void SpanWriter::raw(const void* p, size_t n) {
    if (!ok_ || size_t(end_ - p_) < n) {
        ok_ = false;
        return;
    }
    if (n) memcpy(p_, p, n);
    p_ += n;
}

bool ByteReader::take(size_t n) {
    if (!ok_ || remaining() < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint64_t ByteReader::varint64() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (!take(1)) return 0;
        const unsigned char b = *p_++;
        // The tenth byte has room for bit 63 alone, so a value above 1, or one with the
        // continuation bit, is refused.
        if (shift == 63 && b > 1) break;  // beyond 64 bits
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
    ok_ = false;
    return 0;
}

uint32_t ByteReader::varint() {
    const uint64_t v = varint64();
    if (v <= 0xFFFFFFFFull) return uint32_t(v);
    ok_ = false;
    return 0;
}

bool ByteReader::str(std::string& s, size_t maxLength) {
    size_t n = u16();
    if (!ok_ || n > maxLength || !take(n)) {
        ok_ = false;
        return false;
    }
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
}

const unsigned char* ByteReader::raw(size_t n) {
    if (!take(n)) return nullptr;
    const unsigned char* at = p_;
    p_ += n;
    return at;
}

bool ByteReader::canHold(uint64_t count, size_t itemBytes) const {
    // Divides instead of multiplying, so a huge count read from a file cannot overflow and pass.
    return ok_ && (itemBytes == 0 || count <= remaining() / itemBytes);
}

}  // namespace statd
