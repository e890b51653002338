// `statgraph serve` as a child process of a test: started with
// --listen 127.0.0.1:0 and the test's arguments, its standard output and
// error kept in files of its own scratch directory, its port read from the
// start-up line. The destructor kills it if the test did not stop it.
#ifndef STATGRAPH_TESTS_INTEGRATION_SERVE_PROCESS_H
#define STATGRAPH_TESTS_INTEGRATION_SERVE_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/temp_dir.h"

class ServeProcess {
public:
    ServeProcess() = default;  // makes the scratch directory
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // Starts the server; false, with its output in `error`, when it does not
    // print its start-up line within the time-out (or exits).
    bool start(const std::vector<std::string>& args, std::string& error,
               const std::vector<std::string>& environment = {});
    // Sends `sig` and waits for the exit; the exit status, or 128 + signal.
    int stop(int sig = 15);
    // Waits for an exit that is already under way (-1 if none in `ms`).
    int waitExit(int ms);

    // The next start() runs the server under this descriptor limit (soft
    // and hard), as a system with the common limit of 1024 would.
    void limitDescriptors(unsigned int n) { descriptorLimit_ = n; }

    unsigned int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_; }  // scratch directory, removed at the end
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string out() const;
    std::string err() const;
    // Waits until stderr holds `text` (the access log is written after the
    // answer, so a test reading it right after a response may be early).
    bool waitForErr(const std::string& text, int ms = 5000) const;

private:
    TempDir scratch_{"sgserve"};
    std::string dir_ = scratch_.path();
    pid_t pid_ = -1;
    unsigned int port_ = 0;
    unsigned int descriptorLimit_ = 0;
};

// `statgraph statd --socket PATH` as a child process of a test, with the
// test's further arguments; start() waits until the socket takes
// connections. The destructor kills it if the test did not stop it.
class StatdProcess {
public:
    StatdProcess(std::string socketPath, std::string logPath)
        : socket_(std::move(socketPath)), log_(std::move(logPath)) {}
    ~StatdProcess();
    StatdProcess(const StatdProcess&) = delete;
    StatdProcess& operator=(const StatdProcess&) = delete;

    bool start(const std::vector<std::string>& args, std::string& error);
    // Sends `sig` and waits for the exit; the exit status, or 128 + signal.
    int stop(int sig = 15);
    pid_t pid() const { return pid_; }
    std::string err() const { return readFile(log_); }

private:
    std::string socket_, log_;
    pid_t pid_ = -1;
};

// Runs build/statgraph with `args`, standard input from `input`; returns the
// exit status and the output.
int runStatgraphWithInput(const std::vector<std::string>& args, const std::string& input, std::string& out,
                          std::string& err);

#endif
