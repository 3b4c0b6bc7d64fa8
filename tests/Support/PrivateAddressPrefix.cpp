#include "Support/PrivateAddressPrefix.hpp"

#include <sched.h>

#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

bool runPrefixNamespaceCommand(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

bool inPrivateAddressPrefix(const std::function<void(const PrivateAddressPrefix&)>& body, std::string* whyNot,
                            PrivateAddressPrefix prefix) {
    bool made = false;
    std::string reason;
    std::thread([&] {
        // The namespace belongs to this thread only; the test's own threads stay where they are.
        if (::unshare(CLONE_NEWNET) != 0) {
            reason = "cannot create a private network namespace (unshare CLONE_NEWNET)";
            return;
        }
        // Programs started from here (ip, sysctl, the Node peers) inherit this thread's namespace.
        if (!runPrefixNamespaceCommand("ip link set lo up") ||
            !runPrefixNamespaceCommand("ip -6 address add " + prefix.serverAddress + "/128 dev lo") ||
            !runPrefixNamespaceCommand("ip -6 route add local " + prefix.cidr + " dev lo") ||
            !runPrefixNamespaceCommand("sysctl -w net.ipv6.ip_nonlocal_bind=1")) {
            reason = "cannot route " + prefix.cidr + " to loopback in the private namespace (ip, sysctl)";
            return;
        }
        made = true;
        body(prefix);
    }).join();
    if (!made && whyNot) *whyNot = reason;
    return made;
}

}  // namespace testsupport
