// The subcommands of `statgraph`. Each takes the arguments after its name
// and returns the process exit status.
#ifndef STATGRAPH_TOOLS_COMMANDS_H
#define STATGRAPH_TOOLS_COMMANDS_H

int probeMain(int argc, char** argv);   // tools/probe.cpp
int serveMain(int argc, char** argv);   // tools/serve.cpp
int passwdMain(int argc, char** argv);  // tools/passwd.cpp
int statdMain(int argc, char** argv);   // tools/statd.cpp
int usageMain(int argc, char** argv);   // tools/usage.cpp

#endif
