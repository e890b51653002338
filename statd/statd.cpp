#include "statd/statd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "daemon/log.h"
#include "statd/journal.h"
#include "statd/snapshot.h"
#include "statd/usage_trail.h"

namespace statd {

ReadingSource::~ReadingSource() = default;
bool ReadingSource::setQueueConfig(std::vector<QueueDefinition>) { return false; }

Statd::Statd(StatdConfig config, std::unique_ptr<ReadingSource> source, std::shared_ptr<Clock> clock)
    : config_(std::move(config)),
      source_(std::move(source)),
      clock_(std::move(clock)),
      files_(config_.files ? *config_.files : systemFiles()) {
    // The history tells of steps of the clock and of what they dropped.
    history_.report = [this](const std::string& line) { report(line, int(ops::Level::Warning)); };
    history_.usage.config = config_.usage;
}

std::unique_ptr<Statd> Statd::create(StatdConfig config, std::unique_ptr<ReadingSource> source,
                                     std::shared_ptr<Clock> clock, std::string& error) {
    if (!clock) clock = std::make_shared<SystemClock>();
    std::unique_ptr<Statd> statd(new Statd(std::move(config), std::move(source), std::move(clock)));
    if (!statd->open(error)) return nullptr;
    return statd;
}

void Statd::report(const std::string& message, int level) const {
    // Faults go where the owner asked; news (the first sample, a save that
    // works again) only to the log.
    if (config_.report && level <= int(ops::Level::Warning))
        config_.report(message);
    else
        ops::log(ops::Level(level), "statgraph statd: " + message);
}

bool Statd::open(std::string& error) {
    if (config_.stateDir.empty()) return true;
    const std::string& dir = config_.stateDir;
    // One service per state directory: two would overwrite each other's
    // snapshots.
    switch (lock_.take(dir, error)) {
    case StateLock::Take::Taken: break;
    case StateLock::Take::Busy: error = "another statistics service uses the state directory " + dir; return false;
    case StateLock::Take::Failed: return false;
    }

    // Known to the destructor (which writes the final snapshot) only once
    // the service starts: one that does not start leaves the file as it is.
    const std::string path = dir + "/" + SNAPSHOT_FILE;
    // A temporary file is a write that never finished; the file beside it
    // is whole.
    files_.unlink(path + ".tmp");
    files_.unlink(dir + "/" + JOURNAL_FILE + ".tmp");

    PageBuffer payload;
    std::string why;
    const unsigned int flags = config_.demo ? SNAPSHOT_DEMO : 0;
    unsigned int version = SNAPSHOT_VERSION;
    SnapshotLoad load = readSnapshot(files_, path, flags, payload, why, &version, &generation_);
    snapshotBytes_ = payload.size();
    if (load == SnapshotLoad::Failed) {
        // Not the file's fault: it stays as it is for the next start.
        error = why;
        return false;
    }
    if (load == SnapshotLoad::Loaded) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!history_.decode(payload.view(), version, clock_->moment(), why)) load = SnapshotLoad::Corrupt;
    }
    if (load == SnapshotLoad::Corrupt) {
        std::string aside;
        if (!setAside(path, aside, error)) {
            error = "the snapshot " + path + " cannot be used (" + why + ") and cannot be moved aside: " + error;
            return false;
        }
        report("the snapshot " + path + " cannot be used: " + why + "; it is kept as " + aside +
               " and the history starts empty");
        generation_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loadJournal(load == SnapshotLoad::Corrupt, error)) return false;
    }
    snapshotPath_ = path;
    return true;
}

