// The configuration file of statgraph serve and statd (--config FILE):
//
//   # a comment
//   [serve]
//   listen = 127.0.0.1:8080
//   [service]
//   save-seconds = 300
//
// Lines of "key = value" under a section header "[name]"; '#' begins a
// comment line, blank lines are ignored, spaces around keys and values
// too. A key is a long option's name without its "--", a value what the
// option takes (a flag's is true or false; an empty value leaves the
// option at its default). A line that is none of these, a key before the
// first section, an unknown section or a key given twice in one section
// refuses the whole file, with an error "FILE:LINE: ..." naming the key.
// What each key means, and whether it is known, is the command's business
// (tools/options.h).
//
// Threads: free functions without shared state.
#ifndef STATGRAPH_CONFIG_CONF_FILE_H
#define STATGRAPH_CONFIG_CONF_FILE_H

#include <string>
#include <vector>

namespace config {

struct ConfEntry {
    std::string section, key, value;
    int line = 0;
};

struct ConfFile {
    std::string path;
    std::vector<ConfEntry> entries;  // in the order of the file
};

// `sections`: the section names the file may hold.
bool parseConfFile(const std::string& text, const std::string& path, const std::vector<std::string>& sections,
                   ConfFile& out, std::string& error);
bool loadConfFile(const std::string& path, const std::vector<std::string>& sections, ConfFile& out, std::string& error);

// "FILE:LINE: key KEY: " for an error about `entry`'s value.
std::string where(const ConfFile& file, const ConfEntry& entry);

}  // namespace config

#endif
