/*
 * Runs the ip command to make, join and delete network namespaces, and enters one with setns to
 * run code there. A name goes into made_ only once ip has created it, so remove() deletes just
 * what this object made. Both namespaces must have been added before joinWithVeth, whose commands
 * refer to them by name.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "process.h"

bool TestNamespaces::add(const std::string& name, std::string& output) {
    if (runProgram({"ip", "netns", "add", name}, output) != 0) return false;
    made_.push_back(name);
    return true;
}

bool TestNamespaces::withoutIpv6(const std::string& name, std::string& output) {
    return runProgram({"ip", "netns", "exec", name, "sh", "-c",
                       "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && "
                       "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6"},
                      output) == 0;
}

void TestNamespaces::remove() {
    std::string out;
    // EXPECT_EQ, not ASSERT_EQ: a deletion that fails is reported and the loop still goes on to
    // the other namespaces.
    for (const std::string& ns : made_) EXPECT_EQ(runProgram({"ip", "netns", "del", ns}, out), 0) << ns << ": " << out;
    made_.clear();
}

bool joinWithVeth(const VethEnd& a, const VethEnd& b, std::string& output) {
    // The order matters: the devices must exist before they get addresses. The first failure ends
    // the run, and earlier steps are not undone.
    const std::vector<std::vector<std::string>> setup = {
        {"ip", "link", "add", a.dev, "netns", a.ns, "type", "veth", "peer", "name", b.dev, "netns", b.ns},
        {"ip", "-n", a.ns, "addr", "add", a.address + "/24", "dev", a.dev},
        {"ip", "-n", b.ns, "addr", "add", b.address + "/24", "dev", b.dev},
        {"ip", "-n", a.ns, "link", "set", a.dev, "up"},
        {"ip", "-n", b.ns, "link", "set", b.dev, "up"},
    };
    for (const auto& command : setup)
        if (runProgram(command, output) != 0) return false;
    return true;
}

bool inNamespace(const std::string& name, const std::function<void()>& work) {
    bool entered = false;
    // setns with CLONE_NEWNET moves only the calling thread, hence a thread that ends afterwards.
    // The join lets `entered` be read without a lock.
    std::thread t([&] {
        int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) work();
    });
    t.join();
    return entered;
}

int sendDatagrams(const char* address, int count) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, address, &to.sin_addr);
    std::string payload(1000, 'x');
    int sent = 0;
    // A datagram that fails or goes short is not counted and not sent again.
    for (int i = 0; i < count; ++i)
        if (sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(payload.size()))
            ++sent;
    close(s);
    return sent;
}
