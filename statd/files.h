// The file operations of the state directory (the snapshot, the journal,
// their temporary files), behind one interface: systemFiles() is the
// system's, which the service uses; a test puts its own in its place
// (StatdConfig::files, or the Files& the file functions take) to make the
// Nth write, fsync, rename or directory fsync fail and see what is left on
// disk and what is reported.
//
// Each call is the system call of its name, with its results: -1 (for a
// write, a count short of what was asked is possible too) with errno set.
// syncDirectory opens the directory, fsyncs it and closes it. writeAll and
// readFully are built on write and read here, once, so a fault of either
// reaches every caller alike.
//
// Threads: the system's is stateless and may be used from any thread;
// a test's is its own affair.
#ifndef STATGRAPH_STATD_FILES_H
#define STATGRAPH_STATD_FILES_H

#include <cstddef>
#include <string>

#include <sys/types.h>
#include <sys/uio.h>

namespace statd {

class Files {
public:
    virtual ~Files() = default;

    virtual int open(const std::string& path, int flags, mode_t mode = 0) = 0;
    virtual ssize_t read(int fd, void* into, size_t size) = 0;
    virtual ssize_t write(int fd, const void* bytes, size_t size) = 0;
    virtual ssize_t pwritev(int fd, const iovec* parts, int count, off_t at) = 0;
    virtual int fsync(int fd) = 0;
    virtual int fdatasync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int syncDirectory(const std::string& dir) = 0;

    // All `size` bytes, resuming after EINTR and short writes; false on a
    // write error (errno says which).
    bool writeAll(int fd, const void* bytes, size_t size);
    // Up to `size` bytes; the count read, short only at the end of the
    // file or on an error (errno).
    size_t readFully(int fd, void* into, size_t size);
};

// The system's file operations.
Files& systemFiles();

}  // namespace statd

#endif
