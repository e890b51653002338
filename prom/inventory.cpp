/*
 * Tracks whether Prometheus answers for one instance and works out what that instance can show.
 * settle() takes the outcome of a request and logs only changes of health; inventoryOf() makes one
 * series look-up, derives mapping, identity, interfaces, queues and sensors from the labels, and
 * keeps the result for options.listMs. Both guard the stored state with `lock`, which
 * inventoryOf() releases while it asks the server.
 */
#include <algorithm>
#include <set>

#include "daemon/log.h"
#include "prom/backend.h"
#include "service/names.h"
#include "service/periods.h"

namespace prom {

// A null failure means success. Unknown to answering is silent, unknown to failing warns, and
// failing to answering gives a notice. lastError is updated before the early return, so it holds
// the newest reason even when the health stays the same.
void ServiceState::settle(const Failure* failure) {
    std::lock_guard<std::mutex> g(lock);
    const Health h = failure ? Health::Failing : Health::Answering;
    if (failure) lastError = failure->why;
    if (h == health) return;
    const bool first = health == Health::Unknown;
    health = h;
    // The first answer is no news; a first failure is.
    if (!failure && first) return;
    if (!failure)
        ops::notice("statgraph: Prometheus answers again for " + instance);
    else
        ops::warning("statgraph: Prometheus fails for " + instance + ": " + failure->why);
}

// A failed look-up returns early and leaves the stored inventory as it was. Threads that find it
// expired may all get past this check, as the lock is not held during the request.
Result<Inventory> ServiceState::inventoryOf(const Deadline& d) {
    {
        std::lock_guard<std::mutex> g(lock);
        if (haveInventory && Clock::now() - inventory.taken < std::chrono::milliseconds(options.listMs))
            return inventory;
    }
    static const char* const NAMES =
        "statgraph_router_info|statgraph_cpu_load_ratio|statgraph_memory_used_bytes|statgraph_disk_used_bytes|"
        "statgraph_voltage_volts|statgraph_temperature_celsius|statgraph_interface_receive_bytes_total|"
        "statgraph_queue_upload_bytes_total|node_uname_info|node_memory_MemAvailable_bytes|"
        "node_filesystem_size_bytes|node_network_receive_bytes_total|node_hwmon_temp_celsius|"
        "node_cpu_seconds_total";
    const long long t = now();
    // Whole minutes, so questions close together share the look-up.
    const long long end = t - t % 60 + 60;
    const long long yearSpan = PERIODS[PERIOD_YEARLY - 1].span;
    QueryResult r = client->series({"{" + sel() + ",__name__=~\"" + NAMES + "\"}"}, end - yearSpan, end, d.left());
    if (!r.ok) return Failure{r.error};
    Inventory inv;
    bool statgraph = false, node = false;
    // Sets, because one interface or sensor can appear in many series that differ in other labels.
    std::set<std::string> ifaces, queues, nodeIfaces;
    std::set<std::pair<std::string, std::string>> temps;
    std::set<std::string> identities, nodenames;
    for (const Series& s : r.series) {
        auto get = [&s](const char* k) {
            auto it = s.labels.find(k);
            return it == s.labels.end() ? std::string() : it->second;
        };
        const std::string name = get("__name__");
        if (name == "statgraph_router_info")
            statgraph = true, identities.insert(get("router"));
        else if (name == "statgraph_interface_receive_bytes_total")
            ifaces.insert(get("interface"));
        else if (name == "statgraph_queue_upload_bytes_total")
            queues.insert(get("queue"));
        else if (name == "node_uname_info")
            node = true, nodenames.insert(get("nodename"));
        else if (name == "node_network_receive_bytes_total")
            nodeIfaces.insert(get("device"));
        else if (name == "node_hwmon_temp_celsius")
            temps.insert({get("chip"), get("sensor")});
        // The prefix tests also catch metrics without a branch above, such as
        // node_cpu_seconds_total, so any one metric of a family is enough to recognise it.
        if (name.rfind("node_", 0) == 0) node = true;
        if (name.rfind("statgraph_", 0) == 0) statgraph = true;
    }
    Mapping m = options.mapping;
    // statgraph wins where both families exist. With neither, the mapping stays Automatic and the
    // inventory holds little more than the instance as its identity.
    if (m == Mapping::Automatic) m = statgraph ? Mapping::Statgraph : node ? Mapping::NodeExporter : m;
    inv.mapping = m;
    auto has = [&r](const char* metric) {
        for (const Series& s : r.series) {
            auto it = s.labels.find("__name__");
            if (it != s.labels.end() && it->second == metric) return true;
        }
        return false;
    };
    if (m == Mapping::Statgraph) {
        // The last in string order, which is provisional: with several names the query further
        // down replaces it if it succeeds.
        inv.identity = identities.empty() ? instance : *identities.rbegin();
        inv.interfaces.assign(ifaces.begin(), ifaces.end());
        inv.queues.assign(queues.begin(), queues.end());
        inv.cpu = has("statgraph_cpu_load_ratio");
        inv.ram = has("statgraph_memory_used_bytes");
        inv.hdd = has("statgraph_disk_used_bytes");
        inv.volt = has("statgraph_voltage_volts");
        inv.temp = has("statgraph_temperature_celsius");
    } else if (m == Mapping::NodeExporter) {
        inv.identity = nodenames.empty() ? instance : *nodenames.rbegin();
        inv.interfaces.assign(nodeIfaces.begin(), nodeIfaces.end());
        inv.cpu = has("node_cpu_seconds_total");
        inv.ram = has("node_memory_MemAvailable_bytes");
        inv.hdd = has("node_filesystem_size_bytes");
        inv.temp = !temps.empty();
        // At most three sensors are taken, the first by chip and then sensor name.
        for (const auto& t : temps)
            if (inv.temps.size() < 3) inv.temps.push_back(t);
    } else {
        inv.identity = instance;
    }
    // The sets gave plain byte order; naturalLess sets the order shown.
    std::sort(inv.interfaces.begin(), inv.interfaces.end(), naturalLess);
    std::sort(inv.queues.begin(), inv.queues.end(), naturalLess);
    // Identity text is shown raw by the service; only the first of
    // several (a renamed router) is taken, by the newest series.
    if (identities.size() > 1 && m == Mapping::Statgraph) {
        // An instant query returns only series with a recent sample, so a name given up long ago
        // drops out. If it fails, the provisional name stays.
        QueryResult newest = client->query("statgraph_router_info{" + sel() + "}", end, d.left());
        if (newest.ok && !newest.series.empty()) {
            auto it = newest.series.front().labels.find("router");
            if (it != newest.series.front().labels.end()) inv.identity = it->second;
        }
    }
    inv.taken = Clock::now();
    std::lock_guard<std::mutex> g(lock);
    inventory = inv;
    haveInventory = true;
    // An undecided look-up does not overwrite a mapping found earlier.
    if (m != Mapping::Automatic) found = m;
    return inv;
}

}  // namespace prom