bool Statd::loadJournal(bool snapshotAside, std::string& error) {
    const std::string path = config_.stateDir + "/" + JOURNAL_FILE;
    JournalRead j = readJournal(files_, path, config_.demo ? SNAPSHOT_DEMO : 0);
    if (j.status == JournalRead::Missing) return true;
    if (j.status == JournalRead::Failed) {
        error = j.error;
        return false;
    }
    // Whatever it held, the next save starts a new snapshot and journal.
    foldDue_ = true;
    std::string aside, why;
    auto keepAside = [&](const std::string& what) {
        if (!setAside(path, aside, why)) {
            error = "the journal " + path + " " + what + " and cannot be moved aside: " + why;
            return false;
        }
        report("the journal " + path + " " + what + "; it is kept as " + aside);
        return true;
    };
    if (j.status == JournalRead::Corrupt) return keepAside("cannot be used: " + j.error);
    // It continues a snapshot that could not be used: nothing to add it to.
    if (snapshotAside) return keepAside("continues the snapshot set aside");
    // Of an earlier snapshot: a fold wrote the snapshot and stopped before
    // the journal was made anew; all of it is in the snapshot.
    if (j.generation != generation_) return true;
    const Moment now = clock_->moment();
    size_t applied = 0;
    std::string fault = j.fault;
    bool torn = j.tornTail;
    for (std::string_view record : j.records) {
        if (!history_.applyChanges(record, now, why, j.version)) {
            fault = "record " + std::to_string(applied + 1) + " is unusable (" + why + ")";
            torn = false;
            break;
        }
        ++applied;
    }
    history_.finishReplay(now);
    if (fault.empty()) {
        // Whole and nothing in it yet: saves go on appending to it (a
        // journal of an older version is made anew).
        if (applied == 0 && j.version == JOURNAL_VERSION) {
            journalFd_ = openJournalForAppends(files_, path);
            journalBytes_ = j.goodBytes;
            foldDue_ = journalFd_ < 0;
        }
        return true;
    }
    const std::string what = "ends in " + fault + " after " + std::to_string(applied) + " records";
    if (torn) {
        report("the journal " + path + " " + what + ": an unfinished save, cut off");
        return true;
    }
    return keepAside(what + ", with bytes after it; the records before it are restored");
}

void Statd::closeJournal() {
    if (journalFd_ >= 0) files_.close(journalFd_);
    journalFd_ = -1;
}

Statd::~Statd() {
    std::string error;
    if (!stopped_) stop(error);
    closeJournal();
    for (std::thread& t : alertCommands_) t.join();
}

bool Statd::stop(std::string& error) {
    stopLoop();
    if (stopped_) return true;
    stopped_ = true;
    if (snapshotPath_.empty()) return true;
    if (saveSnapshot(error)) return true;
    // Another service took the directory over: its files are not ours to write.
    if (directoryLost_) return true;
    report("the final snapshot was not written: " + error, int(ops::Level::Error));
    return false;
}

void Statd::setPolicy(Policy policy) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.policy = std::move(policy);
}

void Statd::setUsageConfig(UsageConfig usage) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.usage = usage;
    history_.usage.config = std::move(usage);
}

bool Statd::setQueueConfig(std::vector<QueueDefinition> queues) {
    return source_ && source_->setQueueConfig(std::move(queues));
}

bool Statd::keepStateDirectory(std::string& error) {
    const std::string& dir = config_.stateDir;
    if (directoryLost_) {
        error = "another statistics service uses the state directory " + dir;
        return false;
    }
    if (lock_.intact()) return true;
    std::string why;
    switch (lock_.take(dir, why)) {
    case StateLock::Take::Taken:
        report("the state directory " + dir + " or its lock file was removed; it is made again and locked");
        // The journal went with it, and the snapshot it continues.
        foldDue_ = true;
        return true;
    case StateLock::Take::Busy:
        directoryLost_ = true;
        error = "another statistics service uses the state directory " + dir;
        report("the state directory " + dir + " was removed and another statistics service has locked it since; " +
                   "this one leaves its files alone and writes no snapshot any more",
               int(ops::Level::Error));
        return false;
    case StateLock::Take::Failed: break;
    }
    error = "the state directory " + dir + " or its lock file was removed and cannot be made again: " + why;
    return false;
}

void Statd::checkStateDirectory() {
    if (snapshotPath_.empty()) return;
    std::lock_guard<std::mutex> saving(saveMutex_);
    std::string error;
    const bool kept = keepStateDirectory(error);
    // Said when it changes, not at every step.
    if (!kept && !directoryLost_ && error != stateDirectoryError_) report(error, int(ops::Level::Error));
    stateDirectoryError_ = kept ? std::string() : error;
}

