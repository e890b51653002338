// The journal: what changed in the history since the snapshot, appended
// to DIR/statd.journal at the save cadence, so that a save writes a few
// KiB instead of the whole snapshot.
//
// Layout, numbers little-endian:
//
//   offset  size  content
//   0       8     magic "SGJOURN\n"
//   8       4     version (JOURNAL_VERSION; 1 has no usage in its records,
//                 1 and 2 have their records one after the other)
//   12      4     flags: bit 0 set for the demo router's history
//   16      8     generation of the snapshot it continues
//   24      ...   records, each: u32 payload length, u32 CRC-32 of the
//                 payload, the payload (History::encodeChanges); or, from
//                 version 3, zeros up to the next multiple of
//                 JOURNAL_PAGE_BYTES (a length of 0, or fewer bytes left
//                 on the page than a record header takes)
//
// Pages: every fdatasync writes each page of the file it dirtied whole;
// an append to a partly filled page dirties that page again, and so does
// growing a file whose last page is partly filled (its tail is zeroed).
// From version 3 the file is therefore kept at a size of whole pages,
// zeros after the last record, and a record that would run past the end
// of the page it would start in starts at the next page: a save whose
// record fits in a page writes one page, never two.
//
// Writing: createJournal makes the file afresh through a temporary file
// (fsynced, renamed, the directory fsynced), so a crash leaves the old
// journal or the new empty one; a record is one write() followed by
// fdatasync, so a crash leaves it whole or as a torn tail.
// Reading: the file is outside input. Records are taken in order while
// each is whole and its CRC holds; the first that fails ends the journal.
// It is a torn tail (an append that did not finish) when it reaches the
// end of the file; otherwise bytes follow it that cannot be trusted, and
// the caller keeps the file aside.
//
// Files: every operation on the journal goes through the Files given
// (statd/files.h), the system's in the service.
//
// Threads: the functions keep no state; the caller serialises writes.
#ifndef STATGRAPH_STATD_JOURNAL_H
#define STATGRAPH_STATD_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "statd/files.h"
#include "statd/page_buffer.h"

namespace statd {

constexpr char JOURNAL_FILE[] = "statd.journal";
// The format written; versions 1 (records without the usage section) and
// 2 (records without pages) still load.
constexpr unsigned int JOURNAL_VERSION = 3;
constexpr unsigned int JOURNAL_OLDEST_VERSION = 1;
constexpr size_t JOURNAL_HEADER_BYTES = 24;
constexpr size_t JOURNAL_RECORD_HEADER_BYTES = 8;
// Larger files are refused unread, as snapshots are.
constexpr size_t MAX_JOURNAL_BYTES = 256u << 20;

// Creates DIR/JOURNAL_FILE holding only its header; returns a descriptor
// open for appending, or -1 with the reason in `error`.
int createJournal(Files& files, const std::string& dir, unsigned int flags, uint64_t generation, std::string& error);

constexpr size_t JOURNAL_PAGE_BYTES = 4096;

// Where a record of `bytes` (its header included) starts in a journal of
// `fileBytes`: right there, or at the next page when it would otherwise
// reach into one more page than it needs.
size_t journalRecordStart(size_t fileBytes, size_t bytes);

// A journal's descriptor for appendJournalRecord (no O_APPEND: records
// are written at their place).
int openJournalForAppends(Files& files, const std::string& path);

// Appends the record in `record`: JOURNAL_RECORD_HEADER_BYTES of room (a
// ByteWriter made with that much in front), then the payload; the header
// is filled in here. `fileBytes` is the journal's size, which the append
// moves on (to journalRecordStart, then past the record). Then fdatasync.
bool appendJournalRecord(Files& files, int fd, PageBuffer& record, size_t& fileBytes, std::string& error);

struct JournalRead {
    // Missing: no file. Read: the header holds. Corrupt: no journal of this
    // service (bad magic, version or flags), or unreadable. Failed: no
    // regular file, or no descriptor or memory to read it with
    // (SnapshotLoad::Failed); it is left where it is.
    enum Status { Missing, Read, Corrupt, Failed } status = Missing;
    uint64_t generation = 0;
    unsigned int version = JOURNAL_VERSION;  // of the records
    std::vector<std::string_view> records;   // the payloads that hold, in order, inside `bytes`
    size_t goodBytes = 0;                    // where those records end (the header's end without any)
    size_t fileBytes = 0;
    // Set when goodBytes < fileBytes: the reason, and whether the bad part
    // reaches the end of the file (an unfinished append).
    std::string fault;
    bool tornTail = false;
    std::string error;  // why Corrupt or Failed
    PageBuffer bytes;
};
JournalRead readJournal(Files& files, const std::string& path, unsigned int flags);

}  // namespace statd

#endif
