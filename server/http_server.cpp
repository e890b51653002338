#include "server/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "server/web_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the server keeps per request, from its first call to its end.
struct RequestState {
    Clock::time_point started = Clock::now();
    bool answered = false;
};

void writeStderr(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(2, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

std::string peerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

std::string utcNow() {
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

enum MHD_Result collectHeader(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* request = static_cast<HttpRequest*>(cls);
    size_t keyLen = key ? strlen(key) : 0, valueLen = value ? strlen(value) : 0;
    request->headerBytes += keyLen + valueLen + 4;   // ": " and CRLF
    ++request->headerLines;
    if (key && !request->hasAuthorization && strcasecmp(key, "Authorization") == 0) {
        request->hasAuthorization = true;
        request->authorization = value ? value : "";
    }
    return MHD_YES;
}

void freeBody(void* body) { delete static_cast<std::string*>(body); }

}  // namespace

std::string logSafe(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    const size_t MAX_LOGGED = 1024;
    std::string out;
    for (unsigned char c : text.substr(0, MAX_LOGGED)) {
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

struct HttpServer::Callbacks {
    static enum MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                     const char* version, const char*, size_t* uploadSize, void** state) {
        auto* self = static_cast<HttpServer*>(cls);
        auto* request = static_cast<RequestState*>(*state);
        bool readable = method && (strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0);
        if (!request) {
            request = new RequestState;
            *state = request;
            {
                std::lock_guard<std::mutex> hold(self->flightLock_);
                ++self->inFlight_;
            }
            // The first call comes with the headers. An answer queued now
            // would make the library close the connection afterwards (it
            // cannot know what follows), so GET and HEAD are answered at
            // the end of the request; any other method is refused at once,
            // without reading its body.
            if (readable) return MHD_YES;
        }
        if (*uploadSize || request->answered) {
            // A body that came with a GET is read and dropped.
            *uploadSize = 0;
            return MHD_YES;
        }
        request->answered = true;

        HttpRequest in;
        in.method = method ? method : "";
        in.target = url ? url : "";
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &in);
        HttpAnswer answer = self->host_.handle(in);
        in.authorization.clear();

        bool head = in.method == "HEAD";
        size_t bodyBytes = head ? 0 : answer.body.size();
        auto* body = new std::string(std::move(answer.body));
        MHD_Response* response =
            MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), freeBody, body);
        if (!response) {
            delete body;
            return MHD_NO;
        }
        for (const auto& h : answer.headers) MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
        if (self->stopping_) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        enum MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
        MHD_destroy_response(response);

        if (self->accessLog_) {
            long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - request->started).count();
            std::string line = peerAddress(connection) + " - " + (answer.user.empty() ? "-" : logSafe(answer.user)) +
                               " [" + utcNow() + "] \"" + logSafe(in.method) + " " + logSafe(in.target) + " " +
                               logSafe(version ? version : "") + "\" " + std::to_string(answer.status) + " " +
                               std::to_string(bodyBytes) + " " + std::to_string(ms) + "ms";
            if (!answer.problem.empty()) line += " (" + logSafe(answer.problem) + ")";
            writeStderr(line + "\n");
        }
        return queued;
    }

    static void onCompleted(void* cls, MHD_Connection*, void** state, enum MHD_RequestTerminationCode) {
        auto* request = static_cast<RequestState*>(*state);
        if (!request) return;
        *state = nullptr;
        delete request;
        auto* self = static_cast<HttpServer*>(cls);
        {
            std::lock_guard<std::mutex> hold(self->flightLock_);
            --self->inFlight_;
        }
        self->landed_.notify_all();
    }

    // The path stays as received; the plug-in decodes each component itself.
    static size_t keepRaw(void*, MHD_Connection*, char* text) { return strlen(text); }

    static void onLibraryMessage(void*, const char* format, va_list args) {
        char text[512];
        vsnprintf(text, sizeof text, format, args);
        std::string line = std::string("statgraph: http: ") + text;
        if (line.back() != '\n') line += "\n";
        writeStderr(line);
    }
};

std::unique_ptr<HttpServer> HttpServer::start(const ListenAddress& address, const ServerLimits& limits,
                                              const WebHost& host, bool accessLog, std::string& error) {
    std::unique_ptr<HttpServer> server(new HttpServer(host, accessLog));
    unsigned int flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                         MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (address.ipv6) flags |= MHD_USE_IPv6;
    using Logger = void (*)(void*, const char*, va_list);
    server->daemon_ = MHD_start_daemon(
        flags, uint16_t(address.port), nullptr, nullptr, &Callbacks::onRequest, server.get(),
        // The logger first, so that no message goes to the library's own.
        MHD_OPTION_EXTERNAL_LOGGER, static_cast<Logger>(&Callbacks::onLibraryMessage), nullptr,
        MHD_OPTION_SOCK_ADDR, address.addr(),
        MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.maxPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, limits.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::onCompleted, server.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::keepRaw, nullptr,
        MHD_OPTION_END);
    if (!server->daemon_) {
        error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
                " (address in use, not this machine's, or not allowed)";
        return nullptr;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
    server->port_ = info ? info->port : address.port;
    return server;
}

HttpServer::~HttpServer() {
    if (daemon_) MHD_stop_daemon(daemon_);
    if (quiescedFd_ >= 0) close(quiescedFd_);
}

void HttpServer::stopAccepting() {
    stopping_ = true;
    if (daemon_ && quiescedFd_ < 0) {
        MHD_socket fd = MHD_quiesce_daemon(daemon_);
        if (fd != MHD_INVALID_SOCKET) {
            quiescedFd_ = fd;
            // The library wants the socket open until it has stopped; shut
            // down, it refuses new clients now instead of leaving them in the
            // backlog until the end.
            shutdown(fd, SHUT_RDWR);
        }
    }
}

bool HttpServer::waitIdle(int ms) {
    std::unique_lock<std::mutex> hold(flightLock_);
    return landed_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return inFlight_ == 0; });
}
