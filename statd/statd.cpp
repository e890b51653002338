#include "statd/statd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "statd/snapshot.h"

ReadingSource::~ReadingSource() = default;

Statd::Statd(StatdConfig config, std::unique_ptr<ReadingSource> source, std::shared_ptr<Clock> clock)
    : config_(std::move(config)), source_(std::move(source)), clock_(std::move(clock)) {
    history_.report = [this](const std::string& line) { report(line); };
}

std::unique_ptr<Statd> Statd::create(StatdConfig config, std::unique_ptr<ReadingSource> source,
                                     std::shared_ptr<Clock> clock, std::string& error) {
    if (!clock) clock = std::make_shared<SystemClock>();
    std::unique_ptr<Statd> statd(new Statd(std::move(config), std::move(source), std::move(clock)));
    if (!statd->open(error)) return nullptr;
    return statd;
}

void Statd::report(const std::string& message) const {
    if (config_.report)
        config_.report(message);
    else
        fprintf(stderr, "statgraph statd: %s\n", message.c_str());
}

bool Statd::open(std::string& error) {
    if (config_.stateDir.empty()) return true;
    const std::string& dir = config_.stateDir;
    if (!makeDirectories(dir, error)) return false;

    // One service per state directory: two would overwrite each other's
    // snapshots.
    const std::string lockPath = dir + "/statd.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        error = "cannot open " + lockPath + ": " + strerror(errno);
        return false;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error = "another statistics service uses the state directory " + dir;
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }

    // Known to the destructor (which writes the final snapshot) only once
    // the service starts: one that does not start leaves the file as it is.
    const std::string path = dir + "/" + SNAPSHOT_FILE;
    // A temporary file is a write that never finished; the snapshot beside
    // it is whole.
    ::unlink((path + ".tmp").c_str());

    PageBuffer payload;
    std::string why;
    const unsigned int flags = config_.demo ? SNAPSHOT_DEMO : 0;
    unsigned int version = SNAPSHOT_VERSION;
    SnapshotLoad load = readSnapshot(path, flags, payload, why, &version);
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
    }
    snapshotPath_ = path;
    return true;
}

Statd::~Statd() {
    stopLoop();
    if (!snapshotPath_.empty()) {
        std::string error;
        if (!saveSnapshot(error)) report("the final snapshot was not written: " + error);
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool Statd::saveSnapshot(std::string& error) {
    if (config_.stateDir.empty()) return true;
    std::lock_guard<std::mutex> saving(saveMutex_);
    // The header's room first, so the file is written from this one buffer.
    ByteWriter file(SNAPSHOT_HEADER_BYTES);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        history_.encode(clock_->moment(), file);
    }
    if (!file.ok()) {
        error = std::string("cannot map memory for the snapshot: ") + strerror(file.bytes().error());
        return false;
    }
    if (file.bytes().size() - SNAPSHOT_HEADER_BYTES > MAX_SNAPSHOT_BYTES) {
        error = "the history is larger than a snapshot may be";
        return false;
    }
    frameSnapshotInPlace(file.bytes(), config_.demo ? SNAPSHOT_DEMO : 0);
    return writeSnapshotFile(config_.stateDir, file.bytes().data(), file.bytes().size(), error);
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
}

void Statd::startLoop() {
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
    const auto snapshotEvery = std::chrono::seconds(config_.snapshotSeconds > 0 ? config_.snapshotSeconds : 300);
    auto nextSnapshot = Steady::now() + snapshotEvery;
    std::unique_lock<std::mutex> lock(loopMutex_);
    while (!stopping_) {
        lock.unlock();
        collectOnce();
        if (Steady::now() >= nextSnapshot) {
            std::string error;
            if (!saveSnapshot(error)) report("snapshot not written: " + error);
            nextSnapshot = Steady::now() + snapshotEvery;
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
