// The web host's front door: a small page of its own at "/", linking what
// the host serves, with the state of the statistics service behind it in
// words, and the same state as JSON for scripts; and the index of the
// export.
//
//   /               the page (text/html): links to /graphs/, /usage/,
//                   /export/, /metrics and, with a fleet, /fleet/; the web
//                   host's version; whether the service answers (and why
//                   not); its version, since when it collects, its last
//                   save and the outcome, its state directory
//   /status.json    the same state (application/json, keys below)
//   /export/        the index of the export: per source the requester may
//                   see (the Info questions the main page asks, with its
//                   requesterId) a link to each period's JSON and CSV, and
//                   each interface's usage
//
// The state comes from where it lives: the embedded service and one behind
// a Unix socket are asked the Status question (service/requests.h,
// answered in statd/answers.cpp) within STATUS_TIMEOUT_MS; no reply is
// "no answer", with the reason a socket gives (connect refused, a
// time-out). A reply fixture is said to be one (its answers are fixed: the
// Status question is asked all the same, and shown when the fixture has
// it). With a fleet the graphs are Prometheus's: whether it answers, the
// rest is kept there.
//
// /status.json:
//   {"version": "1.0.0",                       the web host's
//    "service": {"kind": "embedded" | "socket" | "fixture" | "prometheus",
//                "where": PATH, FILE or URL (null for embedded),
//                "answering": true | false, "problem": text or null,
//                "version": text or null,       the service's
//                "collecting_since": seconds or null, "collecting_since_utc",
//                "state_directory": text or null, "save_seconds": n or null,
//                "last_save": {"time", "time_utc", "ok", "error"} or null},
//    "links": {"graphs", "usage", "export", "metrics", "fleet" (a fleet only)}}
//
// Pages as the usage page's: its stylesheet (dark mode, one column at
// 375 px) and Content-Security-Policy, no script, every name escaped.
//
// Threads: pure functions of their arguments and the service's answers.
#ifndef STATGRAPH_SERVER_FRONT_DOOR_H
#define STATGRAPH_SERVER_FRONT_DOOR_H

#include <string>

#include "host/service.h"
#include "host/servlet.h"
#include "server/vocabulary.h"

namespace webhost {

class Fleet;
class RequestLog;
struct ServiceWait;
class UnixSocketService;

constexpr const char FRONT_PATH[] = "/";
constexpr const char STATUS_JSON_PATH[] = "/status.json";
constexpr unsigned int STATUS_TIMEOUT_MS = 2000;

// What the web host knows of the service behind it (serve sets it).
struct ServiceFacts {
    enum class Kind { Embedded, Socket, Fixture, Prometheus } kind = Kind::Embedded;
    std::string where;                    // Socket: its path; Fixture: the file; Prometheus: the URL
    UnixSocketService* socket = nullptr;  // Socket: asked directly, so a failure says why
};

// The state the page and the JSON show.
struct FrontState {
    std::string version;  // the web host's
    ServiceFacts::Kind kind = ServiceFacts::Kind::Embedded;
    std::string where;
    bool answering = false;
    std::string problem;  // not answering: why
    // From the Status reply; empty or 0 where it said nothing (or none came).
    bool status = false;  // a Status reply came
    std::string serviceVersion, stateDir, saveError;
    long long since = 0, saveTime = 0;
    unsigned int saveSeconds = 0;
    bool saveOk = false;
    bool fleet = false;
};

// Asks for the state: the Status question (with `requesterId`) of `service`
// through a HostContext on `log` and `wait`, of the socket directly, or of
// the fleet's Prometheus.
FrontState askFrontState(StatsService& service, const ServiceFacts& facts, Fleet* fleet, unsigned int requesterId,
                         RequestLog* log, ServiceWait* wait);
std::string frontPage(const FrontState& state);
std::string frontJson(const FrontState& state);

// The answer to "/" (json false) or STATUS_JSON_PATH.
HttpAnswer frontAnswer(const FrontState& state, bool json);

// The answer to "/export" (303 to "/export/") and "/export/".
HttpAnswer exportIndexAnswer(Context& ctx, const std::string& path, unsigned int requesterId);

}  // namespace webhost

#endif
