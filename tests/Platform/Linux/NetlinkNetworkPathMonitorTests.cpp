// The network path as the kernel's routing socket reports it, in a private network namespace of
// the test's own where veth links are made, brought up and down, and given a default route.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/Linux/NetlinkNetworkPathMonitor.hpp"
#include "Support/PollUntil.hpp"

namespace {

using namespace platform;

// Runs `body` on a thread of its own inside a fresh network namespace that holds only loopback;
// the programs it starts are inside too. False when this machine allows no such namespace.
bool inPrivateNetwork(const std::function<void()>& body) {
    bool made = false;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        made = true;
        body();
    }).join();
    return made;
}

bool ip(const std::string& arguments) {
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The updates a monitor delivered, from its own thread.
class PathUpdates {
public:
    NetworkPathMonitor::UpdateHandler handler() {
        return [this](const NetworkPath& path) {
            std::lock_guard guard(lock_);
            paths_.push_back(path);
        };
    }
    // Whether the latest update becomes `expected`.
    bool reaches(const std::vector<NetworkPathInterface>& expected) {
        return testsupport::pollUntil([&] {
            std::lock_guard guard(lock_);
            return !paths_.empty() && paths_.back().availableInterfaces == expected;
        });
    }

private:
    std::mutex lock_;
    std::vector<NetworkPath> paths_;
};

TEST(NetlinkNetworkPathMonitor, ReportsLinksAsTheyComeAndGoLeavingLoopbackOut) {
    const auto wired = [](const char* name) {
        return NetworkPathInterface{name, NetworkInterfaceType::wiredEthernet};
    };
    const bool ran = inPrivateNetwork([&] {
        ASSERT_TRUE(ip("link set lo up"));
        PathUpdates updates;
        NetlinkNetworkPathMonitor monitor;
        monitor.start(updates.handler());
        EXPECT_TRUE(updates.reaches({})) << "loopback alone is no network";

        PathUpdates withLoopback;
        NetlinkNetworkPathMonitor loopbackMonitor({.includeLoopback = true});
        loopbackMonitor.start(withLoopback.handler());
        EXPECT_TRUE(withLoopback.reaches({{"lo", NetworkInterfaceType::loopback}}));
        loopbackMonitor.cancel();

        // Changes arrive as the kernel makes them; the monitor never looks on its own.
        ASSERT_TRUE(ip("link add orv0 type veth peer name orv1"));
        ASSERT_TRUE(ip("link set orv0 up"));
        ASSERT_TRUE(ip("link set orv1 up"));
        EXPECT_TRUE(updates.reaches({wired("orv0"), wired("orv1")}));

        // The link with the default route comes first.
        ASSERT_TRUE(ip("address add 10.77.0.1/24 dev orv1"));
        ASSERT_TRUE(ip("route add default via 10.77.0.2 dev orv1 metric 50"));
        EXPECT_TRUE(updates.reaches({wired("orv1"), wired("orv0")}));

        // Down on one side, the other loses its carrier: no network at all.
        ASSERT_TRUE(ip("link set orv1 down"));
        EXPECT_TRUE(updates.reaches({}));
        monitor.cancel();
    });
    if (!ran) GTEST_SKIP() << "no private network namespace can be made here (unshare CLONE_NEWNET)";
}

}  // namespace
