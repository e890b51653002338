// Test support: a context that records service requests, in-process GET
// through the servlet, running the statgraph command, and golden files.
#ifndef STATGRAPH_TESTS_SUPPORT_HARNESS_H
#define STATGRAPH_TESTS_SUPPORT_HARNESS_H

#include <functional>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "host/servlet.h"

// Answers requests with a function (or the empty message) and keeps them.
class RecordingContext : public Context {
public:
    using Answerer = std::function<vorn::message(const vorn::message&)>;
    RecordingContext() = default;
    explicit RecordingContext(Answerer answer) : answer_(std::move(answer)) {}
    explicit RecordingContext(const Fixture& fixture)
        : answer_([&fixture](const vorn::message& r) { return fixture.answer(r); }) {}
    vorn::message request(const vorn::message& request, unsigned int timeoutMs) override;

    std::vector<vorn::message> requests;
    std::vector<unsigned int> timeouts;

private:
    Answerer answer_;
};

// What one GET produced.
struct Answer {
    bool hasStatus = false;
    int status = 0;
    std::string reason;
    Headers::List headers;
    std::string body;
    std::vector<vorn::message> requests;
    // The probe's text form: status line, headers, blank line, body.
    std::string text() const;
    std::string header(const std::string& name) const;
};

// One GET of `absolutePath` (mount /graphs unless given) through a fresh
// MyServlet, in-process, answered by the fixture. In the support library of
// the test programs that link libgraphs.so (support/plugin/).
Answer get(const std::string& absolutePath, const Fixture& fixture, unsigned int requesterId = 0,
           const std::string& mount = "/graphs");

// A fixture from JSON text; fails the current test on a parse error.
Fixture fixtureFrom(const std::string& json);

// Sets TZ (and tzset) for its lifetime, then puts back what was there.
class ZoneSetting {
public:
    explicit ZoneSetting(const char* zone);
    ~ZoneSetting();
    ZoneSetting(const ZoneSetting&) = delete;
    ZoneSetting& operator=(const ZoneSetting&) = delete;

private:
    bool had_;
    std::string old_;
};

// Runs build/statgraph with arguments (no shell); returns the exit status.
int runStatgraph(const std::vector<std::string>& args, std::string* out, std::string* err = nullptr);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
std::string testdata(const std::string& name);  // path below tests/data

// Compares with tests/data/golden/NAME; with STATGRAPH_UPDATE_GOLDEN=1 in
// the environment it (re)writes the file instead, for review by eye.
void expectGolden(const std::string& name, const std::string& actual);

#endif
