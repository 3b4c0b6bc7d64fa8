#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Pairing/PairingBootstrapInterfaceAddress.hpp"
#include "Orvantis/Pairing/PairingEndpoint.hpp"
#include "Platform/NetworkInterfaces.hpp"

namespace orvanta {

// Picking the addresses the QR code offers: the usable local addresses of Wi-Fi and wired
// interfaces, one per interface and family, the current path's preferred interfaces first.

inline constexpr std::size_t maximumPairingEndpoints = 8;

bool isNumericIPAddress(std::string_view host);
bool isUsablePairingHost(std::string_view host, PairingBootstrapInterfaceAddress::Family family);

// Preference positions: each name's first occurrence in the preferred list.
using PairingInterfacePreference = std::map<std::string, std::size_t, std::less<>>;

bool pairingInterfaceAddressPrecedes(const PairingBootstrapInterfaceAddress& a,
                                     const PairingBootstrapInterfaceAddress& b,
                                     const PairingInterfacePreference& preference);

std::vector<PairingEndpoint> orderedPairingEndpoints(
    const std::vector<PairingBootstrapInterfaceAddress>& candidates,
    const std::vector<std::string>& preferredInterfaceNames, std::uint16_t port, int limit);

std::vector<PairingEndpoint> pairingBootstrapInterfaceEndpoints(
    std::uint16_t port, const std::vector<std::string>& preferredInterfaceNames,
    platform::NetworkInterfaces& interfaces);

}  // namespace orvanta
