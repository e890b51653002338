// The usage question and its reply's codec: a report survives the trip,
// a reply whose arrays disagree or that refuses is no report, and the
// JSON keeps its shape and its strings safe.
#include <gtest/gtest.h>

#include "host/wire.h"
#include "service/usage.h"

namespace {

// Checks how a usage report is carried, read and shown. One sample report is encoded to a message,
// in one test also to frame bytes, then decoded and compared field by field. Broken replies are
// built from the same encoded sample by putting a wrong array over a good one. The sample is also
// written as JSON and searched for fixed fragments, so a changed value here must be changed in
// those fragments too. The last test fills interfaces by hand and checks the monitoring state and
// the alerts derived from them.
UsageReport sampleReport() {
    UsageReport r;
    r.now = 1798100000;
    InterfaceUsage a;
    a.name = "ether1";
    a.zone = "Asia/Kathmandu";
    a.startDay = 31;
    a.startMinute = 90;
    a.quotaBytes = 500000000000ull;
    // The half is exact in a double, so the codec has to bring it back unchanged, while the JSON
    // rounds it up to 12500001.
    a.committedBps = 12500000.5;
    a.projectedBytes = 123456789012ull;
    a.current.start = "2026-12-01T01:30:00+05:45";
    a.current.end = "2027-01-01T01:30:00+05:45";
    // Local 01:30 at +05:45 is 19:45 UTC of the day before, 15300 s short of midnight: 1796083200
    // - 15300 = 1796067900. The end lies 31 days, or 2678400 s, later.
    a.current.startUnix = 1796067900;
    a.current.endUnix = 1798746300;
    // The totals agree with the day rows below: 0 + 10 + 20 received and 0 + 3 + 4 sent.
    a.current.rxBytes = 30;
    a.current.txBytes = 7;
    // The three flags are complete, estimated and recorded. The first day has none of them, and
    // because it is not recorded the JSON writes its zeros as null.
    a.current.days = {{"2026-12-01", 0, 0, false, false, false},
                      {"2026-12-02", 10, 3, false, true, true},
                      {"2026-12-03", 20, 4, true, false, true}};
    a.current.p95RxBps = 1e6;
    a.current.p95TxBps = 2e6;
    a.current.p95MaxBps = 2.5e6;
    a.current.p95SumBps = 3e6;
    a.current.intervals = 8000;
    a.current.intervalsAboveCommitted = 12;
    a.current.intervalsElapsed = 8100;
    // A copy keeps whatever is not reset below, among it the percentiles of 1e6 and more. They
    // still have to survive the codec, yet the JSON prints them as null because this cycle ends up
    // with no intervals.
    a.previous = a.current;
    a.previous.days.clear();
    a.previous.recorded = false;
    a.previous.rxBytes = a.previous.txBytes = 0;
    a.previous.intervals = 0;
    a.previous.intervalsAboveCommitted = 0;
    a.previous.startUnix = -5;  // before 1970 survives the unsigned field
    UsageCycle earlier = a.current;
    earlier.days.clear();
    earlier.start = "2026-10-01T00:00:00+05:45";
    earlier.startUnix = 1798746300 - 2678400;
    earlier.endUnix = 1798746300;
    // The span is 2678400 s, and 2678400 / 300 = 8928 five-minute intervals. Moving either bound
    // means changing this number too, or the round trip no longer compares equal.
    earlier.intervalsElapsed = 8928;  // derived from its bounds by the reader
    a.earlier = {earlier, earlier};
    // Unlike the previous cycle, this one is unrecorded but keeps its 8000 intervals, so the flag
    // has to travel by itself and cannot be inferred from the interval count.
    a.earlier[1].recorded = false;
    a.earlier[1].rxBytes = a.earlier[1].txBytes = 0;
    InterfaceUsage b;
    // A control character, a quote and a byte that is never valid in UTF-8. The codec must carry
    // all three untouched; the JSON escapes the first two and writes U+FFFD for the last.
    b.name = "wlan\x01\"\xff";
    b.zone = "UTC";
    r.interfaces = {a, b};
    return r;
}

// Rates are compared for exact equality, since the codec may not lose any precision. The size
// assertion protects the indexing of y.days; being inside a helper, it ends only this function and
// the calling test goes on.
void expectEqual(const UsageCycle& x, const UsageCycle& y) {
    EXPECT_EQ(x.start, y.start);
    EXPECT_EQ(x.end, y.end);
    EXPECT_EQ(x.startUnix, y.startUnix);
    EXPECT_EQ(x.endUnix, y.endUnix);
    EXPECT_EQ(x.rxBytes, y.rxBytes);
    EXPECT_EQ(x.txBytes, y.txBytes);
    EXPECT_EQ(x.p95RxBps, y.p95RxBps);
    EXPECT_EQ(x.p95TxBps, y.p95TxBps);
    EXPECT_EQ(x.p95MaxBps, y.p95MaxBps);
    EXPECT_EQ(x.p95SumBps, y.p95SumBps);
    EXPECT_EQ(x.intervals, y.intervals);
    EXPECT_EQ(x.intervalsAboveCommitted, y.intervalsAboveCommitted);
    EXPECT_EQ(x.intervalsElapsed, y.intervalsElapsed);
    EXPECT_EQ(x.recorded, y.recorded);
    ASSERT_EQ(x.days.size(), y.days.size());
    for (size_t i = 0; i < x.days.size(); ++i) {
        EXPECT_EQ(x.days[i].date, y.days[i].date);
        EXPECT_EQ(x.days[i].rxBytes, y.days[i].rxBytes);
        EXPECT_EQ(x.days[i].txBytes, y.days[i].txBytes);
        EXPECT_EQ(x.days[i].complete, y.days[i].complete);
        EXPECT_EQ(x.days[i].estimated, y.days[i].estimated);
        EXPECT_EQ(x.days[i].recorded, y.days[i].recorded);
    }
}

TEST(Usage, QuestionHeadAndName) {
    const vorn::message q = usageQuestion(7, "ether1");
    EXPECT_EQ(q.get(fld::COMMAND, 0), unsigned(CMD_USAGE));
    EXPECT_EQ(q[fld::ROUTE], (std::vector<unsigned int>{STATS_RECEIVER, HANDLER_USAGE}));
    EXPECT_EQ(q.get(fld::REQUESTER, 0), 7u);
    EXPECT_EQ(q.get(fld::USAGE_NAME, std::string()), "ether1");
    // An empty name leaves the field out instead of sending an empty string, and the form without
    // a number leaves out the requester.
    EXPECT_FALSE(usageQuestion(7, "").has(fld::USAGE_NAME));
    EXPECT_FALSE(usageQuestion("ether1").has(fld::REQUESTER));
}

// Takes the report through real frame bytes rather than handing the message straight to the
// decoder, so field types and sizes must also fit the wire format.
TEST(Usage, ReportSurvivesEncodeWireDecode) {
    UsageReport r = sampleReport();
    // Only the second interface gets alert thresholds. The first keeps its defaults, so thresholds
    // attached to the wrong interface would show up in the comparison.
    r.interfaces[1].alerts.quotaPercent = {80, 100, 120};
    r.interfaces[1].alerts.intervalsAboveCommitted = 7;
    std::string frame, error;
    ASSERT_TRUE(vorn::wire::encode(encodeUsage(r), frame));
    vorn::message wire;
    ASSERT_TRUE(
        vorn::wire::decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), wire, error))
        << error;
    UsageReport back;
    ASSERT_TRUE(decodeUsage(wire, back, error)) << error;
    EXPECT_EQ(back.now, r.now);
    // Has to stop the test on a mismatch, because the loop below indexes both reports up to 2.
    ASSERT_EQ(back.interfaces.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const InterfaceUsage &x = back.interfaces[i], &y = r.interfaces[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.zone, y.zone);
        EXPECT_EQ(x.startDay, y.startDay);
        EXPECT_EQ(x.startMinute, y.startMinute);
        EXPECT_EQ(x.quotaBytes, y.quotaBytes);
        EXPECT_EQ(x.committedBps, y.committedBps);
        EXPECT_EQ(x.projectedBytes, y.projectedBytes);
        expectEqual(x.current, y.current);
        expectEqual(x.previous, y.previous);
        ASSERT_EQ(x.earlier.size(), y.earlier.size());
        for (size_t k = 0; k < x.earlier.size(); ++k) expectEqual(x.earlier[k], y.earlier[k]);
        EXPECT_EQ(x.alerts.quotaPercent, y.alerts.quotaPercent);
        EXPECT_EQ(x.alerts.projectedOverQuota, y.alerts.projectedOverQuota);
        EXPECT_EQ(x.alerts.intervalsAboveCommitted, y.alerts.intervalsAboveCommitted);
    }
}

