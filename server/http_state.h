// The HTTP server's shared state, for its pieces alone (not installed, and
// included by nothing but the six files below; server/http_server.h is
// the contract):
//   http_server.cpp  the listener's start and stop, a connection object
//                    made as new for the next connection;
//   http_connection.cpp  the connection state machine: read, parse, the
//                    request handed to the WebHost (or its login parked
//                    for the hash pool and resumed), linger;
//   http_writer.cpp  the answer's head, the access log line, and the
//                    sending of head and body in one sendmsg, resumed on
//                    EPOLLOUT;
//   worker_pool.cpp  the workers on the one epoll instance and their
//                    monitor (more workers while some sleep in service
//                    questions, fewer after a surplus, the sweeps, malloc's
//                    free memory handed back after a burst of requests);
//   admission.cpp    accepting, the connection and per-address limits, who
//                    is let go to make room, the idle and slow-read
//                    deadlines, and the descriptor limit;
//   http_text.cpp    the text helpers: status reasons, the Date line, the
//                    access log's times, addresses and escaping, stderr.
//
// Threads: State is shared by every worker and the monitor; which lock
// guards which member is said beside it. Errors: a failed start comes back
// from State::open as text; what fails later (accept, epoll, a thread) is
// reported on stderr through http::report (prefix "statgraph: http: ") and
// the server goes on.
#ifndef STATGRAPH_SERVER_HTTP_STATE_H
#define STATGRAPH_SERVER_HTTP_STATE_H

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/hash_pool.h"
#include "server/host_context.h"
#include "server/http_request.h"
#include "server/http_server.h"
#include "server/web_host.h"

namespace webhost {

namespace http {

using Clock = std::chrono::steady_clock;

inline long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The monitor's period while requests are being handled, and how often at
// most it looks for connections past their time.
const int TICK_MS = 5, SWEEP_MS = 250;
// How long a refused or closing connection is read and dropped before the close.
const long long LINGER_MS = 2000;
const long long NEVER = std::numeric_limits<long long>::max();

void writeStderr(const std::string& line);
void report(const std::string& what);
std::string utcNow();
// "Date: ...\r\n", made again once a second per thread.
const std::string& dateLine();
const char* reasonPhrase(int status);
std::string addressText(const sockaddr_storage& a);
std::string addressBytes(const sockaddr_storage& a);
// Raises the soft descriptor limit to the hard one and makes the connection
// caps fit under it, with room for the rest of the process.
ServerLimits fitDescriptors(ServerLimits limits);
unsigned int cpusAllowed();

// Tags of the descriptors in the epoll set that are not connections.
inline char LISTEN_TAG, WAKE_TAG, RETIRE_TAG, RESUME_TAG;

// One client connection, from accept to close.
struct Connection {
    // Set at accept, constant after.
    int fd = -1;
    sockaddr_storage peer{};
    std::string address;  // the client's address bytes

    // Under State::tableLock: the limits and the let-go rule.
    bool busy = false;     // its handler is running: never let go
    bool letGo = false;    // shut down (to make room, idle, too slow): no longer counted
    bool closing = false;  // answered for the last time, lingering: the first to go
    // Waiting for its next request since (an order, not a time: connections
    // accepted within the same clock tick still have an oldest), and
    // trickling since: its answers have waited for the client since (0:
    // they do not).
    uint64_t waitingSince = 0, tricklingSince = 0;

    // Read by the monitor without the connection's lock.
    std::atomic<long long> activityMs{0};
    std::atomic<bool> handling{false};  // inside WebHost::handle: exempt from the time-outs
    std::atomic<bool> lingering{false};
    // Sending: since when the answer waits for the client (0: it does not)
    // and the bytes it took since; since when the answer is being sent.
    std::atomic<long long> stuckSinceMs{0}, answerSinceMs{0};
    std::atomic<unsigned long long> sentWhileStuck{0};

    // Who serves it. The descriptor stays registered, edge-triggered, from
    // accept to close, so that a keep-alive connection costs no epoll_ctl
    // per request; one worker at a time serves it: the one that took it
    // from FREE. An event while it is held makes it HELD_AGAIN, and its
    // holder serves it once more before it lets go. Closed, it is SPARE: the
    // object is kept for the next connection (State::spare), never freed
    // while the server runs, so that an event a worker took before the
    // close finds the object, of this connection or of the next.
    enum Owner : int { FREE, HELD, HELD_AGAIN, SPARE };
    std::atomic<int> owner{HELD};

    // Under `lock`, which the worker that holds the connection holds (the
    // owner already gives one worker at a time; the lock makes that
    // visible to the thread sanitizer, and costs nothing uncontended).
    std::mutex lock;
    uint32_t registered = 0;  // the events the descriptor is registered for
    // Checking: its login's password hash runs on the hash pool; the
    // connection is in no worker's hands and not armed until it is done.
    enum class Phase { Head, Body, Chunked, Checking, Writing, Lingering } phase = Phase::Head;
    std::string in;  // bytes read and not yet taken, from the start of the current request
    HeadScanner scanner;
    ChunkedReader chunked;
    uint64_t bodyLeft = 0;
    RequestHead head;
    HttpRequest request;  // Checking: the request that waits for its login
    Login login;
    std::string out;   // the answer's head
    std::string body;  // the answer's body (empty for HEAD)
    size_t sent = 0;   // of out + body
    bool closeAfter = false;
    bool interim = false;  // `out` is "100 Continue": then on to the body, in phase interimThen
    Phase interimThen = Phase::Body;
    bool inFlight = false;      // counted in State::inFlight
    Clock::time_point started;  // when the request's head was in (the access log's time)
    long long lingerUntilMs = 0;

