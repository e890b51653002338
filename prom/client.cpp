/*
 * Sends queries and status requests to a Prometheus-compatible server over HTTP and turns the
 * replies into typed results. Each request ends in perform(), which uses a libcurl handle of its
 * own and a table of libcurl functions filled once per process. Questions with a fixed time go
 * through remembered(), where threads asking the same thing share one request and good answers
 * stay for a limited time and size. The memo's map, order list and byte count change together
 * under lock_, which is released while a request runs. Calls that gather several figures ask at
 * the server's present time and so bypass the memo.
 */
#include "prom/client.h"

// Only the types and constants of libcurl's header: the library itself is
// loaded when the first client is made (see curl() below).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "text/percent.h"

namespace prom {

namespace {

// A reply larger than this is refused: a year of a few hundred series at
// the yearly step is well below a MiB.
constexpr size_t MAX_BODY = 64u << 20;

// libcurl and what it pulls in (TLS, Kerberos, LDAP ...) are some MiB of
// mapped pages: a web host that never asks Prometheus does not load them.
struct Curl {
    // decltype takes the pointer types from curl.h without evaluating anything, so the table
    // matches the header's declarations and yet leaves no link-time reference to libcurl.
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_easy_init) init;
    decltype(&::curl_easy_setopt) setopt;
    decltype(&::curl_easy_perform) perform;
    decltype(&::curl_easy_getinfo) getinfo;
    decltype(&::curl_easy_cleanup) cleanup;
    decltype(&::curl_easy_strerror) strerror;
    std::string error;  // why it cannot be used; empty when it can
};

// A null library yields a null pointer without calling dlsym, so the reason that dlopen left for
// dlerror is still there when curl() reads it.
template <typename F>
void resolve(void* library, const char* name, F& into) {
    into = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

// The first call loads the library and runs its global start before any handle exists; threads
// arriving meanwhile wait, as C++ guarantees for a static local. A failure is kept too, so loading
// is not tried again in this process. The library is never closed here, because the pointers must
// stay valid.
const Curl& curl() {
    static const Curl loaded = [] {
        Curl c{};
        // RTLD_NOW binds every symbol at once, so a missing dependency shows up here as a load
        // error and not in the middle of a request. RTLD_LOCAL keeps libcurl's symbols from
        // resolving references of libraries loaded later.
        void* library = dlopen(STATGRAPH_LIBCURL, RTLD_NOW | RTLD_LOCAL);
        resolve(library, "curl_global_init", c.globalInit);
        resolve(library, "curl_easy_init", c.init);
        resolve(library, "curl_easy_setopt", c.setopt);
        resolve(library, "curl_easy_perform", c.perform);
        resolve(library, "curl_easy_getinfo", c.getinfo);
        resolve(library, "curl_easy_cleanup", c.cleanup);
        resolve(library, "curl_easy_strerror", c.strerror);
        if (!library) {
            const char* why = dlerror();
            c.error = std::string("cannot load ") + STATGRAPH_LIBCURL + ": " + (why ? why : "not found");
        } else if (!c.globalInit || !c.init || !c.setopt || !c.perform || !c.getinfo || !c.cleanup || !c.strerror) {
            c.error = std::string("cannot use ") + STATGRAPH_LIBCURL + ": a function is missing";
        } else if (c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            c.error = std::string("cannot use ") + STATGRAPH_LIBCURL + ": it does not start";
        }
        return c;
    }();
    return loaded;
}

// libcurl calls this for each piece of the body, with the string set as CURLOPT_WRITEDATA. Any
// return other than n makes the transfer end with CURLE_WRITE_ERROR. The limit is tested before
// appending: with 67108000 bytes held, a piece of 1000 would pass 67108864 and is refused whole.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > MAX_BODY) return 0;  // curl then fails the transfer
    body->append(data, n);
    return n;
}

std::string seconds(long long t) { return std::to_string(t); }

// What an answer costs the memo: its strings and points with the heap's
// and the containers' own overhead, roughly as the allocator counts them.
size_t weigh(const std::string& key, const QueryResult& r) {
    constexpr size_t NODE = 64;  // a map or list node and its allocation
    // A string of up to 15 characters is taken to fit inside the string object, already counted by
    // sizeof, so only longer ones add heap bytes.
    auto text = [](const std::string& t) { return t.size() > 15 ? t.size() + 17 : 0; };
    // The key counts twice because both memo_ and memoOrder_ store a copy, each in a node of its
    // own. A key of 40 characters thus adds 2 * 64 + 2 * (40 + 17) = 242 bytes.
    size_t w = 2 * NODE + sizeof(QueryResult) + 2 * text(key) + text(r.error);
    for (const Series& s : r.series) {
        // Capacity, not size, so that room the vector has reserved but not filled is counted as
        // well.
        w += sizeof(Series) + s.points.capacity() * sizeof(Point);
        for (const auto& label : s.labels) w += NODE + text(label.first) + text(label.second);
    }
    return w;
}

}  // namespace

