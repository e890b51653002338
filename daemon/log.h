// The log of the long-running commands (statgraph serve and statd): one
// line per event, each with a level.
//
// A line goes to standard error in one write(), so lines of several
// threads never interleave. Under systemd, when $JOURNAL_STREAM names the
// device and inode of standard error, each line begins with the journal's
// priority prefix ("<3>" error ... "<7>" debug) and the journal files it
// at that priority; otherwise the line is written as it stands. Lines of a
// level less severe than the one set (setLevel, --log-level) are dropped;
// the default is info, so debug lines are not written.
//
// The access log of the web host is not part of this: it keeps its own
// lines (server/http_server.h).
//
// Threads: log() from any thread; setLevel() and useJournalIfConnected()
// before or while lines are written (both are atomics).
#ifndef STATGRAPH_DAEMON_LOG_H
#define STATGRAPH_DAEMON_LOG_H

#include <string>

namespace ops {

// The syslog priorities of the journal's prefixes.
enum class Level { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// "error", "warning", "notice", "info", "debug".
const char* levelName(Level level);
bool parseLevel(const std::string& text, Level& out);
// The words of --help and of the error for a bad level.
extern const char LEVEL_NAMES[];

void setLevel(Level level);
Level level();
bool enabled(Level level);

// Turns the journal's prefixes on when $JOURNAL_STREAM matches standard
// error (a "DEVICE:INODE" pair, as systemd sets it), off otherwise.
void useJournalIfConnected();
// The test behind it: `journalStream` as systemd writes it, against the
// descriptor `fd`.
bool journalStreamMatches(const char* journalStream, int fd);
void setJournalPrefixes(bool on);

// The line as written: "<N>" first under the journal, a newline last.
std::string formatLine(Level level, const std::string& text, bool journal);

// Writes `text` (one line, without its newline) at `level`.
void log(Level level, const std::string& text);

inline void error(const std::string& text) { log(Level::Error, text); }
inline void warning(const std::string& text) { log(Level::Warning, text); }
inline void notice(const std::string& text) { log(Level::Notice, text); }
inline void info(const std::string& text) { log(Level::Info, text); }
inline void debug(const std::string& text) { log(Level::Debug, text); }

}  // namespace ops

#endif
