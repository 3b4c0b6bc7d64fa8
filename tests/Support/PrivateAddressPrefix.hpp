#pragma once

#include <functional>
#include <string>

namespace testsupport {

// A private network namespace with loopback up and one whole IPv6 prefix routed to it, so a peer
// can take a new source address for every connection the way one host on a LAN may use every
// address of its /64. Nothing in it reaches a real network.
struct PrivateAddressPrefix {
    // The prefix's first address, where a server listens, and the text before the host part that
    // peers append a counter to ("fd00:6::" + "1f").
    std::string serverAddress = "fd00:6::1";
    std::string hostPrefix = "fd00:6::";
    std::string cidr = "fd00:6::/64";
};

// Runs `body` on a thread of its own inside a fresh network namespace that holds loopback and
// `prefix` routed locally, with non-local binds allowed; every thread and program `body` starts is
// inside too. False, with `whyNot` set, when this machine allows no such namespace.
bool inPrivateAddressPrefix(const std::function<void(const PrivateAddressPrefix&)>& body,
                            std::string* whyNot = nullptr, PrivateAddressPrefix prefix = {});

}  // namespace testsupport