// The intervals question and its reply: the usage question of one
// interface asking for the intervals too; they survive the wire, and
// arrays that disagree or bounds crossed are no intervals.
TEST(Usage, IntervalsQuestionAndReply) {
    const vorn::message q = intervalsQuestion(7, "ether1");
    EXPECT_EQ(q.get(fld::COMMAND, 0u), unsigned(CMD_USAGE));
    EXPECT_EQ(q.get(fld::USAGE_NAME, std::string()), "ether1");
    EXPECT_EQ(q.get(fld::USAGE_WANT_INTERVALS, 0u), 1u);
    EXPECT_EQ(q.get(fld::REQUESTER, 0u), 7u);
    // Starts are multiples of 300 s. The third one comes 600 s after the second, so a gap between
    // intervals is allowed, and its 2^40 bytes do not fit in 32 bits. A covered time of
    // 300'000'000'000 ns is the whole interval.
    const std::vector<UsageInterval> sent = {{1798754400, 37500000, 1250, 300'000'000'000LL, false, true},
                                             {1798754700, 5, 0, 160'812'500'000LL, false, false},
                                             {1798755300, 1ull << 40, 3, 300'000'000'000LL, true, false}};
    vorn::message reply = encodeUsage(sampleReport());
    encodeIntervals(reply, sent);
    std::vector<UsageInterval> back;
    std::string error;
    ASSERT_TRUE(decodeIntervals(reply, back, error)) << error;
    ASSERT_EQ(back.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(back[i].start, sent[i].start);
        EXPECT_EQ(back[i].rxBytes, sent[i].rxBytes);
        EXPECT_EQ(back[i].txBytes, sent[i].txBytes);
        EXPECT_EQ(back[i].coveredNs, sent[i].coveredNs);
        EXPECT_EQ(back[i].estimated, sent[i].estimated);
        EXPECT_EQ(back[i].entered, sent[i].entered);
    }
    // 37.5 MB in 300 s is 1 Mbit/s; the sum is the sum of the two rates.
    EXPECT_EQ(usageIntervalRate(sent[0], 0), 1e6f);
    // Index 3 asks for the sum: 1250 bytes * 8 / 300 s is about 33.3 bit/s on top of the 1e6. The
    // expected value is worked out in double and narrowed once, which matters because the floats
    // are compared exactly.
    EXPECT_EQ(usageIntervalRate(sent[0], 3), float(1e6 + 1250.0 * 8 / 300));
    // 160812500000 ns are 160.8125 s, printed without trailing zeros.
    EXPECT_EQ(coveredText(sent[1].coveredNs), "160.8125");
    EXPECT_EQ(utcText(1798761600), "2027-01-01T00:00:00Z");
    // The last second of a day must not roll over into the next date. The line after it takes a
    // leap day in a century year, which exists because 2000 is divisible by 400.
    EXPECT_EQ(utcText(1798761600 + 86399), "2027-01-01T23:59:59Z");
    EXPECT_EQ(utcText(951782400), "2000-02-29T00:00:00Z");
    // A reply without them (an older service) has none.
    ASSERT_TRUE(decodeIntervals(encodeUsage(sampleReport()), back, error)) << error;
    // The vector still held the three intervals decoded above, so this also shows that the reader
    // clears its output when a reply has none.
    EXPECT_TRUE(back.empty());
    // Each round breaks one rule in an otherwise good reply: the second start becomes 1798754701,
    // its covered time becomes 460.8125 s, or the received bytes have one entry for three
    // intervals.
    for (int fault = 0; fault < 3; ++fault) {
        std::vector<UsageInterval> bad = sent;
        if (fault == 0) bad[1].start += 1;                      // not on a 5-minute boundary
        if (fault == 1) bad[1].coveredNs += 300'000'000'000LL;  // more than the interval
        vorn::message m = encodeUsage(sampleReport());
        encodeIntervals(m, bad);
        if (fault == 2) m.insert(fld::USAGE_INTERVAL_RX, std::vector<unsigned long long>{1});
        EXPECT_FALSE(decodeIntervals(m, back, error)) << fault;
        // The first interval is valid in the first two rounds, so an empty result means that
        // nothing decoded before the fault is left behind.
        EXPECT_TRUE(back.empty());
    }
}

// Every bad reply must give a failure, a message naming the reason and an emptied report. A caller
// can then tell a refusal or an unknown interface from a damaged answer by the text.
TEST(Usage, RefusedOrMalformedRepliesAreNoReport) {
    const vorn::message good = encodeUsage(sampleReport());
    struct Case {
        const char* what;
        vorn::message reply;
        const char* error;
    };
    vorn::message refused, missing, dayShort, cycleShort, p95Short, countTooBig;
    refused.insert(fld::STATUS, STATUS_NO_ACCESS);
    missing.insert(fld::STATUS, STATUS_INVALID_ID);
    dayShort = good;
    // One entry where the sample has three day rows.
    dayShort.insert(fld::USAGE_DAY_RX, std::vector<unsigned long long>{1});
    cycleShort = good;
    // The sample has two interfaces with a current and a previous cycle each, so four entries are
    // due and three are one too few.
    cycleShort.insert(fld::USAGE_CYCLE_TX, std::vector<unsigned long long>{1, 2, 3});
    p95Short = good;
    // Four percentiles for each of the four cycles make 16 entries, and this array is one short.
    p95Short.insert(fld::USAGE_CYCLE_P95, std::vector<unsigned long long>(15));
    vorn::message earlierShort = good;
    earlierShort.insert(fld::USAGE_EARLIER_RX, std::vector<unsigned long long>{1});
    countTooBig = good;
    // Each count is far beyond the three day rows. Their sum, 8589934590, does not fit in 32 bits
    // and would wrap to 4294967294, so the bound has to hold for numbers of this size.
    countTooBig.insert(fld::USAGE_DAY_COUNT, std::vector<unsigned int>{0xFFFFFFFFu, 0xFFFFFFFFu});
    const Case cases[] = {
        {"empty", vorn::message(), "did not answer"},
        {"refused", refused, "access denied"},
        {"unknown", missing, "no such interface"},
        {"day arrays disagree", dayShort, "malformed"},
        {"cycle arrays disagree", cycleShort, "malformed"},
        {"p95 array short", p95Short, "malformed"},
        {"day counts beyond the days", countTooBig, "malformed"},
        {"earlier arrays disagree", earlierShort, "malformed"},
    };
    for (const Case& c : cases) {
        UsageReport out;
        // A value other than 0 beforehand makes the reset visible: a decoder that failed without
        // touching its output would leave the 5.
        out.now = 5;
        std::string error;
        EXPECT_FALSE(decodeUsage(c.reply, out, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(out.interfaces.empty()) << c.what;
        EXPECT_EQ(out.now, 0) << c.what;
    }
}

TEST(Usage, NonFiniteRatesReadAsNone) {
    vorn::message m = encodeUsage(sampleReport());
    // Rates travel as the bit patterns of doubles in 64-bit integers, which is how an infinity or
    // a NaN can arrive at all. All 16 entries are replaced, four for each of the four cycles.
    std::vector<unsigned long long> p95(16, 0x7FF0000000000000ull);  // +inf
    p95[1] = 0xFFF8000000000000ull;                                  // NaN
    m.insert(fld::USAGE_CYCLE_P95, p95);
    UsageReport out;
    std::string error;
    // Such a rate does not make the reply malformed. The report is accepted and the figure reads
    // as 0, which keeps values out of it that JSON has no way to write.
    ASSERT_TRUE(decodeUsage(m, out, error)) << error;
    EXPECT_EQ(out.interfaces[0].current.p95RxBps, 0);
    EXPECT_EQ(out.interfaces[0].current.p95TxBps, 0);
}

TEST(Usage, JsonShapeAndEscapes) {
    const std::string json = usageJson(sampleReport());
    // Each fragment is searched for separately, so their order and whatever stands between them
    // are not checked. Within a fragment every byte counts, including the line breaks and indents
    // before the rows.
    const char* expected[] = {
        "{\"now\":1798100000,\"interfaces\":[\n {\"name\":\"ether1\",\"zone\":\"Asia/Kathmandu\",\"startDay\":31,"
        "\"startMinute\":90,\"quotaBytes\":500000000000,\"committedBps\":12500001,\"projectedBytes\":123456789012,",
        "\"current\":{\"start\":\"2026-12-01T01:30:00+05:45\",\"end\":\"2027-01-01T01:30:00+05:45\","
        "\"startUnix\":1796067900,\"endUnix\":1798746300,\"recorded\":true,\"rxBytes\":30,\"txBytes\":7,"
        "\"p95RxBps\":1000000,\"p95TxBps\":2000000,\"p95MaxBps\":2500000,\"p95SumBps\":3000000,\"intervals\":8000,"
        "\"intervalsElapsed\":8100,\"intervalsAboveCommitted\":12,\"days\":[\n  {\"date\":\"2026-12-01\","
        "\"rxBytes\":null,\"txBytes\":null,\"complete\":false,\"estimated\":false,\"recorded\":false},\n  "
        "{\"date\":\"2026-12-02\",\"rxBytes\":10,\"txBytes\":3,\"complete\":false,\"estimated\":true,"
        "\"recorded\":true},\n  {\"date\":\"2026-12-03\",\"rxBytes\":20,\"txBytes\":4,\"complete\":true,"
        "\"estimated\":false,\"recorded\":true}]}",
        "\"previous\":{\"start\":\"2026-12-01T01:30:00+05:45\"",
        "\"startUnix\":-5,",
        "\"earlier\":[\n  {\"start\":\"2026-10-01T00:00:00+05:45\"",
        // A cycle nothing was read of has no figures, and no interval no percentile.
        "\"recorded\":false,\"rxBytes\":null,\"txBytes\":null,\"p95RxBps\":null,\"p95TxBps\":null,"
        "\"p95MaxBps\":null,\"p95SumBps\":null,\"intervals\":0,",
        "\"name\":\"wlan\\u0001\\\"\xEF\xBF\xBD\"",
    };
    for (const char* part : expected) EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
    // The previous cycle has no day rows.
    const size_t previous = json.find("\"previous\"");
    // The text is cut at the first closing brace after the key. If there were day rows, that brace
    // would end the first row, and the word "days" before it would be inside the cut.
    EXPECT_EQ(json.substr(previous, json.find('}', previous) - previous).find("days"), std::string::npos);
}

// Valid sequences pass through unchanged, and a broken one gives one U+FFFD for each of its bytes:
// the overlong pair gives two, the surrogate three, the value beyond the range four.
TEST(Usage, JsonKeepsUtf8AndReplacesBrokenSequences) {
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},                                            // two bytes
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                                          // euro sign
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                                  // four bytes
        {"\xC3", "\xEF\xBF\xBD"},                                                  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        UsageReport r;
        r.interfaces.resize(1);
        r.interfaces[0].name = c.first;
        // The quotes on both sides make the match exact, so one replacement character too many or
        // too few fails.
        EXPECT_NE(usageJson(r).find("\"name\":\"" + c.second + "\""), std::string::npos) << c.first;
    }
}

}  // namespace

namespace {

// The state a monitoring check reports of a cycle, and its exit code.
TEST(Usage, StateOfACycleForAMonitoringCheck) {
    // The rows sit on the limits: 790 of 1000 is 79.0 % and still OK, while 800 reaches the 80 %
    // and warns. A projection of exactly 1000 passes and 1001 warns. A 95th percentile equal to
    // the committed rate passes, too. A quota or a committed rate of 0 means there is none.
    const struct {
        const char* what;
        unsigned long long used, projected, quota;
        double p95, committed;
        bool recorded;
        UsageState state;
        const char* says;
    } cases[] = {
        {"no quota, no rate", 500, 900, 0, 1e6, 0, true, UsageState::OK, "500 bytes used"},
        {"under the warning", 790, 1000, 1000, 1e6, 0, true, UsageState::OK, "79.0 % of the quota of 1000"},
        {"at 80 %", 800, 1000, 1000, 1e6, 0, true, UsageState::WARNING, "at least 80 %"},
        {"projected over", 100, 1001, 1000, 1e6, 0, true, UsageState::WARNING, "over the quota by the cycle's end"},
        {"over the quota", 1001, 2000, 1000, 1e6, 0, true, UsageState::CRITICAL, "over the quota"},
        {"95th above the committed rate", 10, 20, 0, 2e6, 1e6, true, UsageState::WARNING,
         "above the committed 1000000 bit/s"},
        {"95th at the committed rate", 10, 20, 0, 1e6, 1e6, true, UsageState::OK, "95th 1000000 bit/s"},
        {"nothing recorded", 0, 0, 1000, 0, 0, false, UsageState::UNKNOWN, "nothing recorded"},
    };
    for (const auto& c : cases) {
        InterfaceUsage u;
        // All use is put on the received side; the sent side keeps its default.
        u.current.rxBytes = c.used;
        u.current.recorded = c.recorded;
        u.projectedBytes = c.projected;
        u.quotaBytes = c.quota;
        u.committedBps = c.committed;
        u.current.p95MaxBps = c.p95;
        u.current.intervals = 100;
        std::string facts;
        EXPECT_EQ(usageState(u, 80, facts), c.state) << c.what << ": " << facts;
        // The words "over the quota" also occur in the text for a projection, so this search alone
        // cannot tell the two apart. The state compared above does.
        EXPECT_NE(facts.find(c.says), std::string::npos) << c.what << ": " << facts;
    }
    EXPECT_STREQ(usageStateName(UsageState::CRITICAL), "CRITICAL");
    // With thresholds of the usage file the alerts decide, not --warn-percent.
    const struct {
        unsigned long long used, projected;
        unsigned int above;
        UsageState state;
        std::vector<bool> on;  // quota_50, quota_100, projected_over_quota, intervals_above_committed
    } alerts[] = {
        {499, 900, 1, UsageState::OK, {false, false, false, false}},
        {500, 900, 1, UsageState::WARNING, {true, false, false, false}},
        {100, 1001, 0, UsageState::WARNING, {false, false, true, false}},
        {100, 200, 2, UsageState::WARNING, {false, false, false, true}},
        {1000, 1500, 0, UsageState::CRITICAL, {true, true, true, false}},
    };
    for (const auto& c : alerts) {
        InterfaceUsage u;
        u.current.rxBytes = c.used;
        u.projectedBytes = c.projected;
        u.quotaBytes = 1000;
        u.committedBps = 1e6;
        u.current.intervalsAboveCommitted = c.above;
        u.alerts.quotaPercent = {50, 100};
        u.alerts.projectedOverQuota = true;
        u.alerts.intervalsAboveCommitted = 2;
        std::string facts;
        // The 10 would make the first row warn at 49.9 % if it were used. That row expects OK,
        // which shows that it is ignored once thresholds are set.
        EXPECT_EQ(usageState(u, 10, facts), c.state) << c.used << ": " << facts;
        std::vector<bool> on;
        // An entry comes back for each threshold, whether on or off, in the order of the
        // percentages, then the projection, then the intervals. The comparison depends on that
        // order.
        for (const UsageAlert& a : usageAlerts(u)) on.push_back(a.on);
        EXPECT_EQ(on, c.on) << c.used;
    }
}

}  // namespace
