// statgraph statd: the statistics service on a Unix socket.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "statd/embedded.h"
#include "statd/socket_server.h"
#include "tools/commands.h"

namespace {

// Shared between statdMain and the signal handler, hence atomic and at file scope. -1 means there
// is no server to stop, and the handler then does nothing.
std::atomic<int> stopFd{-1};

// Keeps to one write() because a handler may only make async-signal-safe calls; logging or tearing
// down the server here could deadlock.
void onSignal(int) {
    int fd = stopFd.load();
    if (fd >= 0) {
        char b = 1;
        ssize_t ignored = ::write(fd, &b, 1);
        (void)ignored;
    }
}

void usage(FILE* to) {
    fprintf(to,
            "usage: statgraph statd --socket PATH [OPTIONS]\n"
            "Answers the graphing plug-in's questions on the Unix socket PATH (mode 0660).\n"
            "Options:\n%s",
            statd::STATD_OPTIONS_USAGE);
}

}  // namespace

// Returns 0 after help or a normal stop, 1 when startup fails and 2 for bad usage. Scanning starts
// at argv[0], so the caller must pass only the arguments, without a command name.
int statdMain(int argc, char** argv) {
    statd::StatdOptions options;
    std::string socketPath;
    for (int i = 0; i < argc; ++i) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "--socket")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "statgraph statd: --socket needs a path\n");
                return 2;
            }
            // Steps over the path so it is not parsed as an option. If --socket is repeated, the
            // last one wins.
            socketPath = argv[++i];
            continue;
        }
        std::string error;
        // Negative means a bad option with the reason in error, and zero means the option is not
        // recognised.
        int taken = statd::parseStatdOption(argc, argv, i, options, error);
        if (taken < 0) {
            fprintf(stderr, "statgraph statd: %s\n", error.c_str());
            return 2;
        }
        if (taken == 0) {
            fprintf(stderr, "statgraph statd: unknown option \"%s\"\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    if (socketPath.empty()) {
        fprintf(stderr, "statgraph statd: --socket PATH is required\n");
        usage(stderr);
        return 2;
    }

    // A client that hangs up mid-reply must not end the service.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    std::unique_ptr<StatsService> service = statd::startEmbeddedService(options, error);
    if (!service) {
        fprintf(stderr, "statgraph statd: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<statd::SocketServer> server = statd::SocketServer::listen(socketPath, *service, error);
    if (!server) {
        fprintf(stderr, "statgraph statd: %s\n", error.c_str());
        return 1;
    }
    // Set before the handlers are installed, otherwise an early signal would find -1 and be lost.
    stopFd = server->stopFd();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    fprintf(stderr, "statgraph statd: answering on %s\n", socketPath.c_str());
    server->run();
    // Cleared before the server is destroyed, so a late signal does not write to a descriptor that
    // is no longer the server's.
    stopFd = -1;
    // Connections first, then the service (which writes its final snapshot).
    server.reset();
    service.reset();
    return 0;
}
