#include "statd/snapshot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace statd {

namespace {

const char MAGIC[8] = {'S', 'G', 'S', 'T', 'A', 'T', 'D', '\n'};

void putHeader(unsigned char* out, const unsigned char* payload, size_t size, unsigned int flags, uint64_t generation) {
    SpanWriter w(out, SNAPSHOT_HEADER_BYTES);
    w.raw(MAGIC, sizeof MAGIC);
    w.u32(SNAPSHOT_VERSION);
    w.u32(flags);
    w.u32(uint32_t(size));
    w.u32(crc32(payload, size));
    w.u64(generation);
}

// The text comes from the current errno, so call this before close() or unlink() can change it, or
// put a saved value back into errno first.
std::string sysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

// lstat, so that a dangling symbolic link counts as a taken name.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Out of descriptors or memory: the process's want, not the file's fault.
bool processFault(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// "PATH is a FIFO, not a regular file ...": what the service says of a
// file of its own that is something else.
std::string notRegular(const std::string& path, mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISDIR(mode)  ? "a directory"
                                        : "something else";
    return path + " is " + kind + ", not a regular file: remove it, or give the service another state directory";
}

// fstat of an open file of the service's own: a regular file, or why not
// (in `error`).
enum class Examined { Regular, Unreadable, NotRegular };
Examined examine(int fd, const std::string& path, struct stat& st, std::string& error) {
    // Asks the descriptor and not the path, so the answer holds for the file really opened, even
    // if the path has been given another since.
    if (::fstat(fd, &st) != 0) {
        error = sysError("cannot examine", path);
        return Examined::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notRegular(path, st.st_mode);
        return Examined::NotRegular;
    }
    return Examined::Regular;
}

}  // namespace

std::string frameSnapshot(std::string_view payload, unsigned int flags, uint64_t generation) {
    unsigned char header[SNAPSHOT_HEADER_BYTES];
    putHeader(header, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), flags, generation);
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    out += payload;
    return out;
}

// The buffer must already hold SNAPSHOT_HEADER_BYTES of room followed by the finished payload: a
// shorter one would make the size subtraction wrap, and a payload changed afterwards no longer
// matches its checksum.
void frameSnapshotInPlace(PageBuffer& file, unsigned int flags, uint64_t generation) {
    unsigned char* p = file.data();
    putHeader(p, p + SNAPSHOT_HEADER_BYTES, file.size() - SNAPSHOT_HEADER_BYTES, flags, generation);
}

namespace {

// Opens a file of the service's own for reading: Loaded with the open
// descriptor in `fd` and its status in `st`, or why not.
SnapshotLoad openStateFile(Files& files, const std::string& path, int& fd, struct stat& st, std::string& error) {
    fd = -1;
    // Only a regular file is opened: open() of a FIFO waits for a writer
    // that never comes, and opening a device may do anything. What else
    // is there is no file of ours, so it is left where it is. (A symbolic
    // link fails O_NOFOLLOW below and is set aside like any file that
    // cannot be read.)
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        error = notRegular(path, st.st_mode);
        return SnapshotLoad::Failed;
    }
    // O_NONBLOCK in case it was replaced since: it changes nothing for a
    // regular file.
    fd = files.open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return SnapshotLoad::Missing;
        const int openErrno = errno;
        error = sysError("cannot open", path);
        return processFault(openErrno) ? SnapshotLoad::Failed : SnapshotLoad::Corrupt;
    }
    const Examined e = examine(fd, path, st, error);
    if (e == Examined::Regular) return SnapshotLoad::Loaded;
    files.close(fd);
    fd = -1;
    return e == Examined::Unreadable ? SnapshotLoad::Corrupt : SnapshotLoad::Failed;
}

}  // namespace

SnapshotLoad readStateFile(Files& files, const std::string& path, size_t maxBytes, PageBuffer& bytes,
                           std::string& error) {
    bytes = PageBuffer();
    int fd;
    struct stat st;
    const SnapshotLoad opened = openStateFile(files, path, fd, st, error);
    if (opened != SnapshotLoad::Loaded) return opened;
    if (uint64_t(st.st_size) > maxBytes) {
        error = path + " is larger than the service writes (" + std::to_string(st.st_size) + " bytes)";
        files.close(fd);
        return SnapshotLoad::Corrupt;
    }
    const size_t size = size_t(st.st_size);
    if (!bytes.resize(size)) {
        errno = bytes.error();
        error = sysError("cannot map " + std::to_string(size) + " bytes of memory to read", path);
        files.close(fd);
        bytes = PageBuffer();
        return SnapshotLoad::Failed;
    }
    const size_t got = files.readFully(fd, bytes.data(), size);
    const int readErrno = errno;
    files.close(fd);
    if (got != size) {
        errno = readErrno;
        error = sysError("cannot read", path);
        bytes = PageBuffer();
        return processFault(readErrno) ? SnapshotLoad::Failed : SnapshotLoad::Corrupt;
    }
    return SnapshotLoad::Loaded;
}

