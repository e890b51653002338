/*
 * Passes file operations straight to the system, and builds the whole-buffer loops on the virtual
 * read and write, so an implementation put in place of the system's is exercised by them too.
 */
#include "statd/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace statd {

namespace {

class SystemFiles : public Files {
public:
    int open(const std::string& path, int flags, mode_t mode) override { return ::open(path.c_str(), flags, mode); }
    ssize_t read(int fd, void* into, size_t size) override { return ::read(fd, into, size); }
    ssize_t write(int fd, const void* bytes, size_t size) override { return ::write(fd, bytes, size); }
    ssize_t pwritev(int fd, const iovec* parts, int count, off_t at) override {
        return ::pwritev(fd, parts, count, at);
    }
    int fsync(int fd) override { return ::fsync(fd); }
    int fdatasync(int fd) override { return ::fdatasync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const std::string& from, const std::string& to) override { return ::rename(from.c_str(), to.c_str()); }
    int unlink(const std::string& path) override { return ::unlink(path.c_str()); }
    int syncDirectory(const std::string& dir) override {
        // O_DIRECTORY makes the open fail when the path is something other than a directory.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        const int synced = ::fsync(fd);
        // The close below may overwrite errno, so the value fsync left is kept for the caller.
        const int syncErrno = errno;
        ::close(fd);
        errno = syncErrno;
        return synced;
    }
};

}  // namespace

bool Files::writeAll(int fd, const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t w = write(fd, p, size);
        if (w < 0) {
            // An interrupted write took no bytes, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // After a short write only the rest is sent: of 10 bytes with 4 taken, the next call gets
        // 6.
        p += w;
        size -= size_t(w);
    }
    return true;
}

size_t Files::readFully(int fd, void* into, size_t size) {
    unsigned char* p = static_cast<unsigned char*>(into);
    size_t got = 0;
    while (got < size) {
        const ssize_t r = read(fd, p + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        // Bytes read before an error still count: 60 read, then -1, returns 60.
        if (r <= 0) break;
        got += size_t(r);
    }
    return got;
}

Files& systemFiles() {
    // Built on the first call; C++ makes that initialisation safe between threads.
    static SystemFiles files;
    return files;
}

}  // namespace statd
