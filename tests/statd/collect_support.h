// Test support for the collectors: a temporary directory that stands in for
// /proc or /sys, removed with everything in it when the test ends.
#ifndef STATGRAPH_TESTS_STATD_COLLECT_SUPPORT_H
#define STATGRAPH_TESTS_STATD_COLLECT_SUPPORT_H

#include <atomic>
#include <filesystem>
#include <string>

#include "statd/clock.h"
#include "tests/support/harness.h"
#include "tests/support/temp_dir.h"

namespace statd {

// A clock whose steady time moves on by 1000 ns at every reading of it, so
// a test can tell which reads a stamp lies between.
class TickingClock : public Clock {
public:
    Moment moment() const override { return Moment{0, steadyNs()}; }
    long long steadyNs() const override { return ticks_ += 1000; }

private:
    mutable std::atomic<long long> ticks_{0};
};

class TempRoot : public TempDir {
public:
    TempRoot() : TempDir("sgcollect") {}
    // Writes `data` to PATH/relative, making the folders on the way.
    void put(const std::string& relative, const std::string& data) const {
        std::filesystem::path p = std::filesystem::path(path()) / relative;
        std::filesystem::create_directories(p.parent_path());
        writeFile(p.string(), data);
    }
    // Copies a file below tests/data to PATH/relative.
    void copy(const std::string& fixture, const std::string& relative) const {
        put(relative, readFile(testdata(fixture)));
    }
};

}  // namespace statd

#endif
