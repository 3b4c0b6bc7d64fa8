/*
 * Feeds simulated network paths to the monitor and checks which interface names it offers, and in
 * what order.
 */
#include <gtest/gtest.h>

#include "Orvantis/Pairing/PairingBootstrapPathMonitor.hpp"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.hpp"

namespace {

using namespace orvanta;
using platform::NetworkInterfaceType;

TEST(PairingBootstrapPathMonitor, KeepsWifiAndWiredNamesOfTheLatestPathInItsOrder) {
    auto owned = std::make_unique<platform::SimulatedNetworkPathMonitor>();
    // Taken before the move; the monitor then owns the object, so this pointer is valid only while
    // the monitor lives.
    auto* system = owned.get();
    PairingBootstrapPathMonitor monitor(std::move(owned));
    EXPECT_TRUE(system->started);
    EXPECT_TRUE(monitor.preferredInterfaceNames().empty()) << "empty until the first update";
    system->deliver({{{"wwan0", NetworkInterfaceType::cellular},
                      {"wlan0", NetworkInterfaceType::wifi},
                      {"lo", NetworkInterfaceType::loopback},
                      {"eth0", NetworkInterfaceType::wiredEthernet}}});
    // Cellular and loopback are dropped, and the other two keep the order of the path.
    EXPECT_EQ(monitor.preferredInterfaceNames(), (std::vector<std::string>{"wlan0", "eth0"}));
    // A new path replaces the old one entirely, so wlan0 disappears.
    system->deliver({{{"eth0", NetworkInterfaceType::wiredEthernet}}});
    EXPECT_EQ(monitor.preferredInterfaceNames(), std::vector<std::string>{"eth0"});
}

}  // namespace