std::shared_ptr<PromClient> PromClient::create(const std::string& baseUrl, std::string& error, unsigned int memoMs,
                                               size_t memoBytes) {
    std::string base = baseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const bool http = base.rfind("http://", 0) == 0 || base.rfind("https://", 0) == 0;
    // Without a scheme separator find gives npos and the sum wraps round to a small number; that
    // does no harm, since !http is tested first below.
    const size_t host = base.find("://") + 3;
    // A ? or # in the base would turn the appended API path into part of a query or fragment, so
    // both are refused, as is white space.
    if (!http || base.size() <= host || base.find_first_of(" \t\r\n?#") != std::string::npos) {
        error = "not an http:// or https:// URL: " + baseUrl;
        return nullptr;
    }
    // The constructor is private, so each client has passed this check; perform() relies on it and
    // calls through the table without testing the pointers.
    if (!curl().error.empty()) {
        error = curl().error;
        return nullptr;
    }
    // make_shared could not reach the private constructor, hence the plain new.
    return std::shared_ptr<PromClient>(new PromClient(std::move(base), memoMs, memoBytes));
}

PromClient::PromClient(std::string base, unsigned int memoMs, size_t memoBytes)
    : base_(std::move(base)), memoFor_(memoMs), memoBudget_(memoBytes) {}

PromClient::~PromClient() = default;

// Sends a POST when `form` is given, else a GET. Reply.ok only says that the transfer completed:
// an HTTP 400 or 503 also has ok set, and judging the status is left to the caller or the body's
// parser.
PromClient::Reply PromClient::perform(const std::string& path, const std::string* form, unsigned int timeoutMs) {
    Reply r;
    const Curl& c = prom::curl();
    CURL* curl = c.init();
    if (!curl) {
        r.error = "cannot make an HTTP request";
        return r;
    }
    const std::string url = base_ + path;
    // libcurl writes its message here during the transfer, so the buffer has to live as long as
    // the handle uses it. It stays empty if libcurl has nothing specific to say.
    char curlError[CURL_ERROR_SIZE] = "";
    c.setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not work in a process with
    // several threads. curl_easy_setopt is variadic, so numbers must be passed as long: hence 1L
    // and the casts below.
    c.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // To libcurl 0 means no limit at all, so a time-out of 0 is raised to 1 ms.
    c.setopt(curl, CURLOPT_TIMEOUT_MS, long(std::max(1u, timeoutMs)));
    c.setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1u, timeoutMs)));
    c.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed; its 3xx status and body come back as the reply.
    c.setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    c.setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    c.setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    c.setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    c.setopt(curl, CURLOPT_WRITEDATA, &r.body);
    // Setting the form also turns the request into a POST. libcurl takes its own copy and measures
    // the text up to the terminating NUL.
    if (form) c.setopt(curl, CURLOPT_COPYPOSTFIELDS, form->c_str());
    // Counted before the transfer, so an attempt that ends in an error counts too.
    ++sent_;
    const CURLcode code = c.perform(curl);
    if (code == CURLE_OK) {
        c.getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        r.ok = true;
    } else {
        // A write error can only come from collect() refusing data, so it gets its own wording.
        // Otherwise the detailed message in the buffer is preferred to the general text for the
        // code.
        r.error = std::string(code == CURLE_WRITE_ERROR ? "reply larger than the limit"
                              : curlError[0]            ? curlError
                                                        : c.strerror(code)) +
                  " (" + url + ")";
    }
    // The error text above has been copied into r.error by now, so it does not depend on the
    // handle or the buffer.
    c.cleanup(curl);
    return r;
}

