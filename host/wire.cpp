/*
 * Turns messages into length-prefixed binary frames and back, and moves those frames over file
 * descriptors. A frame is a little-endian body length followed by the body: a field count, then a
 * key and payload for each field. writeFrame encodes the whole frame before writing any of it;
 * readFrame reads the header, checks the length, reads the body and passes it to decodeBody, which
 * decodeFrame also uses for frames in memory. Decoding checks counts and lengths against the bytes
 * left before relying on them, and a failed decode leaves the message empty and a reason in error.
 */
#include "host/wire.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace vorn::wire {

namespace {

// Little-endian stores at a cursor that the caller has made room for.
unsigned char* putU32(unsigned char* p, uint32_t v) {
    // Shifting byte by byte fixes the order whatever the machine's own: 0x01020304 is stored as 04
    // 03 02 01.
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
    p[2] = (unsigned char)((v >> 16) & 0xFF);
    p[3] = (unsigned char)(v >> 24);
    return p + 4;
}

unsigned char* putU64(unsigned char* p, uint64_t v) {
    // The inner call runs first, so the low half comes first, as Reader::u64 expects.
    return putU32(putU32(p, uint32_t(v & 0xFFFFFFFFu)), uint32_t(v >> 32));
}

unsigned char* putString(unsigned char* p, const std::string& s) {
    // The byte count goes ahead of the text and no terminator follows, so a string may contain
    // zero bytes.
    p = putU32(p, uint32_t(s.size()));
    memcpy(p, s.data(), s.size());
    return p + s.size();
}

// The body bytes of one field's payload.
size_t payloadSize(const FieldValue& value) {
    // These sizes must match what encode writes for the same index, because the buffer is sized
    // from them. The string "abc" takes 4 + 3 = 7 bytes, and an array of two u64 values takes 4 +
    // 16 = 20.
    switch (value.index()) {
    case 0: return 4;
    case 1: return 8;
    case 2: return 4 + std::get<2>(value).size();
    case 3: return 4 + 4 * std::get<3>(value).size();
    case 4: return 4 + 8 * std::get<4>(value).size();
    case 5: {
        size_t n = 4;
        for (const std::string& s : std::get<5>(value)) n += 4 + s.size();
        return n;
    }
    }
    return 0;
}

uint32_t getU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A bounds-checked reader over one frame body.
class Reader {
public:
    Reader(const unsigned char* data, size_t size) : p_(data), left_(size) {}
    size_t left() const { return left_; }
    bool u32(uint32_t& v) {
        if (left_ < 4) return false;
        v = getU32(p_);
        skip(4);
        return true;
    }
    bool u64(uint64_t& v) {
        uint32_t lo, hi;
        // All eight bytes are checked at once, so neither half can fail below and a refusal leaves
        // the cursor where it was.
        if (left_ < 8) return false;
        u32(lo);
        u32(hi);
        v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool str(std::string& s) {
        uint32_t n;
        // u32 has already moved past the length, so n is compared with the bytes after it. On
        // failure the cursor may stand behind the length, which is harmless as decodeBody gives up
        // then.
        if (!u32(n) || n > left_) return false;
        s.assign(reinterpret_cast<const char*>(p_), n);
        skip(n);
        return true;
    }

private:
    // Does no check of its own: n must not exceed left_, or the unsigned count would wrap round.
    void skip(size_t n) {
        p_ += n;
        left_ -= n;
    }
    const unsigned char* p_;
    size_t left_;
};

std::string keyText(uint32_t key) {
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char b[16];
    snprintf(b, sizeof b, "0x%08X", key);
    return b;
}

}  // namespace

// Appends to out, keeping what is already there. Both refusals come before the resize, so false
// means that out is unchanged.
bool encode(const message& msg, std::string& out) {
    if (msg.size() > MAX_FIELDS) return false;
    // The whole size first, so the frame is written in place in one go.
    size_t bodySize = 4;
    for (const message::Field& f : msg.fields()) {
        bodySize += 4 + payloadSize(f.value);
        // The limit covers the body without its header. Testing it after each field stops the sum
        // early and keeps it small enough for the 32-bit length.
        if (bodySize > MAX_FRAME_BYTES) return false;
    }
    const size_t start = out.size();
    // A message with one u32 field has a body of 4 (count) + 4 (key) + 4 (value) = 12 bytes, with
    // HEADER_BYTES added for the frame.
    out.resize(start + HEADER_BYTES + bodySize);
    unsigned char* p = reinterpret_cast<unsigned char*>(&out[start]);
    p = putU32(p, uint32_t(bodySize));
    p = putU32(p, uint32_t(msg.size()));
    for (const message::Field& f : msg.fields()) {
        p = putU32(p, f.key);
        switch (f.value.index()) {
        case 0: p = putU32(p, std::get<0>(f.value)); break;
        case 1: p = putU64(p, std::get<1>(f.value)); break;
        case 2: p = putString(p, std::get<2>(f.value)); break;
        case 3: {
            const auto& a = std::get<3>(f.value);
            p = putU32(p, uint32_t(a.size()));
            for (unsigned int v : a) p = putU32(p, v);
            break;
        }
        case 4: {
            const auto& a = std::get<4>(f.value);
            p = putU32(p, uint32_t(a.size()));
            for (unsigned long long v : a) p = putU64(p, v);
            break;
        }
        case 5: {
            const auto& a = std::get<5>(f.value);
            p = putU32(p, uint32_t(a.size()));
            for (const std::string& s : a) p = putString(p, s);
            break;
        }
        }
    }
    return true;
}

// The caller must supply at least four readable bytes.
uint32_t frameLength(const unsigned char* data) { return getU32(data); }

bool decodeBody(const unsigned char* data, size_t size, message& out, std::string& error) {
    out.clear();
    // Clearing out drops the fields decoded so far, so a caller never sees part of a message. On
    // success error is left as it was.
    auto fail = [&](const std::string& why) {
        out.clear();
        error = why;
        return false;
    };
    if (size > MAX_FRAME_BYTES) return fail("frame of " + std::to_string(size) + " bytes exceeds the limit");
    Reader r(data, size);
    uint32_t count;
    if (!r.u32(count)) return fail("frame too short for its field count");
    if (count > MAX_FIELDS) return fail("frame announces " + std::to_string(count) + " fields, more than allowed");
    // Every field needs at least 8 bytes (key and the shortest payload).
    if (count > r.left() / 8) return fail("frame announces more fields than its bytes can hold");
    // Reserved only after count has passed both limits, so a false count in a short frame cannot
    // cause a large allocation.
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key;
        if (!r.u32(key)) return fail("field " + std::to_string(i) + ": truncated key");
        // The field's name in an error; made only when there is one.
        auto where = [i, key] { return "field " + std::to_string(i) + " (key " + keyText(key) + "): "; };
        // insert_field would silently replace the earlier value, so a repeat is refused here. The
        // search is linear, which makes the work grow with the square of the field count, up to
        // MAX_FIELDS.
        if (out.has_field(key)) return fail(where() + "repeated key");
        FieldValue value;
        switch (kindOf(key)) {
        case FieldKind::U32: {
            uint32_t v;
            if (!r.u32(v)) return fail(where() + "truncated u32");
            value = unsigned(v);
            break;
        }
        case FieldKind::U64: {
            uint64_t v;
            if (!r.u64(v)) return fail(where() + "truncated u64");
            value = static_cast<unsigned long long>(v);
            break;
        }
        case FieldKind::String: {
            std::string s;
            if (!r.str(s)) return fail(where() + "truncated string");
            value = std::move(s);
            break;
        }
        case FieldKind::U32Array: {
            uint32_t n;
            // Dividing the bytes left avoids an overflow that multiplying n could bring. With 10
            // bytes left, 10 / 4 = 2, so n = 3 is refused before the array is allocated.
            if (!r.u32(n) || n > r.left() / 4) return fail(where() + "array longer than the frame");
            std::vector<unsigned int> a(n);
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t v = 0;
                r.u32(v);  // the count check above guarantees the bytes
                a[k] = v;
            }
            value = std::move(a);
            break;
        }
        case FieldKind::U64Array: {
            uint32_t n;
            if (!r.u32(n) || n > r.left() / 8) return fail(where() + "array longer than the frame");
            std::vector<unsigned long long> a(n);
            for (uint32_t k = 0; k < n; ++k) {
                uint64_t v = 0;
                r.u64(v);
                a[k] = v;
            }
            value = std::move(a);
            break;
        }
        case FieldKind::StringArray: {
            uint32_t n;
            // Four bytes is the least a string can take, its length alone. This bounds the
            // reserve, while the text of each string is still checked by str.
            if (!r.u32(n) || n > r.left() / 4) return fail(where() + "array longer than the frame");
            std::vector<std::string> a;
            a.reserve(n);
            for (uint32_t k = 0; k < n; ++k) {
                std::string s;
                if (!r.str(s)) return fail(where() + "truncated string in array");
                a.push_back(std::move(s));
            }
            value = std::move(a);
            break;
        }
        case FieldKind::Invalid: return fail(where() + "unknown type tag");
        }
        out.append_field(key, std::move(value));  // the repeated-key test above
    }
    // A valid body is used up exactly; left-over bytes make the whole message fail.
    if (r.left() != 0) return fail(std::to_string(r.left()) + " bytes after the last field");
    return true;
}

