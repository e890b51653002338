// Placeholder until the statistics service lands.
#include <cstdio>

#include "tools/commands.h"

int statdMain(int, char**) {
    fprintf(stderr, "statgraph statd: the statistics service is not built yet\n");
    return 2;
}
