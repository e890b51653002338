/*
 * Runs the statgraph binary as a child process for the tests, which wait for it to be ready,
 * signal it and collect its exit status. Both process classes start through spawn() and then poll
 * until the child is ready, has exited or START_MS has passed. A pid_ above zero stands for a
 * child not yet reaped. The calls that reap it set pid_ to -1, so that a later kill() cannot reach
 * a process that was given the same number. Standard error goes to a file, read afresh whenever a
 * test or an error message asks for it.
 */
#include "serve_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/process.h"
#include "support/unix_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Start-up can be slow under the sanitizers.
const int START_MS = 20000;

// `descriptors`: run it under that descriptor limit (prlimit execs it, so
// the pid is statgraph's).
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& in,
            const std::string& out, const std::string& err, unsigned int descriptors = 0) {
    args.insert(args.begin(), std::string(STATGRAPH_BUILD_DIR) + "/statgraph");
    // The program's path is already in front, so this prefix lands before it: 64 gives
    // /usr/bin/prlimit --nofile=64:64 -- followed by statgraph and its arguments. 0 leaves the
    // inherited limit.
    if (descriptors) {
        const std::string limit = "--nofile=" + std::to_string(descriptors) + ":" + std::to_string(descriptors);
        args.insert(args.begin(), {"/usr/bin/prlimit", limit, "--"});
    }
    return spawnProgram(args, in, out, err, environment);
}

}  // namespace

ServeProcess::~ServeProcess() {
    // SIGKILL cannot be caught, so the blocking wait ends; without that wait the child would stay
    // a zombie until the test program exits.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ServeProcess::start(const std::vector<std::string>& args, std::string& error,
                         const std::vector<std::string>& environment) {
    // Port 0 lets the kernel pick a free port, so servers of tests running side by side do not
    // collide. The start-up line is then the one place to learn the number.
    std::vector<std::string> all = {"serve", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    // A service started without --state keeps its history in a folder of
    // this server's, never the user's.
    std::vector<std::string> env = {"XDG_STATE_HOME=" + path("state-home")};
    env.insert(env.end(), environment.begin(), environment.end());
    pid_ = spawn(all, env, "/dev/null", path("stdout"), path("stderr"), descriptorLimit_);
    if (pid_ < 0) {
        error = "cannot start statgraph";
        return false;
    }
    const std::string prefix = "statgraph: serving http://127.0.0.1:";
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(START_MS);
    while (Clock::now() < until) {
        std::string o = out();
        size_t at = o.find(prefix);
        // The end of the line must be there too: the file may be read while the line is half
        // written, and a port cut short would still parse as a number.
        if (at != std::string::npos && o.find("/graphs/\n", at) != std::string::npos) {
            port_ = unsigned(atoi(o.c_str() + at + prefix.size()));
            return port_ > 0;
        }
        int status;
        // With WNOHANG the call returns 0 while the child runs, so an early exit is reported at
        // once, with its stderr, instead of after the whole time-out.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "statgraph serve exited with " + std::to_string(exitStatus(status)) + ": " + err();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child may still be running here; pid_ is kept, so stop() or the destructor can still end
    // it.
    error = "no start-up line: " + out() + err();
    return false;
}

int ServeProcess::waitExit(int ms) {
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    // The child is checked before the clock, so even 0 ms gives one look. On a time-out pid_ is
    // kept and the wait can be repeated.
    while (pid_ > 0) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return exitStatus(status);
        }
        if (Clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

int ServeProcess::stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    return waitExit(START_MS);
}

std::string ServeProcess::out() const { return readFile(path("stdout")); }
std::string ServeProcess::err() const { return readFile(path("stderr")); }

bool ServeProcess::waitForErr(const std::string& text, int ms) const {
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    // The file is searched at least once, even when ms is 0.
    do {
        if (err().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < until);
    return false;
}

namespace {

// A socket file alone proves little: it outlives a killed process and appears before listen() is
// called. Only a successful connect shows that something is listening.
bool acceptsConnections(const std::string& path) {
    const int fd = connectTo(path);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

}  // namespace

StatdProcess::~StatdProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool StatdProcess::start(const std::vector<std::string>& args, std::string& error) {
    std::vector<std::string> all = {"statd", "--socket", socket_};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = spawn(all, {}, "/dev/null", "/dev/null", log_);
    if (pid_ < 0) {
        error = "cannot start statgraph statd";
        return false;
    }
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(START_MS);
    while (Clock::now() < until) {
        if (acceptsConnections(socket_)) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "statgraph statd exited with " + std::to_string(exitStatus(status)) + ": " + err();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "statgraph statd does not answer on " + socket_ + ": " + err();
    return false;
}

int StatdProcess::stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(START_MS);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        // A child that ignores the signal is killed and reaped here, so this object can start()
        // again on the same socket path.
        if (Clock::now() > until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return exitStatus(status);
}

int runStatgraphWithInput(const std::vector<std::string>& args, const std::string& input, std::string& out,
                          std::string& err) {
    const TempDir dir("sgrun");
    if (dir.path().empty()) return -1;
    const std::string& d = dir.path();
    writeFile(d + "/in", input);
    pid_t pid = spawn(args, {}, d + "/in", d + "/out", d + "/err");
    // Input and output are files rather than pipes, so neither side can block on a full buffer,
    // and the output is read once the child has exited. The wait has no time limit.
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    out = readFile(d + "/out");
    err = readFile(d + "/err");
    return pid > 0 ? exitStatus(status) : -1;
}