bool decodeFrame(const unsigned char* data, size_t size, message& out, std::string& error) {
    out.clear();
    // This test must come before the subtraction below, which would wrap round for a shorter size.
    if (size < HEADER_BYTES) {
        error = "frame shorter than its header";
        return false;
    }
    uint32_t len = frameLength(data);
    if (len != size - HEADER_BYTES) {
        error = "frame header announces " + std::to_string(len) + " bytes, " + std::to_string(size - HEADER_BYTES) +
                " are there";
        return false;
    }
    return decodeBody(data + HEADER_BYTES, len, out, error);
}

// write may accept only part of the data, so the loop advances by what was taken. A call
// interrupted by a signal is repeated; on another error some bytes may already have been sent, and
// errno is left for the caller to report.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

namespace {

// 1 when all n bytes were read, 0 on end of stream before the first byte,
// -1 on an error or an end of stream inside the data.
int readAll(int fd, unsigned char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of stream before any byte is told apart from one inside the data, so readFrame can
        // recognise a connection that ended between frames.
        if (r == 0) return got == 0 ? 0 : -1;
        got += size_t(r);
    }
    return 1;
}

}  // namespace

bool writeFrame(int fd, const message& msg, std::string& error) {
    std::string frame;
    // Encoding comes first, so a message that is too large puts nothing on the descriptor.
    if (!encode(msg, frame)) {
        error = "message too large for a frame";
        return false;
    }
    if (!writeAll(fd, frame.data(), frame.size())) {
        error = std::string("write failed: ") + strerror(errno);
        return false;
    }
    return true;
}

bool readFrame(int fd, message& out, std::string& error) {
    out.clear();
    unsigned char header[HEADER_BYTES];
    int r = readAll(fd, header, HEADER_BYTES);
    if (r <= 0) {
        // An empty error with a false result means the stream ended before a new frame began.
        // Callers must look at error to tell that from a failure.
        error = r == 0 ? "" : "connection closed inside a frame header";
        return false;
    }
    uint32_t len = frameLength(header);
    // The length comes from the peer, so it is checked before a buffer of that size is made.
    if (len > MAX_FRAME_BYTES) {
        error = "frame of " + std::to_string(len) + " bytes exceeds the limit";
        return false;
    }
    std::string body(len, '\0');
    // Here even a result of 0 is a failure, since the header has promised a body. A length of 0
    // skips the read, and decodeBody then refuses the body for lacking a field count.
    if (len > 0 && readAll(fd, reinterpret_cast<unsigned char*>(&body[0]), len) != 1) {
        error = "connection closed inside a frame";
        return false;
    }
    return decodeBody(reinterpret_cast<const unsigned char*>(body.data()), body.size(), out, error);
}

}  // namespace vorn::wire
