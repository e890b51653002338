// Access policy: what each requester (the requesterId that the web host puts
// into every statistics request) may see.
//
// Without a policy file every requester sees everything; the web host's
// login is then the only gate. With one, a requester sees only what its
// entry grants, and a requester the file does not name sees nothing.
// The file is JSON:
//
//   { "requesters": {
//       "0": { "resources": true, "sensors": true, "interfaces": ["*"], "queues": ["*"] },
//       "7": { "interfaces": ["ether1", "wlan*"], "queues": ["guest-?"] } } }
//
// "resources" grants the CPU, memory and disk graphs, "sensors" the voltage
// and temperature graphs; the name lists hold patterns in which '*' stands
// for any run of characters and '?' for one. Unknown keys and malformed
// values are refused, so a typo never widens or narrows access unseen.
//
// A Policy is immutable once loaded and safe to read from any thread.
#ifndef STATGRAPH_STATD_POLICY_H
#define STATGRAPH_STATD_POLICY_H

#include <map>
#include <string>
#include <vector>

namespace statd {

struct Grant {
    bool resources = false;
    bool sensors = false;
    std::vector<std::string> interfaces;  // patterns
    std::vector<std::string> queues;      // patterns
};

class Policy {
public:
    // Everyone sees everything.
    Policy() = default;

    // Reads and parses a policy file; false with the reason in `error`.
    static bool load(const std::string& path, Policy& out, std::string& error);
    static bool parse(const std::string& text, Policy& out, std::string& error);

    bool open() const { return open_; }
    bool mayResources(unsigned int requester) const;
    bool maySensors(unsigned int requester) const;
    bool mayInterface(unsigned int requester, const std::string& name) const;
    bool mayQueue(unsigned int requester, const std::string& name) const;

private:
    const Grant* grantOf(unsigned int requester) const;

    bool open_ = true;
    std::map<unsigned int, Grant> grants_;
};

// '*' matches any run of characters (slashes included), '?' one character;
// everything else matches itself.
bool globMatch(const std::string& pattern, const std::string& name);

}  // namespace statd

#endif
