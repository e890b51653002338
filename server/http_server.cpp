#include "server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/hash_pool.h"
#include "server/host_context.h"
#include "server/http_request.h"
#include "server/users.h"
#include "server/web_host.h"

namespace webhost {

namespace {

using Clock = std::chrono::steady_clock;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// A worker asleep this long in a question to the statistics service, while
// no other worker waits for events, makes the monitor add workers.
const long long STUCK_MS = 5;
// The monitor's period while requests are being handled, and how often at
// most it looks for connections past their time.
const int TICK_MS = 5, SWEEP_MS = 250;
// Extra workers beyond the base count go after this long of surplus.
const long long SURPLUS_MS = 5000;
// How long a refused or closing connection is read and dropped before the close.
const long long LINGER_MS = 2000;
// Descriptors kept for everything but client connections (the listener,
// epoll, service sockets, files the service and the plug-in open).
const unsigned int RESERVED_DESCRIPTORS = 64;
const long long NEVER = std::numeric_limits<long long>::max();
// Requests answered on one event before the connection goes to the back of
// the queue (a client that pipelines without end must not keep its worker).
const int REQUESTS_PER_EVENT = 16;
// Bytes asked of one recv().
const size_t READ_CHUNK = 16384;

void writeStderr(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(2, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void report(const std::string& what) { writeStderr("statgraph: http: " + what + "\n"); }

std::string utcNow() {
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

// "Date: ...\r\n", made again once a second per thread.
const std::string& dateLine() {
    thread_local time_t made = 0;
    thread_local std::string line;
    time_t now = time(nullptr);
    if (now != made || line.empty()) {
        tm t{};
        gmtime_r(&now, &t);
        static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char text[64];
        snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", DAYS[t.tm_wday], t.tm_mday,
                 MONTHS[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        line = text;
        made = now;
    }
    return line;
}

const char* reasonPhrase(int status) {
    struct Reason {
        int status;
        const char* text;
    };
    static const Reason REASONS[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    for (const Reason& r : REASONS)
        if (r.status == status) return r.text;
    return "Unknown";
}

std::string addressText(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "-";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
    return text;
}

std::string addressBytes(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    if (a.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
        return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
    }
    return "";
}

// The thread is not running nor waiting to run (/proc/self/task/TID/stat).
bool asleep(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    // "TID (NAME) STATE ...": the name may hold anything, the last ')' ends it.
    const char* end = strrchr(text, ')');
    return end && end[1] == ' ' && end[2] != 'R';
}

// Raises the soft descriptor limit to the hard one and makes the connection
// caps fit under it, with room for the rest of the process.
ServerLimits fitDescriptors(ServerLimits limits) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return limits;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= rlim_t(limits.maxConnections) + RESERVED_DESCRIPTORS)
        return limits;
    const unsigned int fit = r.rlim_cur > 2 * RESERVED_DESCRIPTORS ? unsigned(r.rlim_cur) - RESERVED_DESCRIPTORS
                                                                   : unsigned(r.rlim_cur / 2 > 0 ? r.rlim_cur / 2 : 1);
    writeStderr("statgraph: http: at most " + std::to_string(fit) + " connections instead of " +
                std::to_string(limits.maxConnections) + ": the process may open " + std::to_string(r.rlim_cur) +
                " descriptors\n");
    limits.maxConnections = fit;
    if (limits.maxPerAddress > fit) limits.maxPerAddress = fit;
    return limits;
}

unsigned int cpusAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? unsigned(n) : 1;
}

// Tags of the descriptors in the epoll set that are not connections.
char LISTEN_TAG, WAKE_TAG, RETIRE_TAG, RESUME_TAG;

}  // namespace

std::string logSafe(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    const size_t MAX_LOGGED = 1024;
    std::string out;
    const size_t n = text.size() < MAX_LOGGED ? text.size() : MAX_LOGGED;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(char(c));
        } else {
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    if (text.size() > MAX_LOGGED) out += "...";
    return out;
}

namespace {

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

    // Under `lock`, which the worker handling an event holds (EPOLLONESHOT
    // already gives one worker at a time; the lock makes that visible to
    // the thread sanitizer, and costs nothing uncontended).
    std::mutex lock;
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
};

struct Worker {
    std::thread thread;
    std::atomic<pid_t> tid{0};
    ServiceWait service;  // its questions to the service (serviceWaitSlot)
    std::atomic<bool> done{false};
};

}  // namespace

struct HttpServer::State {
    State(const WebHost& h, const ServerLimits& l, bool log) : host(h), limits(fitDescriptors(l)), accessLog(log) {}
    ~State();

