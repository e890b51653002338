// The service on a Unix socket: frames in and out, many per connection; a
// bad frame ends only its own connection.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/wire.h"
#include "statd/socket_server.h"
#include "statd_support.h"
#include "support/unix_socket.h"

using namespace statd;

namespace {

// Midnight UTC, since it is a whole number of days (19792 * 86400 = 1710028800), so shorter steps
// such as 5, 60 or 3600 s also start aligned here.
constexpr int T0 = 19792 * 86400;

// Reads wait 5 s at the most.
int connectTo(const std::string& path) { return ::connectTo(path, 5); }

// Uses EXPECT because ASSERT needs a void function; after a failure the caller still gets a reply
// object, possibly empty, and its own checks run on that.
vorn::message roundTrip(int fd, const vorn::message& request) {
    std::string error;
    EXPECT_TRUE(vorn::wire::writeFrame(fd, request, error)) << error;
    vorn::message reply;
    EXPECT_TRUE(vorn::wire::readFrame(fd, reply, error)) << error;
    return reply;
}

// True when the peer closed the connection (read gives end of stream).
bool closedByPeer(int fd) {
    char b;
    // A timeout or error gives -1 and a stray byte gives 1, so both count as not closed; that byte
    // is consumed.
    return ::read(fd, &b, 1) == 0;
}

// Members are destroyed in reverse order, so the server goes before the service it was given by
// reference, and the directory goes last.
struct Served {
    TempDir dir;
    TestService service{T0};
    std::unique_ptr<SocketServer> server;
    std::thread thread;
    std::string path;

    explicit Served(size_t maxConnections = SocketServer::DEFAULT_MAX_CONNECTIONS) {
        service.readings->set(typicalReadings);
        // Samples at T0, T0 + 5 and so on up to T0 + 600, 121 in all, taken before the server
        // thread exists so that answers don't depend on timing.
        service.run(T0 + 600);
        path = dir.path() + "/statd.sock";
        std::string error;
        server = SocketServer::listen(path, *service.statd, error, maxConnections);
        EXPECT_TRUE(server) << error;
        // Clients may connect before run() is reached, because listen() has already set up the
        // socket.
        if (server) thread = std::thread([this] { server->run(); });
    }
    ~Served() {
        // stop() must precede join(), which waits for run() to return; the server is freed only
        // once its thread no longer uses it.
        if (server) server->stop();
        if (thread.joinable()) thread.join();
        server.reset();
    }
};

TEST(Socket, AnswersFrameAfterFrameOnOneConnection) {
    Served s;
    ASSERT_TRUE(s.server);
    struct stat st;
    ASSERT_EQ(::stat(s.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    int fd = connectTo(s.path);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i) {
        vorn::message info = roundTrip(fd, statsRequest(CMD_IFACE_INFO, HANDLER_IFACE_LIST, 0));
        EXPECT_EQ(info[fld::INFO_NAMES], (std::vector<std::string>{"ether1", "ether2"}));
        vorn::message data = roundTrip(fd, dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, 1));
        EXPECT_EQ(data.get(fld::SAMPLE_COUNT, 0), 2u);
    }
    // A request the service does not know is answered with no fields.
    EXPECT_TRUE(roundTrip(fd, vorn::message()).empty());
    ::close(fd);
}

TEST(Socket, ABadFrameClosesOnlyItsConnection) {
    Served s;
    ASSERT_TRUE(s.server);
    int good = connectTo(s.path);
    ASSERT_GE(good, 0);
    EXPECT_EQ(roundTrip(good, statsRequest(CMD_CPUMEM_INFO, HANDLER_CPUMEM_INFO, 0)).get(fld::INFO_COUNT, 0), 1u);

    struct Case {
        const char* what;
        // A string rather than a C pointer, so that zero bytes inside a frame survive and size()
        // gives the full length to write.
        std::string bytes;
    };
    // A body of one field with an unknown type tag; a header announcing more
    // than a frame may hold.
    const std::string unknownTag = std::string("\x08\0\0\0\x01\0\0\0\x01\0\0\x40", 12);
    // No body follows the header, so the connection has to be closed on the announced length
    // alone.
    const std::string oversized = std::string("\xff\xff\xff\x7f", 4);
    for (const Case& c : {Case{"unknown tag", unknownTag}, Case{"oversized", oversized}}) {
        SCOPED_TRACE(c.what);
        int bad = connectTo(s.path);
        ASSERT_GE(bad, 0);
        ASSERT_EQ(::write(bad, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        EXPECT_TRUE(closedByPeer(bad));
        ::close(bad);
        // The same connection, opened before the bad one, must still be served.
        EXPECT_EQ(roundTrip(good, statsRequest(CMD_CPUMEM_INFO, HANDLER_CPUMEM_INFO, 0)).get(fld::INFO_COUNT, 0), 1u);
    }
    ::close(good);
}

TEST(Socket, ConnectionsBeyondTheCapAreClosedAtOnce) {
    Served s(1);
    ASSERT_TRUE(s.server);
    int first = connectTo(s.path);
    ASSERT_GE(first, 0);
    // A finished round trip proves the server has taken this connection; connect alone may only
    // have queued it.
    roundTrip(first, identityRequest());
    int second = connectTo(s.path);
    ASSERT_GE(second, 0);
    // Connecting succeeds even beyond the cap, so the refusal shows up as end of stream.
    EXPECT_TRUE(closedByPeer(second));
    ::close(second);
    ::close(first);
}

TEST(Socket, AStaleSocketIsReplacedAndOtherFilesAreLeftAlone) {
    TempDir dir;
    TestService service(T0);
    const std::string path = dir.path() + "/statd.sock";
    std::string error;
    {
        auto first = SocketServer::listen(path, *service.statd, error);
        ASSERT_TRUE(first) << error;
        // A live service on the path is not displaced.
        EXPECT_FALSE(SocketServer::listen(path, *service.statd, error));
        // The first server counts as live although its run() was never called.
        EXPECT_NE(error.find("already answers"), std::string::npos) << error;
    }
    // The file of a service that died without cleaning up.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Binding fails if the path exists, so this also checks that the first server removed its
    // socket file; closing the descriptor leaves the new file behind with nobody listening.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_TRUE(SocketServer::listen(path, *service.statd, error)) << error;

    const std::string regular = dir.path() + "/notes.txt";
    // The temporary stream is flushed and closed at the end of this statement, before listen()
    // looks at the file.
    std::ofstream(regular) << "keep me";
    EXPECT_FALSE(SocketServer::listen(regular, *service.statd, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::ifstream in(regular);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

}  // namespace
