// The 18 commands and the identity question, answered with the fields the
// plug-in reads; statuses; access as the policy grants it.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "statd_support.h"

using namespace statd;

namespace {

// Samples a simulated router for two hours through TestService, then sends request messages and
// compares the fields of the replies. The history is built first, by setting the readings, moving
// the clock and collecting once per step; the questions come after it and read what was stored. A
// table of commands drives both the building of requests and the check of the reply's exact field
// set. The access tests ask the same kind of history under a policy, so a differing answer comes
// from the grant and not from the data. The policy parser and its name patterns are also tested
// directly, without a service.
constexpr int T0 = 19792 * 86400;

// A service that has sampled the typical router for two hours, traffic
// growing at 1000 and 500 bytes/s on every interface and queue.
std::unique_ptr<TestService> sampledService(StatdConfig config = StatdConfig()) {
    // Set before the configuration is moved into the service, and in place of whatever identity
    // the caller passed; the identity question expects this value.
    config.identity = "R1";
    auto s = std::make_unique<TestService>(T0, std::move(config));
    // T0 is a multiple of 86400, so the 5-minute and 30-minute entries start on their own
    // boundaries. The end is included, which makes T0 + 7200 the time of the last sample and so
    // the update and end time expected in the replies.
    for (int t = T0; t <= T0 + 7200; t += 5) {
        s->readings->set([t](Readings& r) {
            typicalReadings(r);
            // The readings are running totals, not rates: the seconds since T0 times a constant
            // give a steady rate between any two samples.
            const unsigned long long d = unsigned(t - T0);
            for (auto& i : r.interfaces) {
                i.inBytes = 1000 * d;
                i.outBytes = 500 * d;
            }
            // The first queue grows at 100 and 400 bytes/s, different from the interfaces, so
            // mixing up the two sources or the two directions would show in the values.
            r.queues[0].uploadBytes = 100 * d;
            r.queues[0].downloadBytes = 400 * d;
        });
        // The clock moves before the collection, so the counters for time t are also stamped with
        // t. In the other order each sample would carry the time of the previous step.
        s->clock->set(t);
        s->statd->collectOnce();
    }
    return s;
}

// Collects the raw keys so that a reply can be compared as a set; the order of the fields does not
// matter.
std::set<unsigned int> keysOf(const vorn::message& m) {
    std::set<unsigned int> keys;
    for (const auto& f : m.fields()) keys.insert(f.key);
    return keys;
}

// The statistics keys of a Params reply: maximum, average and current for periods 1 to 4, which
// makes 12.
std::set<unsigned int> statsKeys() {
    std::set<unsigned int> keys;
    for (unsigned int p = 1; p <= 4; ++p)
        for (auto id : {fld::statsMax(p), fld::statsAverage(p), fld::statsCurrent(p)}) keys.insert(id.raw());
    return keys;
}

// One row of the command table. `kind` selects both the request that requestFor builds and the
// checks made on the reply, so a new row needs no code of its own. Rows of kind 'i' and 'a' leave
// `values` and `unit` at 0, and those are not checked.
struct CommandCase {
    unsigned int command, handler;
    char kind;            // 'i' list, 'a' availability, 'p' Params, 'd' Data
    // Null for commands that address no single interface or queue; the request then carries no
    // name.
    const char* name;     // for interfaces and queues
    unsigned int values;  // curves (Params and Data)
    unsigned int unit;
    std::vector<unsigned int> extra;  // raw keys beyond the common ones
};

const std::string ETHER1 = "ether1", GUESTS = "guests";

// Holds one row for each of the 18 commands. The extra keys are what separates replies of the same
// kind: memory and disk add a reference value, and queue parameters add the limits and networks.
const std::vector<CommandCase>& commandCases() {
    static const std::vector<CommandCase> CASES = {
        {CMD_QUEUE_INFO, HANDLER_QUEUE_LIST, 'i', nullptr, 0, 0, {}},
        {CMD_QUEUE_DATA, HANDLER_QUEUE, 'd', "guests", 2, 0, {}},
        {CMD_QUEUE_PARAMS,
         HANDLER_QUEUE,
         'p',
         "guests",
         2,
         0,
         {fld::NAME.raw(), fld::MAX_LIMIT_TOTAL.raw(), fld::MAX_LIMIT_0.raw(), fld::MAX_LIMIT_1.raw(),
          fld::LIMIT_AT_TOTAL.raw(), fld::LIMIT_AT_0.raw(), fld::LIMIT_AT_1.raw(), fld::DST_ADDRESS.raw(),
          fld::DST_NETMASK.raw(), fld::SRC_NETWORKS.raw()}},
        {CMD_IFACE_INFO, HANDLER_IFACE_LIST, 'i', nullptr, 0, 0, {}},
        {CMD_IFACE_DATA, HANDLER_IFACE, 'd', "ether1", 2, 0, {}},
        {CMD_IFACE_PARAMS, HANDLER_IFACE, 'p', "ether1", 2, 0, {fld::NAME.raw()}},
        {CMD_CPUMEM_INFO, HANDLER_CPUMEM_INFO, 'a', nullptr, 0, 0, {}},
        {CMD_CPU_DATA, HANDLER_CPUMEM, 'd', nullptr, 1, 2, {}},
        {CMD_CPU_PARAMS, HANDLER_CPUMEM, 'p', nullptr, 1, 2, {}},
        {CMD_RAM_DATA, HANDLER_CPUMEM, 'd', nullptr, 1, 1, {fld::DATA_REFERENCE.raw()}},
        {CMD_RAM_PARAMS, HANDLER_CPUMEM, 'p', nullptr, 1, 1, {fld::REFERENCE.raw()}},
        {CMD_HDD_DATA, HANDLER_CPUMEM, 'd', nullptr, 1, 1, {fld::DATA_REFERENCE.raw()}},
        {CMD_HDD_PARAMS, HANDLER_CPUMEM, 'p', nullptr, 1, 1, {fld::REFERENCE.raw()}},
        {CMD_VOLTTEMP_INFO, HANDLER_VOLTTEMP_INFO, 'a', nullptr, 0, 0, {}},
        {CMD_VOLT_DATA, HANDLER_VOLT, 'd', nullptr, 4, 4, {}},
        {CMD_VOLT_PARAMS, HANDLER_VOLT, 'p', nullptr, 4, 4, {}},
        {CMD_TEMP_DATA, HANDLER_TEMP, 'd', nullptr, 3, 3, {}},
        {CMD_TEMP_PARAMS, HANDLER_TEMP, 'p', nullptr, 3, 3, {}},
    };
    return CASES;
}

// Builds the request that belongs to a row. The period matters for Data rows alone, and `name`
// replaces the row's own name but has no effect on a row that has none.
vorn::message requestFor(const CommandCase& c, unsigned int requester, unsigned int period = 1,
                         const char* name = nullptr) {
    std::string n = name ? name : c.name ? c.name : "";
    // Points into the local string, so it is valid just until this function returns; the builders
    // are called before that.
    const std::string* named = c.name ? &n : nullptr;
    switch (c.kind) {
    case 'p': return paramsRequest(c.command, c.handler, requester, named);
    case 'd': return dataRequest(c.command, c.handler, requester, period, named);
    default: return statsRequest(c.command, c.handler, requester);
    }
}

TEST(Answers, EveryCommandAnswersWithTheFieldsThePlugInReads) {
    auto s = sampledService();
    ASSERT_TRUE(s->statd);
    for (const CommandCase& c : commandCases()) {
        SCOPED_TRACE("command " + std::to_string(c.command));
        // Requester 0 is granted everything here because the service runs with its default
        // configuration, without a policy.
        vorn::message reply = s->ask(requestFor(c, 0));
        std::set<unsigned int> expected(c.extra.begin(), c.extra.end());
        switch (c.kind) {
        case 'i':
            expected.insert({fld::INFO_COUNT.raw(), fld::INFO_NAMES.raw()});
            // The fallback of 99 cannot equal the length of these short lists, so a reply without
            // the count fails here instead of passing by chance.
            EXPECT_EQ(reply[fld::INFO_NAMES].size(), reply.get(fld::INFO_COUNT, 99));
            break;
        case 'a':
            expected.insert(fld::INFO_COUNT.raw());
            EXPECT_EQ(reply.get(fld::INFO_COUNT, 0), 1u);
            break;
        case 'p': {
            expected.insert({fld::STATUS.raw(), fld::UPDATE_TIME.raw(), fld::CURVE_COUNT.raw(), fld::UNIT.raw(),
                             fld::CURVE_NAMES.raw()});
            std::set<unsigned int> st = statsKeys();
            expected.insert(st.begin(), st.end());
            EXPECT_EQ(reply.get(fld::STATUS, 99), STATUS_GRANTED);
            EXPECT_EQ(reply.get(fld::UPDATE_TIME, 0), unsigned(T0 + 7200));
            EXPECT_EQ(reply.get(fld::CURVE_COUNT, 0), c.values);
            // Queues and interfaces use unit 0, so the fallback has to be some other number for an
            // absent field to be noticed.
            EXPECT_EQ(reply.get(fld::UNIT, 99), c.unit);
            const auto& names = reply[fld::CURVE_NAMES];
            EXPECT_EQ(names.size(), c.values);
            for (const std::string& n : names) EXPECT_FALSE(n.empty());
            for (unsigned int p = 1; p <= 4; ++p) {
                // Each statistic is a list with one value per curve, for example two for an
                // interface and four for the voltages.
                EXPECT_EQ(reply[fld::statsMax(p)].size(), c.values);
                EXPECT_EQ(reply[fld::statsAverage(p)].size(), c.values);
                EXPECT_EQ(reply[fld::statsCurrent(p)].size(), c.values);
            }
            if (c.name) {
                EXPECT_EQ(reply.get(fld::NAME, ""), c.name);
            }
            break;
        }
        default: {
            expected.insert({fld::SAMPLE_COUNT.raw(), fld::VALUES_PER_SAMPLE.raw(), fld::END_TIME.raw(),
                             fld::DATA_UNIT.raw(), fld::SAMPLES.raw()});
            const unsigned int n = reply.get(fld::SAMPLE_COUNT, 0);
            // 7200 seconds divided by 300 gives 24 entries, the finest resolution a Data request
            // can ask for here.
            EXPECT_EQ(n, 24u) << "two hours of 5-minute entries";
            EXPECT_EQ(reply.get(fld::VALUES_PER_SAMPLE, 0), c.values);
            EXPECT_EQ(reply.get(fld::END_TIME, 0), unsigned(T0 + 7200));
            EXPECT_EQ(reply.get(fld::DATA_UNIT, 99), c.unit);
            // Samples are one flat list in which each entry is a time followed by its values. An
            // interface with two curves has 24 * 3 = 72 numbers, the processor 24 * 2 = 48.
            EXPECT_EQ(reply[fld::SAMPLES].size(), n * (c.values + 1));
            break;
        }
        }
        // Compares for equality, so a surplus field fails just as an absent one does. A field
        // added to a reply has to be added to the table too.
        EXPECT_EQ(keysOf(reply), expected);
    }
}

TEST(Answers, ValuesReferencesAndLimits) {
    auto s = sampledService();
    vorn::message ram = s->ask(paramsRequest(CMD_RAM_PARAMS, HANDLER_CPUMEM, 0));
    EXPECT_EQ(ram.get(fld::REFERENCE, 0), 262144u);
    EXPECT_EQ(ram[fld::statsCurrent(1)], (std::vector<unsigned long long>{65536}));
    // Period 2 has entries of 30 minutes, so two hours give four of them, each stamped with the
    // end of its interval: T0 + 1800 up to T0 + 7200.
    vorn::message hdd = s->ask(dataRequest(CMD_HDD_DATA, HANDLER_CPUMEM, 0, 2));
    EXPECT_EQ(hdd.get(fld::DATA_REFERENCE, 0), 4000u);
    EXPECT_EQ(hdd[fld::SAMPLES],
              (std::vector<unsigned int>{T0 + 1800, 1000, T0 + 3600, 1000, T0 + 5400, 1000, T0 + 7200, 1000}));

    vorn::message iface = s->ask(paramsRequest(CMD_IFACE_PARAMS, HANDLER_IFACE, 0, &ETHER1));
    // Counters are in bytes but the answers are in bits per second: 1000 * 8 = 8000 in and 500 * 8
    // = 4000 out. At a steady rate the average equals the maximum.
    EXPECT_EQ(iface[fld::statsMax(1)], (std::vector<unsigned long long>{8000, 4000}));
    EXPECT_EQ(iface[fld::statsAverage(1)], (std::vector<unsigned long long>{8000, 4000}));

    vorn::message q = s->ask(paramsRequest(CMD_QUEUE_PARAMS, HANDLER_QUEUE, 0, &GUESTS));
    EXPECT_EQ(q.get(fld::MAX_LIMIT_0, 0), 2000000u);
    EXPECT_EQ(q.get(fld::MAX_LIMIT_1, 0), 10000000u);
    EXPECT_EQ(q.get(fld::LIMIT_AT_0, 0), 1000000u);
    EXPECT_EQ(q.get(fld::LIMIT_AT_1, 0), 5000000u);
    EXPECT_EQ(q.get(fld::DST_ADDRESS, 0), 0x0A000000u);
    EXPECT_EQ(q.get(fld::DST_NETMASK, 0), 0xFF000000u);
    EXPECT_EQ(q.get(fld::SRC_NETWORKS), (std::vector<unsigned int>{0xC0A80000u, 0xFFFFFF00u}));
    // The first curve is upload and the second download: 100 * 8 = 800 and 400 * 8 = 3200.
    EXPECT_EQ(q[fld::statsCurrent(1)], (std::vector<unsigned long long>{800, 3200}));

    vorn::message temp = s->ask(dataRequest(CMD_TEMP_DATA, HANDLER_TEMP, 0, 1));
    const auto& samples = temp[fld::SAMPLES];
    // Stepping back four elements from the end of a shorter list would be undefined behaviour, so
    // the test has to stop here if the list is too short.
    ASSERT_GE(samples.size(), 4u);
    // The last entry is the time and the three temperatures in curve order.
    EXPECT_EQ(std::vector<unsigned int>(samples.end() - 4, samples.end()),
              (std::vector<unsigned int>{T0 + 7200, 40000, 41000, 42000}));

    vorn::message info = s->ask(statsRequest(CMD_IFACE_INFO, HANDLER_IFACE_LIST, 0));
    EXPECT_EQ(info[fld::INFO_NAMES], (std::vector<std::string>{"ether1", "ether2"}));
    EXPECT_EQ(s->ask(identityRequest()).get(fld::IDENTITY, ""), "R1");
}

TEST(Answers, StatusesForUnknownNamesAndBadPeriods) {
    auto s = sampledService();
    const std::string unknown = "ether9";
    struct Case {
        const char* what;
        vorn::message request;
        // Where the status is expected: Params replies have a field for it, while Data replies
        // carry it in the place of the sample count.
        vorn::u32_id field;
        unsigned int status;
    };
    // Periods 1 to 4 exist, so 0 and 5 lie just outside on either side. The last row sends neither
    // a name nor a period and expects the invalid name, which shows that the name is judged before
    // the period.
    const Case CASES[] = {
        {"iface params, unknown", paramsRequest(CMD_IFACE_PARAMS, HANDLER_IFACE, 0, &unknown), fld::STATUS,
         STATUS_INVALID_ID},
        {"queue params, unknown", paramsRequest(CMD_QUEUE_PARAMS, HANDLER_QUEUE, 0, &unknown), fld::STATUS,
         STATUS_INVALID_ID},
        {"iface data, unknown", dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, 1, &unknown), fld::SAMPLE_COUNT,
         STATUS_INVALID_ID},
        {"iface data, period 0", dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 0, 0, &ETHER1), fld::SAMPLE_COUNT,
         STATUS_INVALID_TIME},
        {"cpu data, period 5", dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 0, 5), fld::SAMPLE_COUNT, STATUS_INVALID_TIME},
        {"queue data, no period", statsRequest(CMD_QUEUE_DATA, HANDLER_QUEUE, 0), fld::SAMPLE_COUNT, STATUS_INVALID_ID},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        vorn::message reply = s->ask(c.request);
        EXPECT_EQ(reply.get(c.field, 0), c.status);
        // A refused Data reply holds its status alone.
        if (c.field.id == fld::SAMPLE_COUNT.id) {
            EXPECT_EQ(reply.size(), 1u);
        }
    }
}

