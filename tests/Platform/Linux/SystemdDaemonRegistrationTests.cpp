// The daemon's registration: its status from a fixture system folder, its changes against
// systemd's mock on a private bus.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Linux/SystemdDaemonRegistration.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class SystemdDaemonRegistrationTest : public ::testing::Test {
protected:
    void installUnit() {
        fs::create_directories(root.path() / "lib/systemd/system");
        std::ofstream(root.path() / "lib/systemd/system/orvanta-sentrel.socket") << "[Socket]\n";
    }
    void enableUnit() {
        fs::create_directories(root.path() / "etc/systemd/system/sockets.target.wants");
        fs::create_symlink("/lib/systemd/system/orvanta-sentrel.socket",
                           root.path() / "etc/systemd/system/sockets.target.wants/orvanta-sentrel.socket");
    }

    SystemdDaemonRegistration::Result run(base::Awaitable<SystemdDaemonRegistration::Result> change) {
        std::optional<SystemdDaemonRegistration::Result> result;
        base::spawn(loop, [&, change = std::move(change)]() mutable -> base::Awaitable<void> {
            result = co_await std::move(change);
            loop.stop();
        });
        loop.run();
        return result.value_or(std::unexpected(DaemonRegistrationError{"test", -1, "did not finish"}));
    }

    // Adds (or replaces) a method of systemd's mock manager.
    void mockMethod(const std::string& bus, const std::string& name, const std::string& in,
                    const std::string& code) {
        const std::string line =
            "dbus-send --bus=" + bus +
            " --print-reply --dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 "
            "org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.systemd1.Manager string:" +
            name + " string:" + in + " string: 'string:" + code + "' >/dev/null";
        ASSERT_EQ(std::system(line.c_str()), 0);
    }

    testsupport::TemporaryDirectory root;
    base::MainLoop loop;
};

TEST_F(SystemdDaemonRegistrationTest, ReadsTheStatusFromTheUnitFiles) {
    SystemdDaemonRegistration registration(loop, "orvanta-sentrel.socket", root.path(),
                                           "unix:path=/nonexistent");
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::notFound);
    installUnit();
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::notRegistered);
    enableUnit();
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::enabled);
}

TEST_F(SystemdDaemonRegistrationTest, EnablesAndStartsTheSocketOverTheBus) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "systemd"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    mockMethod(bus, "Reload", "", "");
    const std::string addUnit =
        "dbus-send --bus=" + bus +
        " --print-reply --dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 "
        "org.freedesktop.DBus.Mock.AddMockUnit string:orvanta-sentrel.socket >/dev/null";
    ASSERT_EQ(std::system(addUnit.c_str()), 0);
    mockMethod(bus, "EnableUnitFiles", "asbb", "");
    mockMethod(bus, "DisableUnitFiles", "asb", "");
    installUnit();
    SystemdDaemonRegistration registration(loop, "orvanta-sentrel.socket", root.path(), bus);
    const auto registered = run(registration.registerDaemon());
    EXPECT_TRUE(registered) << (registered
                                    ? ""
                                    : registered.error().domain + ": " + registered.error().description);
    const auto unregistered = run(registration.unregisterDaemon());
    EXPECT_TRUE(unregistered) << (unregistered ? "" : unregistered.error().description);
}

TEST_F(SystemdDaemonRegistrationTest, ARefusedAuthorizationAwaitsApproval) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "systemd"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    mockMethod(bus, "EnableUnitFiles", "asbb",
               "raise dbus.exceptions.DBusException(\"interactive authentication required\", "
               "name=\"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired\")");
    installUnit();
    SystemdDaemonRegistration registration(loop, "orvanta-sentrel.socket", root.path(), bus);
    const auto result = run(registration.registerDaemon());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::requiresApproval);
    // An administrator enables it.
    enableUnit();
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::enabled);
}

}  // namespace
}  // namespace platform
