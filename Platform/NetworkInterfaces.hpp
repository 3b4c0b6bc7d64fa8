#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class InterfaceAddressFamily { ipv4, ipv6, other };

// What kind of link an interface is, as far as the system can tell.
enum class InterfaceFunctionalType { wired, wifi, other };

// One address of one interface, as the system lists them.
struct InterfaceAddressEntry {
    std::string name;
    bool up = false;
    bool broadcast = false;
    bool running = false;
    bool loopback = false;
    bool pointToPoint = false;
    bool hasAddress = false;
    InterfaceAddressFamily family = InterfaceAddressFamily::other;
    // The address in numeric form; none when it could not be formatted.
    std::optional<std::string> numericHost;

    bool operator==(const InterfaceAddressEntry&) const = default;
};

// The local interface addresses and the kind of each interface.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    // In the system's order; none when the list cannot be read.
    virtual std::optional<std::vector<InterfaceAddressEntry>> addresses() = 0;
    // None when the question cannot be answered for this interface.
    virtual std::optional<InterfaceFunctionalType> functionalType(const std::string& interfaceName) = 0;
};

}  // namespace platform
