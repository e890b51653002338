// statgraph probe: one GET through the plug-in, answered by a reply fixture.
//
// Writes "Status: CODE REASON\r\n" when the servlet set a status, each
// header "Name: value\r\n" in the order added, "\r\n", then the body bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "fixture/fixture.h"
#include "fixture/scripted_context.h"
#include "host/looper.h"
#include "host/servlet.h"
#include "server/plugin.h"
#include "text/requester.h"
#include "tools/commands.h"

using webhost::defaultPluginPath;
using webhost::Plugin;

namespace {

// Used both to check PATH and to tell the Request where the servlet is mounted.
const char MOUNT[] = "/graphs";

const char USAGE[] =
    "usage: statgraph probe [--replies FILE] [--requester N] [--log-requests FILE] [--plugin PATH] PATH\n"
    "Answers one GET of PATH (/graphs or below) through the plug-in and prints the status,\n"
    "the headers and the body.\n"
    "  --replies FILE       answer the plug-in's questions from this reply fixture\n"
    "                       (default: no replies, every question unanswered)\n"
    "  --requester N        the requesterId of the request (default 0)\n"
    "  --log-requests FILE  write every question to the service, one JSON line each\n"
    "  --plugin PATH        the plug-in to load (default libgraphs.so of this installation)\n";

// Status 2 marks a wrong command line; failures after the options are read, such as a fixture that
// does not load, return 1.
int usageError(const std::string& why) {
    fprintf(stderr, "statgraph probe: %s\n%s", why.c_str(), USAGE);
    return 2;
}

}  // namespace

int probeMain(int argc, char** argv) {
    std::string repliesPath, logPath, pluginPath = defaultPluginPath(), path;
    unsigned int requester = 0;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i onto it, so the loop does not
        // read it again as an option or as PATH. A value may itself start with a dash.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--replies") {
            if (!value(repliesPath)) return usageError("--replies needs a file");
        } else if (arg == "--log-requests") {
            if (!value(logPath)) return usageError("--log-requests needs a file");
        } else if (arg == "--plugin") {
            if (!value(pluginPath)) return usageError("--plugin needs a path");
        } else if (arg == "--requester") {
            std::string n;
            if (!value(n) || !text::parseRequesterId(n, requester))
                return usageError("--requester needs an unsigned 32-bit number");
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to be an option; it is taken as PATH and then refused by the
            // mount check.
            return usageError("unknown option " + arg);
        } else if (path.empty()) {
            path = arg;
        } else {
            return usageError("only one PATH may be given");
        }
    }
    if (path.empty()) return usageError("PATH is missing");
    // The character after the prefix must be a slash: "/graphs" and "/graphs/cpu" pass, "/graphsx"
    // does not.
    if (path.compare(0, strlen(MOUNT), MOUNT) != 0 || (path.size() > strlen(MOUNT) && path[strlen(MOUNT)] != '/'))
        return usageError("PATH must be /graphs or lie below it");
    // The host strips the query string before the servlet sees the path.
    path = path.substr(0, path.find('?'));

    Fixture fixture;
    std::string error;
    // Without --replies the fixture keeps no entries, so it answers each question with a message
    // without fields.
    if (!repliesPath.empty() && !loadFixture(repliesPath, fixture, error)) {
        fprintf(stderr, "statgraph probe: %s\n", error.c_str());
        return 1;
    }
    // The clock is fixed before the plug-in is loaded and run, so output that depends on the
    // host's time can be repeated.
    if (fixture.hasNow) vorn::getLooper()->setFixedTime(fixture.now);

    std::ofstream log;
    if (!logPath.empty()) {
        // Opened even if no question follows: an earlier log is emptied, and a path that cannot be
        // written is reported before the plug-in runs.
        log.open(logPath, std::ios::binary | std::ios::trunc);
        if (!log) {
            fprintf(stderr, "statgraph probe: cannot write %s\n", logPath.c_str());
            return 1;
        }
    }
    // Declared before the context, request and response, so it is destroyed after them, and the
    // servlet it hands out stays valid during doGet.
    std::unique_ptr<Plugin> plugin = Plugin::load(pluginPath, error);
    if (!plugin) {
        fprintf(stderr, "statgraph probe: %s\n", error.c_str());
        return 1;
    }

    // The context keeps a reference to the fixture and a pointer to the log, not copies; both must
    // outlive it. A null pointer means no request log.
    ScriptedContext ctx(fixture, logPath.empty() ? nullptr : &log);
    Request request(path, MOUNT, requester);
    Response response;
    plugin->servlet().doGet(ctx, request, response);

    std::string head;
    // A servlet that sets no status gets no Status line at all, rather than an assumed 200.
    if (response.hasStatus()) head += "Status: " + std::to_string(response.status()) + " " + response.reason() + "\r\n";
    for (const auto& h : response.headers()) head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    const std::string& body = response.body();
    fwrite(head.data(), 1, head.size(), stdout);
    // Written by length, not as a C string, because a body such as an image may hold NUL bytes.
    fwrite(body.data(), 1, body.size(), stdout);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "statgraph probe: cannot write the answer: %s\n", strerror(errno));
        return 1;
    }
    // The exit status tells whether an answer was printed, not what it was: a servlet that sets
    // status 404 still ends in 0.
    return 0;
}