PromClient::Reply PromClient::post(const std::string& path, const std::string& form, unsigned int timeoutMs) {
    return perform(path, &form, timeoutMs);
}

PromClient::Reply PromClient::get(const std::string& path, unsigned int timeoutMs) {
    return perform(path, nullptr, timeoutMs);
}

namespace {

// Separates a failed transfer, whose error is passed on, from a completed one, whose status and
// body the parser judges together.
QueryResult fromReply(bool ok, long status, const std::string& body, const std::string& error) {
    if (!ok) {
        QueryResult r;
        r.error = error;
        return r;
    }
    return parseQueryResponse(status, body);
}

}  // namespace

// A fixed time makes the question repeatable, so it gets a key such as "q 1700000000 up". The
// time-out is no part of the key: callers with different time-outs share one answer.
QueryResult PromClient::query(const std::string& promql, long long time, unsigned int timeoutMs) {
    if (time <= 0) {
        // The server's own now: nothing to remember it by. VictoriaMetrics
        // leaves its newest 30 s out of answers (-search.latencyOffset) and
        // keeps answers in a cache of its own, so a target scraped for the
        // first time would be missing from the list for half a minute: the
        // two arguments ask it for what it has now. Prometheus ignores them.
        const std::string form = "query=" + text::percentEncode(promql) + "&nocache=1&latency_offset=1s";
        Reply r = post("/api/v1/query", form, timeoutMs);
        return fromReply(r.ok, r.status, r.body, r.error);
    }
    // The lambda captures by reference, which holds because remembered() runs it on this thread
    // before returning. The prefixes q, r and s keep instant, range and series questions apart in
    // the one memo.
    return remembered("q " + seconds(time) + " " + promql, timeoutMs, [&] {
        const std::string form = "query=" + text::percentEncode(promql) + "&time=" + seconds(time);
        Reply r = post("/api/v1/query", form, timeoutMs);
        return fromReply(r.ok, r.status, r.body, r.error);
    });
}

QueryResult PromClient::queryRange(const std::string& promql, long long start, long long end, unsigned int step,
                                   unsigned int timeoutMs) {
    // Everything that changes the answer has to be in the key; a new parameter added to the form
    // but not here would return answers to another question.
    const std::string key = "r " + seconds(start) + " " + seconds(end) + " " + std::to_string(step) + " " + promql;
    return remembered(key, timeoutMs, [&] {
        const std::string form = "query=" + text::percentEncode(promql) + "&start=" + seconds(start) +
                                 "&end=" + seconds(end) + "&step=" + std::to_string(step);
        Reply r = post("/api/v1/query_range", form, timeoutMs);
        return fromReply(r.ok, r.status, r.body, r.error);
    });
}

QueryResult PromClient::series(const std::vector<std::string>& matchers, long long start, long long end,
                               unsigned int timeoutMs) {
    std::string key = "s " + seconds(start) + " " + seconds(end);
    for (const std::string& m : matchers) key += " " + m;
    return remembered(key, timeoutMs, [&] {
        std::string form = "start=" + seconds(start) + "&end=" + seconds(end);
        // %5B%5D is the encoded [], as the API names this parameter match[]; it is repeated once
        // per matcher.
        for (const std::string& m : matchers) form += "&match%5B%5D=" + text::percentEncode(m);
        Reply r = post("/api/v1/series", form, timeoutMs);
        if (!r.ok) {
            QueryResult failed;
            failed.error = r.error;
            return failed;
        }
        return parseSeriesResponse(r.status, r.body);
    });
}

// The weight and the list position are read from the entry before memo_.erase, which may destroy
// it. An entry not yet counted weighs 0, so held_ stays right for it as well.
void PromClient::forget(std::map<std::string, std::shared_ptr<MemoEntry>>::iterator it) {
    held_ -= it->second->weight;
    memoOrder_.erase(it->second->at);
    memo_.erase(it);
}

size_t PromClient::memoBytes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return held_;
}

