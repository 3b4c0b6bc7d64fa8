#pragma once

#include <string>

namespace orvanta {

enum class PairingBootstrapInterfaceKind { wired, wifi };

// One local address that could go into the pairing QR code.
struct PairingBootstrapInterfaceAddress {
    enum class Family { ipv4 = 0, ipv6 = 1 };

    std::string interfaceName;
    PairingBootstrapInterfaceKind kind = PairingBootstrapInterfaceKind::wired;
    Family family = Family::ipv4;
    std::string host;

    auto operator<=>(const PairingBootstrapInterfaceAddress&) const = default;
};

}  // namespace orvanta
