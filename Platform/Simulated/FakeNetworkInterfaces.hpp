#pragma once

#include <map>

#include "Platform/NetworkInterfaces.hpp"

namespace platform {

// Scripted interface addresses and kinds; counts the kind questions so callers can be held to
// asking once per interface.
class FakeNetworkInterfaces final : public NetworkInterfaces {
public:
    std::optional<std::vector<InterfaceAddressEntry>> addresses() override {
        ++addressReads;
        return entries;
    }
    std::optional<InterfaceFunctionalType> functionalType(const std::string& interfaceName) override {
        ++typeQueries[interfaceName];
        auto found = types.find(interfaceName);
        if (found == types.end()) return std::nullopt;
        return found->second;
    }

    // A broadcast-capable, running interface address.
    static InterfaceAddressEntry usable(std::string name, std::string host) {
        InterfaceAddressEntry entry;
        entry.name = std::move(name);
        entry.up = entry.broadcast = entry.running = entry.hasAddress = true;
        entry.family =
            host.find(':') == std::string::npos ? InterfaceAddressFamily::ipv4 : InterfaceAddressFamily::ipv6;
        entry.numericHost = std::move(host);
        return entry;
    }

    std::optional<std::vector<InterfaceAddressEntry>> entries = std::vector<InterfaceAddressEntry>{};
    std::map<std::string, InterfaceFunctionalType> types;
    std::map<std::string, int> typeQueries;
    int addressReads = 0;
};

}  // namespace platform
