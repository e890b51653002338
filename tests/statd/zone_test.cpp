// Time zones from TZif files: offsets, local days and their lengths across
// daylight saving (the transitions, and the footer's rule beyond them),
// a +05:45 zone, names that could leave the zoneinfo directory, and files
// that fail their checks. The zones are copies of the system's files
// (tests/data/zoneinfo), so the answers do not move with its tzdata.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "statd/zone.h"
#include "text/calendar.h"

using namespace statd;
using text::daysFromCivil;
using text::isoDate;

namespace {

const std::string ZONES = std::string(STATGRAPH_TESTDATA) + "/zoneinfo";

Zone zone(const std::string& name) {
    Zone z;
    std::string error;
    EXPECT_TRUE(loadZone(name, z, error, ZONES)) << error;
    return z;
}

std::string fileOf(const std::string& name) {
    std::ifstream in(ZONES + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A local day's start and length: 23 and 25 hours where the clocks change,
// from the file's transitions (2026) and from its footer rule (2090,
// past the last transition a slim file holds).
TEST(Zone, DaysAcrossDaylightSaving) {
    const struct {
        const char* zone;
        long long y;
        unsigned int m, d;
        long long start;
        int hours;
    } cases[] = {
        {"Europe/Berlin", 2026, 3, 29, 1774738800, 23},
        {"Europe/Berlin", 2026, 10, 25, 1792879200, 25},
        {"Europe/Berlin", 2090, 3, 26, 3794166000, 23},
        {"Europe/Berlin", 2090, 10, 29, 3812911200, 25},
        {"Europe/Berlin", 1980, 4, 6, 323823600, 23},
        {"America/New_York", 2026, 3, 8, 1772946000, 23},
        {"America/New_York", 2026, 11, 1, 1793505600, 25},
        {"Australia/Sydney", 2026, 4, 5, 1775307600, 25},
        {"Australia/Sydney", 2026, 10, 4, 1791036000, 23},
        {"Asia/Kathmandu", 2026, 12, 1, 1796062500, 24},
        {"UTC", 2026, 12, 1, 1796083200, 24},
    };
    for (const auto& c : cases) {
        const Zone z = zone(c.zone);
        const long long day = daysFromCivil(c.y, c.m, c.d);
        EXPECT_EQ(z.dayStart(day), c.start) << c.zone << " " << isoDate(day);
        EXPECT_EQ(z.dayStart(day + 1) - z.dayStart(day), c.hours * 3600LL) << c.zone << " " << isoDate(day);
        EXPECT_EQ(z.localDay(c.start), day) << c.zone;
        EXPECT_EQ(z.localDay(c.start - 1), day - 1) << c.zone;
    }
}

TEST(Zone, QuarterHourOffsetDecidesTheDay) {
    const Zone k = zone("Asia/Kathmandu");
    // 2026-12-31T18:14:59Z is 23:59:59 local; a second later it is New Year.
    const long long t = 1798740899;
    EXPECT_EQ(k.offsetAt(t), 5 * 3600 + 45 * 60);
    EXPECT_EQ(isoDate(k.localDay(t)), "2026-12-31");
    EXPECT_EQ(isoDate(k.localDay(t + 1)), "2027-01-01");
    EXPECT_EQ(k.isoLocal(t + 1), "2027-01-01T00:00:00+05:45");
    EXPECT_EQ(zone("America/New_York").isoLocal(1793505600), "2026-11-01T00:00:00-04:00");
}

TEST(Zone, LocalTimesTwiceOrNever) {
    const Zone b = zone("Europe/Berlin");
    const long long oct25 = daysFromCivil(2026, 10, 25) * 86400, mar29 = daysFromCivil(2026, 3, 29) * 86400;
    // 02:30 happens twice on 25 October: the first, still summer time.
    EXPECT_EQ(b.toUtc(oct25 + 9000), 1792888200);
    // 02:30 never happens on 29 March: the clock reads 03:30 by then.
    EXPECT_EQ(b.toUtc(mar29 + 9000), 1774747800);
    EXPECT_EQ(b.offsetAt(1774747800), 7200);
}

TEST(Zone, Rules) {
    const struct {
        const char* text;
        bool ok;
        int std, dst;
    } cases[] = {
        {"UTC0", true, 0, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, 3600, 7200},
        {"<+0545>-5:45", true, 20700, 0},
        {"EST5EDT", true, -18000, -14400},  // the default rule
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true, -10800, -7200},
        {"IST-2IDT,M3.4.4/26,M10.5.0", true, 7200, 10800},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", true, 43200, 46800},
        {"AB0", false, 0, 0},     // a name of two letters
        {"CET", false, 0, 0},     // no offset
        {"CET-25", false, 0, 0},  // beyond a day
        {"CET-1CEST,M13.1.0,M10.5.0", false, 0, 0},
        {"CET-1CEST,M3.6.0,M10.5.0", false, 0, 0},
        {"CET-1CEST,M3.5.7,M10.5.0", false, 0, 0},
        {"CET-1CEST,J0,J365", false, 0, 0},
        {"CET-1CEST,M3.5.0/168,M10.5.0", false, 0, 0},
        {"CET-1CEST,M3.5.0", false, 0, 0},
        {"CET-1 ", false, 0, 0},
        {"<+05", false, 0, 0},
    };
    for (const auto& c : cases) {
        ZoneRule r;
        EXPECT_EQ(parseZoneRule(c.text, r), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(r.stdOffset, c.std) << c.text;
        if (r.hasDst) {
            EXPECT_EQ(r.dstOffset, c.dst) << c.text;
        }
    }
    // Southern summer spans the new year; Julian days skip 29 February.
    ZoneRule nz, j;
    ASSERT_TRUE(parseZoneRule("NZST-12NZDT,M9.5.0,M4.1.0/3", nz));
    EXPECT_EQ(nz.offsetAt(1798761600), 46800);  // 2027-01-01
    EXPECT_EQ(nz.offsetAt(1784000000), 43200);  // 2026-07-14
    ASSERT_TRUE(parseZoneRule("XST0XDT,J60/0,J61/0", j));
    EXPECT_EQ(j.offsetAt(daysFromCivil(2028, 3, 1) * 86400), 3600);  // day 60 is 1 March in a leap year too
    EXPECT_EQ(j.offsetAt(daysFromCivil(2028, 2, 29) * 86400), 0);
}

TEST(Zone, NamesThatCouldLeaveTheDirectory) {
    const std::pair<const char*, bool> cases[] = {
        {"Europe/Berlin", true},
        {"Etc/GMT+5", true},
        {"America/Port-au-Prince", true},
        {"UTC", true},
        {"", false},
        {"/etc/passwd", false},
        {"../../etc/passwd", false},
        {"Europe/../../x", false},
        {"Europe/Berlin\n", false},
        {"Europe Berlin", false},
        {"Europe\\Berlin", false},
        {"Europe/Berlin%00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zoneNameValid(c.first), c.second) << c.first;
    Zone z;
    std::string error;
    EXPECT_FALSE(loadZone("../zoneinfo/UTC", z, error, ZONES));
    EXPECT_NE(error.find("no time zone name"), std::string::npos) << error;
    EXPECT_FALSE(loadZone("Mars/Olympus", z, error, ZONES));
    EXPECT_NE(error.find("unknown time zone \"Mars/Olympus\""), std::string::npos) << error;
    EXPECT_FALSE(loadZone("Europe", z, error, ZONES));  // a directory
    EXPECT_NE(error.find("no readable zone file"), std::string::npos) << error;
    // UTC is known without a file.
    EXPECT_TRUE(loadZone("UTC", z, error, "/nonexistent"));
    EXPECT_EQ(z.offsetAt(0), 0);
}

TEST(Zone, FilesThatFailTheirChecks) {
    const std::string berlin = fileOf("Europe/Berlin");
    ASSERT_GT(berlin.size(), 1000u);
    auto with = [&](size_t at, char byte) {
        std::string s = berlin;
        s[at] = byte;
        return s;
    };
    const std::pair<std::string, const char*> cases[] = {
        {"", "not a TZif"},
        {"TZjf" + berlin.substr(4), "not a TZif"},
        {berlin.substr(0, 43), "not a TZif"},
        {berlin.substr(0, 200), "cut short"},
        {berlin.substr(0, berlin.size() - 28), "footer missing"},
        {berlin.substr(0, berlin.size() - 30), "counts do not fit"},
        {berlin.substr(0, berlin.size() - 1), "not closed"},
        {berlin.substr(0, berlin.size() - 27) + "CET-1CEST,M3.5.0,M13.5.0/3\n", "does not parse"},
        {with(36, '\x7f'), "cut short"},  // the 32-bit block's type count
    };
    for (const auto& c : cases) {
        Zone z;
        std::string error;
        EXPECT_FALSE(z.parse(c.first, error)) << c.second;
        EXPECT_NE(error.find(c.second), std::string::npos) << c.second << ": " << error;
        EXPECT_EQ(z.offsetAt(1790000000), 0) << "a refused file leaves the zone as it was";
    }
}

}  // namespace
