// The queue configuration and the queue list (see collectors.h).
//
// The file, all keys but "name" optional, unknown keys refused so that a
// misspelt key does not silently drop a setting:
//
//   { "queues": [
//       { "name": "office",
//         "upload": "eth0:1:10",            HTB class label DEVICE:MAJOR:MINOR, hexadecimal
//         "download": "ifb0:1:10",          at least one of upload and download
//         "sources": ["192.168.1.0/24", "10.0.0.0/255.0.0.0", "172.16.0.5"],
//         "destination": "0.0.0.0/0" } ] }
//
// Labels are kept in the form readHtbClasses writes them (lower case, no
// leading zeros), so "eth0:1:0A" in the file matches the class eth0:1:a.
// What the history could not keep is refused here rather than never shown:
// a name it cannot answer for (sourceNameFault) and more queues than it
// keeps (MAX_TRAFFIC_SOURCES).
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "config/strict_json.h"
#include "statd/collectors.h"
#include "statd/history.h"
#include "statd/sysfile.h"

namespace statd {

namespace {

constexpr size_t CONFIG_CAP = 1024 * 1024;
constexpr size_t IFNAME_MAX = 15;

bool hexPart(std::string_view s, unsigned int& value) {
    if (s.empty() || s.size() > 4) return false;
    value = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned int>(d);
    }
    return true;
}

// "DEVICE:MAJOR:MINOR" -> its normal form; false when it is none.
bool normalLabel(const std::string& text, std::string& label) {
    size_t first = text.find(':');
    if (first == std::string::npos) return false;
    size_t second = text.find(':', first + 1);
    if (second == std::string::npos) return false;
    std::string_view device(text.data(), first);
    if (device.empty() || device.size() > IFNAME_MAX) return false;
    for (char c : device)
        if (c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\0') return false;
    unsigned int major = 0, minor = 0;
    if (!hexPart(std::string_view(text).substr(first + 1, second - first - 1), major) ||
        !hexPart(std::string_view(text).substr(second + 1), minor))
        return false;
    char tail[24];
    snprintf(tail, sizeof tail, ":%x:%x", major, minor);
    label = std::string(device) + tail;
    return true;
}

bool dottedQuad(const std::string& text, unsigned int& value) {
    in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    value = ntohl(a.s_addr);
    return true;
}

// "A.B.C.D", "A.B.C.D/LEN" or "A.B.C.D/M.M.M.M" (a contiguous mask).
bool network(const std::string& text, unsigned int& address, unsigned int& mask) {
    size_t slash = text.find('/');
    if (!dottedQuad(text.substr(0, slash), address)) return false;
    if (slash == std::string::npos) {
        mask = 0xFFFFFFFFu;
        return true;
    }
    std::string rest = text.substr(slash + 1);
    if (rest.find('.') != std::string::npos) {
        if (!dottedQuad(rest, mask)) return false;
        return (~mask & (~mask + 1)) == 0;  // ones from the top, then zeros only
    }
    std::string_view digits(rest);
    unsigned long long length = 0;
    if (digits.empty() || digits[0] < '0' || digits[0] > '9' || !sysfile::takeU64(digits, length) || !digits.empty() ||
        length > 32)
        return false;
    mask = length == 0 ? 0 : 0xFFFFFFFFu << (32 - length);
    return true;
}

bool fail(std::string& error, const std::string& where, const std::string& what) {
    error = where + ": " + what;
    return false;
}

bool parseQueue(const nlohmann::json& q, const std::string& where, QueueDefinition& d, std::string& error) {
    if (!q.is_object()) return fail(error, where, "is not an object");
    for (const auto& item : q.items()) {
        static const std::set<std::string> KEYS = {"name", "upload", "download", "sources", "destination"};
        if (!KEYS.count(item.key())) return fail(error, where, "unknown key \"" + item.key() + "\"");
    }
    auto name = q.find("name");
    if (name == q.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return fail(error, where, "needs a \"name\" that is a non-empty string");
    d.name = name->get<std::string>();
    // A queue the history cannot keep would never be shown.
    if (std::string fault = sourceNameFault(d.name); !fault.empty())
        return fail(error, where + " (\"" + d.name.substr(0, 32) + (d.name.size() > 32 ? "...\")" : "\")"),
                    "\"name\" " + fault);
    const std::string at = where + " (\"" + d.name + "\")";
    for (auto [key, target] :
         {std::pair<const char*, std::string*>{"upload", &d.uploadClass}, {"download", &d.downloadClass}}) {
        auto v = q.find(key);
        if (v == q.end()) continue;
        if (!v->is_string() || !normalLabel(v->get<std::string>(), *target))
            return fail(error, at, std::string("\"") + key + "\" is no HTB class label of the form DEVICE:MAJOR:MINOR");
    }
    if (d.uploadClass.empty() && d.downloadClass.empty()) return fail(error, at, "needs \"upload\" or \"download\"");
    if (auto v = q.find("sources"); v != q.end()) {
        if (!v->is_array()) return fail(error, at, "\"sources\" is not an array of networks");
        for (const auto& s : *v) {
            unsigned int address = 0, mask = 0;
            if (!s.is_string() || !network(s.get<std::string>(), address, mask))
                return fail(error, at, "\"sources\" holds " + s.dump() + ", which is no network A.B.C.D[/LEN]");
            d.sourceNetworks.push_back(address);
            d.sourceNetworks.push_back(mask);
        }
    }
    if (auto v = q.find("destination"); v != q.end()) {
        if (!v->is_string() || !network(v->get<std::string>(), d.destAddress, d.destNetmask))
            return fail(error, at, "\"destination\" is no network A.B.C.D[/LEN]");
    }
    return true;
}

}  // namespace

bool loadQueueConfig(const std::string& path, std::vector<QueueDefinition>& out, std::string& error) {
    out.clear();
    std::string text;
    if (!sysfile::readCapped(path, CONFIG_CAP + 1, text))
        return fail(error, "queue configuration " + path, std::string("cannot be read: ") + strerror(errno));
    if (text.size() > CONFIG_CAP) return fail(error, "queue configuration " + path, "is larger than 1 MiB");
    return parseQueueConfig(text, path, out, error);
}

bool parseQueueConfig(const std::string& text, const std::string& path, std::vector<QueueDefinition>& out,
                      std::string& error) {
    out.clear();
    try {
        const std::string where = "queue configuration " + path;
        nlohmann::json doc;
        std::string why;
        if (!config::parseStrictJson(text, doc, why)) return fail(error, where, why);
        if (!doc.is_object()) return fail(error, where, "is not a JSON object");
        for (const auto& item : doc.items())
            if (item.key() != "queues") return fail(error, where, "unknown key \"" + item.key() + "\"");
        auto queues = doc.find("queues");
        if (queues == doc.end() || !queues->is_array()) return fail(error, where, "needs a \"queues\" array");
        if (queues->empty()) return fail(error, where, "lists no queues (leave it out to show every HTB class)");
        // Every queue it lists is present at every sample: beyond the cap the
        // history would record some of them never.
        if (queues->size() > MAX_TRAFFIC_SOURCES)
            return fail(error, where,
                        "lists " + std::to_string(queues->size()) + " queues; the service keeps at most " +
                            std::to_string(MAX_TRAFFIC_SOURCES));
        std::set<std::string> names;
        std::vector<QueueDefinition> parsed;
        for (size_t i = 0; i < queues->size(); ++i) {
            QueueDefinition d;
            const std::string at = where + ", queue " + std::to_string(i + 1);
            if (!parseQueue((*queues)[i], at, d, error)) return false;
            if (!names.insert(d.name).second) return fail(error, at, "repeats the name \"" + d.name + "\"");
            parsed.push_back(std::move(d));
        }
        out = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        // Only allocation failures remain possible here; nothing leaves this function.
        return fail(error, "queue configuration " + path, e.what());
    }
}

std::vector<QueueDefinition> queuesFor(const std::vector<QueueDefinition>& config,
                                       const std::vector<HtbClass>& classes) {
    if (!config.empty()) return config;  // whether or not their classes exist right now
    std::vector<QueueDefinition> queues;
    queues.reserve(classes.size());
    for (const HtbClass& c : classes) {
        QueueDefinition q;
        q.name = c.label;
        q.uploadClass = c.label;
        queues.push_back(std::move(q));
    }
    return queues;
}

}  // namespace statd
