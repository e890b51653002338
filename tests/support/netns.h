// Network namespaces that a test makes for itself (root only), joined by
// veth pairs, and code run inside one of them. The names the tests give
// hold the process id, since ctest runs test programs side by side; only
// the namespaces' own addresses carry traffic.
#ifndef STATGRAPH_TESTS_SUPPORT_NETNS_H
#define STATGRAPH_TESTS_SUPPORT_NETNS_H

#include <functional>
#include <string>
#include <vector>

// The namespaces one test made; deleted (each deletion expected to work)
// by remove() or at the end of the object's life, whether the test passed
// or not.
class TestNamespaces {
public:
    TestNamespaces() = default;
    ~TestNamespaces() { remove(); }
    TestNamespaces(const TestNamespaces&) = delete;
    TestNamespaces& operator=(const TestNamespaces&) = delete;

    // `ip netns add NAME`; false with what ip said in `output`.
    bool add(const std::string& name, std::string& output);
    // Turns IPv6 off in `name` (all interfaces and those to come).
    bool withoutIpv6(const std::string& name, std::string& output);
    void remove();

private:
    std::vector<std::string> made_;
};

// One end of a veth pair: its namespace, its device and its IPv4 address
// (a /24).
struct VethEnd {
    std::string ns, dev, address;
};

// Makes the veth pair between `a` and `b`, gives each end its address and
// sets both up; false with what failed in `output`.
bool joinWithVeth(const VethEnd& a, const VethEnd& b, std::string& output);

// Runs `work` on a thread that has entered the named namespace; the rest
// of the process stays where it is. False when the namespace cannot be
// entered.
bool inNamespace(const std::string& name, const std::function<void()>& work);

// Sends `count` UDP datagrams of 1000 bytes to `address`; how many went.
int sendDatagrams(const char* address, int count);

#endif