    bool open(const ListenAddress& address, std::string& error);
    void work(Worker* self);
    void monitor();
    bool spawn();
    void acceptAll();
    void admit(int fd, const sockaddr_storage& peer);
    void handleEvent(Connection* c);
    enum class Next { Read, Write, Yield, Close, Park };
    Next serve(Connection& c);
    enum class Step { NeedBytes, Answered, Write, Close, Again, Parked };
    Step advance(Connection& c);
    Step expectBody(Connection& c, Connection::Phase phase);
    Step dispatch(Connection& c);
    Step respond(Connection& c, HttpRequest& request, const Login& login);
    // The hash of c's login is done: a worker takes the connection up again.
    void resume(Connection* c);
    void resumeOne();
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
    uint64_t waitOrder = 0;  // the last Connection::waitingSince given

    std::atomic<int> inFlight{0};
    std::atomic<int> handlers{0};  // in WebHost::handle: the monitor ticks (stuck workers)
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

bool HttpServer::State::open(const ListenAddress& address, std::string& error) {
    const std::string cannot = "cannot listen on " + address.host + ":" + std::to_string(address.port);
    listenFd = socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        error = cannot + ": " + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.ipv6) setsockopt(listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(listenFd, address.addr(), address.length) != 0 || listen(listenFd, SOMAXCONN) != 0) {
        error = cannot + " (address in use, not this machine's, or not allowed)";
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    epfd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    retireFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    resumeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epfd < 0 || wakeFd < 0 || retireFd < 0 || resumeFd < 0) {
        error = cannot + ": no event loop: " + strerror(errno);
        return false;
    }
    // The wake descriptor stays readable once written: every worker sees it.
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = &WAKE_TAG;
    epoll_event accept{};
    accept.events = EPOLLIN | EPOLLONESHOT;
    accept.data.ptr = &LISTEN_TAG;
    // The retire descriptor wakes one worker at a time (each passes it on).
    epoll_event retire{};
    retire.events = EPOLLIN | EPOLLONESHOT;
    retire.data.ptr = &RETIRE_TAG;
    epoll_event resume{};
    resume.events = EPOLLIN | EPOLLONESHOT;
    resume.data.ptr = &RESUME_TAG;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, wakeFd, &wake) != 0 || epoll_ctl(epfd, EPOLL_CTL_ADD, listenFd, &accept) != 0 ||
        epoll_ctl(epfd, EPOLL_CTL_ADD, retireFd, &retire) != 0 ||
        epoll_ctl(epfd, EPOLL_CTL_ADD, resumeFd, &resume) != 0) {
        error = cannot + ": no event loop: " + strerror(errno);
        return false;
    }
    if (host.requiresLogin()) {
        try {
            hashPool = std::make_unique<HashPool>();
        } catch (const std::exception&) {
            error = cannot + ": cannot start its threads";
            return false;
        }
    }
    baseWorkers = cpusAllowed();
    // Every connection may have one request waiting for the service.
    maxWorkers = baseWorkers + limits.maxConnections;
    for (unsigned int i = 0; i < baseWorkers; ++i)
        if (!spawn()) {
            error = cannot + ": cannot start its threads";
            return false;
        }
    try {
        monitorThread = std::thread([this] { monitor(); });
    } catch (const std::exception&) {
        error = cannot + ": cannot start its threads";
        return false;
    }
    return true;
}

bool HttpServer::State::spawn() {
    auto* w = new Worker;
    try {
        w->thread = std::thread([this, w] { work(w); });
    } catch (const std::exception&) {
        delete w;
        if (!spawnFailed.exchange(true)) report("cannot start another worker thread");
        return false;
    }
    std::lock_guard<std::mutex> hold(workersLock);
    workers.push_back(w);
    return true;
}

HttpServer::State::~State() {
    quitting = true;
    {
        std::lock_guard<std::mutex> hold(listenLock);
        if (listenFd >= 0) close(listenFd);
        listenFd = -1;
    }
    if (wakeFd >= 0) {
        uint64_t one = 1;
        if (write(wakeFd, &one, sizeof one) < 0) report(std::string("cannot wake the workers: ") + strerror(errno));
    }
    {
        std::lock_guard<std::mutex> hold(monitorLock);
        monitorWake.notify_all();
    }
    if (monitorThread.joinable()) monitorThread.join();
    std::vector<Worker*> all;
    {
        std::lock_guard<std::mutex> hold(workersLock);
        all.swap(workers);
    }
    for (Worker* w : all) {
        if (w->thread.joinable()) w->thread.join();
        delete w;
    }
    // The workers are gone: the hashes that run end (their resume() reaches
    // nobody), those that wait are dropped, before their connections go.
    hashPool.reset();
    for (Connection* c : connections) {
        close(c->fd);
        delete c;
    }
    if (epfd >= 0) close(epfd);
    if (wakeFd >= 0) close(wakeFd);
    if (retireFd >= 0) close(retireFd);
    if (resumeFd >= 0) close(resumeFd);
}