    // As new, for the next connection (owner and lock aside); frees what
    // its buffers hold.
    void reset();
};

struct Worker {
    std::thread thread;
    std::atomic<pid_t> tid{0};
    ServiceWait service;  // its questions to the service, handed to each request it serves
    std::atomic<bool> done{false};
};

}  // namespace http

struct HttpServer::State {
    using Connection = http::Connection;
    using Worker = http::Worker;
    State(const WebHost& h, const ServerLimits& l, bool log)
        : host(h), limits(http::fitDescriptors(l)), accessLog(log) {}
    ~State();

    bool open(const ListenAddress& address, std::string& error);
    void work(Worker* self);
    void monitor();
    bool spawn();
    void acceptAll();
    void admit(int fd, const sockaddr_storage& peer);
    void handleEvent(Connection* c, ServiceWait& wait);
    // Serves c, held by this worker, until it lets go of it (or parks or
    // closes it).
    void run(Connection* c, ServiceWait& wait);
    // A connection object for a new descriptor, held; null without memory.
    Connection* obtain();
    // Under tableLock: c (not in the table, closed) waits for the next connection.
    void spareLocked(Connection* c);
    enum class Next { Read, Write, Yield, Close, Park };
    // `wait`: the serving worker's, for its questions to the service.
    Next serve(Connection& c, ServiceWait& wait);
    enum class Step { NeedBytes, Answered, Write, Close, Again, Parked };
    Step advance(Connection& c, ServiceWait& wait);
    Step expectBody(Connection& c, Connection::Phase phase);
    Step dispatch(Connection& c, ServiceWait& wait);
    Step respond(Connection& c, HttpRequest& request, const Login& login, ServiceWait& wait);
    // The hash of c's login is done: a worker takes the connection up again.
    void resume(Connection* c);
    void resumeOne(ServiceWait& wait);
    Step refuse(Connection& c, int status, const std::string& rawLine);
    // `rawLine`: what the access log shows when the request line could not be
    // parsed ("": the parsed method, target and version).
    Step answer(Connection& c, HttpAnswer& a, bool close, const std::string& rawLine = "");
    Step flush(Connection& c);
    Next linger(Connection& c);
    bool arm(Connection* c, Next next);
    void destroy(Connection* c);
    void setBusy(Connection& c, bool busy);
    void beginFlight(Connection& c);
    void endFlight(Connection& c);
    // Closes what is past its time; the next time something will be.
    long long sweep(long long now);
    // The monitor looks again at `ms` at the latest; sweeps by then.
    void lookBy(long long ms);
    void sweepBy(long long ms);
    void stuck(Connection& c);
    // Under tableLock: shuts c down to make room or for its time.
    void letGo(Connection& c);
    void unstuck(Connection& c);
    void retire();

    const WebHost& host;
    const ServerLimits limits;
    const bool accessLog;
    unsigned int port = 0;
    int epfd = -1, wakeFd = -1;

    std::mutex listenLock;
    int listenFd = -1;
    std::atomic<bool> stopping{false}, quitting{false};

    std::mutex tableLock;
    std::unordered_set<Connection*> connections;
    std::vector<Connection*> spare;  // closed, for the next connections (Connection::owner)
    uint64_t waitOrder = 0;          // the last Connection::waitingSince given

    std::atomic<int> inFlight{0};
    std::atomic<unsigned long long> answered{0};  // requests whose flight ended
    std::atomic<int> handlers{0};                 // in WebHost::handle: the monitor ticks (stuck workers)
    std::mutex flightLock;
    std::condition_variable landed;

    std::mutex workersLock;
    std::vector<Worker*> workers;
    unsigned int baseWorkers = 1, maxWorkers = 1;
    std::atomic<int> idle{0};    // workers waiting for an event
    std::atomic<int> excess{0};  // workers asked to go
    std::thread monitorThread;
    std::mutex monitorLock;
    std::condition_variable monitorWake;
    // When the monitor looks next; lowered (and the monitor woken) by what
    // needs it earlier.
    std::atomic<long long> monitorAt{0}, sweepAt{0};
    int retireFd = -1;
    // Logins whose hash is done, for the next worker (resumeFd readable).
    std::unique_ptr<HashPool> hashPool;
    int resumeFd = -1;
    std::mutex resumeLock;
    std::deque<Connection*> resumable;
    unsigned int acceptFailures = 0;  // under listenLock: since the last report
    long long acceptReportMs = 0;
    std::atomic<bool> spawnFailed{false};
};

}  // namespace webhost

#endif