bool Statd::saveSnapshot(std::string& error) {
    if (config_.stateDir.empty()) return true;
    std::lock_guard<std::mutex> saving(saveMutex_);
    if (!keepStateDirectory(error)) return false;
    // The header's room first, so the file is written from this one buffer.
    ByteWriter file(SNAPSHOT_HEADER_BYTES);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keepFinishedTrails();
        const Moment now = clock_->moment();
        history_.encode(now, file);
        history_.markWritten(now);
    }
    if (!file.ok()) {
        error = std::string("cannot map memory for the snapshot: ") + strerror(file.bytes().error());
        return false;
    }
    if (file.bytes().size() - SNAPSHOT_HEADER_BYTES > MAX_SNAPSHOT_BYTES) {
        error = "the history is larger than a snapshot may be";
        return false;
    }
    // From here on the history counts as written: until a snapshot of it
    // is, every save is a fold.
    foldDue_ = true;
    frameSnapshotInPlace(file.bytes(), config_.demo ? SNAPSHOT_DEMO : 0, generation_ + 1);
    if (!writeSnapshotFile(files_, config_.stateDir, file.bytes().data(), file.bytes().size(), error)) return false;
    ++generation_;
    snapshotBytes_ = file.bytes().size();
    // The old journal is all in the new snapshot; one left behind by a
    // crash here is of the generation before and ignored at the start.
    closeJournal();
    journalFd_ = createJournal(files_, config_.stateDir, config_.demo ? SNAPSHOT_DEMO : 0, generation_, error);
    if (journalFd_ < 0) return false;
    journalBytes_ = JOURNAL_HEADER_BYTES;
    foldDue_ = false;
    return true;
}

bool Statd::saveJournal(std::string& error) {
    if (config_.stateDir.empty()) return true;
    {
        std::lock_guard<std::mutex> saving(saveMutex_);
        // Replaying costs what reading a snapshot does while the journal
        // is at most the snapshot's size (or 4 MiB, for small ones).
        const size_t bound = std::max<size_t>(snapshotBytes_, 4u << 20);
        if (!foldDue_ && journalBytes_ <= bound) {
            if (!keepStateDirectory(error)) return false;
            if (journalFd_ < 0) foldDue_ = true;
        }
        if (!foldDue_ && journalBytes_ <= bound) {
            ByteWriter record(JOURNAL_RECORD_HEADER_BYTES);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                keepFinishedTrails();
                history_.encodeChanges(clock_->moment(), record);
            }
            // Counted as written: a record that does not reach the file
            // leaves the rest to a fold.
            foldDue_ = true;
            if (!record.ok()) {
                error = std::string("cannot map memory for the journal record: ") + strerror(record.bytes().error());
                return false;
            }
            if (!appendJournalRecord(files_, journalFd_, record.bytes(), journalBytes_, error)) return false;
            foldDue_ = false;
            return true;
        }
    }
    return saveSnapshot(error);
}

void Statd::withHistory(const std::function<void(History&)>& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(history_);
}

void Statd::collectOnce() {
    if (!source_) return;
    const Moment at = clock_->moment();
    Readings readings;
    source_->read(at, *clock_, readings);
    std::lock_guard<std::mutex> lock(mutex_);
    history_.record(at, readings);
    if (!firstSampleSeconds_) firstSampleSeconds_ = wallSeconds(at.wallNs);
    reportRefusedSources(readings);
    checkUsageAlerts(wallSeconds(at.wallNs));
    if (config_.stateDir.empty()) keepFinishedTrails();  // drops them: no files
    if (!firstSampleReported_) {
        firstSampleReported_ = true;
        report("first sample collected: " + std::to_string(readings.interfaces.size()) + " interfaces, " +
                   std::to_string(readings.queues.size()) + " queues" + (readings.hasCpu ? ", CPU" : "") +
                   (readings.hasMemory ? ", memory" : "") + (readings.hasDisk ? ", disk" : ""),
               int(ops::Level::Info));
    }
}

