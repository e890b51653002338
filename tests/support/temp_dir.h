// A folder of the test's own below /tmp, removed with everything in it
// when the object goes.
#ifndef STATGRAPH_TESTS_SUPPORT_TEMP_DIR_H
#define STATGRAPH_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

class TempDir {
public:
    // /tmp/PREFIX.XXXXXX; path() is empty when it cannot be made.
    explicit TempDir(const std::string& prefix = "sgtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#endif