// The first thread with a key puts a pending entry in the memo, asks without the lock and then
// fills the entry in; later ones find it and wait or read. An asker hands its result, failure
// included, to those waiting, even if the entry is not kept.
QueryResult PromClient::remembered(const std::string& key, unsigned int timeoutMs,
                                   const std::function<QueryResult()>& ask) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = now + std::chrono::milliseconds(timeoutMs);
    std::shared_ptr<MemoEntry> entry;
    {
        std::unique_lock<std::mutex> lock(lock_);
        auto it = memo_.find(key);
        // A pending entry has no answer time yet and must not be judged by age. With 5000 ms to
        // keep, an answer 5001 ms old is dropped and asked again, one of exactly 5000 ms still
        // serves.
        if (it != memo_.end() && !it->second->pending && now - it->second->answered > memoFor_) {
            forget(it);
            it = memo_.end();
        }
        if (it != memo_.end()) {
            // Waiting releases the lock, and the entry may leave the map meanwhile; this copy of
            // the pointer keeps it and its result alive.
            std::shared_ptr<MemoEntry> found = it->second;
            // Another thread asks this very question: wait for its answer.
            if (!answered_.wait_until(lock, deadline, [&] { return !found->pending; })) {
                QueryResult late;
                late.error = "no answer within " + std::to_string(timeoutMs) + " ms";
                return late;
            }
            // An entry already answered passes the wait at once, so hits and waiters share this
            // return. The copy is made while the lock is held.
            return found->result;
        }
        // The placeholder goes in before the lock is released, so no second thread can miss it and
        // send the same request.
        entry = std::make_shared<MemoEntry>();
        entry->at = memoOrder_.insert(memoOrder_.end(), key);
        memo_[key] = entry;
    }
    // Run without the lock: a slow server delays only those with this question, not the rest of
    // the memo.
    QueryResult result = ask();
    {
        std::lock_guard<std::mutex> lock(lock_);
        entry->result = result;
        entry->pending = false;
        entry->answered = Clock::now();
        // Comparing the pointer as well as the key makes sure that the weight goes to this very
        // entry.
        auto it = memo_.find(key);
        if (it != memo_.end() && it->second == entry) {
            // Failures are not kept: the next question asks again; nor is
            // an answer that alone is over the budget.
            const size_t weight = weigh(key, result);
            if (!result.ok || weight > memoBudget_) {
                forget(it);
            } else {
                entry->weight = weight;
                held_ += weight;
            }
        }
        // Answers past their time go, then the oldest while over the
        // budget. Questions still asked are passed over: they weigh nothing
        // yet and their askers hold them.
        const Clock::time_point stale = entry->answered - memoFor_;
        // The iterator moves on before forget() erases its list node. The find cannot miss, since
        // both containers change together. With a budget of 100 and fresh answers of 60, 30 and
        // 40, oldest first, 130 are held: the 60 goes, 70 remain, and the loop stops at the 30.
        for (auto k = memoOrder_.begin(); k != memoOrder_.end();) {
            auto m = memo_.find(*k++);
            if (m->second->pending) continue;
            if (held_ <= memoBudget_ && m->second->answered >= stale) break;
            forget(m);
        }
    }
    // One condition variable serves all keys, so everyone is woken and each checks its own entry;
    // waking a single thread might pick one with another question.
    answered_.notify_all();
    return result;
}

// Asks for up and then timestamp(up), and joins the two by instance and job. Both share one
// deadline: if the first takes 1200 of 5000 ms, the second gets about 3800.
InstancesResult PromClient::instances(unsigned int timeoutMs) {
    InstancesResult out;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // At least 1 ms, because a negative remainder turned into unsigned would become a time-out
        // of weeks.
        return unsigned(std::max(1LL, ms));
    };
    // The value and its time in one query: the time is the second series.
    // At the server's own present time: a time of ours would make every
    // refresh a new key in the memo.
    QueryResult up = query("up", 0, left());
    if (!up.ok) {
        out.error = up.error;
        return out;
    }
    // Failure here is not fatal: the targets are still listed, with lastScrape 0.
    QueryResult when = query("timestamp(up)", 0, left());
    std::map<std::pair<std::string, std::string>, double> times;
    if (when.ok)
        for (const Series& s : when.series) {
            auto i = s.labels.find("instance");
            auto j = s.labels.find("job");
            if (!s.points.empty())
                times[{i == s.labels.end() ? "" : i->second, j == s.labels.end() ? "" : j->second}] =
                    s.points.back().value;
        }
    for (const Series& s : up.series) {
        Instance in;
        auto i = s.labels.find("instance");
        auto j = s.labels.find("job");
        if (i != s.labels.end()) in.instance = i->second;
        if (j != s.labels.end()) in.job = j->second;
        for (const auto& l : s.labels)
            if (l.first != "instance" && l.first != "job" && l.first != "__name__") in.labels.insert(l);
        // No point, or any value but exactly 1, NaN included, counts as down.
        in.up = !s.points.empty() && s.points.back().value == 1;
        auto t = times.find({in.instance, in.job});
        in.lastScrape = t != times.end() ? t->second : 0;
        out.instances.push_back(std::move(in));
    }
    std::sort(out.instances.begin(), out.instances.end(), [](const Instance& a, const Instance& b) {
        return a.instance != b.instance ? a.instance < b.instance : a.job < b.job;
    });
    out.ok = true;
    return out;
}

