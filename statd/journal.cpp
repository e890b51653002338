#include "statd/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "statd/file_codec.h"
#include "statd/snapshot.h"

namespace statd {

namespace {

const char MAGIC[8] = {'S', 'G', 'J', 'O', 'U', 'R', 'N', '\n'};

std::string sysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

}  // namespace

int openJournalForAppends(Files& files, const std::string& path) {
    return files.open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

int createJournal(Files& files, const std::string& dir, unsigned int flags, uint64_t generation, std::string& error) {
    // The file keeps a size of whole pages (zeros after the records).
    unsigned char header[JOURNAL_PAGE_BYTES] = {};
    SpanWriter w(header, JOURNAL_HEADER_BYTES);
    w.raw(MAGIC, sizeof MAGIC);
    w.u32(JOURNAL_VERSION);
    w.u32(flags);
    w.u64(generation);
    const std::string path = dir + "/" + JOURNAL_FILE;
    const std::string tmp = path + ".tmp";
    if (!writeFileAtomically(files, dir, tmp, path, header, sizeof header, error)) return -1;
    const int fd = openJournalForAppends(files, path);
    if (fd < 0) error = sysError("cannot open", path);
    return fd;
}

size_t journalRecordStart(size_t fileBytes, size_t bytes) {
    const size_t into = fileBytes % JOURNAL_PAGE_BYTES;
    if (into == 0) return fileBytes;
    // A header never crosses into the next page (the reader skips what is
    // left of a page too short for one).
    if (JOURNAL_PAGE_BYTES - into < JOURNAL_RECORD_HEADER_BYTES) return fileBytes - into + JOURNAL_PAGE_BYTES;
    const size_t pagesHere = (into + bytes + JOURNAL_PAGE_BYTES - 1) / JOURNAL_PAGE_BYTES;
    const size_t pagesAlone = (bytes + JOURNAL_PAGE_BYTES - 1) / JOURNAL_PAGE_BYTES;
    return pagesHere > pagesAlone ? fileBytes - into + JOURNAL_PAGE_BYTES : fileBytes;
}

bool appendJournalRecord(Files& files, int fd, PageBuffer& record, size_t& fileBytes, std::string& error) {
    unsigned char* p = record.data();
    const size_t size = record.size() - JOURNAL_RECORD_HEADER_BYTES;
    SpanWriter header(p, JOURNAL_RECORD_HEADER_BYTES);
    header.u32(uint32_t(size));
    header.u32(crc32(p + JOURNAL_RECORD_HEADER_BYTES, size));
    const size_t start = journalRecordStart(fileBytes, record.size());
    // Within the file's last page, or from the next one with zeros up to
    // the end of its own last page: the file keeps its whole pages, and no
    // page but the record's own is written (growing a file whose last page
    // is partly filled would write that page again to zero its tail).
    static const char ZEROS[JOURNAL_PAGE_BYTES] = {};
    const size_t end = start + record.size();
    const size_t filled = (fileBytes + JOURNAL_PAGE_BYTES - 1) / JOURNAL_PAGE_BYTES * JOURNAL_PAGE_BYTES;
    const size_t pad = end <= filled ? 0 : (JOURNAL_PAGE_BYTES - end % JOURNAL_PAGE_BYTES) % JOURNAL_PAGE_BYTES;
    iovec parts[2] = {{p, record.size()}, {const_cast<char*>(ZEROS), pad}};
    size_t done = 0;
    const size_t total = record.size() + pad;
    while (done < total) {
        // What is left of the two parts after `done` bytes.
        iovec left[2];
        int count = 0;
        size_t skip = done;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            left[count++] = {static_cast<char*>(part.iov_base) + skip, part.iov_len - skip};
            skip = 0;
        }
        const ssize_t n = files.pwritev(fd, left, count, off_t(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("cannot append to the journal: ") + (n < 0 ? strerror(errno) : "nothing written");
            return false;
        }
        done += size_t(n);
    }
    fileBytes = start;
    fileBytes += record.size();
    if (files.fdatasync(fd) != 0) {
        error = std::string("cannot fdatasync the journal: ") + strerror(errno);
        return false;
    }
    return true;
}

JournalRead readJournal(Files& files, const std::string& path, unsigned int flags) {
    JournalRead j;
    std::string error;
    switch (readStateFile(files, path, MAX_JOURNAL_BYTES, j.bytes, error)) {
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
    j.status = JournalRead::Corrupt;
    ByteReader header(p, n);
    const unsigned char* magic = header.raw(sizeof MAGIC);
    if (n < JOURNAL_HEADER_BYTES || memcmp(magic, MAGIC, sizeof MAGIC) != 0) {
        j.error = path + " is not a statd journal (bad magic or too short)";
        return j;
    }
    j.version = header.u32();
    const uint32_t fileFlags = header.u32();
    if (j.version < JOURNAL_OLDEST_VERSION || j.version > JOURNAL_VERSION) {
        j.error = path + " has journal version " + std::to_string(j.version) + ", this service reads versions " +
                  std::to_string(JOURNAL_OLDEST_VERSION) + " to " + std::to_string(JOURNAL_VERSION);
        return j;
    }
    if (fileFlags != flags) {
        j.error = path + ((fileFlags & SNAPSHOT_DEMO) ? " holds the demo router's history"
                                                      : " holds this machine's history, not the demo router's");
        return j;
    }
    j.status = JournalRead::Read;
    j.generation = header.u64();
    size_t at = JOURNAL_HEADER_BYTES, end = at;
    // A bad record is an unfinished append when nothing but zeros follow it.
    auto onlyZerosFrom = [&](size_t from) {
        return std::all_of(p + std::min(from, n), p + n, [](unsigned char c) { return c == 0; });
    };
    while (at < n) {
        ByteReader record(p + at, n - at);
        const uint32_t length = record.u32();  // not ok() with fewer than 4 bytes left
        // From version 3 a record that would reach into one more page than
        // it needs starts at the next page, after zeros: no record is empty,
        // and a header that would cross into the next page is none.
        const size_t rest = JOURNAL_PAGE_BYTES - at % JOURNAL_PAGE_BYTES;
        if (j.version >= 3 && (rest < JOURNAL_RECORD_HEADER_BYTES || (record.ok() && length == 0))) {
            const size_t next = std::min(n, at + rest);
            if (std::any_of(p + at, p + next, [](unsigned char c) { return c != 0; })) {
                j.fault = "bytes where zeros lead to the next page";
                j.tornTail = false;
                break;
            }
            at = next;
            continue;
        }
        const uint32_t sum = record.u32();
        if (!record.ok()) {
            j.fault = "a record header cut short";
            j.tornTail = true;
            break;
        }
        const size_t room = record.remaining();
        const unsigned char* payload = record.raw(length);
        if (!payload) {
            j.fault = "a record of " + std::to_string(length) + " bytes with " + std::to_string(room) + " left";
            j.tornTail = true;
            break;
        }
        if (crc32(payload, length) != sum) {
            j.fault = "a record that fails its checksum";
            j.tornTail = length == room || (j.version >= 3 && onlyZerosFrom(at + JOURNAL_RECORD_HEADER_BYTES + length));
            break;
        }
        j.records.emplace_back(reinterpret_cast<const char*>(payload), length);
        at += JOURNAL_RECORD_HEADER_BYTES + length;
        end = at;
    }
    // The next record goes after the last good one (the zeros that follow
    // it are the file's room), or where the first bad one starts.
    j.goodBytes = j.fault.empty() ? end : at;
    return j;
}

}  // namespace statd