TEST(Answers, RequestsThatAreNotOursGetNoFields) {
    auto s = sampledService();
    // A known command sent to a handler that does not serve it: both parts of the pair have to
    // fit.
    vorn::message wrongHandler = statsRequest(CMD_CPU_PARAMS, HANDLER_VOLT, 0);
    vorn::message wrongReceiver;
    wrongReceiver.insert(fld::COMMAND, unsigned(CMD_CPU_PARAMS));
    // The route is written by hand because the request helpers take no receiver; 24 stands where
    // they are expected to put the service's own.
    wrongReceiver.insert_vector(fld::ROUTE, 24, HANDLER_CPUMEM);
    wrongReceiver.insert(fld::REQUESTER, 0u);
    // One past the 18 known commands, sent to a handler that does exist.
    vorn::message unknownCommand = statsRequest(19, HANDLER_CPUMEM, 0);
    // The last message is empty, without even a command. Like the others it gets a reply without
    // fields, not an error status.
    for (const vorn::message& m : {wrongHandler, wrongReceiver, unknownCommand, vorn::message()})
        EXPECT_TRUE(s->ask(m).empty());
}

TEST(Answers, AMachineWithoutSensorsOffersNoSensorGraphs) {
    TestService s(T0);
    // Marks just the processor as present, so the sensor part of the readings stays at its
    // defaults.
    s.readings->set([](Readings& r) { r.hasCpu = true; });
    s.run(T0 + 600);
    // The count is expected to be there and to be 0, so the fallback is 9 to tell that apart from
    // an absent field.
    EXPECT_EQ(s.ask(statsRequest(CMD_VOLTTEMP_INFO, HANDLER_VOLTTEMP_INFO, 0)).get(fld::INFO_COUNT, 9), 0u);
    // The page itself says "No data!" on an update time of 0.
    vorn::message volt = s.ask(paramsRequest(CMD_VOLT_PARAMS, HANDLER_VOLT, 0));
    // Having no sensors is not an access matter: the request is granted, and the update time of 0
    // tells the page that there is nothing to draw.
    EXPECT_EQ(volt.get(fld::STATUS, 9), STATUS_GRANTED);
    EXPECT_EQ(volt.get(fld::UPDATE_TIME, 9), 0u);
}

