// statgraph: the command-line front end.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"

namespace {

// One row per command. The usage text and the dispatch in main read the same rows, so a row added
// to COMMANDS shows up in both.
struct Command {
    const char* name;
    // Gets the arguments after the command's name; its result becomes the exit status of the
    // process.
    int (*run)(int, char**);
    const char* usage;
};

const Command COMMANDS[] = {
    {"probe", probeMain,
     "probe [--replies FILE] [--requester N] [--log-requests FILE] [--plugin PATH] PATH\n"
     "      answer one GET of PATH (below /graphs) with a reply fixture; print status, headers, body"},
    {"serve", serveMain,
     "serve [--listen ADDR:PORT] [--users FILE] [--replies FILE | --service unix:PATH] [OPTIONS]\n"
     "      run the web host with the plug-in at /graphs (serve --help lists every option)"},
    {"passwd", passwdMain,
     "passwd NAME ID\n"
     "      print a users-file line for serve --users (password from the terminal, or stdin)"},
    {"statd", statdMain, "statd --socket PATH [OPTIONS]\n      run the statistics service on a Unix socket"},
    {"usage", usageMain,
     "usage --check --service unix:PATH [--interface NAME] [--warn-percent N]\n"
     "      the state of each billing cycle; exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN"},
};

// Each usage string brings its own line break and indent for its description, so only its first
// line is prefixed here.
void usage(FILE* to) {
    fprintf(to, "usage: statgraph COMMAND [ARGS]\n");
    for (const Command& c : COMMANDS) fprintf(to, "  statgraph %s\n", c.usage);
    fprintf(to,
            "  statgraph --version | COMMAND --version\n"
            "      print the release\n"
            "statgraph COMMAND --help prints the command's options; man statgraph tells more.\n");
}

int version() {
    printf("statgraph %s\n", STATGRAPH_VERSION);
    // The flush makes a failed write, say to a full disk, end in exit status 1.
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments argv[1] is null, so argc is tested first. Help that was asked for goes to
    // stdout with status 0; a missing command prints the same text to stderr with status 2.
    if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!strcmp(argv[1], "--version")) return version();
    for (const Command& c : COMMANDS)
        if (!strcmp(argv[1], c.name)) {
            // Every command answers --version alike, given as its only argument.
            if (argc == 3 && !strcmp(argv[2], "--version")) return version();
            // For "statgraph passwd bob 7" argc is 4, and the handler gets 2 and {"bob", "7"}.
            return c.run(argc - 2, argv + 2);
        }
    if (argv[1][0] == '-')
        fprintf(stderr, "statgraph: unknown option %s\n", argv[1]);
    else
        fprintf(stderr, "statgraph: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
