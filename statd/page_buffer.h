// A growable byte buffer in pages of its own: anonymous memory mapped for
// this buffer alone, grown with mremap and unmapped when the buffer goes.
//
// The service's snapshot (a MiB and more) is built and read in one. A heap
// block that large would come from malloc's mmap and, once freed, raise
// malloc's mmap threshold to its size (and the trim threshold to twice
// that), so that every later block of that size stays in the heap and
// resident for good; pages mapped here leave malloc alone and are returned
// to the system whole.
//
// Failure: when memory cannot be mapped the buffer keeps what it holds,
// records the errno (error()), and refuses every later growth, so a writer
// checks ok() once at the end. Nothing throws.
//
// Threads: none of its own; one owner at a time. Movable, not copyable.
#ifndef STATGRAPH_STATD_PAGE_BUFFER_H
#define STATGRAPH_STATD_PAGE_BUFFER_H

#include <cstddef>
#include <cstring>
#include <string_view>

namespace statd {

class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // Adds `n` bytes at the end; false (and nothing added) when the room
    // cannot be mapped or an earlier mapping failed.
    bool append(const void* bytes, size_t n) {
        if (n > capacity_ - size_ && !grow(n)) return false;
        if (n) memcpy(data_ + size_, bytes, n);
        size_ += n;
        return true;
    }
    // Room for `more` bytes beyond size() without another mapping.
    bool reserve(size_t more);
    // Makes the contents `n` bytes long; bytes added are zero.
    bool resize(size_t n);

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    // 0, or the errno of the mapping that failed.
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }

private:
    bool grow(size_t more);
    void release();

    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;  // what append may fill; held at size_ after a failure
    size_t mapped_ = 0;    // bytes mapped at data_, a multiple of the page size
    int error_ = 0;
};

}  // namespace statd

#endif
