/*
 * Filters each network path update down to its Wi-Fi and wired interface names and keeps the
 * latest list for callers on other threads.
 */
#include "Orvantis/Pairing/PairingBootstrapPathMonitor.hpp"

namespace orvanta {

PairingBootstrapPathMonitor::PairingBootstrapPathMonitor(
    std::unique_ptr<platform::NetworkPathMonitor> monitor)
    : monitor_(std::move(monitor)) {
    // The callback holds the storage weakly and never touches this object, so an update that
    // arrives during or after destruction finds either live storage or none.
    monitor_->start([weak = std::weak_ptr(storage_)](const platform::NetworkPath& path) {
        std::vector<std::string> names;
        for (const auto& interface : path.availableInterfaces) {
            if (interface.type == platform::NetworkInterfaceType::wifi ||
                interface.type == platform::NetworkInterfaceType::wiredEthernet) {
                names.push_back(interface.name);
            }
        }
        if (auto storage = weak.lock()) {
            std::lock_guard guard(storage->lock);
            storage->names = std::move(names);
        }
    });
}

PairingBootstrapPathMonitor::~PairingBootstrapPathMonitor() {
    monitor_->cancel();
}

std::vector<std::string> PairingBootstrapPathMonitor::preferredInterfaceNames() const {
    std::lock_guard guard(storage_->lock);
    return storage_->names;
}

}  // namespace orvanta
