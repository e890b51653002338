/*
 * Answers which offset from UTC a named time zone has at an instant, and turns local times into
 * UTC and back. loadZone checks the name, reads the zone file under the given directory and has
 * Zone::parse turn it into sorted transition times, a type index for each and an offset for each
 * type; a footer rule, if there is one, is read by parseZoneRule. Zone::offsetAt picks from the
 * table or, from the last transition on, from the rule, and localDay, toUtc and isoLocal build on
 * it. Both parsers write their results only when the whole input has passed.
 */
#include "statd/zone.h"

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/calendar.h"

namespace statd {

namespace {

long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Offsets beyond a day are no zone's (the files keep them within 26 h).
constexpr int MAX_OFFSET = 26 * 3600;
constexpr size_t MAX_ZONE_FILE = 1 << 20;

}  // namespace

// ---- The POSIX TZ rule ----

namespace {

class RuleReader {
public:
    explicit RuleReader(std::string_view s) : s_(s) {}
    bool end() const { return i_ >= s_.size(); }
    char peek() const { return end() ? '\0' : s_[i_]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // A zone abbreviation: three or more letters, or <...> of letters,
    // digits, '+' and '-'.
    bool name() {
        size_t n = 0;
        if (eat('<')) {
            while (!end() && peek() != '>') {
                const char c = peek();
                if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') return false;
                ++i_, ++n;
            }
            return eat('>') && n >= 3;
        }
        while (isalpha(static_cast<unsigned char>(peek()))) ++i_, ++n;
        return n >= 3;
    }
    bool number(int& out, int most) {
        if (!isdigit(static_cast<unsigned char>(peek()))) return false;
        long v = 0;
        while (isdigit(static_cast<unsigned char>(peek()))) {
            v = v * 10 + (s_[i_++] - '0');
            if (v > most) return false;
        }
        out = int(v);
        return true;
    }
    // [+-]hh[:mm[:ss]] with hours up to `hours`, in seconds.
    bool time(int& out, int hours) {
        const bool negative = eat('-');
        if (!negative) eat('+');
        int h = 0, m = 0, s = 0;
        if (!number(h, hours)) return false;
        if (eat(':')) {
            if (!number(m, 59)) return false;
            if (eat(':') && !number(s, 59)) return false;
        }
        out = (h * 3600 + m * 60 + s) * (negative ? -1 : 1);
        return true;
    }
    bool change(ZoneRule::Change& c) {
        if (eat('J')) {
            c.form = 'J';
            if (!number(c.day, 365) || c.day < 1) return false;
        } else if (eat('M')) {
            c.form = 'M';
            if (!number(c.month, 12) || c.month < 1 || !eat('.') || !number(c.week, 5) || c.week < 1 || !eat('.') ||
                !number(c.weekday, 6))
                return false;
        } else {
            c.form = 'D';
            if (!number(c.day, 365)) return false;
        }
        // 02:00 holds when no time follows. A given time may be negative or pass 24 hours, which
        // moves the change to another day.
        c.time = 7200;
        return !eat('/') || time(c.time, 167);
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

// The instant of a change in `year`, given the offset in force before it.
long long changeAt(const ZoneRule::Change& c, long long year, int offsetBefore) {
    long long day = 0;  // days since 1970 of the change's date
    const long long jan1 = text::daysFromCivil(year, 1, 1);
    if (c.form == 'J') {
        // This form never counts 29 February: day 60 is 1 March in every year, so in a leap year
        // the days from 60 on are shifted by one.
        day = jan1 + c.day - 1 + (text::isLeapYear(year) && c.day >= 60);
    } else if (c.form == 'D') {
        day = jan1 + c.day;
    } else {
        const long long first = text::daysFromCivil(year, unsigned(c.month), 1);
        const int weekdayOfFirst = int(text::weekday(first));
        // The first such weekday of the month, then whole weeks on. Week 5 means the last one: for
        // October 2024, which begins on a Tuesday, week 5 of Sunday gives 1 + 5 + 28 = 34, and the
        // loop takes it back to 27.
        long long d = 1 + (c.weekday - weekdayOfFirst + 7) % 7 + (c.week - 1) * 7;
        const long long mdays = text::daysInMonth(year, unsigned(c.month));
        while (d > mdays) d -= 7;
        day = first + d - 1;
    }
    // The rule's time is wall time, so the offset in force before the change brings it to UTC:
    // 02:00 at -18000 is 07:00 UTC.
    return day * 86400 + c.time - offsetBefore;
}

}  // namespace

bool parseZoneRule(std::string_view text, ZoneRule& out) {
    RuleReader r(text);
    ZoneRule rule;
    int west = 0;
    if (!r.name() || !r.time(west, 24)) return false;
    // The text counts hours west of Greenwich as positive and the offsets here count east, hence
    // the sign: EST5 gives -18000.
    rule.stdOffset = -west;
    if (!r.end()) {
        if (!r.name()) return false;
        rule.hasDst = true;
        rule.dstOffset = rule.stdOffset + 3600;
        if (!r.end() && r.peek() != ',') {
            if (!r.time(west, 24)) return false;
            rule.dstOffset = -west;
        }
        if (r.end()) {
            // No rule given: the United States' of today.
            rule.start = {'M', 0, 3, 2, 0, 7200};
            rule.end = {'M', 0, 11, 1, 0, 7200};
        } else if (!r.eat(',') || !r.change(rule.start) || !r.eat(',') || !r.change(rule.end)) {
            return false;
        }
    }
    if (!r.end()) return false;
    out = rule;
    return true;
}

int ZoneRule::offsetAt(long long t) const {
    if (!hasDst) return stdOffset;
    long long year;
    unsigned int m, d;
    text::civilFromDays(floorDiv(t + stdOffset, 86400), year, m, d);
    // Each change is placed with the offset it ends: standard time before the start, daylight time
    // before the end.
    const long long start = changeAt(this->start, year, stdOffset);
    const long long end = changeAt(this->end, year, dstOffset);
    // Where start comes after end in the year, as in the southern hemisphere, daylight time covers
    // both ends of the year, so the test looks for the standard time between end and start and
    // negates it.
    const bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return dst ? dstOffset : stdOffset;
}

// ---- TZif ----

namespace {

struct Cursor {
    const unsigned char* p;
    size_t left;
    bool take(size_t n) {
        if (n > left) return false;
        p += n;
        left -= n;
        return true;
    }
};

uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
long long be64(const unsigned char* p) { return static_cast<long long>(uint64_t(be32(p)) << 32 | be32(p + 4)); }

struct Counts {
    uint32_t isut, isstd, leap, time, type, chars;
};

bool readHeader(Cursor& c, unsigned int& version, Counts& n) {
    if (c.left < 44 || std::string_view(reinterpret_cast<const char*>(c.p), 4) != "TZif") return false;
    const unsigned char v = c.p[4];
    if (v != 0 && (v < '2' || v > '9')) return false;
    version = v == 0 ? 1 : unsigned(v - '0');
    n = {be32(c.p + 20), be32(c.p + 24), be32(c.p + 28), be32(c.p + 32), be32(c.p + 36), be32(c.p + 40)};
    c.take(44);
    return true;
}

// Computed in 64 bits, since the counts come from the file and their products can pass 32 bits.
// Two times, two types and 8 characters with 8-byte times take 18 + 12 + 8 = 38 bytes.
uint64_t blockBytes(const Counts& n, unsigned int timeBytes) {
    return uint64_t(n.time) * (timeBytes + 1) + uint64_t(n.type) * 6 + n.chars + uint64_t(n.leap) * (timeBytes + 4) +
           n.isstd + n.isut;
}

}  // namespace

bool Zone::parse(std::string_view tzif, std::string& error) {
    Cursor c{reinterpret_cast<const unsigned char*>(tzif.data()), tzif.size()};
    unsigned int version = 0;
    Counts n{};
    if (!readHeader(c, version, n)) {
        error = "not a TZif file";
        return false;
    }
    unsigned int timeBytes = 4;
    if (version >= 2) {
        // Skip the 32-bit block to the 64-bit one.
        if (blockBytes(n, 4) > c.left || !c.take(size_t(blockBytes(n, 4))) || !readHeader(c, version, n)) {
            error = "TZif file cut short in its first block";
            return false;
        }
        timeBytes = 8;
    }
    // Has to come before the vectors are sized and the loops run, as they rely on these counts
    // lying within the file. More than 256 types could not be named by the one-byte index.
    if (n.type == 0 || n.type > 256 || n.chars == 0 || (n.isstd && n.isstd != n.type) || (n.isut && n.isut != n.type) ||
        blockBytes(n, timeBytes) > c.left) {
        error = "TZif counts do not fit the file";
        return false;
    }
    if (n.leap > 0) {
        // Such a zone counts its times with leap seconds (the "right/"
        // zones); the wall clock here counts POSIX seconds, which do not.
        error =
            "has leap-second records: its times count leap seconds, which the system clock does not (use the "
            "zone without \"right/\")";
        return false;
    }
    std::vector<long long> times(n.time);
    std::vector<unsigned char> index(n.time);
    const unsigned char* p = c.p;
    // p runs on through the three loops, as the block holds all times first, then all indexes,
    // then the types; 32-bit times keep their sign through int32_t.
    for (uint32_t i = 0; i < n.time; ++i, p += timeBytes) times[i] = timeBytes == 8 ? be64(p) : int32_t(be32(p));
    for (uint32_t i = 0; i < n.time; ++i, ++p) index[i] = *p;
    std::vector<int> offsets(n.type);
    for (uint32_t i = 0; i < n.type; ++i, p += 6) {
        offsets[i] = int32_t(be32(p));
        if (offsets[i] < -MAX_OFFSET || offsets[i] > MAX_OFFSET || p[4] > 1 || p[5] >= n.chars) {
            error = "TZif local time type " + std::to_string(i) + " is out of range";
            return false;
        }
    }
    for (uint32_t i = 0; i < n.time; ++i) {
        // offsetAt searches times_ by bisection and uses index_ without a check, so strict order
        // and known types are settled here.
        if (index[i] >= n.type || (i > 0 && times[i] <= times[i - 1])) {
            error = "TZif transitions out of order or of an unknown type";
            return false;
        }
    }
    c.take(size_t(blockBytes(n, timeBytes)));
    bool hasRule = false;
    ZoneRule rule;
    if (version >= 2) {
        // "\n" TZ string "\n"; an empty string says there is no rule.
        if (c.left < 2 || c.p[0] != '\n') {
            error = "TZif footer missing";
            return false;
        }
        const std::string_view rest(reinterpret_cast<const char*>(c.p) + 1, c.left - 1);
        const size_t close = rest.find('\n');
        if (close == std::string_view::npos) {
            error = "TZif footer not closed";
            return false;
        }
        const std::string_view text = rest.substr(0, close);
        if (!text.empty()) {
            if (!parseZoneRule(text, rule)) {
                error = "TZif footer rule \"" + std::string(text) + "\" does not parse";
                return false;
            }
            hasRule = true;
        }
    }
    times_ = std::move(times);
    index_ = std::move(index);
    offsets_ = std::move(offsets);
    hasRule_ = hasRule;
    rule_ = rule;
    return true;
}

int Zone::offsetAt(long long t) const {
    if (times_.empty() || t < times_.front()) {
        if (times_.empty() && hasRule_) return rule_.offsetAt(t);
        return offsets_[0];
    }
    if (t >= times_.back() && hasRule_) return rule_.offsetAt(t);
    // The last transition at or before t: with times 100 and 200, t = 100 gives upper_bound 1 and
    // k = 0. t is not before the first time here, so k cannot go below zero.
    const size_t k = size_t(std::upper_bound(times_.begin(), times_.end(), t) - times_.begin()) - 1;
    return offsets_[index_[k]];
}

long long Zone::localDay(long long t) const { return floorDiv(t + offsetAt(t), 86400); }

long long Zone::toUtc(long long local) const {
    // The offsets in force a day either side: local time maps through one
    // of them (a zone changes its offset at most once in a few hours).
    const int a = offsetAt(local - 86400), b = offsetAt(local + 86400);
    const long long ta = local - a, tb = local - b;
    // An offset counts only if it is in force at the instant it leads to. Where the clock skips an
    // hour neither is: 02:30 on 10 March 2024 in New York gives 07:30 and 06:30 UTC, and the later
    // one, 03:30 daylight time, is the result.
    const bool va = offsetAt(ta) == a, vb = offsetAt(tb) == b;
    // A local time that occurs twice gets the earlier instant. In New York on 3 November 2024,
    // 01:30 fits both 05:30 UTC at -4 h and 06:30 UTC at -5 h, and 05:30 is returned.
    if (va && vb) return std::min(ta, tb);
    if (va) return ta;
    if (vb) return tb;
    // In a gap: through the offset before the change, which for the
    // gap's first second is the change itself.
    return std::max(ta, tb);
}

std::string Zone::isoLocal(long long t) const {
    const int offset = offsetAt(t);
    const long long local = t + offset;
    // Rounding down keeps second within 0 to 86399 before 1970 too: local -1 is day -1, 23:59:59.
    const long long day = floorDiv(local, 86400), second = local - day * 86400;
    const int abs = offset < 0 ? -offset : offset;
    char buf[64];
    snprintf(buf, sizeof buf, "%sT%02lld:%02lld:%02lld%c%02d:%02d", text::isoDate(day).c_str(), second / 3600,
             second / 60 % 60, second % 60, offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
    return buf;
}

bool zoneNameValid(const std::string& name) {
    // The name becomes part of a path in loadZone, so a ".." that would climb out of the directory
    // is refused, while '/' inside is needed for names such as Asia/Kathmandu.
    if (name.empty() || name.size() > 255 || name[0] == '/' || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '+' || c == '-' || c == '.' || c == '/';
        if (!ok) return false;
    }
    return true;
}

bool loadZone(const std::string& name, Zone& out, std::string& error, const std::string& dir) {
    if (!zoneNameValid(name)) {
        error = "\"" + name + "\" is no time zone name";
        return false;
    }
    const std::string path = dir + "/" + name;
    struct stat st;
    // UTC works without any zone file. lstat does not follow links, so a link named UTC that leads
    // nowhere still counts as present and fails at open.
    if (lstat(path.c_str(), &st) != 0 && name == "UTC") {
        out = Zone();
        return true;
    }
    // O_NONBLOCK keeps open from waiting when the path is a FIFO; the fstat check then refuses
    // whatever is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "unknown time zone \"" + name + "\" (no " + path + ")";
        return false;
    }
    std::string bytes;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= MAX_ZONE_FILE;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t r = read(fd, &bytes[got], bytes.size() - got);
            if (r <= 0) break;
            got += size_t(r);
        }
        ok = got == bytes.size();
    }
    close(fd);
    if (!ok) {
        error = "unknown time zone \"" + name + "\" (" + path + " is no readable zone file)";
        return false;
    }
    Zone zone;
    std::string why;
    if (!zone.parse(bytes, why)) {
        error = "time zone \"" + name + "\": " + why;
        return false;
    }
    zone.setName(name);
    out = std::move(zone);
    return true;
}

}  // namespace statd
