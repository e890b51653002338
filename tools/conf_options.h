// The configuration file (--config FILE, config/conf_file.h) as options:
// each "key = value" of a section is read as the command-line option
// "--key value" would be (a flag "--key" when its value is true), by the
// command's own option parser, so a key means in the file what its option
// means on the command line. Options on the command line are applied after
// the file's and so win over them.
#ifndef STATGRAPH_TOOLS_CONF_OPTIONS_H
#define STATGRAPH_TOOLS_CONF_OPTIONS_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/conf_file.h"

// Parses the option at argv[i], advancing i past its value: 1 when taken,
// 0 when it is no option of this parser, -1 when malformed (`error`).
using OptionParser = std::function<int(int argc, char** argv, int& i, std::string& error)>;

// Applies the entries of `section` through `parse`; `flags` are the keys
// that take true or false. False with "FILE:LINE: key KEY: ..." in `error`
// for an unknown key or a bad value.
bool applyConfSection(const config::ConfFile& file, const std::string& section, const std::set<std::string>& flags,
                      const OptionParser& parse, std::string& error);

// The value of "--config FILE" or "--config=FILE" among the arguments ("" when
// none); false when --config has no value.
bool findConfigOption(int argc, char** argv, std::string& path);

// Takes "--config FILE" at argv[i] (already read by findConfigOption):
// 1 when argv[i] is it, else 0.
int skipConfigOption(int argc, char** argv, int& i);

// One section of the configuration file and the parser of its keys.
struct ConfSection {
    std::string name;
    std::set<std::string> flags;  // the keys that take true or false
    OptionParser parse;
};

// The file that --config names among the arguments (into `path`; "" when
// none), its `sections` applied in their order; a file may also hold
// sections of the other command (serve's [serve] and [service], statd's
// [service]). 0 when done, else the exit status with `error`: 2 for a
// --config without a file, 1 for a file that cannot be read or an entry
// that its section refuses.
int applyConfigFile(int argc, char** argv, std::string& path, const std::vector<ConfSection>& sections,
                    std::string& error);

// Whether --help or -h is among the arguments.
bool asksForHelp(int argc, char** argv);

// Takes an argument that the command-line pass leaves to others: --help,
// -h (answered before), or --config FILE (read first). 1 when argv[i] is
// one (i then past its value), else 0.
int skipCommonOption(int argc, char** argv, int& i);

// Records an option taken from argv[start..end] into `values`: its name
// without "--", and its value ("true" for a flag).
void noteOption(char** argv, int start, int end, std::map<std::string, std::string>& values);

#endif
