/*
 * Checks how network interfaces are classified and how their addresses are listed. The
 * classification test writes a small folder tree and passes its root to LinuxNetworkInterfaces, so
 * the result does not depend on the machine's hardware. The address test uses the default
 * constructor and the real system, which must have an IPv4 loopback address.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Linux/LinuxNetworkInterfaces.hpp"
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
        // std::hex adds no prefix, so it is written by hand: the default gives "0x1003".
        std::ofstream(folder / "flags") << "0x" << std::hex << flags << "\n";
        std::ofstream(folder / "operstate") << operstate << "\n";
    }
};

TEST(LinuxNetworkInterfaces, KindFromSysfs) {
    SysClassNet net;
    net.add("wlp2s0", 1, true);
    net.add("enp3s0", 1);
    // Has neither link type 1 nor a wireless folder; the two above share type 1 and differ only in
    // that folder.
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
    // Without this flag, a list lacking loopback would pass with nothing compared.
    bool sawLoopback = false;
    for (const auto& entry : *entries) {
        if (entry.loopback && entry.family == InterfaceAddressFamily::ipv4) {
            sawLoopback = true;
            EXPECT_EQ(entry.numericHost, "127.0.0.1");
        }
    }
    EXPECT_TRUE(sawLoopback);
}

}  // namespace
