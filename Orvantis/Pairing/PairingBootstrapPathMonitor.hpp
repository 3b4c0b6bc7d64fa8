#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/NetworkPathMonitor.hpp"

namespace orvanta {

// Keeps the names of the current path's Wi-Fi and wired interfaces, most preferred first, so the
// QR code can offer their addresses in that order. Updates arrive on the monitor's own thread;
// the list is swapped and copied under a lock and nothing else is done under it.
class PairingBootstrapPathMonitor {
public:
    explicit PairingBootstrapPathMonitor(std::unique_ptr<platform::NetworkPathMonitor> monitor);
    ~PairingBootstrapPathMonitor();

    PairingBootstrapPathMonitor(const PairingBootstrapPathMonitor&) = delete;
    PairingBootstrapPathMonitor& operator=(const PairingBootstrapPathMonitor&) = delete;

    // Empty until the first update.
    std::vector<std::string> preferredInterfaceNames() const;

private:
    struct Storage {
        std::mutex lock;
        std::vector<std::string> names;
    };

    std::unique_ptr<platform::NetworkPathMonitor> monitor_;
    std::shared_ptr<Storage> storage_ = std::make_shared<Storage>();
};

}  // namespace orvanta
