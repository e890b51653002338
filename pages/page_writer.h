// PageWriter: the text of a page, written to the response's stream
// (Response::getBufferedOutput), so that a literal is one copy of a length
// known at compile time and a number is written in place, with no
// formatting, no locale and no allocation per piece.
//
// Pieces are gathered in a block of the writer's own and appended to a
// string a block at a time; the string is reserved once, for the expected
// length. A stream that is the host's own (its buffer a StringBuf,
// host/servlet.h) has its string appended to directly; any other stream
// gets the text through write() when the writer finishes, so the pages work
// with whatever stream the platform hands out. A writer on a std::string
// appends to that string. finish(), which the destructor also calls, hands
// on what the writer still holds. Until then the output lacks the last
// pieces: nothing else may write to or read it while the writer is open. A
// failed allocation throws std::bad_alloc, as std::string does, and the
// string then ends at a block boundary of what was written before.
//
// One writer belongs to one thread, as the response it writes to.
#ifndef STATGRAPH_PAGES_PAGE_WRITER_H
#define STATGRAPH_PAGES_PAGE_WRITER_H

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "host/servlet.h"

class PageWriter {
public:
    // The most room() hands out at once.
    static constexpr size_t ROOM_MAX = 256;

    // Writes to `out` after what it already holds; `expected` is the guess
    // of how many bytes will be written.
    PageWriter(std::ostream& out, size_t expected) : PageWriter(hostText(out), out, expected) {}
    PageWriter(std::string& out, size_t expected) : out_(out) { out_.reserve(out_.size() + expected); }
    ~PageWriter() { finish(); }
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    PageWriter& operator<<(std::string_view s) {
        put(s.data(), s.size());
        return *this;
    }
    PageWriter& operator<<(char c) {
        if (p_ == block_ + BLOCK) flush();
        *p_++ = c;
        return *this;
    }
    // Plain decimal, as "%u" prints it.
    PageWriter& operator<<(unsigned int v) {
        char* p = room(10);
        p_ = p + writeDecimal(p, v);
        return *this;
    }

    void put(const char* s, size_t n) {
        if (size_t(block_ + BLOCK - p_) < n) {
            flush();
            if (n > BLOCK) {
                out_.append(s, n);
                return;
            }
        }
        copy(p_, s, n);
        p_ += n;
    }

    // Room for n <= ROOM_MAX bytes at the cursor; the caller writes k <= n
    // bytes there and then calls advance(k).
    char* room(size_t n) {
        if (size_t(block_ + BLOCK - p_) < n) flush();
        return p_;
    }
    void advance(size_t k) { p_ += k; }

    // Hands on what the writer holds. Idempotent; the writer can go on
    // writing afterwards.
    void finish() {
        flush();
        if (stream_ && !spill_.empty()) {
            stream_->write(spill_.data(), std::streamsize(spill_.size()));
            spill_.clear();
        }
    }

    // Writes the decimal digits of v at p (room for 20) and returns how many.
    static size_t writeDecimal(char* p, unsigned long long v) {
        char digits[20];
        size_t n = 0;
        do {
            digits[sizeof digits - 1 - n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        memcpy(p, digits + sizeof digits - n, n);
        return n;
    }

private:
    static constexpr size_t BLOCK = 1024;
    static_assert(ROOM_MAX <= BLOCK, "room() must fit an empty block");

    // memcpy, with the short pieces of a run-time length (table texts,
    // numbers) copied in place by two overlapping moves instead of a call.
    // A length known at compile time folds to the one branch it takes.
    static void copy(char* d, const char* s, size_t n) {
        if (n > 16) {
            memcpy(d, s, n);
        } else if (n >= 8) {
            char a[8], b[8];
            memcpy(a, s, 8);
            memcpy(b, s + n - 8, 8);
            memcpy(d, a, 8);
            memcpy(d + n - 8, b, 8);
        } else if (n >= 4) {
            char a[4], b[4];
            memcpy(a, s, 4);
            memcpy(b, s + n - 4, 4);
            memcpy(d, a, 4);
            memcpy(d + n - 4, b, 4);
        } else if (n > 0) {
            d[0] = s[0];
            d[n / 2] = s[n / 2];
            d[n - 1] = s[n - 1];
        }
    }

    // `host`: the string behind a stream of the host's own, else null.
    PageWriter(std::string* host, std::ostream& out, size_t expected)
        : stream_(host ? nullptr : &out), out_(host ? *host : spill_) {
        out_.reserve(out_.size() + expected);
    }

    static std::string* hostText(std::ostream& out) {
        StringBuf* buf = dynamic_cast<StringBuf*>(out.rdbuf());
        return buf ? &buf->str() : nullptr;
    }

    void flush() {
        out_.append(block_, size_t(p_ - block_));
        p_ = block_;
    }

    // Another stream than the host's, which gets spill_ when the writer
    // finishes; null for a string of the host's.
    std::ostream* const stream_ = nullptr;
    std::string spill_;
    std::string& out_;
    char block_[BLOCK];
    char* p_ = block_;
};

#endif
