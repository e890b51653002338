// PageWriter: the text of a page, appended to a std::string (a response's
// body) through a cursor, so that a literal is one copy of a length known at
// compile time and a number is written in place, with no stream, no locale
// and no allocation per piece.
//
// The writer makes room in the string up front (the string is grown, so
// the room already counts in its size) and writes into it; finish(), which
// the destructor also calls, cuts the string back to what was written.
// While a writer is open the string belongs to it: nothing else may write to
// or read it until finish(). Running out of room grows the string (copying
// what is written), so any page length is fine; the first guess only saves
// the copies. A failed allocation throws std::bad_alloc, as std::string does,
// and the string then ends at what was written before.
//
// One writer belongs to one thread, as the response it writes to.
#ifndef STATGRAPH_SERVLET_PAGE_WRITER_H
#define STATGRAPH_SERVLET_PAGE_WRITER_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

class PageWriter {
public:
    // Appends to `out` after what it already holds; `expected` is the guess
    // of how many bytes will be written.
    PageWriter(std::string& out, size_t expected) : out_(out), written_(out.size()) { reserveRoom(expected); }
    ~PageWriter() { finish(); }
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    PageWriter& operator<<(std::string_view s) {
        put(s.data(), s.size());
        return *this;
    }
    PageWriter& operator<<(char c) {
        if (p_ == end_) grow(1);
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
        if (size_t(end_ - p_) < n) grow(n);
        memcpy(p_, s, n);
        p_ += n;
    }

    // At least n bytes of room at the cursor; the caller writes k <= n bytes
    // there and then calls advance(k).
    char* room(size_t n) {
        if (size_t(end_ - p_) < n) grow(n);
        return p_;
    }
    void advance(size_t k) { p_ += k; }

    // Cuts the string back to what was written. Idempotent; the writer can go
    // on writing afterwards (it makes room again).
    void finish() {
        written_ = size_t(p_ - out_.data());
        out_.resize(written_);
        p_ = end_ = out_.data() + written_;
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
    void reserveRoom(size_t n) { resizeTo(written_ + n); }
    void grow(size_t n) {
        written_ = size_t(p_ - out_.data());
        const size_t doubled = 2 * out_.size();
        resizeTo(doubled > written_ + n ? doubled : written_ + n);
    }
    void resizeTo(size_t size) {
        out_.resize(size);
        p_ = out_.data() + written_;
        end_ = out_.data() + size;
    }

    std::string& out_;
    size_t written_;   // bytes before the cursor, as of the last grow or finish
    char* p_ = nullptr;
    char* end_ = nullptr;
};

#endif