// Each returned series carries one figure of one target; the loop folds them into one Figures per
// instance and job, using the statgraph_figure label to pick the field. The factor 8 in the query
// turns bytes into bits.
FiguresResult PromClient::figures(unsigned int timeoutMs) {
    // Each figure is tagged by label_replace with a label of its own, so
    // one query carries all three; `or` keeps the first mapping that has
    // the figure.
    static const char QUERY[] =
        "label_replace(avg by (instance, job) (statgraph_cpu_load_ratio), \"statgraph_figure\", \"cpu\", \"\", \"\") "
        "or "
        "label_replace(1 - avg by (instance, job) (rate(node_cpu_seconds_total{mode=\"idle\"}[5m])), "
        "\"statgraph_figure\", \"cpu\", \"\", \"\") or "
        "label_replace(sum by (instance, job) (statgraph_memory_used_bytes) / sum by (instance, job) "
        "(statgraph_memory_size_bytes), \"statgraph_figure\", \"memory\", \"\", \"\") or "
        "label_replace(1 - sum by (instance, job) (node_memory_MemAvailable_bytes) / sum by (instance, job) "
        "(node_memory_MemTotal_bytes), \"statgraph_figure\", \"memory\", \"\", \"\") or "
        "label_replace(8 * max by (instance, job) "
        "({__name__=~\"statgraph_interface_(receive|transmit)_bytes_per_second\"}), "
        "\"statgraph_figure\", \"busiest\", \"\", \"\") or "
        "label_replace(8 * max by (instance, job) "
        "(rate({__name__=~\"node_network_(receive|transmit)_bytes_total\"}[5m])), "
        "\"statgraph_figure\", \"busiest\", \"\", \"\") or "
        "label_replace(max by (instance, job, router) (statgraph_router_info), \"statgraph_figure\", \"name\", \"\", "
        "\"\") or "
        "label_replace(max by (instance, job, nodename) (node_uname_info), \"statgraph_figure\", \"name\", \"\", \"\")";
    FiguresResult out;
    QueryResult r = query(QUERY, 0, timeoutMs);
    if (!r.ok) {
        out.error = r.error;
        return out;
    }
    const double none = std::nan("");
    for (const Series& s : r.series) {
        if (s.points.empty()) continue;
        auto label = [&](const char* name) {
            auto it = s.labels.find(name);
            return it == s.labels.end() ? std::string() : it->second;
        };
        // emplace leaves an existing entry alone, so figures set by earlier series survive. A
        // target whose only series is cpu at 0.25 ends with cpu 0.25 and NaN for the other two
        // numbers.
        auto at = out.figures.emplace(std::make_pair(label("instance"), label("job")), Figures{none, none, none, ""});
        Figures& f = at.first->second;
        const std::string figure = label("statgraph_figure");
        const double v = s.points.back().value;
        if (figure == "cpu") f.cpu = v;
        if (figure == "memory") f.memory = v;
        if (figure == "busiest") f.busiestBps = v;
        // The name is in a label and the sample value is ignored. The first name to arrive stays;
        // the later ones do not replace it.
        if (figure == "name" && f.name.empty()) f.name = !label("router").empty() ? label("router") : label("nodename");
    }
    out.ok = true;
    return out;
}

