/*
 * Runs child processes in two ways. runProgram forks, collects the child's output through a pipe
 * and waits for its end; spawnProgram uses posix_spawn with files as streams and returns at once,
 * so its caller has to wait for the pid. exitStatus turns a waitpid status into one number for
 * either way.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The result points into the strings themselves, so they must outlive it unchanged. The null at
// the end marks the end of the array for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

}  // namespace

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

int runProgram(const std::vector<std::string>& args, std::string& output, const std::string& input) {
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, only async-signal-safe calls.
    std::vector<std::string> a = args;
    std::vector<char*> argv = pointers(a);
    int in = -1;
    if (!input.empty() && (in = open(input.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return -1;
    int fds[2];
    if (pipe(fds) != 0) {
        if (in >= 0) close(in);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        if (in >= 0) close(in);
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        if (in >= 0) dup2(in, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execvp(argv[0], argv.data());
        const char message[] = "cannot run the program\n";
        ssize_t ignored = write(1, message, sizeof message - 1);
        (void)ignored;
        // _exit leaves out the exit handlers and stdio flushing that the child inherited from the
        // test process.
        _exit(127);
    }
    if (in >= 0) close(in);
    // While the parent held this write end, the read loop would never see end of file.
    close(fds[1]);
    output.clear();
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the reading: a child that fills the pipe blocks until someone reads, and
    // would never end.
    waitpid(pid, &status, 0);
    return exitStatus(status);
}

pid_t spawnProgram(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                   const std::string& err, const std::vector<std::string>& environment, bool append) {
    // The first of two settings of a name is the one getenv finds: the
    // test's own setting of a name given here is left out.
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) {
        const std::string setting = *e;
        // The name keeps its "=", so that a setting of "A=" does not replace "AB=".
        const std::string name = setting.substr(0, setting.find('=') + 1);
        bool replaced = false;
        for (const std::string& mine : environment) replaced = replaced || mine.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(setting);
    }
    std::vector<std::string> a = args;
    std::vector<char*> argv = pointers(a), envp = pointers(env);
    const int mode = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), mode, 0600);
    // A shared descriptor has one file offset, so output and error do not overwrite each other.
    if (err == out)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), mode, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
