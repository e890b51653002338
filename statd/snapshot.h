// The snapshot file: all rings of the service in one file of the state
// directory, replaced atomically.
//
// Layout, numbers little-endian:
//
//   offset  size  content
//   0       8     magic "SGSTATD\n"
//   8       4     version (SNAPSHOT_VERSION)
//   12      4     flags: bit 0 set for the demo router's history
//   16      4     payload length in bytes (at most MAX_SNAPSHOT_BYTES)
//   20      4     CRC-32 of the payload
//   24      8     generation: one more than the snapshot it replaced (the
//                 journal, statd/journal.h, names the one it continues)
//   32      ...   payload (History::encode)
//
// Versions 1 and 2 have no generation: their payload starts at 24, and
// they load as generation 0. Versions 1 to 3 have no usage section in
// their payload.
//
// Writing: the payload is encoded into a ByteWriter (statd/file_codec.h) that keeps the header's
// room at its front, the header is filled in after it, and the one buffer
// goes to SNAPSHOT_FILE ".tmp", which is fsynced and then renamed over
// SNAPSHOT_FILE, and the directory is fsynced; a crash at any moment leaves
// either the old or the new snapshot whole.
// Reading: the file is outside input. Everything is checked against the
// bytes that are there before it is used; a file that fails any check is
// Corrupt, and the caller sets it aside (setAside) before anything can
// overwrite it.
// Files: every open, read, write, fsync, rename and unlink of reading and
// writing goes through the Files given (statd/files.h), the system's in
// the service; setAside, makeDirectories and the lock use the system's
// calls.
// Memory: the file and the payload are held in PageBuffers (pages of their
// own, never the heap), so writing and reading a snapshot leave nothing
// resident and malloc's thresholds where they were.
//
// Threads: the functions keep no state; the caller serialises writes to
// one directory.
#ifndef STATGRAPH_STATD_SNAPSHOT_H
#define STATGRAPH_STATD_SNAPSHOT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "statd/file_codec.h"
#include "statd/files.h"
#include "statd/page_buffer.h"

namespace statd {

constexpr char SNAPSHOT_FILE[] = "statd.snapshot";
// The format written; every version from SNAPSHOT_OLDEST_VERSION on loads
// (History::decode reads each one's payload).
constexpr unsigned int SNAPSHOT_VERSION = 5;
constexpr unsigned int SNAPSHOT_OLDEST_VERSION = 1;
constexpr unsigned int SNAPSHOT_DEMO = 1;
constexpr size_t SNAPSHOT_HEADER_BYTES = 32;
// The header of versions 1 and 2.
constexpr size_t SNAPSHOT_V2_HEADER_BYTES = 24;
constexpr size_t MAX_SNAPSHOT_BYTES = 256u << 20;

// Header and payload in one string.
std::string frameSnapshot(std::string_view payload, unsigned int flags, uint64_t generation = 0);
// Fills in the header of `file`: SNAPSHOT_HEADER_BYTES of room (a
// ByteWriter made with that much in front), then the payload.
void frameSnapshotInPlace(PageBuffer& file, unsigned int flags, uint64_t generation);

// Missing: no file. Loaded: the checked payload is there. Corrupt: the file
// is unreadable or fails a check. Failed: no memory could be mapped to read
// the payload into, the open or a read failed for want of descriptors or
// memory (EMFILE, ENFILE, ENOMEM: the process's, not the file's), or what
// is at the path is no regular file (a FIFO, a socket, a device, a
// directory: never opened, so never waited on); it is left where it is.
enum class SnapshotLoad { Missing, Loaded, Corrupt, Failed };
// Reads `path` (the payload into `payload`, its format version into
// `version` and its generation into `generation` when given), with the reason in `error` unless Loaded or
// Missing. A snapshot whose flags differ from `flags` (demo history in a
// real state directory or the reverse) is Corrupt too.
SnapshotLoad readSnapshot(Files& files, const std::string& path, unsigned int flags, PageBuffer& payload,
                          std::string& error, unsigned int* version = nullptr, uint64_t* generation = nullptr);

// Writes the `size` bytes at `bytes` as DIR/SNAPSHOT_FILE through the
// temporary file.
bool writeSnapshotFile(Files& files, const std::string& dir, const void* bytes, size_t size, std::string& error);
// The same for any file of the directory: `tmp` is written and fsynced,
// renamed to `path`, and `dir` fsynced.
bool writeFileAtomically(Files& files, const std::string& dir, const std::string& tmp, const std::string& path,
                         const void* bytes, size_t size, std::string& error);
// Reads the whole of a file of the service's own, of at most `maxBytes`,
// with the same checks as readSnapshot (Loaded: its bytes are in `bytes`).
SnapshotLoad readStateFile(Files& files, const std::string& path, size_t maxBytes, PageBuffer& bytes,
                           std::string& error);

// Moves a bad snapshot to "PATH.corrupt-YYYYMMDD-HHMMSS" (with "-N" added
// when that name is taken; an existing file is never replaced). `asidePath`
// receives the new name.
bool setAside(const std::string& path, std::string& asidePath, std::string& error);

// Creates a directory and its parents (mode 0700 for those it makes).
bool makeDirectories(const std::string& dir, std::string& error);

// The lock that makes a state directory one service's: flock on
// DIR/statd.lock, held while the object holds it open. Threads: one owner.
class StateLock {
public:
    StateLock() = default;
    ~StateLock() { release(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Taken. Busy: another service holds the lock. Failed: the reason is
    // in `error` (the directory cannot be made, the lock file cannot be
    // opened or is no regular file).
    enum class Take { Taken, Busy, Failed };
    // Makes the directory (0700 where it makes it) and takes its lock,
    // letting go of one held before only once the new one is taken.
    Take take(const std::string& dir, std::string& error);
    void release();
    bool held() const { return fd_ >= 0; }
    // Whether the lock file at the path is still the one this lock is on:
    // false once it or its directory was removed or replaced (a cleanup
    // script, a tmpfs mounted over the directory), when a second service
    // could lock a new one. One stat().
    bool intact() const;

private:
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string path_;
};

}  // namespace statd

#endif