void HttpServer::State::work(Worker* self) {
    self->tid = pid_t(syscall(SYS_gettid));
    serviceWaitSlot = &self->service;
    while (!quitting) {
        for (int n = excess.load(); n > 0;)
            if (excess.compare_exchange_weak(n, n - 1)) {
                self->done = true;
                return;
            }
        epoll_event ev{};
        ++idle;
        // One event at a time: a handler that waits for the service must not
        // sit on events another worker could take. No time-out: a worker
        // that is to go is woken (retire()).
        int n = epoll_wait(epfd, &ev, 1, -1);
        --idle;
        if (n < 0 && errno != EINTR) {
            report(std::string("waiting for events: ") + strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (n <= 0) continue;
        if (ev.data.ptr == &WAKE_TAG) break;
        if (ev.data.ptr == &RETIRE_TAG) {
            // Drained, passed on while more are to go, armed again; the
            // loop's top takes this worker's share.
            uint64_t count;
            if (read(retireFd, &count, sizeof count) < 0) {
            }
            if (excess.load() > 1) retire();
            epoll_event again{};
            again.events = EPOLLIN | EPOLLONESHOT;
            again.data.ptr = &RETIRE_TAG;
            epoll_ctl(epfd, EPOLL_CTL_MOD, retireFd, &again);
            continue;
        }
        if (ev.data.ptr == &RESUME_TAG)
            resumeOne();
        else if (ev.data.ptr == &LISTEN_TAG)
            acceptAll();
        else
            handleEvent(static_cast<Connection*>(ev.data.ptr));
    }
    self->done = true;
}

void HttpServer::State::retire() {
    uint64_t one = 1;
    if (write(retireFd, &one, sizeof one) < 0) report(std::string("cannot wake a worker: ") + strerror(errno));
}

void HttpServer::State::lookBy(long long ms) {
    long long at = monitorAt.load();
    while (ms < at)
        if (monitorAt.compare_exchange_weak(at, ms)) {
            // Under the lock: the monitor is either before its look at
            // monitorAt (and sees this) or asleep (and is woken).
            std::lock_guard<std::mutex> hold(monitorLock);
            monitorWake.notify_one();
            return;
        }
}

void HttpServer::State::sweepBy(long long ms) {
    long long at = sweepAt.load();
    while (ms < at)
        if (sweepAt.compare_exchange_weak(at, ms)) break;
    lookBy(ms);
}

void HttpServer::State::monitor() {
    long long surplusSince = 0, lastSweep = 0;
    unsigned long long lastReplies = 0;
    std::unique_lock<std::mutex> hold(monitorLock, std::defer_lock);
    while (!quitting) {
        hold.lock();
        // Asleep until something is due: the next connection past its
        // time, a surplus of workers to end, or, while requests are being
        // handled, the next look for workers stuck in service questions.
        // Whatever needs a look earlier lowers monitorAt (lookBy).
        while (!quitting) {
            const long long at = monitorAt.load(), now = nowMs();
            if (at <= now) break;
            if (at == NEVER)
                monitorWake.wait(hold);
            else
                monitorWake.wait_for(hold, std::chrono::milliseconds(at - now));
        }
        // Not held while looking: lookBy() takes it.
        hold.unlock();
        if (quitting) break;
        long long now = nowMs();
        // From here on, whatever comes due lowers monitorAt again.
        monitorAt.store(NEVER);
        unsigned int stuck = 0, total = 0;
        {
            std::lock_guard<std::mutex> w(workersLock);
            total = unsigned(workers.size());
            unsigned long long replies = 0;
            for (Worker* worker : workers) replies += worker->service.replies.load(std::memory_order_relaxed);
            // While replies come, the service is busy, not stuck: more
            // workers would only queue for it too.
            const bool replying = replies != lastReplies;
            lastReplies = replies;
            if (idle.load() == 0 && !replying) {
                for (Worker* worker : workers) {
                    long long since = worker->service.sinceMs.load();
                    // Only a handler asleep in a service question is stuck:
                    // one that runs, waits for the CPU, or for a lock of the
                    // plug-in's, would only be slowed down further by more
                    // threads on the same cores.
                    stuck += since && now - since >= STUCK_MS && asleep(worker->tid);
                }
            }
        }
        // Twice as many new workers as are stuck: a burst of slow requests
        // is met within a few ticks (the extra ones go later).
        for (unsigned int i = 0; i < 2 * stuck && total + i < maxWorkers; ++i)
            if (!spawn()) break;
        if (handlers.load() > 0) lookBy(now + TICK_MS);
        const long long due = sweepAt.load();
        if (due > now) {
            lookBy(due);
            continue;
        }
        // At most every SWEEP_MS: connections that come due meanwhile wait
        // for the next sweep.
        if (now - lastSweep < SWEEP_MS) {
            lookBy(lastSweep + SWEEP_MS);
            continue;
        }
        lastSweep = now;
        sweepAt.store(NEVER);
        long long nextSweep = sweep(now);
        std::vector<Worker*> finished;
        int count;
        {
            std::lock_guard<std::mutex> w(workersLock);
            for (size_t i = 0; i < workers.size();) {
                if (workers[i]->done) {
                    finished.push_back(workers[i]);
                    workers[i] = workers.back();
                    workers.pop_back();
                } else {
                    ++i;
                }
            }
            count = int(workers.size());
        }
        for (Worker* w : finished) {
            w->thread.join();
            delete w;
        }
        const int surplus = std::min(idle.load(), count - int(baseWorkers)) - excess.load();
        if (surplus <= 0) {
            surplusSince = 0;
        } else if (!surplusSince) {
            surplusSince = now;
        } else if (now - surplusSince >= SURPLUS_MS) {
            excess += surplus;
            retire();
            surplusSince = 0;
        }
        if (surplusSince) nextSweep = std::min(nextSweep, surplusSince + SURPLUS_MS);
        // Workers asked to go are joined at the next sweep.
        if (excess.load() > 0 || !finished.empty()) nextSweep = std::min(nextSweep, now + SWEEP_MS);
        sweepBy(nextSweep);
    }
}

long long HttpServer::State::sweep(long long now) {
    const long long idleMs = (long long)limits.idleTimeoutSeconds * 1000;
    long long next = NEVER;
    std::lock_guard<std::mutex> hold(tableLock);
    for (Connection* c : connections) {
        if (c->handling || c->letGo) continue;
        // Idle: no byte read or sent for the time-out (while lingering, for
        // LINGER_MS).
        long long due = c->activityMs.load() + (c->lingering ? LINGER_MS : idleMs);
        // Sending: the answer must be taken at limits.minSendRate on
        // average once limits.sendGraceMs have passed, and be all sent
        // within limits.answerLimitMs.
        const long long stuckSince = c->stuckSinceMs.load(), answerSince = c->answerSinceMs.load();
        if (stuckSince && limits.minSendRate) {
            const long long took = (long long)(c->sentWhileStuck.load() * 1000 / limits.minSendRate);
            due = std::min(due, stuckSince + std::max<long long>(limits.sendGraceMs, took));
        }
        if (answerSince) due = std::min(due, answerSince + limits.answerLimitMs);
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        letGo(*c);
    }
    return next;
}

void HttpServer::State::letGo(Connection& c) {
    // An answer that waits for its client is dropped with a reset when
    // the descriptor closes: the kernel would otherwise go on feeding a
    // client that does not read (the socket buffer grows to megabytes).
    if (c.stuckSinceMs.load()) {
        ::linger reset{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // The worker that takes the event this makes closes the connection;
    // the descriptor stays the connection's until destroy(), which takes
    // the table's lock first.
    shutdown(c.fd, SHUT_RDWR);
    c.letGo = true;
}

void HttpServer::State::acceptAll() {
    std::lock_guard<std::mutex> hold(listenLock);
    if (listenFd < 0) return;
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // At most one line a second, with the count since the last one.
            ++acceptFailures;
            const long long now = nowMs();
            if (now - acceptReportMs >= 1000) {
                report(std::string("cannot accept a connection: ") + strerror(errno) +
                       (acceptFailures > 1 ? " (" + std::to_string(acceptFailures) + " times since the last report)"
                                           : ""));
                acceptReportMs = now;
                acceptFailures = 0;
            }
            // Out of descriptors or memory: give the others a moment to close.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        admit(fd, peer);
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = &LISTEN_TAG;
    if (epoll_ctl(epfd, EPOLL_CTL_MOD, listenFd, &ev) != 0)
        report(std::string("cannot wait for connections: ") + strerror(errno));
}

void HttpServer::State::admit(int fd, const sockaddr_storage& peer) {
    auto* c = new Connection;
    c->fd = fd;
    c->peer = peer;
    c->address = addressBytes(peer);
    const long long now = nowMs();
    c->activityMs = now;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        c->waitingSince = ++waitOrder;
        unsigned int total = 0, fromAddress = 0;
        for (const Connection* h : connections) {
            if (h->letGo) continue;
            ++total;
            fromAddress += h->address == c->address;
        }
        // The group whose limit the newcomer would pass: the same address first.
        bool sameAddress = fromAddress >= limits.maxPerAddress;
        if (sameAddress || total >= limits.maxConnections) {
            // The first to go: one that lingers after its last answer, then
            // the one that has waited or trickled longest. Never one whose
            // handler runs.
            auto order = [](const Connection* h) { return h->tricklingSince ? h->tricklingSince : h->waitingSince; };
            Connection* first = nullptr;
            for (Connection* h : connections) {
                if (h->letGo || h->busy || (sameAddress && h->address != c->address)) continue;
                if (!first || (h->closing != first->closing ? h->closing : order(h) < order(first))) first = h;
            }
            if (!first) {
                close(fd);
                delete c;
                return;
            }
            letGo(*first);
        }
        connections.insert(c);
    }
    sweepBy(now + (long long)limits.idleTimeoutSeconds * 1000);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = c;
    bool added;
    {
        // As in handleEvent: the first worker to take it locks it first.
        std::lock_guard<std::mutex> hold(c->lock);
        added = epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) == 0;
    }
    if (!added) {
        report(std::string("cannot wait for a connection: ") + strerror(errno));
        destroy(c);
    }
}

void HttpServer::State::handleEvent(Connection* c) {
    bool closing;
    {
        // Armed again under the lock: the worker that takes the next event
        // locks it first, and so comes after everything done here (the
        // thread sanitizer does not see epoll order things).
        std::lock_guard<std::mutex> hold(c->lock);
        Next next = serve(*c);
        // Parked: armed again when its login's hash is done.
        closing = next == Next::Close || (next != Next::Park && !arm(c, next));
        if (closing && c->inFlight) endFlight(*c);
    }
    // Not armed: no other worker can take it.
    if (closing) destroy(c);
}

bool HttpServer::State::arm(Connection* c, Next next) {
    epoll_event ev{};
    // Yield: writable at once, so the event comes back after the others queued.
    ev.events = EPOLLONESHOT | (next == Next::Write ? EPOLLOUT : next == Next::Yield ? EPOLLOUT | EPOLLIN : EPOLLIN);
    ev.data.ptr = c;
    if (epoll_ctl(epfd, EPOLL_CTL_MOD, c->fd, &ev) == 0) return true;
    report(std::string("cannot wait for a connection: ") + strerror(errno));
    return false;
}

void HttpServer::State::destroy(Connection* c) {
    {
        std::lock_guard<std::mutex> hold(tableLock);
        connections.erase(c);
    }
    // Out of the table, nobody else refers to the descriptor: closing it
    // also takes it out of the epoll set.
    close(c->fd);
    delete c;
}

void HttpServer::State::stuck(Connection& c) {
    const long long now = nowMs();
    if (!c.answerSinceMs.load(std::memory_order_relaxed)) {
        c.answerSinceMs = now;
        sweepBy(now + limits.answerLimitMs);
    }
    if (c.stuckSinceMs.load(std::memory_order_relaxed)) return;
    c.sentWhileStuck = 0;
    c.stuckSinceMs = now;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        c.tricklingSince = ++waitOrder;
    }
    sweepBy(now + limits.sendGraceMs);
}

void HttpServer::State::unstuck(Connection& c) {
    if (!c.stuckSinceMs.load(std::memory_order_relaxed)) return;
    c.stuckSinceMs = 0;
    std::lock_guard<std::mutex> hold(tableLock);
    c.tricklingSince = 0;
}

void HttpServer::State::setBusy(Connection& c, bool busy) {
    std::lock_guard<std::mutex> hold(tableLock);
    c.busy = busy;
    c.waitingSince = ++waitOrder;
}

void HttpServer::State::beginFlight(Connection& c) {
    c.inFlight = true;
    c.started = Clock::now();
    ++inFlight;
}

void HttpServer::State::endFlight(Connection& c) {
    c.inFlight = false;
    if (--inFlight == 0) {
        // Under the lock, so a waitIdle() between its test and its wait
        // cannot miss this.
        std::lock_guard<std::mutex> hold(flightLock);
        landed.notify_all();
    }
}

HttpServer::State::Next HttpServer::State::serve(Connection& c) {
    c.activityMs = nowMs();
    if (c.phase == Connection::Phase::Lingering) return linger(c);
    if (c.phase == Connection::Phase::Checking) {
        // Its login's hash is done: the answer, then on as after any other.
        c.phase = Connection::Phase::Head;
        Login login = std::move(c.login);
        Step s;
        if (login.state == Login::State::ToCheck) {
            // Never checked: the server stops.
            HttpAnswer a = WebHost::loginBusy(1);
            wipe(c.request.authorization);
            setBusy(c, false);
            c.handling = false;
            s = answer(c, a, true);
        } else {
            s = respond(c, c.request, login);
        }
        c.request = HttpRequest();
        if (s == Step::Write) return Next::Write;
        if (s == Step::Close) return Next::Close;
        if (c.phase == Connection::Phase::Lingering) return linger(c);
    }
    if (c.phase == Connection::Phase::Writing) {
        Step s = flush(c);
        if (s == Step::Write) return Next::Write;
        if (s == Step::Close) return Next::Close;
        if (c.phase == Connection::Phase::Lingering) return linger(c);
    }
    // On the stack, not thread-local: a thread-local block is cleared for
    // every thread the process starts, while of a stack buffer only the
    // pages that bytes arrive in are ever touched.
    char buffer[READ_CHUNK];
    bool drained = false;  // the last recv() gave less than asked: the socket has nothing more
    int answered = 0;
    while (true) {
        Step s = advance(c);
        switch (s) {
        case Step::Again: continue;
        case Step::Answered:
            if (c.phase == Connection::Phase::Lingering) return linger(c);
            if (++answered >= REQUESTS_PER_EVENT) return Next::Yield;
            continue;
        case Step::Write: return Next::Write;
        case Step::Close: return Next::Close;
        case Step::Parked: return Next::Park;
        case Step::NeedBytes: break;
        }
        if (drained) {
            // Everything answered, waiting for the client's next bytes.
            unstuck(c);
            return Next::Read;
        }
        size_t room = READ_CHUNK;
        if (c.phase == Connection::Phase::Head && limits.connectionMemory - c.in.size() < room)
            room = limits.connectionMemory - c.in.size();
        ssize_t n = recv(c.fd, buffer, room, 0);
        if (n > 0) {
            c.in.append(buffer, size_t(n));
            drained = size_t(n) < room;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            unstuck(c);
            return Next::Read;
        }
        // The client closed (or reset) before its request was complete.
        return Next::Close;
    }
}

HttpServer::State::Step HttpServer::State::advance(Connection& c) {
    switch (c.phase) {
    case Connection::Phase::Head: {
        if (c.scanner.scan(c.in.data(), c.in.size()) == HeadScanner::State::More) {
            if (c.in.size() < limits.connectionMemory) {
                // Between requests the buffer may have grown for a large one.
                if (c.in.empty() && c.in.capacity() > 2 * READ_CHUNK) std::string().swap(c.in);
                return Step::NeedBytes;
            }
            std::string rawLine = c.in.substr(0, std::min<size_t>(c.in.find('\n'), 1100));
            return refuse(c, c.scanner.requestLineEnded() ? 431 : 414, rawLine);
        }
        const size_t headEnd = c.scanner.headEnd();
        c.scanner.reset();
        int bad = parseRequestHead(c.in.data(), headEnd, c.head);
        c.in.erase(0, headEnd);
        beginFlight(c);
        if (bad) {
            HttpAnswer a = WebHost::refusal(bad);
            return answer(c, a, true);
        }
        const bool readable = c.head.method == "GET" || c.head.method == "HEAD";
        if (readable && c.head.body == RequestHead::Body::Length) {
            if (c.head.contentLength > HttpServer::MAX_DROPPED_BODY) return refuse(c, 413, "");
            c.bodyLeft = c.head.contentLength;
            return expectBody(c, Connection::Phase::Body);
        }
        if (readable && c.head.body == RequestHead::Body::Chunked) {
            c.chunked = ChunkedReader();
            return expectBody(c, Connection::Phase::Chunked);
        }
        return dispatch(c);
    }
    case Connection::Phase::Body: {
        const size_t take = size_t(std::min<uint64_t>(c.bodyLeft, c.in.size()));
        c.in.erase(0, take);
        c.bodyLeft -= take;
        return c.bodyLeft ? Step::NeedBytes : dispatch(c);
    }
    case Connection::Phase::Chunked: {
        size_t used = 0;
        ChunkedReader::State s = c.chunked.feed(c.in.data(), c.in.size(), used);
        c.in.erase(0, used);
        if (s == ChunkedReader::State::Bad) return refuse(c, 400, "");
        if (c.chunked.dataBytes() > HttpServer::MAX_DROPPED_BODY) return refuse(c, 413, "");
        return s == ChunkedReader::State::More ? Step::NeedBytes : dispatch(c);
    }
    case Connection::Phase::Checking:
    case Connection::Phase::Writing:
    case Connection::Phase::Lingering: break;
    }
    return Step::Close;
}

HttpServer::State::Step HttpServer::State::expectBody(Connection& c, Connection::Phase phase) {
    c.phase = phase;
    // A client that waits for "100 Continue" before it sends the body gets
    // it now (unless the body is already coming).
    if (!c.head.expectContinue || c.head.minor == 0 || !c.in.empty()) return Step::Again;
    c.out = "HTTP/1.1 100 Continue\r\n\r\n";
    c.body.clear();
    c.sent = 0;
    c.interimThen = phase;
    c.interim = true;
    c.phase = Connection::Phase::Writing;
    return flush(c);
}

HttpServer::State::Step HttpServer::State::dispatch(Connection& c) {
    c.phase = Connection::Phase::Head;
    HttpRequest request;
    request.method = c.head.method;
    request.target = c.head.target;
    request.hasAuthorization = c.head.hasAuthorization;
    request.authorization.swap(c.head.authorization);
    request.hasIfNoneMatch = c.head.hasIfNoneMatch;
    request.ifNoneMatch.swap(c.head.ifNoneMatch);
    request.headerBytes = c.head.headerBytes;
    request.headerLines = c.head.headerLines;
    Login login = host.login(request);
    if (login.state != Login::State::ToCheck || !hashPool) {
        host.verify(request, login);
        return respond(c, request, login);
    }
    // The hash runs on the pool; this worker goes on with other events.
    // The connection counts as busy (never let go, no time-outs) until a
    // worker takes it up again.
    setBusy(c, true);
    c.handling = true;
    c.request = std::move(request);
    c.login = std::move(login);
    c.phase = Connection::Phase::Checking;
    Connection* p = &c;
    HashPool::Job job;
    job.address = c.address;
    job.check = [this, p] {
        // The connection's lock: whatever the worker that parked it did
        // comes before, whatever the worker that resumes it does after.
        std::lock_guard<std::mutex> hold(p->lock);
        host.verify(p->request, p->login);
        return p->login.state == Login::State::Verified;
    };
    job.done = [this, p](bool) { resume(p); };
    unsigned int retryAfter = 1;
    if (hashPool->submit(std::move(job), retryAfter) == HashPool::Outcome::Queued) return Step::Parked;
    c.phase = Connection::Phase::Head;
    c.handling = false;
    setBusy(c, false);
    HttpAnswer a = WebHost::loginBusy(retryAfter);
    wipe(c.request.authorization);
    c.login = Login();
    return answer(c, a, true);
}

void HttpServer::State::resume(Connection* c) {
    {
        std::lock_guard<std::mutex> hold(resumeLock);
        resumable.push_back(c);
    }
    uint64_t one = 1;
    if (write(resumeFd, &one, sizeof one) < 0) report(std::string("cannot wake a worker: ") + strerror(errno));
}

void HttpServer::State::resumeOne() {
    Connection* c = nullptr;
    {
        std::lock_guard<std::mutex> hold(resumeLock);
        if (!resumable.empty()) {
            c = resumable.front();
            resumable.pop_front();
        }
        // Readable while more wait: the next worker takes the next one.
        if (resumable.empty()) {
            uint64_t count;
            if (read(resumeFd, &count, sizeof count) < 0) {
            }
        }
    }
    epoll_event again{};
    again.events = EPOLLIN | EPOLLONESHOT;
    again.data.ptr = &RESUME_TAG;
    epoll_ctl(epfd, EPOLL_CTL_MOD, resumeFd, &again);
    if (c) handleEvent(c);
}

HttpServer::State::Step HttpServer::State::respond(Connection& c, HttpRequest& request, const Login& login) {
    setBusy(c, true);
    c.handling = true;
    // The first handler at work wakes the monitor.
    if (handlers++ == 0) lookBy(nowMs() + TICK_MS);
    HttpAnswer a = host.handle(request, login);
    --handlers;
    c.handling = false;
    setBusy(c, false);
    wipe(request.authorization);
    // Another method's body is not read: the connection cannot go on.
    const bool readable = request.method == "GET" || request.method == "HEAD";
    const bool close = a.close || !readable || !c.head.keepAlive || stopping;
    return answer(c, a, close);
}

HttpServer::State::Step HttpServer::State::refuse(Connection& c, int status, const std::string& rawLine) {
    if (!c.inFlight) beginFlight(c);
    // A head that did not fit was never parsed: nothing of an earlier request applies.
    if (!rawLine.empty()) c.head = RequestHead();
    HttpAnswer a = WebHost::refusal(status);
    return answer(c, a, true, rawLine);
}

HttpServer::State::Step HttpServer::State::answer(Connection& c, HttpAnswer& a, bool close,
                                                  const std::string& rawLine) {
    // No body follows the head of a HEAD answer, nor of a 304.
    const bool head = c.head.method == "HEAD" || a.status == 304;
    std::string& o = c.out;
    o.clear();
    o += "HTTP/1.1 ";
    o += std::to_string(a.status);
    o += ' ';
    o += reasonPhrase(a.status);
    o += "\r\n";
    for (const auto& h : a.headers) {
        o += h.first;
        o += ": ";
        o += h.second;
        o += "\r\n";
    }
    // A 304 has no body, and a Content-Length would have to be the one of
    // the 200 it stands for.
    if (a.status != 304) {
        o += "Content-Length: ";
        o += std::to_string(a.body.size());
        o += "\r\n";
    }
    o += dateLine();
    if (close)
        o += "Connection: close\r\n";
    else if (c.head.minor == 0)
        o += "Connection: keep-alive\r\n";
    o += "\r\n";
    const size_t bodyBytes = head ? 0 : a.body.size();
    if (head)
        c.body.clear();
    else
        c.body.swap(a.body);
    c.sent = 0;
    c.closeAfter = close;
    c.phase = Connection::Phase::Writing;

    if (accessLog) {
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.started).count();
        std::string line =
            addressText(c.peer) + " - " + (a.user.empty() ? "-" : logSafe(a.user)) + " [" + utcNow() + "] \"" +
            (rawLine.empty() ? logSafe(c.head.method) + " " + logSafe(c.head.target) + " " + logSafe(c.head.version)
                             : logSafe(rawLine)) +
            "\" " + std::to_string(a.status) + " " + std::to_string(bodyBytes) + " " + std::to_string(ms) + "ms";
        if (!a.problem.empty()) line += " (" + logSafe(a.problem) + ")";
        writeStderr(line + "\n");
    }
    return flush(c);
}

