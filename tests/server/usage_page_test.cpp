// The usage page's renderer on reports made here: the page is read back by
// an independent parser (libxml2, as XML: the page is well-formed, so any
// name that escaped its escaping breaks the parse or shows up as markup),
// and its numbers, links, tables and charts are checked from the parsed
// tree against the report.
#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "html_doc.h"
#include "server/usage_page.h"
#include "usage_fixture.h"

using namespace webhost;

namespace {

// A rate as the page and the export give it: whole bits per second.
// One that is not a number, infinite or negative is none, as usage.json
// prints it.
std::string number(double v) {
    // The finite test comes first because llround has no defined result for NaN or infinity.
    // Halves round away from zero: the fixture's 2098765.5 becomes 2098766, while 9512345.25
    // becomes 9512345.
    return std::to_string(std::isfinite(v) && v > 0 ? (unsigned long long)std::llround(v) : 0ull);
}

// What the page's <data> elements of an interface must say, key by key.
std::map<std::string, std::string> expectedValues(const InterfaceUsage& u) {
    std::map<std::string, std::string> m;
    // An infinite committed rate is greater than 0 too, so the finite test is what makes it count
    // as none.
    const bool committed = std::isfinite(u.committedBps) && u.committedBps > 0;
    m["projectedBytes"] = std::to_string(u.projectedBytes);
    // A quota of 0 means no quota, and then the key must be missing from the page, not be there
    // with a 0.
    if (u.quotaBytes) m["quotaBytes"] = std::to_string(u.quotaBytes);
    if (committed) m["committedBps"] = number(u.committedBps);
    // A cycle nothing was read of has no figures; percentiles of no
    // interval measured whole are none.
    auto cycle = [&](const std::string& k, const UsageCycle& c) {
        // Returning here leaves out the interval count as well, so an unrecorded cycle contributes
        // no key at all.
        if (!c.recorded) return;
        m[k + ".rxBytes"] = std::to_string(c.rxBytes);
        m[k + ".txBytes"] = std::to_string(c.txBytes);
        m[k + ".totalBytes"] = std::to_string(c.rxBytes + c.txBytes);
        m[k + ".intervals"] = std::to_string(c.intervals);
        if (c.intervals) {
            m[k + ".p95RxBps"] = number(c.p95RxBps);
            m[k + ".p95TxBps"] = number(c.p95TxBps);
            m[k + ".p95MaxBps"] = number(c.p95MaxBps);
            m[k + ".p95SumBps"] = number(c.p95SumBps);
        }
        // Counting intervals above a rate makes sense only with a rate, so this key depends on the
        // interface's setting and not on the cycle.
        if (committed) m[k + ".intervalsAboveCommitted"] = std::to_string(c.intervalsAboveCommitted);
    };
    cycle("current", u.current);
    // A previous cycle whose end is not after its start is an unset one. One with proper times but
    // nothing recorded passes here and is dropped inside cycle().
    if (u.previous.endUnix > u.previous.startUnix) cycle("previous", u.previous);
    return m;
}

// What every page must be, whatever the report: well-formed, its numbers
// those of the report, accessible, and self-contained.
void checkPage(const UsageReport& report, const Doc& doc) {
    // A fatal assertion leaves this function only, not the test that called it. The caller
    // therefore has to look at doc.ok() itself before it goes on.
    ASSERT_TRUE(doc.ok()) << doc.errors;
    std::vector<xmlNodePtr> sections = doc.all("//section[@class='iface']");
    // Sections and interfaces are walked with one index below, so their numbers must agree first.
    // The order of the report is checked with that.
    ASSERT_EQ(sections.size(), report.interfaces.size());
    for (size_t i = 0; i < sections.size(); ++i) {
        const InterfaceUsage& u = report.interfaces[i];
        SCOPED_TRACE(u.name);
        EXPECT_EQ(Doc::attr(sections[i], "data-interface"), u.name);
        EXPECT_EQ(doc.text(".//h2", sections[i]), u.name);
        // Interface-level figures: each key once, with the report's value.
        std::map<std::string, std::string> seen;
        // The tables of days and of earlier cycles are left out because they repeat keys such as
        // totalBytes once a row. The days are compared further down, the earlier cycles in their
        // own case.
        for (xmlNodePtr d : doc.all(".//data[not(ancestor::table[@class='days'] or ancestor::table[@class='earlier'])]",
                                    sections[i])) {
            const std::string key = Doc::attr(d, "data-k");
            // Must come before the assignment, since the map would silently overwrite the first
            // value of a repeated key.
            EXPECT_EQ(seen.count(key), 0u) << key << " twice";
            seen[key] = Doc::attr(d, "value");
        }
        // Comparing whole maps finds a figure that is missing, one that is wrong and one that
        // should not be shown.
        EXPECT_EQ(seen, expectedValues(u));
        // The day rows, in order, and the cycle's totals their sums.
        std::vector<xmlNodePtr> rows = doc.all(".//table[@class='days']/tbody/tr[@data-date]", sections[i]);
        ASSERT_EQ(rows.size(), u.current.days.size());
        unsigned long long rx = 0, tx = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            const UsageDay& day = u.current.days[k];
            EXPECT_EQ(Doc::attr(rows[k], "data-date"), day.date);
            // An unrecorded day must have a row without any figure, and it adds nothing to the
            // sums. A case that marks days so has to take their bytes out of the cycle's totals,
            // or the comparison after the loop fails.
            if (!day.recorded) {
                EXPECT_TRUE(doc.all(".//data", rows[k]).empty()) << day.date;
                continue;
            }
            // at(0) throws when the element is missing, which fails the test with an exception
            // instead of reading past the end of an empty list.
            const unsigned long long r =
                std::stoull(Doc::attr(doc.all(".//data[@data-k='rxBytes']", rows[k]).at(0), "value"));
            const unsigned long long t =
                std::stoull(Doc::attr(doc.all(".//data[@data-k='txBytes']", rows[k]).at(0), "value"));
            EXPECT_EQ(r, day.rxBytes);
            EXPECT_EQ(t, day.txBytes);
            EXPECT_EQ(Doc::attr(doc.all(".//data[@data-k='totalBytes']", rows[k]).at(0), "value"),
                      std::to_string(r + t));
            EXPECT_EQ(doc.all(".//small[.='partial']", rows[k]).size(), day.complete ? 0u : 1u) << day.date;
            rx += r;
            tx += t;
        }
        // Ties the table to the figures: the rows as printed must add up to the cycle's totals,
        // which were compared with the page's own figures above.
        EXPECT_EQ(rx, u.current.rxBytes);
        EXPECT_EQ(tx, u.current.txBytes);
        // The link to the plug-in's page of the interface.
        EXPECT_EQ(Doc::attr(doc.all(".//div[@class='head']/a", sections[i]).at(0), "href"),
                  "/graphs/iface/" + pathComponent(u.name) + "/");
        // The chart: a bar pair per day something was read of.
        size_t recorded = 0;
        // Adds a bool, so each recorded day counts 1 and each other day 0.
        for (const UsageDay& d : u.current.days) recorded += d.recorded;
        EXPECT_EQ(doc.all(".//svg[@class='daily']/g[starts-with(@class,'day')]", sections[i]).size(), recorded);
    }
    // Screen readers: every table has a caption and its header cells a
    // scope; every picture is an image named by its own title and desc.
    for (xmlNodePtr t : doc.all("//table")) EXPECT_EQ(doc.all("caption", t).size(), 1u);
    EXPECT_TRUE(doc.all("//th[not(@scope='col' or @scope='row')]").empty());
    // The ids are looked up among the direct children of the same picture, so a title that belongs
    // to another chart does not count.
    for (xmlNodePtr svg : doc.all("//svg[@role='img']")) {
        const std::string title = Doc::attr(svg, "aria-labelledby"), desc = Doc::attr(svg, "aria-describedby");
        EXPECT_EQ(doc.all("title[@id='" + title + "']", svg).size(), 1u) << title;
        EXPECT_EQ(doc.all("desc[@id='" + desc + "']", svg).size(), 1u) << desc;
    }
    // A picture without the image role is decoration and has to be hidden from screen readers
    // explicitly.
    for (xmlNodePtr svg : doc.all("//svg[not(@role='img')]")) EXPECT_EQ(Doc::attr(svg, "aria-hidden"), "true");
    // Ids are unique.
    std::map<std::string, int> ids;
    // A new key starts at 0 in the map, so the first sight of an id gives 1 and a second one gives
    // 2 and fails.
    for (xmlNodePtr n : doc.all("//*[@id]")) EXPECT_EQ(++ids[Doc::attr(n, "id")], 1) << Doc::attr(n, "id");
    // Self-contained: no script, no event handler, no style attribute (the
    // policy allows none), nothing linked but this host's paths and anchors.
    EXPECT_TRUE(doc.all("//script | //iframe | //object | //embed | //img | //form").empty());
    EXPECT_TRUE(doc.all("//@*[starts-with(name(), 'on')] | //@style").empty());
    for (xmlNodePtr a : doc.all("//@href | //@src")) {
        const std::string v = Doc::content(a);
        // A path needs a second character that is not a slash, because "//name" would lead to
        // another host. "/graphs/" and "#u1" pass; a bare "/" does not.
        EXPECT_TRUE((v.size() > 1 && v[0] == '/' && v[1] != '/') || v[0] == '#') << v;
    }
    // Only the page's own markup: nothing a name could have brought in.
    for (xmlNodePtr n : doc.all("//*")) {
        // The element names are kept between spaces and looked up with a space on both sides.
        // Otherwise "a" would be found inside "nav". A new element in the page needs an entry
        // here, with the spaces kept where the literals join.
        static const std::string KNOWN =
            " html head meta title link body svg defs pattern rect path header h1 p time a nav ul li main section "
            "div h2 span table caption thead tr th tbody td data br small figure desc line text g figcaption "
            "strong wbr ";
        EXPECT_NE(KNOWN.find(" " + std::string(reinterpret_cast<const char*>(n->name)) + " "), std::string::npos)
            << n->name;
    }
}

