/*
 * Supports tests at two levels: in-process, with a context that logs each request before answering
 * it, and out of process, by running the built statgraph program and collecting its output. The
 * file helpers serve the golden comparison, which either checks a result or rewrites the expected
 * file. ZoneSetting changes the time zone of the whole process, so its objects must be nested, not
 * interleaved.
 */
#include "harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

vorn::message RecordingContext::request(const vorn::message& request, unsigned int timeoutMs) {
    requests.push_back(request);
    timeouts.push_back(timeoutMs);
    return answer_ ? answer_(request) : vorn::message();
}

std::string Answer::text() const {
    std::string t;
    if (hasStatus) t += "Status: " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& h : headers) t += h.first + ": " + h.second + "\r\n";
    return t + "\r\n" + body;
}

std::string Answer::header(const std::string& name) const {
    for (const auto& h : headers)
        if (h.first == name) return h.second;
    return "";
}

Fixture fixtureFrom(const std::string& json) {
    Fixture f;
    std::string error;
    EXPECT_TRUE(parseFixture(json, "fixture", f, error)) << error;
    return f;
}

namespace {
std::string drain(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}
}  // namespace

int runStatgraph(const std::vector<std::string>& args, std::string* out, std::string* err) {
    std::string exe = std::string(STATGRAPH_BUILD_DIR) + "/statgraph";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // mkstemp writes the final name into these arrays, so they cannot be string constants. Files,
    // unlike pipes, cannot fill up and block the child while the parent waits for it.
    char outName[] = "/tmp/sgtest-out-XXXXXX", errName[] = "/tmp/sgtest-err-XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (rc == 0) waitpid(pid, &status, 0);
    // The child's descriptors share their file offset with these, so after its writes the offset
    // stands at the end and reading would give nothing.
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    std::string o = drain(outFd), e = drain(errFd);
    close(outFd);
    close(errFd);
    unlink(outName);
    unlink(errName);
    if (out) *out = o;
    if (err) *err = e;
    if (rc != 0) return -1;
    // An exit status is 0 to 255 and a start failure -1. Death by a signal gives 128 plus its
    // number, so SIGSEGV (11) gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

std::string testdata(const std::string& name) { return std::string(STATGRAPH_TESTDATA) + "/" + name; }

void expectGolden(const std::string& name, const std::string& actual) {
    std::string path = testdata("golden/" + name);
    const char* update = getenv("STATGRAPH_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        writeFile(path, actual);
        // In update mode nothing is compared, so the test passes whatever the output was.
        return;
    }
    std::ifstream probe(path);
    ASSERT_TRUE(probe.good()) << "golden file " << path << " is missing (STATGRAPH_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(readFile(path), actual) << "differs from golden file " << path;
}

ZoneSetting::ZoneSetting(const char* zone) {
    const char* old = getenv("TZ");
    // Unset and empty TZ are different settings, so the flag is kept besides the text. The text is
    // copied because setenv may invalidate the pointer from getenv.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // The C library has to be told to read TZ again, here and after the old value is restored.
    tzset();
}

ZoneSetting::~ZoneSetting() {
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
