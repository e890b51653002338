/*
 * Keeps a growable run of bytes in an anonymous mapping. append, reserve and resize call grow when
 * the free capacity is too small; grow may move the mapping, so pointers and views taken earlier
 * must not be used after it. The first failed mapping is remembered in error_, and grow refuses
 * from then on.
 */
#include "statd/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace statd {

namespace {

size_t pageSize() {
    static const size_t size = [] {
        long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
    return size;
}

}  // namespace

PageBuffer::~PageBuffer() { release(); }

// The source is left empty with its error cleared, so its destructor unmaps nothing.
PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      error_(std::exchange(other.error_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        // The pages held so far would leak once data_ is overwritten.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        error_ = std::exchange(other.error_, 0);
    }
    return *this;
}

void PageBuffer::release() {
    if (data_) ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
}

bool PageBuffer::reserve(size_t more) { return more <= capacity_ - size_ || grow(more); }

bool PageBuffer::resize(size_t n) {
    if (n > size_) {
        if (n - size_ > capacity_ - size_ && !grow(n - size_)) return false;
        // Pages mapped fresh are zero, but a shrink may have left bytes.
        memset(data_ + size_, 0, n - size_);
    }
    size_ = n;
    return true;
}

// Maps room for `more` bytes beyond size_: at least double what is mapped,
// in whole pages.
bool PageBuffer::grow(size_t more) {
    if (error_) return false;
    const size_t page = pageSize();
    size_t want = SIZE_MAX;
    // Rounds up to whole pages: 5000 bytes held and 100 more at 4096 a page give 8192. A sum that
    // would overflow leaves SIZE_MAX, which becomes ENOMEM below.
    if (more <= SIZE_MAX - size_ - page) want = (size_ + more + page - 1) / page * page;
    if (mapped_ <= SIZE_MAX / 2 && want < 2 * mapped_) want = 2 * mapped_;
    void* p = MAP_FAILED;
    if (want == SIZE_MAX)
        errno = ENOMEM;
    else if (!data_)
        p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    else
        p = ::mremap(data_, mapped_, want, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
        error_ = errno ? errno : ENOMEM;
        // The old mapping survives, its length still in mapped_. With no spare capacity the next
        // append has to ask grow, which refuses.
        capacity_ = size_;
        return false;
    }
    data_ = static_cast<unsigned char*>(p);
    mapped_ = capacity_ = want;
    return true;
}

}  // namespace statd
