// Placeholder until the web host lands.
#include <cstdio>

#include "tools/commands.h"

int serveMain(int, char**) {
    fprintf(stderr, "statgraph serve: the web host is not built yet\n");
    return 2;
}
