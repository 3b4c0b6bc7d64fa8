#include "Platform/Linux/LinuxNetworkInterfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <fstream>
#include <memory>
#include <system_error>

namespace platform {

namespace {

// Interface names come from the kernel, but they end up in a path: refuse anything that could
// leave the sysfs folder.
bool isPlainInterfaceName(const std::string& name) {
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

std::optional<std::string> numericHost(const sockaddr* address) {
    socklen_t length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::array<char, NI_MAXHOST> buffer{};
    if (getnameinfo(address, length, buffer.data(), buffer.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    return std::string(buffer.data());
}

}  // namespace

LinuxNetworkInterfaces::LinuxNetworkInterfaces(std::filesystem::path sysClassNet)
    : sysClassNet_(std::move(sysClassNet)) {}

std::optional<std::vector<InterfaceAddressEntry>> LinuxNetworkInterfaces::addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    std::vector<InterfaceAddressEntry> entries;
    for (auto* item = list; item != nullptr; item = item->ifa_next) {
        InterfaceAddressEntry entry;
        if (item->ifa_name != nullptr) entry.name = item->ifa_name;
        entry.up = (item->ifa_flags & IFF_UP) != 0;
        entry.broadcast = (item->ifa_flags & IFF_BROADCAST) != 0;
        entry.running = (item->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        entry.pointToPoint = (item->ifa_flags & IFF_POINTOPOINT) != 0;
        entry.hasAddress = item->ifa_addr != nullptr;
        if (entry.hasAddress) {
            auto family = item->ifa_addr->sa_family;
            if (family == AF_INET || family == AF_INET6) {
                entry.family =
                    family == AF_INET ? InterfaceAddressFamily::ipv4 : InterfaceAddressFamily::ipv6;
                entry.numericHost = numericHost(item->ifa_addr);
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<InterfaceFunctionalType> LinuxNetworkInterfaces::functionalType(
    const std::string& interfaceName) {
    if (!isPlainInterfaceName(interfaceName)) return std::nullopt;
    auto folder = sysClassNet_ / interfaceName;
    std::error_code error;
    if (std::filesystem::is_directory(folder / "wireless", error)) return InterfaceFunctionalType::wifi;
    std::ifstream typeFile(folder / "type");
    int type = -1;
    if (!(typeFile >> type)) return std::nullopt;
    return type == ARPHRD_ETHER ? InterfaceFunctionalType::wired : InterfaceFunctionalType::other;
}

}  // namespace platform