SnapshotLoad readSnapshot(Files& files, const std::string& path, unsigned int flags, PageBuffer& payload,
                          std::string& error, unsigned int* versionRead, uint64_t* generationRead) {
    payload = PageBuffer();
    int fd;
    struct stat st;
    const SnapshotLoad opened = openStateFile(files, path, fd, st, error);
    if (opened != SnapshotLoad::Loaded) return opened;
    if (uint64_t(st.st_size) > MAX_SNAPSHOT_BYTES + SNAPSHOT_HEADER_BYTES) {
        error = path + " is larger than any snapshot (" + std::to_string(st.st_size) + " bytes)";
        files.close(fd);
        return SnapshotLoad::Corrupt;
    }
    const size_t fileBytes = size_t(st.st_size);
    // The header first, so the payload's room is mapped only for a file
    // that claims to be a snapshot of this size. The bytes read beyond an
    // older, shorter header are the payload's first.
    unsigned char p[SNAPSHOT_HEADER_BYTES];
    const size_t readBytes = fileBytes < sizeof p ? fileBytes : sizeof p;
    if (files.readFully(fd, p, readBytes) != readBytes) {
        const int readErrno = errno;
        error = sysError("cannot read", path);
        files.close(fd);
        return processFault(readErrno) ? SnapshotLoad::Failed : SnapshotLoad::Corrupt;
    }
    if (fileBytes < SNAPSHOT_V2_HEADER_BYTES || memcmp(p, MAGIC, sizeof MAGIC) != 0) {
        error = path + " is not a statd snapshot (bad magic or too short)";
        files.close(fd);
        return SnapshotLoad::Corrupt;
    }
    ByteReader header(p, readBytes);
    header.raw(sizeof MAGIC);
    const uint32_t version = header.u32(), fileFlags = header.u32(), length = header.u32(), sum = header.u32();
    const size_t headerBytes = version >= 3 ? SNAPSHOT_HEADER_BYTES : SNAPSHOT_V2_HEADER_BYTES;
    std::string fault;
    if (version < SNAPSHOT_OLDEST_VERSION || version > SNAPSHOT_VERSION) {
        fault = path + " has snapshot version " + std::to_string(version) + ", this service reads versions " +
                std::to_string(SNAPSHOT_OLDEST_VERSION) + " to " + std::to_string(SNAPSHOT_VERSION);
    } else if (fileFlags != flags) {
        fault = path + ((fileFlags & SNAPSHOT_DEMO) ? " holds the demo router's history"
                                                    : " holds this machine's history, not the demo router's");
    } else if (fileBytes < headerBytes) {
        fault = path + " is not a statd snapshot (too short)";
    } else if (length != fileBytes - headerBytes) {
        fault = path + " is truncated or has trailing bytes (header says " + std::to_string(length) +
                " payload bytes, file has " + std::to_string(fileBytes - headerBytes) + ")";
    }
    if (!fault.empty()) {
        files.close(fd);
        error = fault;
        return SnapshotLoad::Corrupt;
    }
    if (!payload.resize(length)) {
        errno = payload.error();
        error = sysError("cannot map " + std::to_string(length) + " bytes of memory to read", path);
        files.close(fd);
        payload = PageBuffer();
        return SnapshotLoad::Failed;
    }
    const size_t early = readBytes - headerBytes;  // at most the payload: the length matched
    if (early > 0) memcpy(payload.data(), p + headerBytes, early);
    const size_t got = early + files.readFully(fd, payload.data() + early, length - early);
    int readErrno = errno;
    files.close(fd);
    if (got != length) {
        errno = readErrno;
        error = sysError("cannot read", path);
        payload = PageBuffer();
        return processFault(readErrno) ? SnapshotLoad::Failed : SnapshotLoad::Corrupt;
    }
    if (crc32(payload.data(), length) != sum) {
        error = path + " fails its checksum";
        payload = PageBuffer();
        return SnapshotLoad::Corrupt;
    }
    if (versionRead) *versionRead = version;
    if (generationRead) *generationRead = version >= 3 ? header.u64() : 0;
    return SnapshotLoad::Loaded;
}

