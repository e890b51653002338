// Usage reports into the web host's usage page: the fuzz data makes a
// report as a service could send it (names of any bytes, cycle times that
// are ISO 8601 or not, day counts beyond a month, byte counts at their
// edges, rates that are negative, huge, infinite or not a number).
//
// Every page must be written without a crash and be well-formed (libxml2
// reads it as XML), made only of the page's own elements, so no name
// escaped its escaping, with every coordinate and value a number (never
// "nan" or "inf").
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "server/usage_page.h"

using namespace webhost;

namespace {

// Two of the four draws (2 and 3) land on the full timestamp, the others on raw bytes or a bare
// date.
std::string isoTime(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeRandomLengthString(40);
    case 1: {
        char text[64];
        // Month 0 or 13 and day 0 or 32 lie just outside the calendar, so the result can look like
        // a date without being one, as in "2024-13-32".
        snprintf(text, sizeof text, "%04u-%02u-%02u", in.ConsumeIntegralInRange(0, 9999),
                 in.ConsumeIntegralInRange(0, 13), in.ConsumeIntegralInRange(0, 32));
        return text;
    }
    default: {
        static const char* const OFFSETS[] = {"Z", "+05:45", "-03:30", "+14:00", ""};
        char text[64];
        // Each field stays in or just at the edge of its range: hour 24 and second 60 occur, and
        // so does 31 February. The empty offset gives a time with no zone.
        snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%s", in.ConsumeIntegralInRange(1970, 2100),
                 in.ConsumeIntegralInRange(1, 12), in.ConsumeIntegralInRange(1, 31), in.ConsumeIntegralInRange(0, 24),
                 in.ConsumeIntegralInRange(0, 59), in.ConsumeIntegralInRange(0, 60), in.PickValueInArray(OFFSETS));
        return text;
    }
    }
}

unsigned long long bytes(FuzzedDataProvider& in) {
    static const unsigned long long VALUES[] = {0, 1, 999, 1000, 999499, 999500, 1ull << 40, ~0ull, ~0ull / 2};
    // Half the draws come from the table, since random 64-bit values would hardly ever hit its
    // edges. Rounded to whole thousands, 999499 gives 999 and 999500 gives 1000.
    return in.ConsumeBool() ? in.PickValueInArray(VALUES) : in.ConsumeIntegral<unsigned long long>();
}

double rate(FuzzedDataProvider& in) {
    static const double VALUES[] = {0,
                                    -1,
                                    0.4,
                                    999.5,
                                    1e6,
                                    1e300,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::denorm_min()};
    // ConsumeFloatingPoint yields finite values, so the infinities and the NaN come only from the
    // table.
    return in.ConsumeBool() ? in.PickValueInArray(VALUES) : in.ConsumeFloatingPoint<double>();
}

void cycle(FuzzedDataProvider& in, UsageCycle& c, bool withDays) {
    c.start = isoTime(in);
    c.end = isoTime(in);
    // The bound of 2^40 either way leaves room to add 31 days below without signed overflow.
    c.startUnix = in.ConsumeIntegralInRange<long long>(-(1ll << 40), 1ll << 40);
    // The other half of the draws takes any value, so a cycle may end before it starts or last for
    // ages.
    c.endUnix = in.ConsumeBool() ? c.startUnix + 31 * 86400 : in.ConsumeIntegral<long long>();
    const unsigned int days = withDays ? in.ConsumeIntegralInRange(0, 70) : 0;
    // Stops once the input is used up, because further days would only repeat the provider's
    // default values.
    for (unsigned int d = 0; d < days && in.remaining_bytes(); ++d) {
        UsageDay day;
        // The date part of the cycle's start gives a day that matches the cycle, and several days
        // may then share one date. A start shorter than ten characters is taken whole.
        day.date = in.ConsumeBool() ? c.start.substr(0, 10) : isoTime(in);
        day.rxBytes = bytes(in);
        day.txBytes = bytes(in);
        day.complete = in.ConsumeBool();
        // The sums are unsigned and wrap: two days of 2^64 - 1 bytes total 2^64 - 2.
        c.rxBytes += day.rxBytes;
        c.txBytes += day.txBytes;
        c.days.push_back(day);
    }
    // Half the time the totals are drawn afresh, so they need not agree with the days.
    if (in.ConsumeBool()) {
        c.rxBytes = bytes(in);
        c.txBytes = bytes(in);
    }
    // The four rates are independent draws: the maximum may be below either direction, and the sum
    // need not add up.
    c.p95RxBps = rate(in);
    c.p95TxBps = rate(in);
    c.p95MaxBps = rate(in);
    c.p95SumBps = rate(in);
    c.intervals = in.ConsumeIntegral<unsigned int>();
    c.intervalsAboveCommitted = in.ConsumeIntegral<unsigned int>();
}

