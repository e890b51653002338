/*
 * Loads text files into memory up to a byte cap and takes their text apart without copying it.
 * readCapped gathers the text, nextLine walks it through a position the caller keeps, and the take
 * functions peel numbers off the front of a view, shrinking it as they go. The string behind the
 * views must stay alive and unchanged while they are used.
 */
#include "statd/sysfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace statd {

namespace sysfile {

bool readCapped(const std::string& path, size_t maxBytes, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[8192];
    bool ok = true;
    // Each pass asks only for what is left: with a cap of 10000, at most 8192 bytes and then 1808.
    // A short read just loops again.
    while (out.size() < maxBytes) {
        size_t want = maxBytes - out.size();
        if (want > sizeof buffer) want = sizeof buffer;
        ssize_t n = read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!ok) out.clear();
    return ok;
}

bool nextLine(std::string_view text, size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    // May leave pos at size + 1, which the >= check above covers. A final newline gives no empty
    // last line.
    pos = end + 1;
    return true;
}

void skipBlanks(std::string_view& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.remove_prefix(i);
}

bool takeU64(std::string_view& s, unsigned long long& value) {
    skipBlanks(s);
    // from_chars would accept no sign here anyway; a '-' must not pass as a number.
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc()) return false;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    return true;
}

bool takeI64(std::string_view& s, long long& value) {
    skipBlanks(s);
    if (s.empty()) return false;
    // Accepts a leading '-' but not '+'. On failure value is unchanged and s has lost only its
    // blanks.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc()) return false;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    return true;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace sysfile

}  // namespace statd
