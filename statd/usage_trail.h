// The audit trail of the cycle that ended, kept in a file of the state
// directory once, when the next cycle's first interval closes, so that a
// bill for that cycle can still be reproduced from its intervals without
// the service holding them in memory or writing them at every fold.
//
// DIR/usage-previous-HEX.trail, HEX the interface name's bytes in
// lower-case hex (a name may hold any byte): magic "SGTRAIL\n", u32
// version 1, i64 the cycle's start (unix seconds), u32 length and the
// trail's records (statd/usage.h, as the snapshot keeps the current
// cycle's), then u32 CRC-32 of all before it; integers little-endian.
// Written through a temporary file, fsynced and renamed (through the
// service's Files, statd/files.h, as the snapshot is); a file of the
// same cycle holding more records is kept as it is (a journal replayed
// after a crash can finish the same cycle again with fewer).
//
// Threads: none of its own; the caller holds the history's lock.
#ifndef STATGRAPH_STATD_USAGE_TRAIL_H
#define STATGRAPH_STATD_USAGE_TRAIL_H

#include <string>

namespace statd {

class Files;

std::string previousTrailPath(const std::string& dir, const std::string& interface);
bool writePreviousTrail(Files& files, const std::string& dir, const std::string& interface, long long cycleStart,
                        const std::string& records, std::string& error);
// False when there is no such file or it fails a check (the records are
// then not known).
bool readPreviousTrail(Files& files, const std::string& dir, const std::string& interface, long long& cycleStart,
                       std::string& records);

}  // namespace statd

#endif
