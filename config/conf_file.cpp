/*
 * Turns text of "[section]" headers and "key = value" lines into a ConfFile. loadConfFile reads
 * the whole file into memory and hands it to parseConfFile, which stops at the first error. The
 * entries gather in a local ConfFile that is moved to the caller's at the very end, so a failure
 * leaves out untouched. Each entry keeps its line number, from which where() builds the start of a
 * later message about that key.
 */
#include "config/conf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace config {

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b + 1 - a);
}

// 1 to 64 characters of a-z, 0-9 and '-', not led by '-': "max-age2" passes, "Max" and "-x" do
// not.
bool validKey(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return key[0] != '-';
}

// What a line shows of itself in an error: printable bytes only, cut short.
std::string shown(const std::string& text) {
    std::string out;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into
    // '?'; so UTF-8 text stays as it is.
    for (char c : text.substr(0, 64)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return text.size() > 64 ? out + "..." : out;
}

}  // namespace

bool parseConfFile(const std::string& text, const std::string& path, const std::vector<std::string>& sections,
                   ConfFile& out, std::string& error) {
    ConfFile file;
    file.path = path;
    std::istringstream in(text);
    std::string raw, section;
    std::set<std::string> seen;  // section + '\n' + key
    int number = 0;
    if (text.find('\0') != std::string::npos) {
        error = path + ": holds a NUL byte: not a configuration file";
        return false;
    }
    while (std::getline(in, raw)) {
        ++number;
        // getline cuts at '\n' and trim leaves '\r' alone: in a CRLF file a header would otherwise
        // not end in ']'.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string at = path + ":" + std::to_string(number) + ": ";
        const std::string line = trim(raw);
        // '#' counts only as the first character: "a = b # c" has the value "b # c".
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // This also refuses a lone "[", so the line has at least two characters when size() -
            // 2 is taken below.
            if (line.back() != ']') {
                error = at + "a section header is \"[name]\": " + shown(line);
                return false;
            }
            section = trim(line.substr(1, line.size() - 2));
            if (std::find(sections.begin(), sections.end(), section) == sections.end()) {
                std::string known;
                for (const std::string& s : sections) known += (known.empty() ? "[" : ", [") + s + "]";
                error = at + "unknown section [" + shown(section) + "] (known: " + known + ")";
                return false;
            }
            continue;
        }
        // The first '=' splits the line: "a = b=c" gives the value "b=c", and "a =" an empty one.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = at + "not a line \"key = value\": " + shown(line);
            return false;
        }
        ConfEntry e;
        e.section = section;
        e.key = trim(line.substr(0, equals));
        e.value = trim(line.substr(equals + 1));
        e.line = number;
        if (!validKey(e.key)) {
            error = at + "\"" + shown(e.key) + "\" is no key (an option's name without \"--\")";
            return false;
        }
        if (section.empty()) {
            std::string known;
            for (const std::string& s : sections) known += (known.empty() ? "[" : " or [") + s + "]";
            error = at + "key " + e.key + " comes before any section (" + known + ")";
            return false;
        }
        // A section may be opened again, but its keys stay unique across both parts; the same key
        // in another section is fine. No line holds '\n', so the joined text is unambiguous.
        if (!seen.insert(section + '\n' + e.key).second) {
            error = at + "key " + e.key + " is given twice in [" + section + "]";
            return false;
        }
        file.entries.push_back(std::move(e));
    }
    out = std::move(file);
    return true;
}

bool loadConfFile(const std::string& path, const std::vector<std::string>& sections, ConfFile& out,
                  std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the configuration file " + path + ": " + strerror(errno);
        return false;
    }
    std::ostringstream text;
    // An empty file sets failbit on text, not on in, and parses to no entries.
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read the configuration file " + path + ": " + strerror(errno);
        return false;
    }
    return parseConfFile(text.str(), path, sections, out, error);
}

// For example "a.conf:12: key port: ", ready for the complaint to follow.
std::string where(const ConfFile& file, const ConfEntry& entry) {
    return file.path + ":" + std::to_string(entry.line) + ": key " + entry.key + ": ";
}

}  // namespace config