// ---- Access ----

const char POLICY[] = R"({"requesters": {
    "1": {"resources": true, "interfaces": ["ether1"], "queues": ["gu*"]},
    "2": {"sensors": true, "interfaces": ["ether?"]}
}})";

std::unique_ptr<TestService> policedService() {
    StatdConfig config;
    std::string error;
    // A fatal ASSERT_ cannot be used in a function that returns a value, so a parse failure is
    // recorded here and the test goes on.
    EXPECT_TRUE(Policy::parse(POLICY, config.policy, error)) << error;
    return sampledService(std::move(config));
}

TEST(Access, InfoListsShowOnlyWhatThePolicyGrants) {
    auto s = policedService();
    struct Case {
        unsigned int requester;
        unsigned int cpuMem, voltTemp;
        std::vector<std::string> ifaces, queues;
    };
    // Requester 1 has resources but not sensors, and requester 2 the reverse. The pattern "gu*"
    // covers guests, and "ether?" covers both interfaces because the question mark stands for one
    // character.
    const Case CASES[] = {
        {1, 1, 0, {"ether1"}, {"guests"}},
        {2, 0, 1, {"ether1", "ether2"}, {}},
        {3, 0, 0, {}, {}},  // not named: sees nothing
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.requester);
        EXPECT_EQ(s->ask(statsRequest(CMD_CPUMEM_INFO, HANDLER_CPUMEM_INFO, c.requester)).get(fld::INFO_COUNT, 9),
                  c.cpuMem);
        EXPECT_EQ(s->ask(statsRequest(CMD_VOLTTEMP_INFO, HANDLER_VOLTTEMP_INFO, c.requester)).get(fld::INFO_COUNT, 9),
                  c.voltTemp);
        vorn::message ifaces = s->ask(statsRequest(CMD_IFACE_INFO, HANDLER_IFACE_LIST, c.requester));
        EXPECT_EQ(ifaces.get(fld::INFO_COUNT, 9), c.ifaces.size());
        EXPECT_EQ(ifaces[fld::INFO_NAMES], c.ifaces);
        // Requester 2 has no "queues" entry in the policy, and that must give an empty list, not a
        // full one.
        vorn::message queues = s->ask(statsRequest(CMD_QUEUE_INFO, HANDLER_QUEUE_LIST, c.requester));
        EXPECT_EQ(queues[fld::INFO_NAMES], c.queues);
    }
}