CycleUsageResult PromClient::cycleUsage(unsigned int timeoutMs) {
    // Each figure tagged by a label of its own, as for figures(): four per
    // interface, whatever the number of targets.
    static const char QUERY[] =
        "label_replace(sum without (direction) (statgraph_interface_cycle_bytes), \"statgraph_usage\", \"bytes\", "
        "\"\", \"\") or "
        "label_replace(statgraph_interface_quota_bytes, \"statgraph_usage\", \"quota\", \"\", \"\") or "
        "label_replace(statgraph_interface_cycle_projected_bytes, \"statgraph_usage\", \"projected\", \"\", \"\") or "
        "label_replace(8 * statgraph_interface_p95_bytes_per_second{direction=\"max\"}, \"statgraph_usage\", \"p95\", "
        "\"\", \"\")";
    CycleUsageResult out;
    QueryResult r = query(QUERY, 0, timeoutMs);
    if (!r.ok) {
        out.error = r.error;
        return out;
    }
    const double none = std::nan("");
    // Grouped by target, then interface, since the four figures of one interface arrive as
    // separate series in no order the loop relies on.
    std::map<std::pair<std::string, std::string>, std::map<std::string, CycleUsage>> found;
    for (const Series& s : r.series) {
        if (s.points.empty()) continue;
        auto label = [&](const char* name) {
            auto it = s.labels.find(name);
            return it == s.labels.end() ? std::string() : it->second;
        };
        const std::string iface = label("interface");
        auto at = found[{label("instance"), label("job")}].emplace(iface, CycleUsage{iface, none, none, none, none});
        CycleUsage& u = at.first->second;
        const std::string figure = label("statgraph_usage");
        const double v = s.points.back().value;
        // The entry already exists here, so a negative or non-finite value just leaves its figure
        // NaN.
        if (!std::isfinite(v) || v < 0) continue;
        if (figure == "bytes") u.bytes = v;
        if (figure == "quota") u.quota = v;
        if (figure == "projected") u.projected = v;
        if (figure == "p95") u.p95Bps = std::round(v);
    }
    // The target's list is created only on its first interface with bytes, so a target with none
    // is absent from the result, not present with an empty list. The map hands out the interfaces
    // sorted by name.
    for (auto& [target, ifaces] : found)
        for (auto& [name, u] : ifaces)
            if (std::isfinite(u.bytes)) out.targets[target].push_back(u);  // a cycle without bytes is none
    out.ok = true;
    return out;
}

// Tries up to three sources in turn within one deadline. Only a failed transfer of the first
// request is an error; if the later ones fail, the retention just counts as not stated.
RetentionResult PromClient::retention(unsigned int timeoutMs) {
    RetentionResult out;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Reply r = get("/api/v1/status/runtimeinfo", timeoutMs);
    std::string text, error;
    bool found = r.ok && parseStatusField(r.status, r.body, "storageRetention", text, error);
    if (!r.ok) {
        out.error = r.error;
        return out;
    }
    if (!found) {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        Reply f = get("/api/v1/status/flags", unsigned(std::max(1LL, ms)));
        found = f.ok && parseStatusField(f.status, f.body, "storage.tsdb.retention.time", text, error);
    }
    if (!found) {
        // VictoriaMetrics answers neither status path; its own /metrics
        // states the flag: flag{name="retentionPeriod", value="30d", ...}.
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        Reply m = get("/metrics", unsigned(std::max(1LL, ms)));
        const std::string flag = "flag{name=\"retentionPeriod\", value=\"";
        const size_t at = m.ok && m.status == 200 ? m.body.find(flag) : std::string::npos;
        if (at != std::string::npos) {
            const size_t from = at + flag.size();
            const size_t to = m.body.find('"', from);
            if (to != std::string::npos && to - from < 32) {
                // The value is cut out between the quotes. "30d" goes on to parseDuration, while
                // "12" is taken as months: 12 * 31 * 86400 = 32140800 seconds.
                text = m.body.substr(from, to - from);
                // A bare number counts months there, of 31 days.
                found = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                if (found) {
                    out.ok = true;
                    out.text = text;
                    out.seconds = std::stoll(text) * 31 * 86400;
                    return out;
                }
                found = parseDuration(text) > 0;
            }
        }
    }
    out.ok = true;
    if (!found) return out;  // an engine that does not say
    out.text = text;
    const long long s = parseDuration(text);
    // A stated text that gives no positive duration is reported as 0 seconds, with the text kept
    // for display.
    out.seconds = s > 0 ? s : 0;
    return out;
}

}  // namespace prom
