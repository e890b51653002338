// A client of a Unix stream socket, for the tests of the statistics
// service on its socket.
#ifndef STATGRAPH_TESTS_SUPPORT_UNIX_SOCKET_H
#define STATGRAPH_TESTS_SUPPORT_UNIX_SOCKET_H

#include <string>

// Connects to the socket at `path`: the descriptor, or -1 when nothing
// accepts there. With `receiveTimeoutSeconds`, a read waits that long at
// the most.
int connectTo(const std::string& path, int receiveTimeoutSeconds = 0);

#endif
