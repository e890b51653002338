/*
 * Makes a folder with mkdtemp, which needs a writable, null-terminated name to fill in, and
 * deletes it without throwing on errors.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}