HttpServer::State::Step HttpServer::State::flush(Connection& c) {
    while (true) {
        const size_t total = c.out.size() + c.body.size();
        if (c.sent >= total) break;
        iovec parts[2];
        int count = 0;
        if (c.sent < c.out.size()) {
            parts[count].iov_base = &c.out[c.sent];
            parts[count++].iov_len = c.out.size() - c.sent;
        }
        const size_t bodyAt = c.sent > c.out.size() ? c.sent - c.out.size() : 0;
        if (bodyAt < c.body.size()) {
            parts[count].iov_base = &c.body[bodyAt];
            parts[count++].iov_len = c.body.size() - bodyAt;
        }
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = size_t(count);
        ssize_t n = sendmsg(c.fd, &m, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += size_t(n);
            c.activityMs = nowMs();
            if (c.stuckSinceMs.load(std::memory_order_relaxed)) c.sentWhileStuck += (unsigned long long)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            stuck(c);
            return Step::Write;
        }
        return Step::Close;
    }
    if (c.answerSinceMs.load(std::memory_order_relaxed)) c.answerSinceMs = 0;
    if (c.interim) {
        // "100 Continue" sent: on to the body.
        c.interim = false;
        c.phase = c.interimThen;
        return Step::Again;
    }
    // The whole answer is with the kernel.
    endFlight(c);
    std::string().swap(c.body);
    if (c.closeAfter) {
        shutdown(c.fd, SHUT_WR);
        c.phase = Connection::Phase::Lingering;
        c.lingering = true;
        c.lingerUntilMs = nowMs() + LINGER_MS;
        {
            std::lock_guard<std::mutex> hold(tableLock);
            c.closing = true;
        }
        sweepBy(c.lingerUntilMs);
    } else {
        c.phase = Connection::Phase::Head;
    }
    return Step::Answered;
}