TEST(Access, ParamsAndDataAreRefusedBeyondTheGrant) {
    auto s = policedService();
    // "ether2" exists but is outside requester 1's grant, "eth9" neither exists nor is granted,
    // and "gux" does not exist but matches the granted "gu*". The three tell refusal and unknown
    // name apart.
    const std::string ether2 = "ether2", eth9 = "eth9", gux = "gux";
    struct Case {
        const char* what;
        vorn::message request;
        unsigned int status;
    };
    const Case CASES[] = {
        {"granted iface", paramsRequest(CMD_IFACE_PARAMS, HANDLER_IFACE, 1, &ETHER1), STATUS_GRANTED},
        {"iface beyond the grant", paramsRequest(CMD_IFACE_PARAMS, HANDLER_IFACE, 1, &ether2), STATUS_NO_ACCESS},
        // An unknown name the grant does not cover is refused, not unknown:
        // a requester learns nothing about names it may not see.
        {"unknown, not granted", paramsRequest(CMD_IFACE_PARAMS, HANDLER_IFACE, 1, &eth9), STATUS_NO_ACCESS},
        {"unknown, granted pattern", paramsRequest(CMD_QUEUE_PARAMS, HANDLER_QUEUE, 1, &gux), STATUS_INVALID_ID},
        {"cpu, granted", paramsRequest(CMD_CPU_PARAMS, HANDLER_CPUMEM, 1), STATUS_GRANTED},
        {"cpu, not granted", paramsRequest(CMD_CPU_PARAMS, HANDLER_CPUMEM, 2), STATUS_NO_ACCESS},
        {"temp, not granted", paramsRequest(CMD_TEMP_PARAMS, HANDLER_TEMP, 1), STATUS_NO_ACCESS},
        {"temp, granted", paramsRequest(CMD_TEMP_PARAMS, HANDLER_TEMP, 2), STATUS_GRANTED},
        {"unnamed requester", paramsRequest(CMD_IFACE_PARAMS, HANDLER_IFACE, 3, &ETHER1), STATUS_NO_ACCESS},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        vorn::message reply = s->ask(c.request);
        EXPECT_EQ(reply.get(fld::STATUS, 9), c.status);
        if (c.status != STATUS_GRANTED) {
            // A refusal must not carry statistics along with its status.
            EXPECT_FALSE(reply.has(fld::statsMax(1)));
        }
    }
    struct DataCase {
        const char* what;
        vorn::message request;
        // The number expected in the sample count field, which is either a count of entries or a
        // status.
        unsigned int count;
    };
    // The voltage row is granted and its period is valid, but two hours of history give no entry
    // of period 4 yet, so its count is 0.
    const DataCase DATA[] = {
        {"granted", dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 1, 1, &ETHER1), 24},
        {"beyond the grant", dataRequest(CMD_IFACE_DATA, HANDLER_IFACE, 1, 1, &ether2), STATUS_NO_ACCESS},
        // Refusal comes before the period check.
        {"refused, bad period", dataRequest(CMD_RAM_DATA, HANDLER_CPUMEM, 2, 7), STATUS_NO_ACCESS},
        {"volt for the sensors requester", dataRequest(CMD_VOLT_DATA, HANDLER_VOLT, 2, 4), 0},
        {"unnamed requester", dataRequest(CMD_CPU_DATA, HANDLER_CPUMEM, 3, 1), STATUS_NO_ACCESS},
    };
    for (const DataCase& c : DATA) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s->ask(c.request).get(fld::SAMPLE_COUNT, 9), c.count);
    }
}

