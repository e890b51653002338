// Which instances of a fleet each requester may see: the web host's
// --fleet-policy file, for the fleet's pages and mounts (server/fleet.h).
//
// Without a file every requester sees every instance; the web host's login
// is then the only gate. With one, a requester sees exactly the instances
// its entry names, and a requester the file does not name sees none. The
// file is JSON:
//
//   { "requesters": {
//       "0": { "instances": ["*"] },
//       "7": { "instances": ["10.0.0.1:9100", "core-router:9100"] } } }
//
// Requester ids are the decimal ids of the users file (below 2^32);
// "instances" lists instance labels exactly as Prometheus has them, or is
// ["*"] for all of them. The file is read strictly: a key given twice, a
// key other than these, a requester id that is no number, a name that is
// empty or not a string are refused with a message that names the file,
// the key and its line, so a typo never widens or narrows access unseen.
//
// A FleetPolicy is immutable once loaded and safe to read from any thread.
#ifndef STATGRAPH_SERVER_FLEET_POLICY_H
#define STATGRAPH_SERVER_FLEET_POLICY_H

#include <map>
#include <set>
#include <string>

namespace webhost {

class FleetPolicy {
public:
    static constexpr size_t MAX_FILE_BYTES = 1 << 20;

    // Everyone sees every instance.
    FleetPolicy() = default;

    // False with the reason in `error` ("fleet policy FILE: line L, column
    // C: ..."); `out` is left as it was.
    static bool load(const std::string& path, FleetPolicy& out, std::string& error);
    // The same for a text; `origin` names it in the messages.
    static bool parse(const std::string& text, const std::string& origin, FleetPolicy& out, std::string& error);

    bool open() const { return open_; }
    bool maySee(unsigned int requester, const std::string& instance) const;

private:
    struct Grant {
        bool all = false;
        std::set<std::string> instances;
    };
    bool open_ = true;
    std::map<unsigned int, Grant> grants_;
};

}  // namespace webhost

#endif