bool writeFileAtomically(Files& files, const std::string& dir, const std::string& tmp, const std::string& path,
                         const void* bytes, size_t size, std::string& error) {
    // A new file every time: whatever is left at the temporary name (a FIFO
    // there would hold open() until a reader came) goes first.
    if (files.unlink(tmp) != 0 && errno != ENOENT) {
        error = sysError("cannot remove", tmp);
        return false;
    }
    int fd = files.open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = sysError("cannot create", tmp);
        return false;
    }
    // Each failure says what failed (errno read at once); the temporary
    // file goes with it.
    auto fail = [&](std::string why, bool open) {
        error = std::move(why);
        if (open) files.close(fd);
        files.unlink(tmp);
        return false;
    };
    if (!files.writeAll(fd, bytes, size)) return fail(sysError("cannot write", tmp), true);
    if (files.fsync(fd) != 0) return fail(sysError("cannot fsync", tmp), true);
    if (files.close(fd) != 0) return fail(sysError("cannot close", tmp), false);
    if (files.rename(tmp, path) != 0) return fail(sysError("cannot rename " + tmp + " to", path), false);
    if (files.syncDirectory(dir) != 0) {
        error = sysError("cannot fsync directory", dir);
        return false;
    }
    return true;
}

bool writeSnapshotFile(Files& files, const std::string& dir, const void* bytes, size_t size, std::string& error) {
    const std::string path = dir + "/" + SNAPSHOT_FILE;
    return writeFileAtomically(files, dir, path + ".tmp", path, bytes, size, error);
}

// The new name carries the UTC second; further files set aside within that second get "-1", "-2"
// and so on up to "-999". `asidePath` is set only on success.
bool setAside(const std::string& path, std::string& asidePath, std::string& error) {
    time_t now = ::time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path + ".corrupt-" + stamp;
    for (int n = 0; n < 1000; ++n) {
        std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
        // link() would notice a taken name by itself, but the rename fallback below would
        // overwrite it.
        if (exists(candidate)) continue;
        // link + unlink never replaces a file that appeared meanwhile.
        if (::link(path.c_str(), candidate.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                error = sysError("cannot remove", path);
                return false;
            }
            asidePath = candidate;
            return true;
        }
        // The name was taken between the check and the link, so the next number is tried.
        if (errno == EEXIST) continue;
        // File systems without hard links: rename after the check above.
        if (::rename(path.c_str(), candidate.c_str()) == 0) {
            asidePath = candidate;
            return true;
        }
        error = sysError("cannot move aside", path);
        return false;
    }
    error = "cannot find a free name to move aside " + path;
    return false;
}

bool makeDirectories(const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = "empty state directory";
        return false;
    }
    std::string partial;
    size_t pos = 0;
    // Makes each leading part in turn: "/a/b" yields "" (skipped), "/a" and "/a/b".
    while (pos <= dir.size()) {
        size_t next = dir.find('/', pos);
        if (next == std::string::npos) next = dir.size();
        partial = dir.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        // EEXIST also comes when the name is a plain file; the stat after the loop catches that
        // for the last part.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = sysError("cannot create directory", partial);
            return false;
        }
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    return true;
}

// Never waits: Busy means another open descriptor holds the lock, and it leaves `error` unset. A
// flock belongs to the open file, so a second take within the same process is Busy too.
StateLock::Take StateLock::take(const std::string& dir, std::string& error) {
    if (!makeDirectories(dir, error)) return Take::Failed;
    const std::string path = dir + "/statd.lock";
    // The file is checked to be the one at the path once it is locked: one
    // removed and made anew meanwhile (by a service that then locked that
    // one) would leave this lock on a file nobody else can see.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0) {
            error = sysError("cannot open", path);
            return Take::Failed;
        }
        struct stat mine, there;
        if (examine(fd, path, mine, error) != Examined::Regular) {
            ::close(fd);
            return Take::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Noted before close() can change errno.
            const bool busy = errno == EWOULDBLOCK;
            if (!busy) error = sysError("cannot lock", path);
            ::close(fd);
            return busy ? Take::Busy : Take::Failed;
        }
        if (::stat(path.c_str(), &there) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino) {
            // A lock held from before is given up only now that the new one is sure.
            release();
            fd_ = fd;
            dev_ = mine.st_dev;
            ino_ = mine.st_ino;
            path_ = path;
            return Take::Taken;
        }
        ::close(fd);
    }
    error = path + " was replaced each time it was locked";
    return Take::Failed;
}

// False once released, and also when the lock file was removed or replaced: the flock then still
// holds, but on a file that another service would not open, so it no longer keeps anyone out.
bool StateLock::intact() const {
    struct stat st;
    return fd_ >= 0 && ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

void StateLock::release() {
    // Closing the descriptor drops the flock; the lock file itself stays on disk.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace statd
