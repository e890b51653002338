// The statistics service: collects base samples from a ReadingSource into
// the History, keeps a snapshot of it in the state directory, and answers
// the identity question and the 18 statistics commands as the plug-in
// reads them, within what the Policy grants each requester; and the Current
// question of the web host's /metrics (CMD_CURRENT, service/fields.h) and
// its usage question (CMD_USAGE, service/usage.h), within the same grants.
//
// Life: create() takes the state directory's lock and restores the
// snapshot and then the journal's records that continue it (a corrupt
// snapshot is reported, moved aside and replaced by an empty history; a
// journal's torn tail is cut off, a damaged one kept aside); startLoop()
// starts the collecting thread, which takes a base sample every few seconds
// (on the multiples of baseSeconds of the wall clock), checks each time
// that the state directory is still its own (making it again when it was
// removed), and saves every saveSeconds: a journal record of what changed,
// or, every foldSeconds, a new snapshot with an empty journal after it.
// The destructor stops the thread promptly (it waits on a condition
// variable) and writes the final snapshot.
//
// Threads: ask()/answer() may be called from any number of threads at once;
// one mutex guards the history (answers take microseconds). The collecting
// thread reads the source outside that mutex.
// Failure: ask() never throws; a request it does not know gets a reply
// without fields, as a failed request would.
#ifndef STATGRAPH_STATD_STATD_H
#define STATGRAPH_STATD_STATD_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/service.h"
#include "service/front.h"
#include "statd/clock.h"
#include "statd/history.h"
#include "statd/policy.h"
#include "statd/readings.h"
#include "statd/snapshot.h"

namespace statd {

struct StatdConfig {
    std::string stateDir;  // "" keeps no snapshot (tests)
    bool demo = false;     // the snapshot is the demo router's
    std::string identity;  // answered to the identity question
    Policy policy;
    // Start day, zone, quota and committed rate of each interface's usage.
    UsageConfig usage;
    int baseSeconds = 5;  // between base samples
    // Between saves: each appends what changed to the journal, so a power
    // cut loses at most this much.
    int saveSeconds = 300;
    // Between folds of the journal into a new snapshot (also at the stop,
    // after a failed save, and once the journal outgrows its bound).
    int foldSeconds = 86400;
    // Where diagnostics go (corrupt snapshot, failed writes); the log
    // (daemon/log.h) if empty. Lines of news (the first sample, saving
    // again after a failure) always go to the log.
    std::function<void(const std::string&)> report;
    // The file operations on the state directory's snapshot and journal
    // (statd/files.h): the system's when null; a test's to inject faults.
    // Not owned: it outlives the service.
    Files* files = nullptr;
};

// Answers through the front (service/front.h): this is the back-end that
// takes the numbers from its own history (statd/answers.cpp).
class Statd : public StatsService, private front::Backend {
public:
    // Null with the reason in `error` when the state directory cannot be
    // used (not creatable, locked by another service, a corrupt snapshot
    // that cannot be moved aside) or no memory can be mapped to read the
    // snapshot (which stays as it is).
    static std::unique_ptr<Statd> create(StatdConfig config, std::unique_ptr<ReadingSource> source,
                                         std::shared_ptr<Clock> clock, std::string& error);
    ~Statd() override;

    vorn::message ask(const vorn::message& request, unsigned int timeoutMs) override;
    vorn::message answer(const vorn::message& request);

    // One base sample at the clock's present time (the loop calls it; tests
    // call it after moving a fake clock).
    void collectOnce();
    void startLoop();
    void stopLoop();
    // A new snapshot of the whole history (its generation one more), then
    // an empty journal that continues it: the fold.
    bool saveSnapshot(std::string& error);
    // Appends a record of what changed since the last save to the
    // journal; folds instead when a fold is due (a save failed, the
    // journal at the start had records, or it outgrew its bound).
    bool saveJournal(std::string& error);

    // Stops the loop and writes the final snapshot; false (with the
    // reason, which is also reported) when it was not written. The
    // destructor does this unless it was done.
    bool stop(std::string& error);

    // Reloading: the access policy, the usage configuration and the
    // pairing of queues (the source's, when it reads queues) take effect
    // from the next question and sample on. The history stays.
    void setPolicy(Policy policy);
    void setUsageConfig(UsageConfig usage);
    bool setQueueConfig(std::vector<QueueDefinition> queues);

