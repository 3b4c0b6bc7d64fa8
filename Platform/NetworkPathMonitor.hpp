#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class NetworkInterfaceType { wifi, wiredEthernet, cellular, loopback, other };

struct NetworkPathInterface {
    std::string name;
    NetworkInterfaceType type = NetworkInterfaceType::other;

    bool operator==(const NetworkPathInterface&) const = default;
};

// The system's current network path: its available interfaces, most preferred first.
struct NetworkPath {
    std::vector<NetworkPathInterface> availableInterfaces;

    bool operator==(const NetworkPath&) const = default;
};

// Watches the network path over all interface types. The update handler may run on a thread of
// the monitor's own; it is never called after `cancel` returns.
class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;
    // Installs the handler and starts; the first update reports the path as it is now.
    virtual void start(UpdateHandler handler) = 0;
    virtual void cancel() = 0;
};

}  // namespace platform
