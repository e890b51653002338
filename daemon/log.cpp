/*
 * Filters log lines by level, formats them and writes them straight to descriptor 2. log() checks
 * the level first, so a dropped line costs no formatting, then has formatLine build the whole line
 * before the first write. The level and the journal flag are the shared state: two independent
 * atomics, read anew for each line, so a change needs no lock.
 */
#include "daemon/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ops {

namespace {

std::atomic<int> currentLevel{int(Level::Info)};
std::atomic<bool> journal{false};

constexpr const char* NAMES[] = {"error", "warning", "notice", "info", "debug"};

}  // namespace

const char LEVEL_NAMES[] = "error, warning, notice, info or debug";

// A value outside the enum reads as "info" instead of indexing past NAMES.
const char* levelName(Level level) {
    const int i = int(level) - int(Level::Error);
    return i >= 0 && i < 5 ? NAMES[i] : "info";
}

// The match is exact and case-sensitive; `out` is left alone on failure. "notice" is index 2, so
// it gives 3 + 2 = 5.
bool parseLevel(const std::string& text, Level& out) {
    for (int i = 0; i < 5; ++i) {
        if (text == NAMES[i]) {
            out = Level(int(Level::Error) + i);
            return true;
        }
    }
    return false;
}

void setLevel(Level level) { currentLevel = int(level); }
Level level() { return Level(currentLevel.load()); }
// A smaller number is more severe: at Info (6), Notice (5) passes and Debug (7) does not.
bool enabled(Level level) { return int(level) <= currentLevel.load(); }

bool journalStreamMatches(const char* journalStream, int fd) {
    if (!journalStream || !*journalStream) return false;
    unsigned long long device = 0, inode = 0;
    char tail = 0;
    // `tail` catches trailing text: "8:123" converts two fields, "8:123x" three and is refused.
    if (sscanf(journalStream, "%llu:%llu%c", &device, &inode, &tail) != 2) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return (unsigned long long)st.st_dev == device && (unsigned long long)st.st_ino == inode;
}

void useJournalIfConnected() { journal = journalStreamMatches(getenv("JOURNAL_STREAM"), 2); }
void setJournalPrefixes(bool on) { journal = on; }

std::string formatLine(Level level, const std::string& text, bool journalPrefix) {
    std::string line;
    // Three prefix bytes and the newline.
    line.reserve(text.size() + 4);
    if (journalPrefix) {
        line += '<';
        line += char('0' + int(level));
        line += '>';
    }
    // One event, one line: a newline inside would start a line of no level.
    for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
    line += '\n';
    return line;
}

void log(Level level, const std::string& text) {
    if (!enabled(level)) return;
    const std::string line = formatLine(level, text, journal.load());
    size_t done = 0;
    // write() may take only part of the line; the loop goes on from the rest.
    while (done < line.size()) {
        ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // stderr is gone: nothing more to do
        done += size_t(n);
    }
}

}  // namespace ops