    // Runs `f` on the history under the lock (demo generation, tests).
    void withHistory(const std::function<void(History&)>& f);
    const std::string& snapshotPath() const { return snapshotPath_; }

private:
    Statd(StatdConfig config, std::unique_ptr<ReadingSource> source, std::shared_ptr<Clock> clock);
    bool open(std::string& error);
    // Before each write, and at each step of the loop: when the state
    // directory or its lock file was removed (or a tmpfs mounted over it),
    // makes the directory again and takes a new lock, so the history is
    // not lost and no second service starts on it. False when that fails,
    // or another service locked the new directory first: its files are
    // then left alone for good (reported once, directoryLost_). Under
    // saveMutex_.
    bool keepStateDirectory(std::string& error);
    void checkStateDirectory();
    void loop();
    // A line of the log (daemon/log.h), or of config_.report when set.
    void report(const std::string& message, int level = 4) const;
    // Reports, once per name, each interface and queue of the readings
    // that the history did not take (a name no request could reach, or no
    // room left). Under mutex_.
    void reportRefusedSources(const Readings& readings);
    // Logs each alert of the usage file that went on (a warning) or off
    // (a notice) since the last call; under mutex_.
    void checkUsageAlerts(long long now);
    // Each trail of a cycle that ended to its file (statd/usage_trail.h),
    // as the loop starts and at each save, with the other files of the
    // state directory; kept in previousTrails_ when the file cannot be
    // written; without a state directory none is kept. The history's lock
    // is held.
    void keepFinishedTrails();
    bool previousTrail(const std::string& name, long long& start, std::string& records) const;

    // The back-end's answers (statd/answers.cpp), each under mutex_ but
    // the identity. Status: version, first sample, state directory, the
    // last save and its outcome.
    Result<std::string> identity(const front::Question& q) override;
    Result<front::Listing> info(const front::Question& q) override;
    Result<front::ParamsFacts> params(const front::Question& q) override;
    Result<front::DataFacts> data(const front::Question& q) override;
    Result<front::CurrentFacts> current(const front::Question& q) override;
    Result<front::UsageFacts> usage(const front::Question& q) override;
    vorn::message status() override;
    // The loop's save at `atSeconds` (wall clock), for the Status question.
    void noteSave(long long atSeconds, bool ok, const std::string& error);
    // A sensor curve is called by its label, where it has one.
    std::vector<std::string> curveNames(unsigned int source) const;

    StatdConfig config_;
    std::unique_ptr<ReadingSource> source_;
    std::shared_ptr<Clock> clock_;
    Files& files_;  // config_.files, or the system's
    std::string snapshotPath_;
    StateLock lock_;

    std::mutex mutex_;  // guards history_ and the refusals reported
    History history_;
    std::set<std::string> refusedReported_;  // kind letter + name
    bool firstSampleReported_ = false;
    std::map<std::string, std::map<std::string, bool>> alertStates_;           // interface -> alert -> on
    std::map<std::string, std::pair<long long, std::string>> previousTrails_;  // interface -> cycle start, records
    // The alert commands running or reaped: each watched by a thread of
    // its own (kills it after its time-out), joined at the end.
    std::vector<std::thread> alertCommands_;
    bool refusedOverflow_ = false;  // reported that there are more

    // Loads the journal beside the snapshot of generation_ (under mutex_
    // held by the caller); `snapshotAside`: the snapshot was unusable.
    bool loadJournal(bool snapshotAside, std::string& error);
    void closeJournal();

    std::mutex saveMutex_;      // one write at a time; guards lock_ after open() and the journal's state
    uint64_t generation_ = 0;   // of the snapshot in the state directory
    int journalFd_ = -1;        // open for appending, continuing generation_
    size_t journalBytes_ = 0;   // its size
    size_t snapshotBytes_ = 0;  // of the last snapshot written or read
    bool foldDue_ = false;      // the next save writes a snapshot
    std::atomic<bool> directoryLost_{false};
    std::string stateDirectoryError_;  // the last failure of checkStateDirectory, reported
    unsigned int failedSaves_ = 0;     // in a row, by the loop: the recovery is reported
    bool stopped_ = false;             // stop() wrote (or tried) the final snapshot

    // What the Status question tells (guarded by mutex_): the wall seconds
    // of the first sample and of the last save (0: none yet), its outcome.
    long long firstSampleSeconds_ = 0, lastSaveSeconds_ = 0;
    bool lastSaveOk_ = false;
    std::string lastSaveError_;

    std::mutex loopMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// How long the collecting loop waits after a sample taken at `now`: until
// the next multiple of the base interval on the wall clock that is at
// least half an interval away.
long long nextSampleDelayNs(const Moment& now, int baseSeconds);

}  // namespace statd

#endif
