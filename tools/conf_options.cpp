/*
 * Feeds configuration file entries to a command's own option parser by dressing each one up as a
 * small argument vector. applyConfigFile finds the file, loads it and applies the sections. The
 * remaining helpers serve the later pass over the real command line, where --config and help words
 * must be stepped over.
 */
#include "tools/conf_options.h"

#include <cstring>

bool applyConfSection(const config::ConfFile& file, const std::string& section, const std::set<std::string>& flags,
                      const OptionParser& parse, std::string& error) {
    for (const config::ConfEntry& e : file.entries) {
        if (e.section != section) continue;
        const std::string at = config::where(file, e);
        // Empty: the option keeps its default.
        if (e.value.empty()) continue;
        std::vector<std::string> words{"--" + e.key};
        if (flags.count(e.key)) {
            if (e.value == "false") continue;
            if (e.value != "true") {
                error = at + "takes true or false, not \"" + e.value + "\"";
                return false;
            }
        } else {
            words.push_back(e.value);
        }
        std::vector<char*> argv;
        // The pointers reach into the strings of words, which must not grow or change until parse
        // has returned.
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        int i = 0;
        std::string why;
        const int taken = parse(int(words.size()), argv.data(), i, why);
        if (taken == 0) {
            error = file.path + ":" + std::to_string(e.line) + ": unknown key " + e.key + " in [" + section + "]";
            return false;
        }
        if (taken < 0) {
            error = at + why;
            return false;
        }
        // The parser leaves i on the last word it used. With "--key value" that is 1; if i is
        // still 0, the option took no value and the entry's value would be lost.
        if (i + 1 != int(words.size())) {
            error = at + "is a flag: true or false";
            return false;
        }
    }
    return true;
}

bool findConfigOption(int argc, char** argv, std::string& path) {
    path.clear();
    for (int i = 0; i < argc; ++i) {
        if (!strcmp(argv[i], "--config")) {
            if (i + 1 >= argc || !argv[i + 1][0]) return false;
            // Steps over the file name so that it is not itself examined as an option. The scan
            // goes on, so the last --config wins.
            path = argv[++i];
        } else if (!strncmp(argv[i], "--config=", 9)) {
            path = argv[i] + 9;
            if (path.empty()) return false;
        }
    }
    return true;
}

int skipConfigOption(int argc, char** argv, int& i) {
    if (!strcmp(argv[i], "--config")) {
        // Stops on the value, not after it; the caller's own loop takes the next step.
        if (i + 1 < argc) ++i;
        return 1;
    }
    return strncmp(argv[i], "--config=", 9) == 0 ? 1 : 0;
}

void noteOption(char** argv, int start, int end, std::map<std::string, std::string>& values) {
    std::string word = argv[start];
    if (word.compare(0, 2, "--") == 0) word.erase(0, 2);
    // Splits at the first '=', so "--a=b=c" records "b=c" under "a".
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
        values[word.substr(0, equals)] = word.substr(equals + 1);
    } else {
        values[word] = end > start ? argv[end] : "true";
    }
}

int applyConfigFile(int argc, char** argv, std::string& path, const std::vector<ConfSection>& sections,
                    std::string& error) {
    if (!findConfigOption(argc, argv, path)) {
        error = "--config needs a file";
        return 2;
    }
    if (path.empty()) return 0;
    config::ConfFile file;
    if (!config::loadConfFile(path, {"serve", "service"}, file, error)) return 1;
    // Order follows the vector, not the file. Entries handed to parse before a refused one are not
    // undone.
    for (const ConfSection& s : sections)
        if (!applyConfSection(file, s.name, s.flags, s.parse, error)) return 1;
    return 0;
}

bool asksForHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
    return false;
}

int skipCommonOption(int argc, char** argv, int& i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return 1;
    return skipConfigOption(argc, argv, i);
}
