// Bounded reading and number parsing for the collectors' /proc and /sys files.
//
// Kernel files report a size of 0 and may be rewritten while we read; a file
// here is read with plain read(2) calls up to a cap, so a huge or endless file
// costs at most that many bytes. Parsing works on string views and never reads
// past them. Nothing throws; failure is a false return.
// Threads: free functions without shared state.
#ifndef STATGRAPH_STATD_SYSFILE_H
#define STATGRAPH_STATD_SYSFILE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace statd {

namespace sysfile {

// Reads at most `maxBytes` of the file at `path` into `out`. False when it
// cannot be opened or read (`out` is then empty). A longer file is cut at the cap.
bool readCapped(const std::string& path, size_t maxBytes, std::string& out);

// The next line of `text` from `pos` (without its '\n'); advances `pos`.
// False when `pos` is at the end.
bool nextLine(std::string_view text, size_t& pos, std::string_view& line);

// Skips blanks (space, tab) at the front of `s`.
void skipBlanks(std::string_view& s);

// An unsigned decimal number at the front of `s` (after blanks), consumed.
// False for no digits or a value beyond 64 bits.
bool takeU64(std::string_view& s, unsigned long long& value);

// A signed decimal number at the front of `s` (after blanks), consumed.
bool takeI64(std::string_view& s, long long& value);

// `s` without blanks and line ends at both sides.
std::string_view trim(std::string_view s);

}  // namespace sysfile

}  // namespace statd

#endif
