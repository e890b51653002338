/*
 * Keeps an append-only journal: a fixed header, then records that each carry their own length and
 * checksum. createJournal puts a fresh header in place and hands back the descriptor that
 * appendJournalRecord writes to and syncs. readJournal checks the header, then walks the records
 * up to the end or the first one that does not hold up, and reports how far the good bytes reach.
 */
#include "statd/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/wire.h"
#include "statd/snapshot.h"

namespace statd {

namespace {

const char MAGIC[8] = {'S', 'G', 'J', 'O', 'U', 'R', 'N', '\n'};

std::string sysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

}  // namespace

// The caller owns the returned descriptor; a negative value means failure, with the reason in
// error.
int createJournal(const std::string& dir, unsigned int flags, uint64_t generation, std::string& error) {
    unsigned char header[JOURNAL_HEADER_BYTES];
    memcpy(header, MAGIC, sizeof MAGIC);
    put32(header + 8, JOURNAL_VERSION);
    put32(header + 12, flags);
    // Low half first: generation 0x100000002 is stored as 2 here and 1 at offset 20.
    put32(header + 16, uint32_t(generation));
    put32(header + 20, uint32_t(generation >> 32));
    const std::string path = dir + "/" + JOURNAL_FILE;
    const std::string tmp = path + ".tmp";
    if (!writeFileAtomically(dir, tmp, path, header, sizeof header, error)) return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) error = sysError("cannot open", path);
    return fd;
}

// The front JOURNAL_RECORD_HEADER_BYTES of record must be reserved by the caller, with the payload
// behind them: they are overwritten here. A shorter buffer would make size wrap around.
bool appendJournalRecord(int fd, PageBuffer& record, std::string& error) {
    unsigned char* p = record.data();
    const size_t size = record.size() - JOURNAL_RECORD_HEADER_BYTES;
    put32(p, uint32_t(size));
    put32(p + 4, crc32(p + JOURNAL_RECORD_HEADER_BYTES, size));
    if (!vorn::wire::writeAll(fd, reinterpret_cast<const char*>(p), record.size())) {
        error = std::string("cannot append to the journal: ") + strerror(errno);
        return false;
    }
    if (::fdatasync(fd) != 0) {
        error = std::string("cannot fdatasync the journal: ") + strerror(errno);
        return false;
    }
    return true;
}

JournalRead readJournal(const std::string& path, unsigned int flags) {
    JournalRead j;
    std::string error;
    switch (readStateFile(path, MAX_JOURNAL_BYTES, j.bytes, error)) {
    case SnapshotLoad::Missing: j.status = JournalRead::Missing; return j;
    case SnapshotLoad::Failed:
        j.status = JournalRead::Failed;
        j.error = error;
        return j;
    case SnapshotLoad::Corrupt:
        j.status = JournalRead::Corrupt;
        j.error = error;
        return j;
    case SnapshotLoad::Loaded: break;
    }
    const unsigned char* p = j.bytes.data();
    const size_t n = j.bytes.size();
    j.fileBytes = n;
    // Holds for the header checks below, which return early and set only the error.
    j.status = JournalRead::Corrupt;
    if (n < JOURNAL_HEADER_BYTES || memcmp(p, MAGIC, sizeof MAGIC) != 0) {
        j.error = path + " is not a statd journal (bad magic or too short)";
        return j;
    }
    j.version = le32(p + 8);
    if (j.version < JOURNAL_OLDEST_VERSION || j.version > JOURNAL_VERSION) {
        j.error = path + " has journal version " + std::to_string(j.version) + ", this service reads versions " +
                  std::to_string(JOURNAL_OLDEST_VERSION) + " to " + std::to_string(JOURNAL_VERSION);
        return j;
    }
    if (le32(p + 12) != flags) {
        j.error = path + ((le32(p + 12) & SNAPSHOT_DEMO) ? " holds the demo router's history"
                                                         : " holds this machine's history, not the demo router's");
        return j;
    }
    // From here on a bad record leaves the status alone: the records before it are kept, and fault
    // says why the walk stopped.
    j.status = JournalRead::Read;
    j.generation = uint64_t(le32(p + 16)) | uint64_t(le32(p + 20)) << 32;
    size_t at = JOURNAL_HEADER_BYTES;
    while (at < n) {
        if (n - at < JOURNAL_RECORD_HEADER_BYTES) {
            j.fault = "a record header cut short";
            j.tornTail = true;
            break;
        }
        const size_t length = le32(p + at), room = n - at - JOURNAL_RECORD_HEADER_BYTES;
        // Must come before the checksum, which would otherwise read past the buffer on a garbage
        // length.
        if (length > room) {
            j.fault = "a record of " + std::to_string(length) + " bytes with " + std::to_string(room) + " left";
            j.tornTail = true;
            break;
        }
        const unsigned char* payload = p + at + JOURNAL_RECORD_HEADER_BYTES;
        if (crc32(payload, length) != le32(p + at + 4)) {
            j.fault = "a record that fails its checksum";
            // With 100 bytes of room, a bad record of length 100 ends the file and counts as torn;
            // one of length 60 has bytes behind it and does not.
            j.tornTail = length == room;
            break;
        }
        j.records.emplace_back(reinterpret_cast<const char*>(payload), length);
        at += JOURNAL_RECORD_HEADER_BYTES + length;
    }
    // After a fault, at still marks the start of the bad record.
    j.goodBytes = at < n ? at : n;
    return j;
}

}  // namespace statd