// The report comes from a function, so each case builds its own when it runs. The check gets that
// same report to compute its expectations from, and runs after the rules common to all pages.
struct PageCase {
    const char* what;
    std::function<UsageReport()> report;
    std::function<void(const UsageReport&, const Doc&)> check;
};

// Drops the last character, the percent sign, and gives a fraction: "37.5%" becomes 0.375.
double percentOf(const std::string& width) { return std::stod(width.substr(0, width.size() - 1)) / 100; }

const PageCase PAGE_CASES[] = {
    {"no interfaces",
     [] {
         // Seven days before the cycle's end is midnight of 25 December at +05:45. The page's
         // machine-readable time is in UTC, hence 18:15 on the 24th.
         return UsageReport{JAN_1 - 7 * DAY, {}};
     },
     [](const UsageReport&, const Doc& doc) {
         EXPECT_EQ(doc.all("//p[@class='empty']").size(), 1u);
         EXPECT_TRUE(doc.all("//nav").empty());
         EXPECT_EQ(doc.text("//header/p/time/@datetime"), "2026-12-24T18:15:00Z");
     }},
    {"a cycle under way with quota, committed rate and a previous cycle",
     [] {
         // The time is exactly 24 days after the start, the first second of the 25th. The page has
         // to call this day 24 of 31, the day just completed.
         return UsageReport{DEC_1 + 24 * DAY, {december("ether1", 24), december("ether2", 24)}};
     },
     [](const UsageReport& r, const Doc& doc) {
         EXPECT_EQ(doc.all("//nav//a").size(), 2u);
         EXPECT_EQ(doc.text("//nav//li[2]/a/@href"), "#u1");
         const std::string cycle = doc.text("//section[@id='u0']/p[@class='cycle']");
         EXPECT_NE(cycle.find("Cycle from 2026-12-01 00:00 to 2027-01-01 00:00 (+05:45, Asia/Kathmandu), day 24 of "
                              "31"),
                   std::string::npos)
             << cycle;
         // The bar: used and projected as parts of the quota (under it).
         const InterfaceUsage& u = r.interfaces[0];
         const double used = double(u.current.rxBytes + u.current.txBytes);
         EXPECT_NEAR(percentOf(doc.text("//section[@id='u0']//svg[@class='bar']/rect[@class='used']/@width")),
                     used / double(u.quotaBytes), 1e-5);
         // The projected part is only what comes on top of the used part. Here 1,271 GB are used
         // and 1,642 GB projected of 2,000 GB, so the widths are about 63.6 % and 18.5 %.
         EXPECT_NEAR(percentOf(doc.text("//section[@id='u0']//svg[@class='bar']/rect[@class='proj']/@width")),
                     double(u.projectedBytes - (u.current.rxBytes + u.current.txBytes)) / double(u.quotaBytes), 1e-5);
         EXPECT_TRUE(doc.all("//strong[@class='over']").empty());
         EXPECT_EQ(doc.all("//table[@class='p95']//th[@scope='col']").size(), 6u);  // 2 interfaces x 3 columns
         EXPECT_EQ(doc.all("//p[@class='note']").size(), 2u);                       // the partial day explained
     }},
    {"no quota and no committed rate",
     [] {
         InterfaceUsage u = december("wan", 10);
         // Both settings are cleared, and the page must say so in words instead of leaving a gap.
         // The line of the 95th percentile stays, since it depends on measurements alone.
         u.quotaBytes = 0;
         u.committedBps = 0;
         return UsageReport{DEC_1 + 10 * DAY, {u}};
     },
     [](const UsageReport&, const Doc& doc) {
         EXPECT_TRUE(doc.all("//figure[@class='quota']").empty());
         EXPECT_EQ(doc.all("//p[@class='quota-none']").size(), 1u);
         EXPECT_EQ(doc.all("//p[@class='committed-none']").size(), 1u);
         EXPECT_TRUE(doc.all("//svg[@class='daily']/line[@class='committed']").empty());
         EXPECT_EQ(doc.all("//svg[@class='daily']/line[@class='p95']").size(), 1u);
     }},
    {"over the quota",
     [] {
         InterfaceUsage u = december("lte1", 20);
         // In 20 days the fixture adds up to about 999 GB, with 1,548 GB projected, so the use
         // already exceeds these 500 GB and the quota's mark belongs at about 32 % of the bar.
         u.quotaBytes = 500000000000ull;
         return UsageReport{DEC_1 + 20 * DAY, {u}};
     },
     [](const UsageReport& r, const Doc& doc) {
         // Said in words, and the bar's scale is the projection: the quota's
         // mark stands where the quota is.
         EXPECT_EQ(doc.text("//figure[@class='quota']//strong[@class='over']"), "Over the quota");
         EXPECT_NE(doc.text("//svg[@class='bar']/desc").find("Over the quota."), std::string::npos);
         const InterfaceUsage& u = r.interfaces[0];
         EXPECT_NEAR(percentOf(doc.text("//svg[@class='bar']/rect[@class='quota-mark']/@x")),
                     double(u.quotaBytes) / double(u.projectedBytes), 1e-5);
         // Only the whole percents are compared, in integer arithmetic: 999 GB of 500 GB give 1997
         // tenths, and so "(199." in the caption. The digit after the point is left open.
         EXPECT_NE(
             doc.text("//figure[@class='quota']/figcaption")
                 .find("(" + std::to_string((u.current.rxBytes + u.current.txBytes) * 1000 / u.quotaBytes / 10) + "."),
             std::string::npos);
     }},
    {"a name with markup and quotes",
     [] {
         // One name with the characters that matter in text, in attributes and in a path. The
         // parser undoes the escaping, so text and attribute must read back as the raw name, while
         // the link keeps its percent escapes.
         return UsageReport{DEC_1 + DAY, {december("<a&b \"c\" 'd'>/x", 1)}};
     },
     [](const UsageReport&, const Doc& doc) {
         EXPECT_EQ(doc.text("//h2"), "<a&b \"c\" 'd'>/x");
         EXPECT_EQ(doc.text("//section/@data-interface"), "<a&b \"c\" 'd'>/x");
         EXPECT_EQ(doc.text("//div[@class='head']/a/@href"), "/graphs/iface/%3Ca%26b%20%22c%22%20%27d%27%3E%2Fx/");
         EXPECT_EQ(doc.text("//div[@class='head']/a/span"), " of <a&b \"c\" 'd'>/x");
     }},
    {"zero traffic",
     [] {
         InterfaceUsage u = december("idle", 3);
         // Days and totals are cleared together, because the common checks compare the totals with
         // the sum of the rows.
         for (UsageDay& d : u.current.days) d.rxBytes = d.txBytes = 0;
         u.current.rxBytes = u.current.txBytes = u.projectedBytes = 0;
         u.current.p95RxBps = u.current.p95TxBps = u.current.p95MaxBps = u.current.p95SumBps = 0;
         u.current.intervalsAboveCommitted = 0;
         u.committedBps = 0;
         return UsageReport{DEC_1 + 3 * DAY, {u}};
     },
     [](const UsageReport&, const Doc& doc) {
         for (xmlNodePtr bar : doc.all("//svg[@class='daily']//rect")) EXPECT_EQ(Doc::attr(bar, "height"), "0.0");
         EXPECT_NE(doc.text("//figure[@class='quota']/figcaption").find("(0.0 %)"), std::string::npos);
         // With bytes, percentiles and committed rate all 0 there is no largest value to scale the
         // chart by. A division of 0 by 0 would show up as "nan" in some attribute.
         for (xmlNodePtr a : doc.all("//@*"))
             EXPECT_EQ(Doc::content(a).find("nan"), std::string::npos) << Doc::content(a);
     }},
    {"cycle times that are no ISO 8601 minutes",
     [] {
         InterfaceUsage u = december("odd", 3);
         // Only the texts are changed. The Unix times still span 31 days, which is enough to lay
         // out the chart.
         u.current.start = "2026-12-01";
         u.current.end = "2027-01-01";
         u.previous.start = "";
         u.previous.end = "soon";
         return UsageReport{DEC_1 + 3 * DAY, {u}};
     },
     [](const UsageReport&, const Doc& doc) {
         // Shown as given; the chart still has its month of slots.
         EXPECT_NE(doc.text("//p[@class='cycle']").find("Cycle from 2026-12-01 to 2027-01-01"), std::string::npos)
             << doc.text("//p[@class='cycle']");
         // One label a week: days 1, 8, 15, 22 and 29 of 31.
         EXPECT_EQ(doc.all("//svg[@class='daily']/text[@class='date']").size(), 5u);
     }},
    {"rates that are no numbers, infinite or negative",
     [] {
         InterfaceUsage u = december("odd rates", 5);
         // Each field gets a different kind of unusable value, so that infinity, NaN and a
         // negative number each pass through the page once or more.
         u.current.p95MaxBps = INFINITY;
         u.current.p95TxBps = NAN;
         u.current.p95RxBps = -5;
         u.committedBps = INFINITY;
         return UsageReport{DEC_1 + 5 * DAY, {u}};
     },
     [](const UsageReport& r, const Doc& doc) {
         // None of them shows as a number or draws a line: no committed
         // rate, the 95th at the baseline.
         const std::string page = usagePage(r);
         // Searches the raw page, so text and attributes are covered alike. Any fixed wording of
         // the page that contained these letters, such as "info", would fail here too.
         EXPECT_EQ(page.find("inf"), std::string::npos);
         EXPECT_EQ(page.find("nan"), std::string::npos);
         EXPECT_EQ(doc.all("//p[@class='committed-none']").size(), 1u);
         // At the same height as the axis, that is, at a rate of 0.
         EXPECT_EQ(doc.text("//svg[@class='daily']/line[@class='p95']/@y1"),
                   doc.text("//svg[@class='daily']/line[@class='axis']/@y1"));
     }},
    {"a fresh install on day 3: before it nothing is recorded, a gap's bytes estimated",
     [] {
         InterfaceUsage u = december("wan", 5);
         for (int i : {0, 1}) {
             UsageDay& d = u.current.days[size_t(i)];
             // The bytes have to leave the totals before the day is overwritten, for afterwards
             // they are gone. Without this the totals would exceed the sum of the recorded rows.
             u.current.rxBytes -= d.rxBytes;
             u.current.txBytes -= d.txBytes;
             d = UsageDay{d.date, 0, 0, false, false, false};
         }
         u.current.days[3].estimated = true;
         UsageCycle none;
         none.start = u.previous.start;
         none.end = u.previous.end;
         // The times are kept so that this is a cycle that existed but was not recorded. With both
         // at 0 it would count as no previous cycle, which is another case.
         none.startUnix = u.previous.startUnix;
         none.endUnix = u.previous.endUnix;
         none.recorded = false;
         u.previous = none;
         u.current.intervals = 700;
         // Five days of 288 five-minute intervals are 1440, of which 700 were measured whole.
         u.current.intervalsElapsed = 1440;
         return UsageReport{DEC_1 + 5 * DAY, {u}};
     },
     [](const UsageReport&, const Doc& doc) {
         // A dash and the words, never a measured-looking 0, and no bars.
         const std::vector<xmlNodePtr> rows = doc.all("//table[@class='days']/tbody/tr");
         ASSERT_EQ(rows.size(), 5u);
         for (size_t i = 0; i < 2; ++i) {
             EXPECT_EQ(doc.text("./th/small", rows[i]), "not recorded");
             EXPECT_TRUE(doc.all(".//data", rows[i]).empty());
         }
         // Index 3 is the fourth day, the one marked as estimated. It still has figures and bars,
         // unlike the first two.
         EXPECT_EQ(doc.text("./th/small", rows[3]), "estimated");
         // One group of bars each for days 3 to 5.
         EXPECT_EQ(doc.all("//svg[@class='daily']/g").size(), 3u);
         EXPECT_TRUE(doc.all("//data[starts-with(@data-k, 'previous.')]").empty());
         EXPECT_EQ(doc.all("//table[@class='totals']//td//small[.='not recorded']").size(), 3u);
         EXPECT_NE(doc.text("//p[@class='note intervals']")
                       .find("Of the 1,440 five-minute intervals of the cycle so "
                             "far, 700 were measured whole"),
                   std::string::npos)
             << doc.text("//p[@class='note intervals']");
         // The grid's labels sit left of every bar.
         for (xmlNodePtr bar : doc.all("//svg[@class='daily']/g/rect"))
             EXPECT_GE(percentOf(Doc::attr(bar, "x")), 0.14 - 1e-9);
     }},
    {"earlier cycles, the oldest not recorded",
     [] {
         InterfaceUsage u = december("wan", 5);
         // A copy of the previous cycle, so the copy is recorded and has percentiles. Only its
         // start and bytes are changed to tell it apart.
         UsageCycle e = u.previous;
         e.start = "2026-10-01T00:00:00+05:45";
         e.rxBytes = 7000;
         e.txBytes = 3000;
         UsageCycle none = e;
         none.start = "2026-09-01T00:00:00+05:45";
         none.recorded = false;
         none.rxBytes = none.txBytes = 0;
         u.earlier = {e, none};
         return UsageReport{DEC_1 + 5 * DAY, {u}};
     },
     [](const UsageReport&, const Doc& doc) {
         const std::vector<xmlNodePtr> rows = doc.all("//table[@class='earlier']/tbody/tr");
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(doc.text("./th/time/@datetime", rows[0]), "2026-10-01T00:00:00+05:45");
         // 7000 received and 3000 sent. These figures are checked here because the common checks
         // skip this table.
         EXPECT_EQ(doc.text(".//data[@data-k='totalBytes']/@value", rows[0]), "10000");
         EXPECT_TRUE(doc.all(".//data", rows[1]).empty()) << "a dash, not 0";
     }},
    {"a whole 31-day cycle starting on the 31st",
     [] {
         InterfaceUsage u = december("ether1", 31);
         // The sentence about the start of a cycle has to come from these two settings. The
         // cycle's own times still say 1 December at 00:00, so a page that used them would fail.
         // Minute 390 of the day is 06:30.
         u.startDay = 31;
         u.startMinute = 6 * 60 + 30;
         // The report's time equals the end of the cycle, and the page must still say day 31, not
         // 32.
         return UsageReport{JAN_1, {u}};
     },
     [](const UsageReport&, const Doc& doc) {
         EXPECT_NE(doc.text("//p[@class='cycle']")
                       .find("day 31 of 31. A cycle starts on day 31 of each month (a "
                             "shorter month's last day) at 06:30."),
                   std::string::npos)
             << doc.text("//p[@class='cycle']");
         std::vector<std::string> labels;
         for (xmlNodePtr t : doc.all("//svg[@class='daily']/text[@class='date']")) labels.push_back(Doc::content(t));
         EXPECT_EQ(labels, (std::vector<std::string>{"1 Dec", "8 Dec", "15 Dec", "22 Dec", "29 Dec"}));
         // The last day's bars end before the right edge.
         std::vector<xmlNodePtr> last = doc.all("//svg[@class='daily']/g[last()]/rect");
         ASSERT_EQ(last.size(), 2u);
         // The second bar of the pair is the right one, so its left edge plus its width is the
         // rightmost point of the chart's bars.
         EXPECT_LE(percentOf(Doc::attr(last[1], "x")) + percentOf(Doc::attr(last[1], "width")), 1.0);
     }},
};

