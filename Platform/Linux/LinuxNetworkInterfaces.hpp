#pragma once

#include <filesystem>

#include "Platform/NetworkInterfaces.hpp"

namespace platform {

// getifaddrs for the addresses; the interface kind from sysfs: a "wireless" folder means Wi-Fi,
// otherwise an Ethernet link type means wired.
class LinuxNetworkInterfaces final : public NetworkInterfaces {
public:
    explicit LinuxNetworkInterfaces(std::filesystem::path sysClassNet = "/sys/class/net");

    std::optional<std::vector<InterfaceAddressEntry>> addresses() override;
    std::optional<InterfaceFunctionalType> functionalType(const std::string& interfaceName) override;

private:
    std::filesystem::path sysClassNet_;
};

}  // namespace platform
