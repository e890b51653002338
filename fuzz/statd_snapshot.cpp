// The statistics service's snapshot file as outside input.
//
// An input that starts with the snapshot magic is a whole file: it is put
// into a state directory and the service is started on it, as at a real
// start (header checks, restore, a corrupt file set aside), then stopped,
// which writes its own snapshot; that one must load again without a
// complaint. Any other input is a payload (whose CRC would stop almost every
// mutation at the header): it is restored into a service's history
// directly (as a payload of the present format or of the oldest one that
// loads), every question the plug-in can ask is answered from it, and what
// the service would save of it must restore to the same thing again, so no
// save and restore loses or changes data. An input that starts with the
// journal's magic is a whole journal, put into an empty state directory
// (where it continues generation 0) and checked as a snapshot is. A payload
// whose first byte has bit 1 set is a journal record instead: replayed
// into an empty history, then checked as a restored payload is.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/fields.h"
#include "statd/journal.h"
#include "statd/snapshot.h"
#include "statd/statd.h"

using namespace statd;

namespace {

// The service's clock during the run: 2024-03-13 06:00 UTC.
const int NOW = 1710309600;

// Command, handler and what the request carries besides the head.
struct Question {
    unsigned int command, handler;
    bool name, period;
};
const Question QUESTIONS[] = {
    {CMD_QUEUE_INFO, HANDLER_QUEUE_LIST, false, false},   {CMD_QUEUE_DATA, HANDLER_QUEUE, true, true},
    {CMD_QUEUE_PARAMS, HANDLER_QUEUE, true, false},       {CMD_IFACE_INFO, HANDLER_IFACE_LIST, false, false},
    {CMD_IFACE_DATA, HANDLER_IFACE, true, true},          {CMD_IFACE_PARAMS, HANDLER_IFACE, true, false},
    {CMD_CPUMEM_INFO, HANDLER_CPUMEM_INFO, false, false}, {CMD_CPU_DATA, HANDLER_CPUMEM, false, true},
    {CMD_CPU_PARAMS, HANDLER_CPUMEM, false, false},       {CMD_RAM_DATA, HANDLER_CPUMEM, false, true},
    {CMD_RAM_PARAMS, HANDLER_CPUMEM, false, false},       {CMD_HDD_DATA, HANDLER_CPUMEM, false, true},
    {CMD_HDD_PARAMS, HANDLER_CPUMEM, false, false},       {CMD_VOLTTEMP_INFO, HANDLER_VOLTTEMP_INFO, false, false},
    {CMD_VOLT_DATA, HANDLER_VOLT, false, true},           {CMD_VOLT_PARAMS, HANDLER_VOLT, false, false},
    {CMD_TEMP_DATA, HANDLER_TEMP, false, true},           {CMD_TEMP_PARAMS, HANDLER_TEMP, false, false},
};

vorn::message ask(Statd& statd, const Question& q, const std::string& name, unsigned int period) {
    vorn::message m;
    m.insert(fld::COMMAND, q.command);
    m.insert_vector(fld::ROUTE, STATS_RECEIVER, q.handler);
    m.insert(fld::REQUESTER, 0u);
    if (q.name) m.insert(q.period ? fld::DATA_NAME : fld::PARAMS_NAME, name);
    if (q.period) m.insert(fld::PERIOD, period);
    return statd.answer(m);
}

// A Data reply's sample array holds whole records of m + 1 words, each
// sample one record or two (a two-slot value).
void checkData(const vorn::message& reply) {
    unsigned int n = reply.get(fld::SAMPLE_COUNT, 0u), m = reply.get(fld::VALUES_PER_SAMPLE, 0u);
    if (n >= STATUS_NO_ACCESS) return;
    size_t words = reply[fld::SAMPLES].size(), record = size_t(m) + 1;
    if (words % record != 0 || words / record < n || words / record > 2 * size_t(n)) {
        fprintf(stderr, "Data reply: %u samples of %u values in %zu words\n", n, m, words);
        abort();
    }
}

void answerEverything(Statd& statd) {
    std::vector<std::string> ifaces, queues;
    statd.withHistory([&](History& h) {
        ifaces = h.ifaceNames();
        queues = h.queueNames();
    });
    ifaces.push_back("missing");
    queues.push_back("missing");
    for (const Question& q : QUESTIONS) {
        const std::vector<std::string>& names = q.handler == HANDLER_QUEUE   ? queues
                                                : q.handler == HANDLER_IFACE ? ifaces
                                                                             : std::vector<std::string>{""};
        for (const std::string& name : names) {
            for (unsigned int period = q.period ? 0 : 1; period <= (q.period ? 5u : 1u); ++period) {
                vorn::message reply = ask(statd, q, name, period);
                if (q.period) checkData(reply);
            }
        }
    }
}

std::unique_ptr<Statd> service(const std::string& stateDir, std::string* reports) {
    StatdConfig config;
    config.stateDir = stateDir;
    config.identity = "fuzz";
    config.report = [reports](const std::string& text) {
        if (reports) *reports += text + "\n";
    };
    std::string error;
    std::unique_ptr<Statd> statd = Statd::create(config, nullptr, std::make_shared<FakeClock>(NOW), error);
    if (!statd && !stateDir.empty()) {
        fprintf(stderr, "the service did not start: %s\n", error.c_str());
        abort();
    }
    return statd;
}

void emptyDirectory(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

// A state directory of this process, in memory where there is a tmpfs;
// removed at exit.
const std::string& scratch() {
    static const std::string dir = [] {
        struct stat st;
        std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        std::string d = base + "/sgfuzz-snapshot-" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    static const bool cleanup = [] {
        return atexit([] {
                   emptyDirectory(scratch());
                   rmdir(scratch().c_str());
               }) == 0;
    }();
    (void)cleanup;
    return dir;
}

void wholeFile(const uint8_t* data, size_t size, const char* name) {
    const std::string dir = scratch();
    emptyDirectory(dir);
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    service(dir, nullptr).reset();
    // What the service left behind is its own snapshot: it must load.
    std::string reports;
    std::unique_ptr<Statd> again = service(dir, &reports);
    if (!reports.empty()) {
        fprintf(stderr, "the service's own snapshot and journal did not load: %s", reports.c_str());
        abort();
    }
    answerEverything(*again);
}

// What the service would write of the history (a failure to map is not
// the input's fault).
std::string encoded(History& h) {
    ByteWriter w;
    h.encode(NOW, w);
    if (!w.ok()) {
        fprintf(stderr, "no memory for the payload\n");
        abort();
    }
    return std::string(w.bytes().view());
}

void payload(const uint8_t* data, size_t size) {
    std::unique_ptr<Statd> statd = service("", nullptr);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bool restored = false;
    std::string error, saved;
    // The payload of either format, or a journal record: the low bits of
    // the first byte (of the time of writing, which neither reads) pick it.
    const unsigned int version = size > 0 && (data[0] & 1) ? SNAPSHOT_VERSION : SNAPSHOT_OLDEST_VERSION;
    const bool record = size > 0 && (data[0] & 2);
    statd->withHistory([&](History& h) {
        if (record) {
            restored = h.applyChanges(bytes, momentAt(NOW), error);
            h.finishReplay(momentAt(NOW));
        } else {
            restored = h.decode(bytes, version, momentAt(NOW), error);
        }
        if (restored) saved = encoded(h);
    });
    answerEverything(*statd);
    if (!restored) return;
    std::unique_ptr<Statd> second = service("", nullptr);
    std::string savedAgain;
    second->withHistory([&](History& h) {
        if (!h.decode(saved, NOW, error)) {
            fprintf(stderr, "a saved history does not restore: %s\n", error.c_str());
            abort();
        }
        savedAgain = encoded(h);
    });
    if (savedAgain != saved) {
        fprintf(stderr, "saving a restored history changed it (%zu bytes, then %zu)\n", saved.size(),
                savedAgain.size());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 8 && memcmp(data, "SGSTATD\n", 8) == 0)
        wholeFile(data, size, SNAPSHOT_FILE);
    else if (size >= 8 && memcmp(data, "SGJOURN\n", 8) == 0)
        wholeFile(data, size, JOURNAL_FILE);
    else
        payload(data, size);
    return 0;
}