TEST(UsagePage, EachCaseReadsBackAsItsReport) {
    for (const PageCase& c : PAGE_CASES) {
        SCOPED_TRACE(c.what);
        const UsageReport report = c.report();
        const std::string html = usagePage(report);
        Doc doc(html);
        checkPage(report, doc);
        // A page that did not parse has no tree to query, and checkPage has already reported it.
        if (doc.ok()) c.check(report, doc);
    }
}

// The chart draws bars and lines to one scale: the 95th's line stands at
// a day at that rate, the committed rate's likewise, the bars at their
// bytes. A rate far above the bars is named above the chart instead of
// flattening them.
TEST(UsagePage, ChartMarksThe95thAndTheCommittedRateToTheBarsScale) {
    // The fixture's 95th percentile is about 9.51 Mbit/s. A rate of 9.4 Mbit/s lies so close to it
    // that the two labels would overlap if they were not moved, while 100 Mbit/s over a day is
    // about 25 times the largest bar.
    const struct {
        double committed;
        bool drawn;
    } cases[] = {{5e6, true}, {9.4e6, true}, {20e6, true}, {100e6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.committed);
        InterfaceUsage u = december("ether1", 12);
        u.committedBps = c.committed;
        Doc doc(usagePage(UsageReport{DEC_1 + 12 * DAY, {u}}));
        ASSERT_TRUE(doc.ok()) << doc.errors;
        // The y coordinate grows downwards, so the axis has the largest y and a height is the axis
        // minus the y of a point.
        const double bottom = std::stod(doc.text("//svg[@class='daily']/line[@class='axis']/@y1"));
        std::vector<xmlNodePtr> rx = doc.all("//svg[@class='daily']/g/rect[@class='rx']");
        // Fatal, because the scale is taken from the last bar. Received bytes grow from day to day
        // in the fixture, which makes index 11 the largest.
        ASSERT_EQ(rx.size(), 12u);
        // Bytes per pixel, from the largest bar.
        const double perPixel = double(u.current.days[11].rxBytes) / std::stod(Doc::attr(rx[11], "height"));
        // Heights are printed with one decimal, so rounding alone can shift a bar by 0.05. The
        // tolerance of 0.06 allows for that and little more.
        for (size_t k = 0; k < rx.size(); ++k)
            EXPECT_NEAR(std::stod(Doc::attr(rx[k], "height")) * perPixel, double(u.current.days[k].rxBytes),
                        0.06 * perPixel);
        // Turns the height of a line above the axis back into bytes with the scale of the bars,
        // which is what proves that both share one scale.
        auto lineBytes = [&](const char* cls) {
            return (bottom - std::stod(doc.text(std::string("//svg[@class='daily']/line[@class='") + cls + "']/@y1"))) *
                   perPixel;
        };
        // A rate in bits per second, held for a day, in bytes: 9512345.25 * 86400 / 8 is about
        // 102.7 GB, above the largest bar of 43.6 GB. The chart has to leave room for it.
        EXPECT_NEAR(lineBytes("p95"), u.current.p95MaxBps * DAY / 8, 0.06 * perPixel);
        // Nothing drawn above the top of the chart.
        for (xmlNodePtr n : doc.all("//svg[@class='daily']/line/@y1 | //svg[@class='daily']//rect/@y"))
            EXPECT_GE(std::stod(Doc::content(n)), 0.0);
        std::vector<xmlNodePtr> labels = doc.all("//svg[@class='daily']/text[@text-anchor='end']/@y");
        if (c.drawn) {
            EXPECT_NEAR(lineBytes("committed"), c.committed * DAY / 8, 0.06 * perPixel);
            // The two labels apart.
            ASSERT_EQ(labels.size(), 2u);
            // Compares the distance whichever label is on top, since the committed rate is below
            // the percentile in two cases and above it in another.
            EXPECT_GE(std::fabs(std::stod(Doc::content(labels[0])) - std::stod(Doc::content(labels[1]))), 12.0);
        } else {
            EXPECT_TRUE(doc.all("//svg[@class='daily']/line[@class='committed']").empty());
            EXPECT_EQ(doc.text("//svg[@class='daily']/text[@class='above']"),
                      "\u25B2 committed 100 Mbit/s: above the chart");
            EXPECT_NE(doc.text("//svg[@class='daily']/desc").find("far above the bars"), std::string::npos);
        }
    }
}

