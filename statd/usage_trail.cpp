/*
 * Stores one finished cycle's trail records for each interface in a checksummed file and reads
 * them back. The writer first calls the reader on the same path: a stored trail of the same cycle
 * with more bytes wins, and a missing or damaged file counts as none and is replaced. The reader
 * hands out its results only after magic, version, length and checksum have all agreed.
 */
#include "statd/usage_trail.h"

#include <cstring>

#include "statd/file_codec.h"
#include "statd/files.h"
#include "statd/page_buffer.h"
#include "statd/snapshot.h"

namespace statd {

namespace {

constexpr char MAGIC[] = "SGTRAIL\n";
constexpr size_t HEAD = 8 + 4 + 8 + 4;
// The most records a trail holds (as the snapshot's bound).
constexpr size_t MAX_RECORDS = 9000 * 40;

}  // namespace

std::string previousTrailPath(const std::string& dir, const std::string& interface) {
    static const char HEX[] = "0123456789abcdef";
    std::string name;
    // Two hex digits for each byte keep a '/' in a name out of the path and give different names
    // different files: "a/b" becomes 612f62.
    for (unsigned char c : interface) {
        name += HEX[c >> 4];
        name += HEX[c & 15];
    }
    return dir + "/usage-previous-" + name + ".trail";
}

bool writePreviousTrail(Files& files, const std::string& dir, const std::string& interface, long long cycleStart,
                        const std::string& records, std::string& error) {
    long long oldStart;
    std::string old;
    if (readPreviousTrail(files, dir, interface, oldStart, old) && oldStart == cycleStart &&
        old.size() > records.size())
        return true;
    ByteWriter file;
    file.raw(MAGIC, 8);
    file.u32(1);
    file.u64(static_cast<uint64_t>(cycleStart));
    file.u32(static_cast<uint32_t>(records.size()));
    file.raw(records.data(), records.size());
    file.u32(crc32(file.bytes().data(), file.bytes().size()));
    if (!file.ok()) {
        error = "no memory for the trail";
        return false;
    }
    const std::string path = previousTrailPath(dir, interface);
    return writeFileAtomically(files, dir, path + ".tmp", path, file.bytes().data(), file.bytes().size(), error);
}

bool readPreviousTrail(Files& files, const std::string& dir, const std::string& interface, long long& cycleStart,
                       std::string& records) {
    PageBuffer file;
    std::string error;
    if (readStateFile(files, previousTrailPath(dir, interface), HEAD + MAX_RECORDS + 4, file, error) !=
        SnapshotLoad::Loaded)
        return false;
    ByteReader in(file.data(), file.size());
    const unsigned char* magic = in.raw(8);
    if (!magic || std::memcmp(magic, MAGIC, 8) != 0 || in.u32() != 1) return false;
    const uint64_t start = in.u64();
    const uint32_t length = in.u32();
    // The rest must be exactly the records and the 4 bytes of CRC: with a length of 10, 14 bytes
    // must remain. A file cut short or with bytes added fails here.
    if (!in.ok() || length > MAX_RECORDS || in.remaining() != size_t(length) + 4) return false;
    const unsigned char* body = in.raw(length);
    const uint32_t crc = in.u32();
    if (!in.ok() || crc != crc32(file.data(), HEAD + length)) return false;
    cycleStart = static_cast<long long>(start);
    records.assign(reinterpret_cast<const char*>(body), length);
    return true;
}

}  // namespace statd