namespace {

// Names from the machine as a log line may show them: control bytes as
// '?', at most 64 bytes.
std::string printable(const std::string& name) {
    std::string out;
    for (char c : name.substr(0, 64)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return name.size() > 64 ? out + "..." : out;
}

// Names reported once each; a machine that keeps making new ones is told
// about this many, then once that there are more.
constexpr size_t MAX_REFUSALS_REPORTED = 1024;

}  // namespace

namespace {

// Runs an alert's command without a shell, stdin and stdout /dev/null, the
// facts in its environment (and PATH), with the service's own privileges;
// waits for it on the calling thread at most `timeout` seconds, then kills
// it. A failure to start, a status other than 0 or a kill is logged.
void runAlertCommand(std::vector<std::string> argv, std::vector<std::string> env, unsigned int timeout) {
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    const std::string what = "statgraph statd: the alert command " + argv[0];
    if (failed) {
        ops::warning(what + " did not start: " + strerror(failed));
        return;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ops::warning(what + " ran longer than " + std::to_string(timeout) + " s and was killed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        ops::warning(what + " exited with status " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status))
        ops::warning(what + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

void Statd::keepFinishedTrails() {
    for (auto& [name, track] : history_.usage.tracks) {
        long long start;
        std::string records;
        if (!track.takeFinishedTrail(start, records)) continue;
        // Without a state directory none is kept: a month of intervals of
        // every interface in memory is not what a service without files is for.
        if (config_.stateDir.empty()) continue;
        std::string error;
        if (writePreviousTrail(files_, config_.stateDir, name, start, records, error)) {
            previousTrails_.erase(name);
            continue;
        }
        report("the intervals of " + printable(name) + "'s cycle that ended are kept in memory: " + error,
               int(ops::Level::Error));
        previousTrails_[name] = {start, std::move(records)};
    }
}

bool Statd::previousTrail(const std::string& name, long long& start, std::string& records) const {
    // Still waiting for the next save, or kept in memory, or in its file.
    auto track = history_.usage.tracks.find(name);
    if (track != history_.usage.tracks.end() && track->second.finishedTrail(start, records)) return true;
    auto it = previousTrails_.find(name);
    if (it != previousTrails_.end()) {
        start = it->second.first;
        records = it->second.second;
        return true;
    }
    return !config_.stateDir.empty() && readPreviousTrail(files_, config_.stateDir, name, start, records);
}

void Statd::checkUsageAlerts(long long now) {
    for (const auto& [name, track] : history_.usage.tracks) {
        const UsageSettings& settings = history_.usage.config.of(name);
        if (!settings.alerts.any()) continue;
        InterfaceUsage u;
        u.name = name;
        track.fill(settings, now, u);
        std::map<std::string, bool>& states = alertStates_[name];
        for (const UsageAlert& a : usageAlerts(u)) {
            auto it = states.find(a.name);
            // Each crossing once; an alert off from the start is no crossing.
            if (a.on && (it == states.end() || !it->second))
                report("usage alert on: interface " + printable(name) + ": " + a.name + " (" + a.facts + ")",
                       int(ops::Level::Warning));
            else if (!a.on && it != states.end() && it->second)
                report("usage alert off: interface " + printable(name) + ": " + a.name + " (" + a.facts + ")",
                       int(ops::Level::Notice));
            const bool crossed = a.on ? (it == states.end() || !it->second) : (it != states.end() && it->second);
            states[a.name] = a.on;
            if (!crossed || settings.alertCommand.empty()) continue;
            const UsageCycle& c = u.current;
            std::vector<std::string> env = {
                "PATH=/usr/local/bin:/usr/bin:/bin",
                "STATGRAPH_INTERFACE=" + name,
                "STATGRAPH_ALERT=" + a.name,
                std::string("STATGRAPH_ALERT_STATE=") + (a.on ? "on" : "off"),
                std::string("STATGRAPH_ALERT_LEVEL=") + usageStateName(a.level),
                "STATGRAPH_FACTS=" + a.facts,
                "STATGRAPH_CYCLE_START=" + c.start,
                "STATGRAPH_CYCLE_END=" + c.end,
                "STATGRAPH_RX_BYTES=" + std::to_string(c.rxBytes),
                "STATGRAPH_TX_BYTES=" + std::to_string(c.txBytes),
                "STATGRAPH_PROJECTED_BYTES=" + std::to_string(u.projectedBytes),
                "STATGRAPH_QUOTA_BYTES=" + std::to_string(u.quotaBytes),
                "STATGRAPH_INTERVALS_ABOVE_COMMITTED=" + std::to_string(c.intervalsAboveCommitted),
            };
            alertCommands_.emplace_back(runAlertCommand, settings.alertCommand, std::move(env),
                                        settings.alertTimeoutSeconds);
        }
    }
}

void Statd::reportRefusedSources(const Readings& readings) {
    auto check = [this](char kind, const std::string& name, bool kept) {
        if (kept || refusedReported_.count(kind + name)) return;
        if (refusedReported_.size() >= MAX_REFUSALS_REPORTED) {
            if (!refusedOverflow_)
                report("more interfaces and queues are not recorded; they are not reported one by one");
            refusedOverflow_ = true;
            return;
        }
        refusedReported_.insert(kind + name);
        const char* what = kind == 'i' ? "interface" : "queue";
        const std::string fault = sourceNameFault(name);
        report(std::string("the ") + what + " \"" + printable(name) + "\" is not recorded: " +
               (!fault.empty() ? "its name " + fault
                               : "the service keeps at most " + std::to_string(MAX_TRAFFIC_SOURCES) + " " + what +
                                     "s and all of them are present"));
    };
    for (const InterfaceCounters& c : readings.interfaces) check('i', c.name, history_.iface(c.name) != nullptr);
    for (const QueueReading& q : readings.queues) check('q', q.name, history_.queue(q.name) != nullptr);
}

void Statd::startLoop() {
    {
        // A cycle that ended before the loop starts (the demo's generated
        // year, a restored history) leaves its trail to its file now, not
        // at the first save minutes later: every interface's month of
        // intervals would wait in memory meanwhile.
        std::lock_guard<std::mutex> history(mutex_);
        keepFinishedTrails();
    }
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
}

void Statd::stopLoop() {
    {
        std::lock_guard<std::mutex> lock(loopMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

long long nextSampleDelayNs(const Moment& now, int baseSeconds) {
    const long long base = (baseSeconds > 0 ? baseSeconds : 1) * NS_PER_SECOND;
    long long into = now.wallNs % base;
    if (into < 0) into += base;
    long long delay = base - into;
    if (delay < base / 2) delay += base;
    return delay;
}

void Statd::loop() {
    using Steady = std::chrono::steady_clock;
    const auto saveEvery = std::chrono::seconds(config_.saveSeconds > 0 ? config_.saveSeconds : 300);
    const auto foldEvery = std::chrono::seconds(config_.foldSeconds > 0 ? config_.foldSeconds : 86400);
    auto nextSave = Steady::now() + saveEvery;
    auto nextFold = Steady::now() + foldEvery;
    std::unique_lock<std::mutex> lock(loopMutex_);
    while (!stopping_) {
        lock.unlock();
        collectOnce();
        checkStateDirectory();
        if (Steady::now() >= nextSave) {
            std::string error;
            const bool fold = Steady::now() >= nextFold;
            const bool saved = fold ? saveSnapshot(error) : saveJournal(error);
            if (saved) {
                if (failedSaves_ > 0)
                    report("the history is saved again, after " + std::to_string(failedSaves_) + " failed save" +
                               (failedSaves_ == 1 ? "" : "s"),
                           int(ops::Level::Notice));
                failedSaves_ = 0;
            } else if (!directoryLost_) {
                ++failedSaves_;
                report(std::string(fold ? "snapshot" : "journal record") + " not written: " + error,
                       int(ops::Level::Error));
            }
            noteSave(wallSeconds(clock_->moment().wallNs), saved, error);
            nextSave = Steady::now() + saveEvery;
            if (fold) nextFold = Steady::now() + foldEvery;
        }
        lock.lock();
        // Samples fall on the multiples of the base interval on the wall
        // clock (again right after a step), so every period boundary has a
        // reading at it and its counters are interpolated across almost
        // nothing; a slow sample does not shift the ones after it, and a
        // stop request ends the wait at once.
        const auto nextSample =
            Steady::now() + std::chrono::nanoseconds(nextSampleDelayNs(clock_->moment(), config_.baseSeconds));
        wake_.wait_until(lock, nextSample, [this] { return stopping_; });
    }
}

}  // namespace statd