// The history view of one interface: a table a local day of its hours
// (a 25-hour day's 02:00 twice, each with its offset; an hour nothing was
// read of a dash, no 0), the previous cycle's days, and each alert's
// state in words, which the usage page shows as well.
TEST(UsagePage, TheHistoryViewShowsEachHourThePreviousDaysAndTheAlerts) {
    InterfaceUsage u = december("wan <1>", 2);
    // Two days use about 75 GB, or 3.8 % of the quota. So the level of 1 percent is on and that of
    // 90 is off, which puts both states on the page.
    u.alerts.quotaPercent = {1, 90};
    u.alerts.projectedOverQuota = true;
    for (unsigned int d = 1; d <= 30; ++d) {
        char date[16];
        snprintf(date, sizeof date, "2026-11-%02u", d);
        // The last flag says whether the day was recorded, so 3 November, row index 2 below, has
        // to show a dash although bytes are set.
        u.previous.days.push_back({date, 1000ull * d, 10ull * d, true, false, d != 3});
    }
    // The clocks go back on 25 October, so 02:00 comes twice and only the offset tells the two
    // apart. The last entry falls on the next date and has to open a second table.
    const char* starts[] = {"2026-10-25T00:00:00+02:00", "2026-10-25T01:00:00+02:00", "2026-10-25T02:00:00+02:00",
                            "2026-10-25T02:00:00+01:00", "2026-10-25T03:00:00+01:00", "2026-10-26T00:00:00+01:00"};
    // Received bytes are 100 plus the index, which ties each row to its hour. Hour 4 is
    // incomplete, hour 1 estimated and hour 3 not recorded.
    for (size_t i = 0; i < 6; ++i)
        u.hours.push_back({starts[i], 1'761'343'200LL + 3600 * (long long)i, 100 + i, 7, i != 4, i == 1, i != 3});
    const UsageReport report{DEC_1 + 2 * DAY, {u}};
    Doc doc(usageHistoryPage(report));
    ASSERT_TRUE(doc.ok()) << doc.errors;
    EXPECT_EQ(doc.text("//h2"), "wan <1>");
    const std::vector<xmlNodePtr> tables = doc.all("//table[@class='hours']");
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(doc.text("caption", tables[0]), "Hours of 2026-10-25");
    // Collects the rows of both tables in page order, so the index matches that of starts.
    std::vector<xmlNodePtr> rows = doc.all("//table[@class='hours']/tbody/tr");
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(starts[i]);
        EXPECT_EQ(Doc::attr(rows[i], "data-start"), starts[i]);
        EXPECT_EQ(doc.text("./th/time/@datetime", rows[i]), starts[i]);
        const std::vector<xmlNodePtr> data = doc.all(".//data", rows[i]);
        if (i == 3) {
            EXPECT_TRUE(data.empty()) << "a dash, not 0";
            EXPECT_EQ(doc.all("./th/small[.='not recorded']", rows[i]).size(), 1u);
            continue;
        }
        ASSERT_EQ(data.size(), 3u);
        EXPECT_EQ(Doc::attr(data[0], "value"), std::to_string(100 + i));
        // The third figure is the total: 100 + i received and 7 sent.
        EXPECT_EQ(Doc::attr(data[2], "value"), std::to_string(107 + i));
        EXPECT_EQ(doc.all("./th/small[.='partial']", rows[i]).size(), i == 4 ? 1u : 0u);
        EXPECT_EQ(doc.all("./th/small[.='estimated']", rows[i]).size(), i == 1 ? 1u : 0u);
    }
    EXPECT_EQ(doc.text("./th", rows[2]), "02:00 +02:00");
    EXPECT_EQ(doc.text("./th", rows[3]), "02:00 +01:00 not recorded");
    // The previous cycle's days.
    rows = doc.all("//table[@class='days']/tbody/tr[@data-date]");
    // Only the 30 days of November: the two days of the current cycle are not listed on this view.
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(doc.text("//table[@class='days']/caption"), "Daily totals of the previous cycle");
    EXPECT_EQ(Doc::attr(rows[29], "data-date"), "2026-11-30");
    EXPECT_TRUE(doc.all(".//data", rows[2]).empty());
    EXPECT_EQ(doc.text(".//data[@data-k='rxBytes']/@value", rows[29]), "30000");
    // Every table captioned, header cells scoped, links this host's.
    for (xmlNodePtr t : doc.all("//table")) EXPECT_EQ(doc.all("caption", t).size(), 1u);
    EXPECT_TRUE(doc.all("//th[not(@scope='col' or @scope='row')]").empty());
    // Stricter than the common check: this page has no links to anchors within itself either.
    for (xmlNodePtr a : doc.all("//@href")) EXPECT_EQ(Doc::content(a)[0], '/') << Doc::content(a);
    EXPECT_EQ(doc.text("//a[starts-with(@href, '/usage/')]/@href"), "/usage/");
    // The alerts, in words, here and on the usage page with its link here.
    const std::string usage = usagePage(report);
    // Both pages must show the alerts in the same way, so one set of checks runs over the two.
    for (const std::string& html : {usagePage(report), usageHistoryPage(report)}) {
        Doc page(html);
        ASSERT_TRUE(page.ok()) << page.errors;
        const std::vector<xmlNodePtr> alerts = page.all("//ul[@class='alerts']/li");
        // The two quota levels in their given order, then the projection.
        ASSERT_EQ(alerts.size(), 3u);
        EXPECT_EQ(Doc::attr(alerts[0], "data-alert"), "quota_1");
        EXPECT_EQ(Doc::attr(alerts[0], "data-state"), "on");
        EXPECT_EQ(page.text("./strong", alerts[0]), "on");
        EXPECT_EQ(Doc::attr(alerts[1], "data-state"), "off");
        EXPECT_EQ(Doc::attr(alerts[2], "data-alert"), "projected_over_quota");
        EXPECT_NE(Doc::content(alerts[0]).find("on (WARNING): alert quota_1, "), std::string::npos)
            << Doc::content(alerts[0]);
    }
    Doc main(usage);
    // The name is escaped as a path component, so the space and the angle brackets of "wan <1>"
    // become percent escapes.
    EXPECT_EQ(main.text("//div[@class='head']/a[3]/@href"), "/usage/iface/wan%20%3C1%3E/");
    // At a fleet's mount, from gauges: no history, no alerts to show.
    EXPECT_TRUE(Doc(usagePage(report, UsageView{"/fleet/r1", true})).all("//a[contains(@href, 'iface/wan')]").size() ==
                1u)
        << "the graphs' link only";
}

TEST(UsageText, HumanUnitsAndDigits) {
    const struct {
        unsigned long long bytes;
        const char* text;
    } bytes[] = {
        {0, "0 B"},         {999, "999 B"},      {1000, "1.00 kB"},           {1234, "1.23 kB"},
        {9994, "9.99 kB"},  {9995, "10.0 kB"},   {99949, "99.9 kB"},          {99950, "100 kB"},
        {999499, "999 kB"}, {999500, "1.00 MB"}, {45600000000ull, "45.6 GB"}, {18446744073709551615ull, "18.4 EB"}};
    // Units step by 1000 and three digits are kept. Rounding comes before the choice of digits and
    // unit: 9994 gives 9.99 kB but 9995 gives 10.0 kB, and 999500 moves up to 1.00 MB instead of
    // showing 1000 kB. The last entry is the largest 64-bit value.
    for (const auto& c : bytes) EXPECT_EQ(humanBytes(c.bytes), c.text) << c.bytes;
    const struct {
        double bps;
        const char* text;
    } rates[] = {{0, "0 bit/s"},       {-5, "0 bit/s"},        {NAN, "0 bit/s"},          {INFINITY, "0 bit/s"},
                 {950.4, "950 bit/s"}, {999.6, "1.00 kbit/s"}, {12345678, "12.3 Mbit/s"}, {1e10, "10.0 Gbit/s"},
                 {4e18, "4000 Pbit/s"}};
    // Values that are no usable rate read as 0 bit/s. P is the largest prefix for rates, so 4e18
    // keeps four digits as 4000 Pbit/s.
    for (const auto& c : rates) EXPECT_EQ(humanRate(c.bps), c.text) << c.bps;
    EXPECT_EQ(groupedDigits(0), "0");
    EXPECT_EQ(groupedDigits(999), "999");
    EXPECT_EQ(groupedDigits(1000), "1,000");
    // The largest 64-bit value has the longest result, 20 digits and 6 commas.
    EXPECT_EQ(groupedDigits(18446744073709551615ull), "18,446,744,073,709,551,615");
    const struct {
        const char *iso, *text;
    } minutes[] = {{"2026-12-01T00:00:00+05:45", "2026-12-01 00:00"}, {"2027-03-28T03:00:00+02:00", "2027-03-28 03:00"},
                   {"2026-12-01T06:30:00Z", "2026-12-01 06:30"},      {"2026-12-01", "2026-12-01"},
                   {"2026-13-01T00:00:00Z", "2026-13-01T00:00:00Z"},  {"", ""}};
    // The local time is cut out of the text and not converted, so the offset has no influence on
    // the result. A text that is no valid time, such as one with month 13, comes back whole.
    for (const auto& c : minutes) EXPECT_EQ(localMinute(c.iso), c.text) << c.iso;
}

TEST(UsageText, NamesAreEscapedAndMadeUtf8) {
    const struct {
        std::string raw, html, path;
    } cases[] = {
        {"ether1", "ether1", "ether1"},
        {"<&\"'>", "&lt;&amp;&quot;&#39;&gt;", "%3C%26%22%27%3E"},
        {"a/b c", "a/b c", "a%2Fb%20c"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F", "gr%C3%BC%C3%9F"},
        // Not UTF-8: a lone continuation byte, a truncated sequence, an
        // overlong slash, a surrogate, beyond U+10FFFF; and control bytes.
        {"a\x80z", "a\xEF\xBF\xBDz", "a%80z"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "%E2%82"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "%C0%AF"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "%ED%A0%80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "%F4%90%80%80"},
        {"\xF0\x9F\x93\xA1", "\xF0\x9F\x93\xA1", "%F0%9F%93%A1"},
        {std::string("a\0b\x1b\tc\n", 7),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\tc\n",
         "a%00b%1B%09c%0A"},
    };
    for (const auto& c : cases) {
        // Each byte that is not part of valid UTF-8 becomes one U+FFFD, so the two bytes of the
        // truncated sequence give two. Control bytes are replaced too, because XML does not allow
        // them, while tab and newline stay.
        EXPECT_EQ(htmlText(c.raw), c.html) << c.raw;
        // Unlike the text, the path keeps the original bytes, each as a percent escape. A
        // replacement character here would make the link ask for a different name.
        EXPECT_EQ(pathComponent(c.raw), c.path) << c.raw;
    }
}

}  // namespace
