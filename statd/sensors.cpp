// Temperatures and voltages from /sys/class/hwmon (see collectors.h).
//
// Each hwmon device is a directory class/hwmon/hwmonN (a link into
// devices/). Its attributes sit in that directory, or, for drivers of the
// old style, in its parent device (hwmonN/device); the one with the "name"
// file holds them. Readings: tempK_input in milli-degrees Celsius, inK_input
// in millivolts, each with an optional _label, _fault, _min and _max.
//
// Mapping onto the curves: every reading is matched against the rule tables
// below; the best rank wins a curve, ties going to the first device and
// attribute in numeric order (hwmon2 before hwmon10). Temperature curves a
// rule leaves empty take the remaining temperature readings in that order;
// voltage curves are only ever filled by a rule, since a voltage is only
// meaningful on the rail it measures.
#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "statd/collectors.h"
#include "statd/sysfile.h"

namespace statd {

namespace {

constexpr size_t ATTRIBUTE_CAP = 256;  // one sysfs value or label
constexpr size_t NAME_MAX_BYTES = 48;  // a legend entry

enum Slot { TEMP_CHIP = 0, TEMP_CPU = 1, TEMP_BOARD = 2 };
enum VoltSlot { VOLT_CORE = 0, VOLT_3V3 = 1, VOLT_5V = 2, VOLT_12V = 3 };

enum Match { LABEL_HAS, CHIP_HAS, CHIP_STARTS };

// Temperature rules. Columns: curve, what is matched, the upper-case text, rank (lower wins).
struct TempRule {
    int slot;
    Match match;
    const char* text;
    int rank;
};
const TempRule TEMP_RULES[] = {
    {TEMP_CHIP, LABEL_HAS, "LOCAL", 0},     {TEMP_CHIP, LABEL_HAS, "AMBIENT", 1}, {TEMP_CHIP, CHIP_STARTS, "LM", 2},
    {TEMP_CPU, LABEL_HAS, "PACKAGE ID", 0}, {TEMP_CPU, LABEL_HAS, "TCTL", 0},     {TEMP_CPU, LABEL_HAS, "TDIE", 0},
    {TEMP_CPU, LABEL_HAS, "CPU", 1},        {TEMP_CPU, LABEL_HAS, "PECI", 2},     {TEMP_CPU, CHIP_HAS, "CPU", 2},
    {TEMP_CPU, CHIP_HAS, "CORETEMP", 3},    {TEMP_CPU, CHIP_HAS, "K10TEMP", 3},   {TEMP_BOARD, LABEL_HAS, "SYSTIN", 0},
    {TEMP_BOARD, LABEL_HAS, "BOARD", 0},    {TEMP_BOARD, LABEL_HAS, "SYSTEM", 1}, {TEMP_BOARD, LABEL_HAS, "PCH", 2},
    {TEMP_BOARD, CHIP_HAS, "ACPITZ", 2},
};

// Voltage rails: the millivolts a label may name for the 3.3 V, 5 V and 12 V
// curves ("3VSB" and "3VCC" are the 3.3 V rail on many boards), and the
// window in which an unlabelled input's nominal value counts as that rail.
// Columns: curve, named, also named, window low, window high (mV).
struct Rail {
    int slot;
    long long named, alsoNamed, low, high;
};
const Rail RAILS[] = {
    {VOLT_3V3, 3300, 3000, 2800, 4000},
    {VOLT_5V, 5000, 5000, 4000, 7000},
    {VOLT_12V, 12000, 12000, 10000, 14000},
};
// Ranks of voltage matches: a label naming the rail, a label naming its
// standby twin, an unlabelled input whose nominal value lies in the window.
constexpr int RANK_LABEL = 0, RANK_STANDBY = 1, RANK_RANGE = 2;
// Labels naming the core voltage (upper case, blanks and '_' removed).
const char* const CORE_LABELS[] = {"CORE", "VCCIN", "VDDCR"};

struct Reading {
    bool isTemp;
    long long value;    // milli-units as read
    long long nominal;  // voltages: the input's nominal mV (min/max middle, else the value)
    std::string chip, label, name;
    size_t order;  // discovery order
};

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// A sysfs text made fit for a legend: its first line, trimmed, control bytes
// replaced, cut to a legend's length.
std::string cleanName(std::string_view raw) {
    size_t nl = raw.find('\n');
    if (nl != std::string_view::npos) raw = raw.substr(0, nl);
    raw = sysfile::trim(raw);
    if (raw.size() > NAME_MAX_BYTES) raw = raw.substr(0, NAME_MAX_BYTES);
    std::string s(raw);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

bool readText(const std::string& path, std::string& out) {
    std::string raw;
    if (!sysfile::readCapped(path, ATTRIBUTE_CAP, raw)) return false;
    out = cleanName(raw);
    return true;
}

bool readNumber(const std::string& path, long long& value) {
    std::string raw;
    if (!sysfile::readCapped(path, ATTRIBUTE_CAP, raw)) return false;
    std::string_view s = sysfile::trim(raw);
    return sysfile::takeI64(s, value) && s.empty();
}

// "PREFIX<digits>SUFFIX" -> the digits' value.
bool indexed(const char* entry, std::string_view prefix, std::string_view suffix, unsigned long long& index) {
    std::string_view s(entry);
    if (s.size() <= prefix.size() + suffix.size() || s.substr(0, prefix.size()) != prefix ||
        s.substr(s.size() - suffix.size()) != suffix)
        return false;
    std::string_view digits = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
    return sysfile::takeU64(digits, index) && digits.empty();
}

std::vector<std::pair<unsigned long long, std::string>> listIndexed(const std::string& dir, std::string_view prefix,
                                                                    std::string_view suffix) {
    std::vector<std::pair<unsigned long long, std::string>> found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        unsigned long long index = 0;
        if (indexed(e->d_name, prefix, suffix, index)) found.emplace_back(index, e->d_name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

void readDevice(const std::string& base, const std::string& fallbackName, std::vector<Reading>& out) {
    std::string dir = base, chip;
    if (!readText(dir + "/name", chip)) {
        dir = base + "/device";
        if (!readText(dir + "/name", chip)) return;
    }
    if (chip.empty()) chip = fallbackName;
    for (bool isTemp : {true, false}) {
        const std::string kind = isTemp ? "temp" : "in";
        for (const auto& [index, entry] : listIndexed(dir, kind, "_input")) {
            const std::string stem = dir + "/" + kind + std::to_string(index);
            Reading r;
            r.isTemp = isTemp;
            if (!readNumber(stem + "_input", r.value)) continue;  // unreadable or garbled: no sensor
            long long fault = 0;
            if (readNumber(stem + "_fault", fault) && fault != 0) continue;
            readText(stem + "_label", r.label);
            r.chip = chip;
            r.name = !r.label.empty() ? r.label : chip + " " + kind + std::to_string(index);
            r.nominal = r.value;
            long long lo = 0, hi = 0;
            if (!isTemp && readNumber(stem + "_min", lo) && readNumber(stem + "_max", hi) && lo > 0 && hi > lo)
                r.nominal = lo + (hi - lo) / 2;
            r.order = out.size();
            out.push_back(std::move(r));
        }
    }
}

std::vector<Reading> readAll(const std::string& sysRoot) {
    std::vector<Reading> readings;
    const std::string classDir = sysRoot + "/class/hwmon";
    for (const auto& [index, entry] : listIndexed(classDir, "hwmon", ""))
        readDevice(classDir + "/" + entry, entry, readings);
    return readings;
}

bool labelHas(const std::string& upperLabel, const char* text) { return upperLabel.find(text) != std::string::npos; }

// Candidate (rank, order, slot, reading) matches of temperatures.
struct Candidate {
    int rank;
    size_t order;
    int slot;
    size_t reading;
    bool operator<(const Candidate& o) const {
        return rank != o.rank ? rank < o.rank : order != o.order ? order < o.order : slot < o.slot;
    }
};

void tempCandidates(const std::vector<Reading>& all, std::vector<Candidate>& out) {
    for (size_t i = 0; i < all.size(); ++i) {
        if (!all[i].isTemp) continue;
        const std::string label = upper(all[i].label), chip = upper(all[i].chip);
        for (const TempRule& rule : TEMP_RULES) {
            bool hit = rule.match == LABEL_HAS  ? labelHas(label, rule.text)
                       : rule.match == CHIP_HAS ? labelHas(chip, rule.text)
                                                : chip.rfind(rule.text, 0) == 0;
            if (hit) out.push_back({rule.rank, all[i].order, rule.slot, i});
        }
    }
}

// The nominal volts a label names: "+3.3V", "3V3", "12V", "5VSB" -> mV; false
// when it names none (or a negative rail, "-12V").
bool labelNominal(const std::string& u, long long& mV) {
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] < '0' || u[i] > '9') continue;
        if (i > 0 && ((u[i - 1] >= '0' && u[i - 1] <= '9') || u[i - 1] == '.')) continue;
        size_t j = i;
        long long whole = 0, frac = 0, fracScale = 1;
        while (j < u.size() && u[j] >= '0' && u[j] <= '9' && whole < 100000) whole = whole * 10 + (u[j++] - '0');
        bool dotted = j < u.size() && u[j] == '.';
        if (dotted) ++j;
        while (dotted && j < u.size() && u[j] >= '0' && u[j] <= '9' && fracScale < 1000) {
            frac = frac * 10 + (u[j++] - '0');
            fracScale *= 10;
        }
        if (j >= u.size() || u[j] != 'V') continue;
        ++j;
        // "3V3": the digits after the V are the decimals.
        while (!dotted && j < u.size() && u[j] >= '0' && u[j] <= '9' && fracScale < 1000) {
            frac = frac * 10 + (u[j++] - '0');
            fracScale *= 10;
        }
        if (i > 0 && u[i - 1] == '-') return false;
        mV = whole * 1000 + frac * 1000 / fracScale;
        return true;
    }
    return false;
}

void voltCandidates(const std::vector<Reading>& all, std::vector<Candidate>& out) {
    for (size_t i = 0; i < all.size(); ++i) {
        const Reading& r = all[i];
        if (r.isTemp) continue;
        std::string u;
        for (char c : upper(r.label))
            if (c != ' ' && c != '_') u += c;
        if (labelHas(u, "BAT")) continue;  // the clock battery is no supply rail
        bool core = false;
        for (const char* text : CORE_LABELS) core = core || labelHas(u, text);
        if (core) {
            out.push_back({RANK_LABEL, r.order, VOLT_CORE, i});
            continue;
        }
        long long nominal = 0;
        if (labelNominal(u, nominal)) {
            bool standby = labelHas(u, "VSB") || labelHas(u, "STBY") || labelHas(u, "STANDBY");
            for (const Rail& rail : RAILS)
                if (nominal == rail.named || nominal == rail.alsoNamed)
                    out.push_back({standby ? RANK_STANDBY : RANK_LABEL, r.order, rail.slot, i});
            continue;  // a label naming another rail (1.8 V, -12 V) maps nowhere
        }
        if (u.find('-') != std::string::npos) continue;
        for (const Rail& rail : RAILS)
            if (r.nominal >= rail.low && r.nominal < rail.high) out.push_back({RANK_RANGE, r.order, rail.slot, i});
    }
}

// Gives each curve the best candidate; a reading feeds one curve at most.
template <size_t N>
void assign(std::vector<Candidate> candidates, const std::vector<Reading>& all, std::vector<bool>& used,
            long long (&slot)[N], bool (&has)[N], std::string (&names)[N]) {
    std::sort(candidates.begin(), candidates.end());
    for (const Candidate& c : candidates) {
        if (has[c.slot] || used[c.reading]) continue;
        has[c.slot] = true;
        used[c.reading] = true;
        slot[c.slot] = all[c.reading].value;
        names[c.slot] = all[c.reading].name;
    }
}

}  // namespace

bool readSensors(const std::string& sysRoot, SensorReading& out) {
    out = SensorReading();
    std::vector<Reading> all = readAll(sysRoot);
    std::vector<bool> used(all.size(), false);
    // Readings beyond what a curve holds are no readings at all.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].value > static_cast<long long>(UINT_MAX) || (!all[i].isTemp && all[i].value < 0)) used[i] = true;

    long long temp[3] = {0, 0, 0}, volt[4] = {0, 0, 0, 0};
    std::vector<Candidate> candidates;
    tempCandidates(all, candidates);
    assign(candidates, all, used, temp, out.hasTemp, out.tempNames);
    for (size_t i = 0; i < all.size(); ++i) {
        if (!all[i].isTemp || used[i]) continue;
        for (int s = 0; s < 3; ++s)
            if (!out.hasTemp[s]) {
                out.hasTemp[s] = true;
                used[i] = true;
                temp[s] = all[i].value;
                out.tempNames[s] = all[i].name;
                break;
            }
    }
    candidates.clear();
    voltCandidates(all, candidates);
    assign(candidates, all, used, volt, out.hasVolt, out.voltNames);

    bool any = false;
    // The curves are unsigned: a temperature below 0 °C shows as 0.
    for (int s = 0; s < 3; ++s) {
        out.temp[s] = out.hasTemp[s] && temp[s] > 0 ? static_cast<unsigned int>(temp[s]) : 0;
        any = any || out.hasTemp[s];
    }
    for (int s = 0; s < 4; ++s) {
        out.volt[s] = out.hasVolt[s] ? static_cast<unsigned int>(volt[s]) : 0;
        any = any || out.hasVolt[s];
    }
    return any;
}

}  // namespace statd
