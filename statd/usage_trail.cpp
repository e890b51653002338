#include "statd/usage_trail.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "statd/snapshot.h"

namespace statd {

namespace {

constexpr char MAGIC[] = "SGTRAIL\n";
constexpr size_t HEAD = 8 + 4 + 8 + 4;
// The most records a trail holds (as the snapshot's bound).
constexpr size_t MAX_RECORDS = 9000 * 40;

void put(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

uint64_t get(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

}  // namespace

std::string previousTrailPath(const std::string& dir, const std::string& interface) {
    static const char HEX[] = "0123456789abcdef";
    std::string name;
    for (unsigned char c : interface) {
        name += HEX[c >> 4];
        name += HEX[c & 15];
    }
    return dir + "/usage-previous-" + name + ".trail";
}

bool writePreviousTrail(const std::string& dir, const std::string& interface, long long cycleStart,
                        const std::string& records, std::string& error) {
    long long oldStart;
    std::string old;
    if (readPreviousTrail(dir, interface, oldStart, old) && oldStart == cycleStart && old.size() > records.size())
        return true;
    std::string file(MAGIC, 8);
    put(file, 1, 4);
    put(file, static_cast<uint64_t>(cycleStart), 8);
    put(file, records.size(), 4);
    file += records;
    put(file, crc32(file.data(), file.size()), 4);
    const std::string path = previousTrailPath(dir, interface);
    return writeFileAtomically(dir, path + ".tmp", path, file.data(), file.size(), error);
}

bool readPreviousTrail(const std::string& dir, const std::string& interface, long long& cycleStart,
                       std::string& records) {
    std::ifstream in(previousTrailPath(dir, interface), std::ios::binary);
    if (!in) return false;
    std::string file;
    file.resize(HEAD + MAX_RECORDS + 5);
    in.read(file.data(), std::streamsize(file.size()));
    file.resize(size_t(in.gcount()));
    if (file.size() < HEAD + 4 || file.size() > HEAD + MAX_RECORDS + 4 || file.compare(0, 8, MAGIC) != 0 ||
        get(file, 8, 4) != 1)
        return false;
    const size_t length = size_t(get(file, 20, 4));
    if (file.size() != HEAD + length + 4 || crc32(file.data(), HEAD + length) != get(file, HEAD + length, 4))
        return false;
    cycleStart = static_cast<long long>(get(file, 12, 8));
    records = file.substr(HEAD, length);
    return true;
}

}  // namespace statd
