// The alerts of an interface's cycle and its state for a monitoring check.
#include "service/usage.h"

#include <algorithm>
#include <cmath>
#include <string>

// The default covers UNKNOWN and also a value outside the enumeration, so the result is never
// null.
const char* usageStateName(UsageState state) {
    switch (state) {
    case UsageState::OK: return "OK";
    case UsageState::WARNING: return "WARNING";
    case UsageState::CRITICAL: return "CRITICAL";
    default: return "UNKNOWN";
    }
}

// Every threshold set yields an entry, on or off, with its figures filled in. The quota entries
// come first in the order of the list, then the projection, then the intervals.
std::vector<UsageAlert> usageAlerts(const InterfaceUsage& u) {
    std::vector<UsageAlert> out;
    const UsageCycle& c = u.current;
    const unsigned long long used = c.rxBytes + c.txBytes;
    for (unsigned int p : u.alerts.quotaPercent) {
        UsageAlert a;
        a.name = "quota_" + std::to_string(p);
        a.level = p >= 100 ? UsageState::CRITICAL : UsageState::WARNING;
        // Without the quota check, no quota and no bytes would compare 0 >= 0 and switch the alert
        // on. Multiplying in long double avoids the wrap that used * 100 would have in 64 bits.
        // With a quota of 1000 and p = 80, 800 bytes give 80000 >= 80000, so reaching the
        // threshold exactly is enough.
        a.on = c.recorded && u.quotaBytes && (long double)used * 100 >= (long double)p * (long double)u.quotaBytes;
        a.facts = std::to_string(used) + " bytes used of the quota of " + std::to_string(u.quotaBytes) + ", alert at " +
                  std::to_string(p) + " %";
        out.push_back(std::move(a));
    }
    if (u.alerts.projectedOverQuota) {
        UsageAlert a;
        a.name = "projected_over_quota";
        // A projection exactly equal to the quota stays off.
        a.on = c.recorded && u.quotaBytes && u.projectedBytes > u.quotaBytes;
        a.facts = "projected " + std::to_string(u.projectedBytes) + " bytes by the cycle's end, quota " +
                  std::to_string(u.quotaBytes);
        out.push_back(std::move(a));
    }
    if (u.alerts.intervalsAboveCommitted) {
        UsageAlert a;
        a.name = "intervals_above_committed";
        // A threshold of 3 is met by the third interval above the rate. Without a committed rate
        // the alert stays off whatever the count says.
        a.on = c.recorded && u.committedBps > 0 && c.intervalsAboveCommitted >= u.alerts.intervalsAboveCommitted;
        a.facts = std::to_string(c.intervalsAboveCommitted) + " intervals above the committed " +
                  std::to_string((unsigned long long)std::llround(u.committedBps)) + " bit/s, alert at " +
                  std::to_string(u.alerts.intervalsAboveCommitted);
        out.push_back(std::move(a));
    }
    return out;
}

UsageState usageState(const InterfaceUsage& u, double warnPercent, std::string& facts) {
    const UsageCycle& c = u.current;
    // This test comes first because a cycle without readings would otherwise pass as OK with 0
    // bytes used.
    if (!c.recorded) {
        facts = "nothing recorded in the cycle yet";
        return UsageState::UNKNOWN;
    }
    // One threshold of any kind is enough to take this branch, and the quota, projection and 95th
    // checks further down are then not made at all.
    if (u.alerts.any()) {
        // The thresholds of the usage file decide, as the service's alerts do.
        UsageState state = UsageState::OK;
        std::string on;
        for (const UsageAlert& a : usageAlerts(u)) {
            if (!a.on) continue;
            // The maximum is the worst state because the enumerators rise in severity from OK to
            // CRITICAL. UNKNOWN is higher still, but usageAlerts doesn't set it as a level.
            state = std::max(state, a.level);
            on += (on.empty() ? "" : "; ") + a.name + ": " + a.facts;
        }
        facts = std::to_string(c.rxBytes + c.txBytes) + " bytes used; " +
                (on.empty() ? std::string("no alert on") : "alerts on: " + on);
        return state;
    }
    const unsigned long long used = c.rxBytes + c.txBytes;
    facts = std::to_string(used) + " bytes used";
    UsageState state = UsageState::OK;
    // Only ever raises the state, so a later WARNING can't undo a CRITICAL and the order of the
    // checks affects just the text.
    auto worse = [&state](UsageState s) { state = std::max(state, s); };
    if (u.quotaBytes) {
        const double percent = double(used) * 100 / double(u.quotaBytes);
        char text[64];
        snprintf(text, sizeof text, "%.1f", percent);
        facts += " (" + std::string(text) + " % of the quota of " + std::to_string(u.quotaBytes) + ")";
        // Exactly the full quota is not CRITICAL here, while a quota_100 alert is already on and
        // CRITICAL at that point.
        if (used > u.quotaBytes) {
            worse(UsageState::CRITICAL);
            facts += ", over the quota";
        } else if (percent >= warnPercent) {
            worse(UsageState::WARNING);
            // The cast drops decimals from the text only: a limit of 92.5 is compared as such but
            // reads 92.
            facts += ", at least " + std::to_string((long long)warnPercent) + " % of it";
        }
        facts += "; projected " + std::to_string(u.projectedBytes);
        // Once the quota is exceeded the projection adds nothing new, so it is mentioned as over
        // only while usage is still within it.
        if (u.projectedBytes > u.quotaBytes && used <= u.quotaBytes) {
            worse(UsageState::WARNING);
            facts += ", over the quota by the cycle's end";
        }
    }
    // With no interval measured there is no percentile to compare, and the facts then leave it
    // out.
    if (u.committedBps > 0 && c.intervals > 0) {
        facts += "; 95th " + std::to_string((unsigned long long)std::llround(c.p95MaxBps)) + " bit/s of " +
                 std::to_string(c.intervals) + " intervals";
        if (c.p95MaxBps > u.committedBps) {
            worse(UsageState::WARNING);
            facts +=
                ", above the committed " + std::to_string((unsigned long long)std::llround(u.committedBps)) + " bit/s";
        }
    }
    return state;
}