HttpServer::State::Next HttpServer::State::linger(Connection& c) {
    // What the client still sends is dropped until it closes, so that it
    // reads the answer instead of a reset that would take the answer with it.
    char sink[READ_CHUNK];  // on the stack, as serve()'s buffer
    c.in.clear();
    for (int i = 0; i < 64; ++i) {
        ssize_t n = recv(c.fd, sink, sizeof sink, 0);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return nowMs() < c.lingerUntilMs ? Next::Read : Next::Close;
        return Next::Close;
    }
    return nowMs() < c.lingerUntilMs ? Next::Yield : Next::Close;
}

std::unique_ptr<HttpServer> HttpServer::start(const ListenAddress& address, const ServerLimits& limits,
                                              const WebHost& host, bool accessLog, std::string& error) {
    auto state = std::make_unique<State>(host, limits, accessLog);
    if (!state->open(address, error)) return nullptr;
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() = default;

unsigned int HttpServer::port() const { return state_->port; }

void HttpServer::stopAccepting() {
    state_->stopping = true;
    // Logins that wait for a check (a guesser's, for its delay) are
    // answered now rather than holding the stop up.
    if (state_->hashPool) state_->hashPool->dropWaiting();
    std::lock_guard<std::mutex> hold(state_->listenLock);
    if (state_->listenFd < 0) return;
    epoll_ctl(state_->epfd, EPOLL_CTL_DEL, state_->listenFd, nullptr);
    close(state_->listenFd);
    state_->listenFd = -1;
}

bool HttpServer::waitIdle(int ms) {
    std::unique_lock<std::mutex> hold(state_->flightLock);
    return state_->landed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return state_->inFlight == 0; });
}

}  // namespace webhost
