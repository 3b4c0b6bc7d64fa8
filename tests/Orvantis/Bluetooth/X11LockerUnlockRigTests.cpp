// The proximity unlock into a real X11 locker: xscreensaver on a private X server, locked when the
// session is told to lock (as its logind helper does), with its own PAM check of an account's
// password (tests/fixtures/x-locker.sh). BlueZ and logind are dbusmock's on a private system bus,
// the unlock password is in gnome-keyring-daemon. xscreensaver tells its state only on the root
// window, never through logind's LockedHint. The manager's timers run on virtual time, kept in step
// with the clock so the locker's dialog has the time it takes to come up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "Orvantis/Bluetooth/KeyringProximityStack.hpp"
#include "Platform/Linux/LinuxLockScreen.hpp"
#include "Support/BusCall.hpp"
#include "Support/BusScript.hpp"
#include "Support/ChildProgram.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/LogCapture.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

const std::string x11LockerAdapter = "00:01:02:03:04:05";
const std::string x11LockerPhone = "AA:BB:CC:DD:EE:01";
const std::string x11LockerPhonePath = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01";

struct X11LockerUnlockRig : ::testing::Test {
    testsupport::Rig system{"dbus-mock.sh", {"system", "bluez5", "logind"}};
    testsupport::Rig keyring{"keyring.sh"};
    testsupport::Rig x{"x-session.sh"};
    std::optional<testsupport::Rig> locker;
    testsupport::VirtualLoop loop;

    void SetUp() override {
        ORVANTA_REQUIRE_RIG(system);
        ORVANTA_REQUIRE_RIG(keyring);
        ORVANTA_REQUIRE_RIG(x);
        // libsecret speaks only to the process's session bus; each case runs in a process of its own.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.value("BUS_ADDRESS").c_str(), 1);
        onSystem("org.freedesktop.login1", "/org/freedesktop/login1",
                 "o.AddSession('auto', 'seat0', dbus.UInt32(1000), 'tester', True, "
                 "dbus_interface='org.freedesktop.DBus.Mock')");
        // logind tells the session to lock; xscreensaver's helper locks on that.
        onSystem("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                 "o.AddMethod('org.freedesktop.login1.Session', 'Lock', '', '', "
                 "'__import__(\"subprocess\").run([\"xscreensaver-command\", \"-lock\"], "
                 "env={\"DISPLAY\": \"" +
                     x.value("DISPLAY") +
                     "\", \"PATH\": \"/usr/bin:/bin\"})', "
                     "dbus_interface='org.freedesktop.DBus.Mock')");
        onSystem("org.bluez", "/org/bluez",
                 "o.AddAdapter('hci0', 'orvanta-test', dbus_interface='org.bluez.Mock')");
    }

    std::string onSystem(const std::string& name, const std::string& path, const std::string& call) {
        return testsupport::busScript(system.value("BUS_ADDRESS"), "o = bus.get_object('" + name + "', '" +
                                                                       path + "')\nprint(" + call + ")");
    }
    void addPhone() {
        onSystem("org.bluez", "/org/bluez",
                 "o.AddDevice('hci0', '" + x11LockerPhone + "', 'Phone', dbus_interface='org.bluez.Mock')");
    }
    void phoneSignal(int rssi) {
        onSystem("org.bluez", x11LockerPhonePath,
                 "o.UpdateProperties('org.bluez.Device1', {'RSSI': dbus.Int16(" + std::to_string(rssi) +
                     ")}, dbus_interface='org.freedesktop.DBus.Mock')");
    }
    // What xscreensaver itself says of the screen.
    bool lockerSaysLocked() const {
        return testsupport::commandOutput("DISPLAY=" + x.value("DISPLAY") +
                                          " xscreensaver-command -time 2>&1")
                   .find("locked") != std::string::npos;
    }
    // Runs the loop with virtual time following the clock until `done`.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        return testsupport::pollUntil(
            [&] {
                loop.advance(0.02);
                loop.poll();
                return done();
            },
            limit, 20ms);
    }

    // With `password` the account's and the stored unlock password: the phone near, then gone
    // until the session is locked, then near again; `whenNear` runs once it is back.
    void leaveAndReturn(const std::string& password,
                        const std::function<void(platform::LinuxLockScreen&)>& whenNear) {
        locker.emplace("x-locker.sh", std::vector<std::string>{x.value("DISPLAY"), password});
        ORVANTA_REQUIRE_RIG(*locker);
        platform::LinuxLockScreen screen({.systemBusAddress = system.value("BUS_ADDRESS"),
                                          .sessionBusAddress = keyring.value("BUS_ADDRESS"),
                                          .sessionId = "auto",
                                          .display = x.value("DISPLAY"),
                                          .pollInterval = 0.05});
        // A window of the user's behind the lock, with the keyboard focus the locker takes.
        testsupport::FocusedWindow behind(x.value("DISPLAY"));
        ASSERT_TRUE(behind);
        bluetoothrigs::KeyringProximityStack stack(loop, system.value("BUS_ADDRESS"), screen);
        auto& manager = stack.manager;
        ASSERT_TRUE(manager.passwords().savePassword(password));

        addPhone();
        manager.applyBluetoothConfiguration(
            bluetoothrigs::KeyringProximityStack::autoUnlockFor(x11LockerAdapter, x11LockerPhone));
        ASSERT_TRUE(until([&] { return manager.isScanning.get(); }));
        phoneSignal(-40);
        ASSERT_TRUE(until([&] { return manager.confirmedProximity(); }));

        onSystem("org.bluez", "/org/bluez/hci0",
                 "o.RemoveDevice('" + x11LockerPhonePath + "', dbus_interface='org.bluez.Adapter1')");
        loop.advance(manager.signalLostTimeout);
        ASSERT_TRUE(until([&] { return lockerSaysLocked(); })) << "xscreensaver did not lock";
        // Told by xscreensaver alone: logind's LockedHint stays false.
        ASSERT_TRUE(until([&] { return screen.isScreenLocked() == true; })) << "the lock was not seen";

        addPhone();
        phoneSignal(-40);
        whenNear(screen);
        EXPECT_EQ(behind.nextKeyPress(0), std::nullopt) << "a window behind the lock got a key";
        if (HasFailure())
            std::cerr << testsupport::readTextFile(locker->value("LOCKER_LOG")).substr(0, 20000) << '\n';
    }
};

TEST_F(X11LockerUnlockRig, TheReturningPhoneTypesThePasswordIntoTheLockerAndItUnlocks) {
    leaveAndReturn("pw-123", [&](platform::LinuxLockScreen& screen) {
        EXPECT_TRUE(until([&] { return !lockerSaysLocked(); }, 30s)) << "xscreensaver is still locked";
        EXPECT_TRUE(until([&] { return screen.isScreenLocked() == false; }));
    });
}

// A character the layout has no key for would go in through a lent key code, which the locker
// reads as another character: a failed attempt that counts towards the account's lockout. The
// password is refused whole and nothing is typed.
TEST_F(X11LockerUnlockRig, APasswordTheLayoutCannotTypeIsRefusedWhole) {
    const testsupport::LogCapture log;
    leaveAndReturn("p\u00E9-123", [&](platform::LinuxLockScreen& screen) {
        EXPECT_TRUE(until([&] { return log.sink().contains("not typed"); }, 30s)) << "no attempt was refused";
        EXPECT_TRUE(lockerSaysLocked());
        EXPECT_TRUE(screen.isScreenLocked() == true);
    });
}

}  // namespace
