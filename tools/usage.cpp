// statgraph usage --check: the state of each interface's billing cycle as a
// monitoring check reports it, from a statistics service on a Unix socket
// (statgraph statd). One line per interface, "NAME STATE: facts"; the exit
// status is the worst state: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (no
// answer, a refusal, an unknown interface, nothing recorded yet), as cron
// jobs and monitoring systems take a check's status.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/services.h"
#include "service/usage.h"
#include "text/requester.h"
#include "tools/commands.h"

namespace {

constexpr unsigned int TIMEOUT_MS = 5000;

void usage(FILE* to) {
    fprintf(to,
            "usage: statgraph usage --check --service unix:PATH [--interface NAME] [--requester N]\n"
            "                       [--warn-percent N]\n"
            "Prints the state of each interface's billing cycle and exits with the worst:\n"
            "  0 OK, 1 WARNING (N %% of the quota used, default 80; projected over the quota;\n"
            "  the 95th above the committed rate), 2 CRITICAL (over the quota), 3 UNKNOWN.\n");
}

}  // namespace

int usageMain(int argc, char** argv) {
    bool check = false;
    std::string service, interface;
    double warnPercent = 80;
    bool asRequester = false;  // none: answered where the service has no access policy
    unsigned int requester = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--service" && value(service)) {
        } else if (a == "--interface" && value(interface)) {
        } else if (a == "--requester" && value(v)) {
            asRequester = text::parseRequesterId(v, requester);
            if (!asRequester) {
                fprintf(stderr, "statgraph usage: --requester takes a number, not \"%s\"\n", v.c_str());
                return 3;
            }
        } else if (a == "--warn-percent" && value(v)) {
            char* end = nullptr;
            warnPercent = strtod(v.c_str(), &end);
            if (v.empty() || *end || !(warnPercent >= 0 && warnPercent <= 100)) {
                fprintf(stderr, "statgraph usage: --warn-percent takes 0 to 100, not \"%s\"\n", v.c_str());
                return 3;
            }
        } else {
            fprintf(stderr, "statgraph usage: unknown option or a value missing: \"%s\"\n", a.c_str());
            usage(stderr);
            return 3;
        }
    }
    if (!check || service.compare(0, 5, "unix:") != 0) {
        usage(stderr);
        return 3;
    }
    std::string error;
    auto socket = webhost::UnixSocketService::create(service.substr(5), error);
    vorn::message reply;
    if (!socket || !socket->exchange(asRequester ? usageQuestion(requester, interface) : usageQuestion(interface),
                                     TIMEOUT_MS, reply, error)) {
        printf("UNKNOWN: the statistics service does not answer: %s\n", error.c_str());
        return 3;
    }
    UsageReport report;
    if (!decodeUsage(reply, report, error)) {
        printf("UNKNOWN: %s\n", error.c_str());
        return 3;
    }
    if (report.interfaces.empty()) {
        printf("UNKNOWN: the service counts no interface that may be seen (--requester)\n");
        return 3;
    }
    UsageState worst = UsageState::OK;
    for (const InterfaceUsage& u : report.interfaces) {
        std::string facts;
        const UsageState state = usageState(u, warnPercent, facts);
        worst = std::max(worst, state);
        printf("%s %s: %s\n", u.name.c_str(), usageStateName(state), facts.c_str());
    }
    return int(worst);
}
