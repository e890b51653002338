// statgraph passwd NAME ID: prints a users-file line "NAME:HASH:ID" for a
// password read from the terminal (twice, without echo) or, when standard
// input is no terminal, from its first line.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "server/users.h"
#include "text/requester.h"
#include "tools/commands.h"

using webhost::hashPassword;
using webhost::validUserName;
using webhost::wipe;

namespace {

// In bytes before the line feed, a carriage return included: 4096 bytes and a line feed pass, 4096
// bytes and CR LF do not.
const size_t MAX_PASSWORD = 4096;

// Filled before echoOff is set, so the signal handler never restores settings that were not read
// yet.
termios savedTerminal;
volatile sig_atomic_t echoOff = 0;

// Runs both after the prompts and from onInterrupt. Clearing the flag makes a later call do
// nothing, which matters because the handlers stay installed once the prompts are over.
void restoreTerminal() {
    if (echoOff) tcsetattr(0, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
}

// Turns echo back on first, then raises the signal again under its default action, so the process
// still ends by that signal and its parent can see which one.
void onInterrupt(int sig) {
    restoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// One line from standard input, without its line end; false at end of input
// or when longer than MAX_PASSWORD.
bool readLine(std::string& line) {
    line.clear();
    char c;
    ssize_t n;
    // Reads single bytes past stdio, so nothing after the line feed is consumed and a second call
    // starts at the next line.
    while ((n = read(0, &c, 1)) == 1) {
        if (c == '\n') break;
        if (line.size() >= MAX_PASSWORD) return false;
        line.push_back(c);
    }
    if (n < 0) return false;
    // End of input right away is a failure, but a last line without a line feed counts as a line.
    // An empty line also returns true; passwdMain refuses it later.
    if (n == 0 && line.empty()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool askTerminal(const char* prompt, std::string& password) {
    fputs(prompt, stderr);
    fflush(stderr);
    bool ok = readLine(password);
    // The user's Enter is not echoed, so the cursor is moved to a new line here. Prompts use
    // stderr to leave stdout to the users-file line alone.
    fputs("\n", stderr);
    return ok;
}

int fail(const std::string& why) {
    fprintf(stderr, "statgraph passwd: %s\n", why.c_str());
    return 1;
}

}  // namespace

const char USAGE[] =
    "usage: statgraph passwd [--] NAME ID\n"
    "  prints a line for serve --users: NAME with requesterId ID and a hash of the password\n"
    "  read from the terminal (twice, without echo), or from the first line of standard input\n";

int passwdMain(int argc, char** argv) {
    // A name that starts with "--" comes after "--".
    std::vector<std::string> words;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Only the first "--" ends the options: "-- --help 7" gives the name "--help" and the ID
        // 7. A word with a single dash, other than -h, counts as a name or ID even without it.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            fputs(USAGE, stdout);
            return 0;
        } else if (options && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            fprintf(stderr, "statgraph passwd: unknown option %s\n%s", arg.c_str(), USAGE);
            return 2;
        } else {
            words.push_back(arg);
        }
    }
    if (words.size() != 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::string name = words[0], id = words[1];
    if (!validUserName(name)) return fail("the name must not be empty or hold ':' or a control character");
    unsigned int requester = 0;
    if (!text::parseRequesterId(id, requester)) return fail("the ID must be an unsigned 32-bit number");
    // The line carries the parsed number in plain decimal, however it was spelled on the command
    // line.
    id = std::to_string(requester);

    std::string password, again;
    if (isatty(0)) {
        if (tcgetattr(0, &savedTerminal) != 0) return fail(std::string("cannot read the terminal: ") + strerror(errno));
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        signal(SIGINT, onInterrupt);
        signal(SIGTERM, onInterrupt);
        // Set before echo goes off: a signal arriving between the two calls then still restores
        // the terminal.
        echoOff = 1;
        tcsetattr(0, TCSAFLUSH, &quiet);
        bool ok = askTerminal("Password: ", password) && askTerminal("Again: ", again);
        restoreTerminal();
        if (!ok) return fail("no password read");
        bool same = password == again;
        wipe(again);
        if (!same) {
            wipe(password);
            return fail("the two passwords differ");
        }
    } else if (!readLine(password)) {
        return fail("no password on standard input (or one longer than 4096 bytes)");
    }
    if (password.empty()) return fail("the password is empty");
    if (password.find('\0') != std::string::npos) return fail("the password holds a NUL byte");

    std::string hash, error;
    bool ok = hashPassword(password, hash, error);
    // Wiped before the result is looked at, so a failed hash leaves no password behind either.
    wipe(password);
    if (!ok) return fail(error);
    printf("%s:%s:%s\n", name.c_str(), hash.c_str(), id.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}
