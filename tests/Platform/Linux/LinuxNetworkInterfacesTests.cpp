#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Linux/LinuxNetworkInterfaces.hpp"
#include "Platform/Linux/PollingNetworkPathMonitor.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace platform;

// A stand-in for /sys/class/net: one folder per interface with its link type, flags and state.
struct SysClassNet {
    testsupport::TemporaryDirectory root;

    void add(const std::string& name, int type, bool wireless = false, int flags = 0x1003,
             const std::string& operstate = "up") {
        auto folder = root.path() / name;
        std::filesystem::create_directories(folder);
        if (wireless) std::filesystem::create_directories(folder / "wireless");
        std::ofstream(folder / "type") << type << "\n";
        std::ofstream(folder / "flags") << "0x" << std::hex << flags << "\n";
        std::ofstream(folder / "operstate") << operstate << "\n";
    }
};

TEST(LinuxNetworkInterfaces, KindFromSysfs) {
    SysClassNet net;
    net.add("wlp2s0", 1, true);
    net.add("enp3s0", 1);
    net.add("wwan0", 65534);
    LinuxNetworkInterfaces interfaces(net.root.path());
    EXPECT_EQ(interfaces.functionalType("wlp2s0"), InterfaceFunctionalType::wifi);
    EXPECT_EQ(interfaces.functionalType("enp3s0"), InterfaceFunctionalType::wired);
    EXPECT_EQ(interfaces.functionalType("wwan0"), InterfaceFunctionalType::other);
    EXPECT_EQ(interfaces.functionalType("missing0"), std::nullopt);
    EXPECT_EQ(interfaces.functionalType("../enp3s0"), std::nullopt) << "a name never leaves the folder";
    EXPECT_EQ(interfaces.functionalType(".."), std::nullopt);
}

TEST(LinuxNetworkInterfaces, ListsTheLoopbackAddressNumerically) {
    LinuxNetworkInterfaces interfaces;
    auto entries = interfaces.addresses();
    ASSERT_TRUE(entries);
    bool sawLoopback = false;
    for (const auto& entry : *entries) {
        if (entry.loopback && entry.family == InterfaceAddressFamily::ipv4) {
            sawLoopback = true;
            EXPECT_EQ(entry.numericHost, "127.0.0.1");
        }
    }
    EXPECT_TRUE(sawLoopback);
}

TEST(PollingNetworkPathMonitor, DefaultRoutesFirstByMetricThenByName) {
    SysClassNet net;
    net.add("lo", 772, false, 0x9);
    net.add("wlan0", 1, true);
    net.add("eth0", 1);
    net.add("eth9", 1, false, 0x1002);  // administratively down
    net.add("docker0", 1, false, 0x1003, "down");
    net.add("wg0", 65534, false, 0x91);
    auto route = net.root.path() / "route";
    std::ofstream(route) << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                         << "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"
                         << "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\n"
                         << "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n";
    PollingNetworkPathMonitor monitor(std::chrono::milliseconds(10), net.root.path(), route);
    auto path = monitor.currentPath();
    std::vector<NetworkPathInterface> expected = {{"eth0", NetworkInterfaceType::wiredEthernet},
                                                  {"wlan0", NetworkInterfaceType::wifi},
                                                  {"lo", NetworkInterfaceType::loopback},
                                                  {"wg0", NetworkInterfaceType::other}};
    EXPECT_EQ(path.availableInterfaces, expected);
}

}  // namespace