// Names are looked up with a space on both sides, so every entry needs one before and after it,
// also where the two literals join. Without them "t" would match inside "title".
const char* const KNOWN =
    " html head meta title link body svg defs pattern rect path header h1 p time a nav ul li main section div h2 "
    "span table caption thead tr th tbody td data br wbr small figure desc line text g figcaption strong ";

// A length or number attribute: digits, sign, point and a unit.
bool isNumber(const std::string& v) {
    if (v.empty()) return false;
    bool digit = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c >= '0' && c <= '9') {
            // A minus counts only in front and a percent sign only at the end: "-3.5" and "40%"
            // pass, while "nan", "inf" and "1e+06" fail on their letters.
            digit = true;
        } else if (!(c == '.' || (c == '-' && i == 0) || (c == '%' && i + 1 == v.size()))) {
            return false;
        }
    }
    // A lone "-", "." or "%" gets this far but holds no digit.
    return digit;
}

// Only the page's own elements, and every number attribute a number.
bool wellMade(xmlNodePtr n, std::string& why) {
    static const char* const NUMBERS[] = {"x", "y", "width", "height", "x1", "x2", "y1", "y2", "dx", "value"};
    // Siblings are walked here and children by recursion; the first offender fills in why and ends
    // the whole walk.
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(n->name);
        if (!strstr(KNOWN, (" " + name + " ").c_str())) {
            why = "the element " + name;
            return false;
        }
        const bool svgLike = name == "rect" || name == "line" || name == "text" || name == "data";
        for (xmlAttrPtr a = n->properties; a && svgLike; a = a->next) {
            const std::string attr = reinterpret_cast<const char*>(a->name);
            bool numeric = false;
            for (const char* k : NUMBERS) numeric = numeric || attr == k;
            // The width of a rect directly inside a pattern is exempt from the number check.
            if (!numeric || (name == "rect" && attr == "width" && n->parent && n->parent->name &&
                             strcmp(reinterpret_cast<const char*>(n->parent->name), "pattern") == 0))
                continue;
            xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
            // The text is copied before v is freed, and a null becomes an empty string, which
            // isNumber refuses.
            const std::string value = v ? reinterpret_cast<const char*>(v) : "";
            xmlFree(v);
            if (!isNumber(value)) {
                why = name + " " + attr + "=\"" + value + "\"";
                return false;
            }
        }
        if (!wellMade(n->children, why)) return false;
    }
    return true;
}

void silence(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The draws below define how an input is read, so changing their order or ranges gives saved
    // inputs a different meaning.
    FuzzedDataProvider in(data, size);
    UsageReport report;
    report.now = in.ConsumeIntegral<long long>();
    const unsigned int count = in.ConsumeIntegralInRange(0, 3);
    for (unsigned int i = 0; i < count; ++i) {
        InterfaceUsage u;
        u.name = in.ConsumeRandomLengthString(32);
        u.zone = in.ConsumeRandomLengthString(32);
        u.startDay = in.ConsumeIntegral<unsigned int>();
        u.startMinute = in.ConsumeIntegral<unsigned int>();
        u.quotaBytes = bytes(in);
        u.committedBps = rate(in);
        u.projectedBytes = bytes(in);
        cycle(in, u.current, true);
        cycle(in, u.previous, in.ConsumeBool());
        // The history view's hours and the alerts' states.
        const unsigned int hours = in.ConsumeIntegralInRange(0, 30);
        for (unsigned int h = 0; h < hours && in.remaining_bytes(); ++h)
            u.hours.push_back({isoTime(in), in.ConsumeIntegral<long long>(), bytes(in), bytes(in), in.ConsumeBool(),
                               in.ConsumeBool(), in.ConsumeBool()});
        if (in.ConsumeBool()) u.alerts.quotaPercent = {in.ConsumeIntegralInRange(1u, 1000u)};
        u.alerts.projectedOverQuota = in.ConsumeBool();
        report.interfaces.push_back(std::move(u));
    }
    // libxml2 would otherwise print its parse errors to stderr; a page that fails is reported
    // below with its full text.
    xmlSetGenericErrorFunc(nullptr, silence);
    // The history page is tried only with exactly one interface; for other counts the bool is not
    // even drawn.
    const bool history = report.interfaces.size() == 1 && in.ConsumeBool();
    const std::string page = history ? usageHistoryPage(report) : usagePage(report);
    xmlDocPtr doc = xmlReadMemory(page.data(), int(page.size()), "usage.html", "utf-8", XML_PARSE_NONET);
    if (!doc) {
        fprintf(stderr, "the page is not well-formed:\n%s\n", page.c_str());
        abort();
    }
    std::string why;
    const bool made = wellMade(xmlDocGetRootElement(doc), why);
    // The tree can go before the report because why holds its own copy of the text.
    xmlFreeDoc(doc);
    if (!made) {
        fprintf(stderr, "the page has %s:\n%s\n", why.c_str(), page.c_str());
        abort();
    }
    return 0;
}