TEST(Access, ARequestWithoutRequesterSeesNothingUnderAPolicy) {
    auto s = policedService();
    // Put together by hand because the request helpers take a requester number, and this message
    // must have none.
    vorn::message m;
    m.insert(fld::COMMAND, unsigned(CMD_CPUMEM_INFO));
    m.insert_vector(fld::ROUTE, STATS_RECEIVER, HANDLER_CPUMEM_INFO);
    // The reply still has its count field, and the count is 0: without a requester there is no
    // grant to apply.
    EXPECT_EQ(s->ask(m).get(fld::INFO_COUNT, 9), 0u);
}

TEST(Policy, FilesAreCheckedStrictly) {
    struct Case {
        const char* text;
        // Otherwise a fragment that the error must contain.
        const char* error;  // "" for a good file
    };
    // 4294967295 is the largest 32-bit requester number and is accepted, while one more is
    // refused. In the repeated "resources" case the columns count from 1: the first key opens at
    // 47, and after the key, its value false and the separators the second opens at 67.
    const Case CASES[] = {
        {R"({"requesters": {}})", ""},
        {R"({"requesters": {"4294967295": {"resources": false}}})", ""},
        {"", "not valid JSON"},
        {"[]", "expected an object"},
        {R"({"requester": {}})", "unknown key"},
        {R"({"requesters": {"x1": {}}})", "decimal number"},
        {R"({"requesters": {"4294967296": {}}})", "decimal number"},
        {R"({"requesters": {"1": {"resource": true}}})", "unknown key"},
        {R"({"requesters": {"1": {"resources": "yes"}}})", "true or false"},
        {R"({"requesters": {"1": {"interfaces": "ether1"}}})", "list of names"},
        {R"({"requesters": {"1": {"queues": [""]}}})", "non-empty string"},
        // A repeated key would otherwise keep its later value unseen.
        {R"({"requesters": {"5": {"interfaces": ["eth0"], "resources": false, "resources": true}}})",
         "line 1, column 67: the key \"resources\" is given twice in requesters.5 (first at line 1, column 47)"},
        {R"({"requesters": {"1": {}}, "requesters": {}})", "the key \"requesters\" is given twice in the top level"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        // A new policy for each case, because parsing fills it and an earlier result must not
        // carry over.
        Policy p;
        std::string error;
        bool ok = Policy::parse(c.text, p, error);
        // An empty error text in the table marks a file that should be accepted.
        EXPECT_EQ(ok, c.error[0] == '\0') << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        if (ok) {
            // Holds for the file with no requesters as well: once a policy is loaded, an empty one
            // grants nobody anything instead of leaving access open.
            EXPECT_FALSE(p.open());
        }
    }
    Policy p;
    std::string error;
    EXPECT_FALSE(Policy::load("/nonexistent/policy.json", p, error));
    EXPECT_NE(error.find("/nonexistent/policy.json"), std::string::npos);
    EXPECT_TRUE(p.open()) << "a failed load leaves the policy as it was";
}

TEST(Policy, Patterns) {
    struct Case {
        const char *pattern, *name;
        bool match;
    };
    // A pattern has to cover the whole name, so "e*1" does not match "ether12". The question mark
    // needs exactly one character, while the star takes any run, slashes and the empty run
    // included: in "x*y*z" against "xyyyyz" the first star can take nothing and the second "yyy".
    const Case CASES[] = {
        {"*", "anything/at all", true},
        {"ether1", "ether1", true},
        {"ether1", "ether10", false},
        {"ether?", "ether1", true},
        {"ether?", "ether", false},
        {"e*1", "ether1", true},
        {"e*1", "ether12", false},
        {"*-lan*", "br-lan.5", true},
        {"a**b", "ab", true},
        {"", "", true},
        {"", "x", false},
        {"x*y*z", "xyyyyz", true},
    };
    for (const Case& c : CASES) EXPECT_EQ(globMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

}  // namespace
