#include "pages/escape.h"

#include <cstring>

#include "pages/page_writer.h"

namespace {

// The entity of a byte that str2html replaces, or nullptr.
inline const char* htmlEntity(char c, size_t& length) {
    switch (c) {
    case '<': length = 4; return "&lt;";
    case '>': length = 4; return "&gt;";
    case '&': length = 5; return "&amp;";
    case '"': length = 6; return "&quot;";
    case '\'': length = 6; return "&#039;";
    default: return nullptr;
    }
}

// Copies the runs between the bytes to replace whole, through
// sink.put(pointer, length).
template <typename Sink>
void escapeHtml(Sink& sink, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t length;
        const char* entity = htmlEntity(text[i], length);
        if (!entity) continue;
        sink.put(text.data() + run, i - run);
        sink.put(entity, length);
        run = i + 1;
    }
    sink.put(text.data() + run, text.size() - run);
}

struct StringSink {
    std::string& s;
    void put(const char* p, size_t n) { s.append(p, n); }
};

inline bool keptByEsc(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

const char HEX_DIGITS[] = "0123456789ABCDEF";

// Writes the percent-encoding of text at p (room for 3 bytes per byte) and
// returns the end.
char* escapeUrl(char* p, std::string_view text) {
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (keptByEsc(b)) {
            *p++ = c;
        } else {
            p[0] = '%';
            p[1] = HEX_DIGITS[b >> 4];
            p[2] = HEX_DIGITS[b & 0xF];
            p += 3;
        }
    }
    return p;
}

}  // namespace

std::string str2html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    StringSink sink{out};
    escapeHtml(sink, text);
    return out;
}

void putHtml(PageWriter& out, std::string_view text) { escapeHtml(out, text); }

std::string str2esc(const std::string& text) {
    std::string out(3 * text.size(), '\0');
    out.resize(size_t(escapeUrl(&out[0], text) - out.data()));
    return out;
}

void putEsc(PageWriter& out, std::string_view text) {
    // Three bytes at most per byte, in pieces that fit the writer's room.
    constexpr size_t PIECE = PageWriter::ROOM_MAX / 3;
    for (size_t at = 0; at < text.size(); at += PIECE) {
        char* p = out.room(PageWriter::ROOM_MAX);
        out.advance(size_t(escapeUrl(p, text.substr(at, PIECE)) - p));
    }
}

bool hasSufix(const char* text, const char* suffix) {
    size_t t = strlen(text), s = strlen(suffix);
    if (s > t) return false;
    return memcmp(text + t - s, suffix, s) == 0;
}
