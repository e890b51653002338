// The demo router and the service's options.
#include <unistd.h>
#include <cstdlib>

#include <gtest/gtest.h>

#include "service/two_slot.h"
#include "statd/demo.h"
#include "statd/embedded.h"
#include "statd/statd.h"
#include "statd/usage_trail.h"
#include "statd_support.h"

using namespace statd;

namespace {

// 12345 is 41 * 300 + 45, so this moment lies 45 s past a five-minute boundary. The newest daily
// entry must therefore be at NOW - 45, which tells rounding down apart from simply taking the
// current time.
constexpr int NOW = 19792 * 86400 + 12345;

TEST(Demo, AYearOfHistoryFillsEveryWindowOfEverySource) {
    History h;
    generateDemoHistory(h, NOW, DEMO_DEFAULT_INTERFACES);
    EXPECT_EQ(h.ifaceNames(), (std::vector<std::string>{"ether1", "ether2", "sfp1", "wlan1"}));
    EXPECT_EQ(h.queueNames(), (std::vector<std::string>{"guests", "office"}));
    // The system-wide series plus two interfaces and one queue. ether2, wlan1 and office are
    // checked by name above but not walked here.
    std::vector<Series*> all = {&h.cpu(),  &h.ram(),          &h.hdd(),        &h.volt(),
                                &h.temp(), h.iface("ether1"), h.iface("sfp1"), h.queue("guests")};
    for (Series* s : all) {
        for (unsigned int p = 1; p <= 4; ++p) {
            SCOPED_TRACE(std::to_string(s->kind()) + " " + s->name() + " period " + std::to_string(p));
            std::vector<unsigned int> data;
            // getData returns the number of entries, so each ring has to be exactly one full
            // window, with no gap at the old end.
            EXPECT_EQ(s->ring(p).getData(data, 0, p), int(WINDOW_COLUMNS));
            // The newest entry is the last boundary before now.
            std::vector<Stats> stats;
            s->ring(p).getStats(stats, p);
            // The count above would also be met by entries of zeros. A positive maximum in each
            // column shows that the generator gave every one of them values.
            for (const Stats& st : stats) EXPECT_GT(st.max, 0u);
            EXPECT_EQ(s->newestEntry(p), boundaryAtOrBefore(NOW, periodInterval(p)));
        }
    }
    // The 10G uplink needs two-slot entries; the others do not.
    EXPECT_GT(h.iface("sfp1")->ring(1).getDoubleValueCount(), WINDOW_COLUMNS / 2);
    EXPECT_EQ(h.iface("ether1")->ring(1).getDoubleValueCount(), 0u);
}

TEST(Demo, LiveReadingsGoOnFromTheGeneratedHistory) {
    History h;
    generateDemoHistory(h, NOW, 2);
    Readings r;
    // 121 readings, 5 s apart, which cross two five-minute boundaries. The first is taken at the
    // very moment the generated year ends, so a jump between generated and live counters would
    // fall inside the measured window.
    for (int t = NOW; t <= NOW + 600; t += 5) {
        demoReadings(t, 2, r);
        h.record(t, r);
    }
    std::vector<Stats> stats;
    // Column 0 is the received direction in bits per second, so the limit below is 200 Mbit/s.
    h.iface("ether1")->ring(1).getStats(stats, 1);
    // A counter that went back would read as a restart, a rate far beyond
    // anything the demo router sends.
    EXPECT_LT(stats[0].max, 200000000u);
    // NOW + 600 is again 45 s past a boundary, so the newest entry has to be at NOW + 555: the
    // live readings were folded into the ring, not just accepted.
    EXPECT_EQ(h.iface("ether1")->newestEntry(1), boundaryAtOrBefore(NOW + 600, 300));
}

TEST(Demo, ARestoredDemoHistoryIsContinuedUpToNow) {
    History h;
    generateDemoHistory(h, NOW, 1);
    History later;
    std::string error;
    // Restored two hours after the snapshot was made, which leaves 24 five-minute entries for the
    // generator to add to a history that is no longer empty.
    ASSERT_TRUE(later.decode(encodedHistory(h, NOW), NOW + 7200, error)) << error;
    generateDemoHistory(later, NOW + 7200, 1);
    std::vector<unsigned int> data;
    EXPECT_EQ(later.iface("ether1")->ring(1).getData(data, RING_DATA_SHIFT, 1), int(WINDOW_COLUMNS));
    // Each entry is three words: time, received, sent. Comparing words three apart compares
    // neighbouring times, and a step of exactly 300 s throughout rules out both a hole at the
    // restore and entries written twice.
    for (size_t i = 3; i < data.size(); i += 3) EXPECT_EQ(data[i] - data[i - 3], 300u);
}

// The demo's year ends its previous cycles at the start: their trails go
// to the state directory then, not at the first save minutes later, so a
// month of intervals of every interface does not wait in memory.
TEST(Demo, TheGeneratedCyclesTrailsAreInFilesOnceItStarts) {
    // Declared before the service so that it is destroyed after it: the service still writes its
    // final snapshot into this directory when it goes.
    TempDir dir;
    StatdOptions options;
    options.demo = true;
    options.demoInterfaces = 2;
    options.stateDir = dir.path();
    std::string error;
    std::unique_ptr<StatsService> service = startEmbeddedService(options, error);
    ASSERT_TRUE(service) << error;
    // The history is reached through the concrete class. A cast to a reference throws if the
    // service is of another type, so the test fails here instead of going on with a null pointer.
    Statd& statd = dynamic_cast<Statd&>(*service);
    size_t waiting = 0;
    std::vector<std::string> names;
    // The names are copied out, so the file checks below need no access to the history.
    statd.withHistory([&](History& h) {
        names = h.ifaceNames();
        for (auto& [name, track] : h.usage.tracks) {
            long long start;
            std::string records;
            if (track.finishedTrail(start, records)) ++waiting;
        }
    });
    EXPECT_EQ(waiting, 0u) << "trails still in memory";
    ASSERT_EQ(names.size(), 2u);
    // No waiting trail would also be the result if none had ever been made, so the file of each
    // interface has to exist as well.
    for (const std::string& name : names)
        EXPECT_EQ(access(previousTrailPath(stateDirectory(options), name).c_str(), F_OK), 0) << name;
}

TEST(Options, ParseEachOption) {
    struct Case {
        std::vector<std::string> args;
        // 1: the option was taken; -1: it is known but its value is missing or out of range; 0: it
        // is not one of these options and is left to the caller. "--stateful" must give 0, so a
        // matching prefix is not enough.
        int result;
        const char* error;
    };
    const Case CASES[] = {
        {{"--state", "/s"}, 1, ""},
        {{"--state=/s"}, 1, ""},
        {{"--identity", "R1"}, 1, ""},
        {{"--policy", "/p.json"}, 1, ""},
        {{"--queues", "/q.json"}, 1, ""},
        {{"--disk", "/srv"}, 1, ""},
        {{"--demo"}, 1, ""},
        {{"--demo-interfaces", "64"}, 1, ""},
        {{"--demo-interfaces", "0"}, -1, "1 to 256"},
        {{"--demo-interfaces", "x"}, -1, "1 to 256"},
        {{"--save-seconds", "60"}, 1, ""},
        {{"--fold-seconds=3600"}, 1, ""},
        {{"--save-seconds", "5"}, -1, "10 to 3600"},
        {{"--fold-seconds", "-1"}, -1, "600 to 604800"},
        {{"--state"}, -1, "needs a value"},
        {{"--state="}, -1, "non-empty"},
        {{"--stateful"}, 0, ""},
        {{"--port", "8080"}, 0, ""},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.args[0]);
        std::vector<char*> argv;
        // The pointers borrow the strings of c.args, which outlive argv. There is no program name
        // in front and no null at the end, so a missing value can only be noticed from the count.
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        StatdOptions o;
        std::string error;
        int i = 0;
        EXPECT_EQ(parseStatdOption(int(argv.size()), argv.data(), i, o, error), c.result);
        if (c.result == 1) {
            // The index is left on the last word used: 1 after "--state /s", 0 after "--state=/s".
            // The caller's own ++i then reaches the next option.
            EXPECT_EQ(i, int(c.args.size()) - 1);
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    StatdOptions o;
    std::vector<std::string> args = {"--state",        "/s", "--demo-interfaces", "64",  "--identity", "R1",
                                     "--save-seconds", "60", "--fold-seconds",    "7200"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    std::string error;
    // Ten words make five options, so the body runs five times; an index left on the wrong word
    // would make the next call see a value as an option.
    for (int i = 0; i < int(argv.size()); ++i)
        ASSERT_EQ(parseStatdOption(int(argv.size()), argv.data(), i, o, error), 1);
    EXPECT_EQ(o.stateDir, "/s");
    EXPECT_EQ(o.demoInterfaces, 64u);
    EXPECT_EQ(o.identity, "R1");
    EXPECT_EQ(o.saveSeconds, 60u);
    EXPECT_EQ(o.foldSeconds, 7200u);
}

TEST(Options, StateDirectoryDefaultsAndTheDemoKeepsApart) {
    const char* home = getenv("HOME");
    const char* xdg = getenv("XDG_STATE_HOME");
    const char* systemd = getenv("STATE_DIRECTORY");
    // Copied before the first setenv, which may invalidate what getenv returned. After this the
    // pointers only tell whether a variable was set.
    std::string savedHome = home ? home : "", savedXdg = xdg ? xdg : "", savedSystemd = systemd ? systemd : "";
    StatdOptions o;
    setenv("XDG_STATE_HOME", "/x/state", 1);
    // systemd's StateDirectory= comes first (the first of its list).
    setenv("STATE_DIRECTORY", "/var/lib/statgraph:/var/lib/other", 1);
    // The checks are EXPECT, not ASSERT, because a failed ASSERT would return before the
    // environment is put back at the end.
    EXPECT_EQ(stateDirectory(o), "/var/lib/statgraph");
    o.stateDir = "/s";
    EXPECT_EQ(stateDirectory(o), "/s") << "--state wins";
    o.stateDir.clear();
    unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(stateDirectory(o), "/x/state/statgraph");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(stateDirectory(o), "/home/u/.local/state/statgraph");
    o.demo = true;
    EXPECT_EQ(stateDirectory(o), "/home/u/.local/state/statgraph/demo");
    o.stateDir = "/var/lib/sg/";
    // The trailing slash is dropped before the demo's part is added, so the path has no double
    // slash.
    EXPECT_EQ(stateDirectory(o), "/var/lib/sg/demo");
    o.demo = false;
    EXPECT_EQ(stateDirectory(o), "/var/lib/sg");
    if (home) setenv("HOME", savedHome.c_str(), 1);
    if (xdg) setenv("XDG_STATE_HOME", savedXdg.c_str(), 1);
    if (systemd) setenv("STATE_DIRECTORY", savedSystemd.c_str(), 1);
}

TEST(Embedded, TheDemoStartsWithFullGraphsAndKeepsItsOwnSnapshot) {
    TempDir dir;
    StatdOptions o;
    o.stateDir = dir.path();
    o.demo = true;
    std::string error;
    {
        // The inner scope ends the service, which writes its snapshot on the way out; the files
        // are looked for only after that.
        std::unique_ptr<StatsService> s = startEmbeddedService(o, error);
        ASSERT_TRUE(s) << error;
        EXPECT_EQ(s->ask(identityRequest(), 6000).get(fld::IDENTITY, ""), DEMO_IDENTITY);
        vorn::message cpu = s->ask(dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, 4), 6000);
        EXPECT_EQ(cpu.get(fld::SAMPLE_COUNT, 0), WINDOW_COLUMNS);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/demo/statd.snapshot"));
    // Without its own subdirectory a demo would replace the snapshot of the real machine.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/statd.snapshot"));
}

TEST(Embedded, ABadConfigurationFileStopsTheStart) {
    struct Case {
        // Also decides the mode below: a queue file has to be tried outside the demo, or it would
        // not be read and its error would not show.
        bool policy;  // else the queue configuration
        const char* text;
        const char* error;  // after the file's name
    };
    // Lines and columns count from 1 and point at the opening quote of a key. In the second text
    // the first "5" starts at column 16 and the repeated one at column 44.
    const Case CASES[] = {
        // A policy never falls back to opening everything.
        {true, R"({"requesters": {"1": {"resourcs": true}}})", "requesters.1.resourcs: unknown key"},
        // The later entry would have granted requester 5 the CPU graphs.
        {true, R"({"requesters":{"5":{"interfaces":["eth0"]},"5":{"resources":true,"interfaces":["*"]}}})",
         "line 1, column 44: the key \"5\" is given twice in requesters (first at line 1, column 16)"},
        {false, "{\"queues\": [{\"name\": \"a\", \"upload\": \"eth0:1:1\"}],\n \"queues\": []}",
         "line 2, column 2: the key \"queues\" is given twice in the top level (first at line 1, column 2)"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        const std::string file = dir.path() + "/config.json";
        FILE* f = fopen(file.c_str(), "w");
        fputs(c.text, f);
        // Closing flushes the buffered text, so the service finds the whole file when it starts.
        fclose(f);
        StatdOptions o;
        o.stateDir = dir.path();
        (c.policy ? o.policyFile : o.queueConfig) = file;
        o.demo = c.policy;  // queues are read for this machine only
        std::string error;
        EXPECT_FALSE(startEmbeddedService(o, error));
        EXPECT_NE(error.find(file + ": " + c.error), std::string::npos) << error;
    }
}

}  // namespace
