/*
 * Builds the messages that ask the statistics service for identities, parameters, samples and
 * present values, and turns the word arrays of its replies into samples. The two constant tables
 * drive this: findSource and findPeriod look up a row, and the question builders take handler,
 * command and kind from it. The source questions go through statsQuestion, which sets the head
 * fields they share.
 */
#include "server/stats_questions.h"

#include <cstring>
#include <ctime>

#include "service/fields.h"

const StatsSource STATS_SOURCES[SOURCE_COUNT] = {
    {"cpu", 3, false, HANDLER_CPUMEM, CMD_CPU_PARAMS, CMD_CPU_DATA},
    {"ram", 4, false, HANDLER_CPUMEM, CMD_RAM_PARAMS, CMD_RAM_DATA},
    {"hdd", 5, false, HANDLER_CPUMEM, CMD_HDD_PARAMS, CMD_HDD_DATA},
    {"volt", 6, false, HANDLER_VOLT, CMD_VOLT_PARAMS, CMD_VOLT_DATA},
    {"temp", 7, false, HANDLER_TEMP, CMD_TEMP_PARAMS, CMD_TEMP_DATA},
    {"iface", 2, true, HANDLER_IFACE, CMD_IFACE_PARAMS, CMD_IFACE_DATA},
    {"queue", 1, true, HANDLER_QUEUE, CMD_QUEUE_PARAMS, CMD_QUEUE_DATA},
};

// The spans are somewhat longer than the names say: 32 hours, 8 days, 32 days and 384 days.
const StatsPeriod STATS_PERIODS[PERIOD_COUNT_HOST] = {
    {"daily", 1, 115200}, {"weekly", 2, 691200}, {"monthly", 3, 2764800}, {"yearly", 4, 33177600}};

const StatsSource* findSource(const std::string& keyword) {
    for (const StatsSource& s : STATS_SOURCES)
        if (keyword == s.keyword) return &s;
    return nullptr;
}

const StatsPeriod* findPeriod(const std::string& name) {
    for (const StatsPeriod& p : STATS_PERIODS)
        if (name == p.name) return &p;
    return nullptr;
}

vorn::message identityQuestion() {
    vorn::message m;
    m.insert(fld::COMMAND, IDENTITY_COMMAND);
    m.insert_vector(fld::ROUTE, IDENTITY_RECEIVER, IDENTITY_HANDLER);
    return m;
}

vorn::message statsQuestion(unsigned int requesterId, unsigned int handler, unsigned int command) {
    vorn::message m;
    m.insert(fld::COMMAND, command);
    m.insert_vector(fld::ROUTE, STATS_RECEIVER, handler);
    m.insert(fld::REQUESTER, requesterId);
    return m;
}

vorn::message paramsQuestion(const StatsSource& source, unsigned int requesterId, const std::string& name) {
    vorn::message m = statsQuestion(requesterId, source.handler, source.paramsCommand);
    // For a source without names, `name` is ignored rather than sent.
    if (source.named) m.insert(fld::PARAMS_NAME, name);
    return m;
}

vorn::message dataQuestion(const StatsSource& source, unsigned int requesterId, const std::string& name,
                           unsigned int period) {
    vorn::message m = statsQuestion(requesterId, source.handler, source.dataCommand);
    if (source.named) m.insert(fld::DATA_NAME, name);
    m.insert(fld::PERIOD, period);
    return m;
}

vorn::message currentQuestion(const StatsSource& source, unsigned int requesterId, const std::string& name) {
    vorn::message m = statsQuestion(requesterId, HANDLER_CURRENT, CMD_CURRENT);
    m.insert(fld::CURRENT_SOURCE, source.kind);
    if (source.named) m.insert(fld::DATA_NAME, name);
    return m;
}

std::vector<Sample> decodeSamples(const std::vector<unsigned int>& words, unsigned int n, unsigned int m) {
    std::vector<Sample> out;
    // A record without values or with too many gives an empty result, which also keeps the index
    // sums below small.
    if (m == 0 || m > MAX_VALUES_PER_SAMPLE) return out;
    const size_t record = size_t(m) + 1;
    size_t k = 0;
    // A record is read only if all its m + 1 words are present, so a cut-off tail is dropped.
    for (unsigned int r = 0; r < n && k + record <= words.size(); ++r) {
        Sample s;
        s.time = words[k];
        bool continued = false;
        for (unsigned int j = 0; j < m; ++j) {
            const unsigned int first = words[k + 1 + j];
            // Skips this record's time and m values and the continuation's time word. With k = 0
            // and m = 1, the words t, 0x80000001, t, 5 pair index 1 with index 3 and give (1 <<
            // 31) | 5 = 2147483653.
            const size_t partner = k + m + 2 + j;
            if ((first & 0x80000000u) && partner < words.size()) {
                // The two-slot join: 31 high bits from the first half.
                s.values.push_back((static_cast<unsigned long long>(first & 0x7FFFFFFFu) << 31) | words[partner]);
                continued = true;
            } else {
                // A first half without a partner keeps its word, flag included.
                s.values.push_back(first);
            }
        }
        out.push_back(std::move(s));
        // One joined value is enough to make the whole next record a continuation, so both are
        // skipped; otherwise its halves would be read as a sample of their own.
        k += continued ? 2 * record : record;
    }
    return out;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int hi = -1, lo = -1;
        // Both digits must lie inside the text, so a trailing "%4" stays as it is. Decoding runs
        // once: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            hi = hexDigit(text[i + 1]);
            lo = hexDigit(text[i + 2]);
        }
        if (hi >= 0 && lo >= 0) {
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string isoUtc(long long seconds) {
    time_t t = time_t(seconds);
    struct tm tm;
    // A time whose year does not fit struct tm gives an empty string.
    if (!gmtime_r(&t, &tm)) return "";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}
