// Child processes of the tests: a program run to its end with its output
// kept, and one started in the background with its standard streams in
// files.
#ifndef STATGRAPH_TESTS_SUPPORT_PROCESS_H
#define STATGRAPH_TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// The exit status of a waitpid status, or 128 + the signal that ended it.
int exitStatus(int waitStatus);

// Runs a program without a shell (found on PATH) and waits for it; its
// standard output and error both go to `output`, its standard input comes
// from the file `input` (the test's own when empty). The exit status, or
// 128 + signal; 127 when it cannot be run.
int runProgram(const std::vector<std::string>& args, std::string& output, const std::string& input = "");

// Starts `args` (args[0] a path) with standard input from the file `in`
// and standard output and error written to the files `out` and `err`
// (made afresh, or appended to with `append`; one file for both when they
// are the same path). `environment` settings replace those of the test's
// own environment by name. The child's pid, or -1.
pid_t spawnProgram(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                   const std::string& err, const std::vector<std::string>& environment = {}, bool append = false);

#endif
