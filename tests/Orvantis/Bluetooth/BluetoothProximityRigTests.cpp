// Proximity lock and unlock through the real facilities: BlueZ (dbusmock bluez5) and logind
// (dbusmock logind) on a private system bus, a screen saver service on a private session bus, the
// password in gnome-keyring-daemon on another, and the keys typed into a window of a private X
// session. The manager's own timers run on virtual time.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"
#include "Orvantis/Bluetooth/KeyringProximityStack.hpp"
#include "Orvantis/Commands/LoopQueue.hpp"
#include "Platform/Linux/BluezBluetoothRadio.hpp"
#include "Platform/Linux/LibsecretSecretStore.hpp"
#include "Platform/Linux/LinuxLockScreen.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Platform/Simulated/MemorySecretStore.hpp"
#include "Platform/Simulated/ScriptedProcessExecutor.hpp"
#include "Platform/Simulated/SimulatedLockScreen.hpp"
#include "Support/BusScript.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;

// The monitored identifier is computed from adapter and phone address together, so both must match
// what the mocked BlueZ reports.
const std::string adapterAddress = "00:01:02:03:04:05";
const std::string phoneAddress = "AA:BB:CC:DD:EE:01";
// BlueZ names a device object after its adapter and its address, with underscores in place of the
// colons.
const std::string phonePath = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01";
// The last part is the session id, the same "auto" that is given to AddSession and to the lock
// screen.
const std::string sessionPath = "/org/freedesktop/login1/session/auto";

// Holds the private services and the virtual loop. Screens and managers are locals of the test
// body, so they are destroyed before the buses they talk to. Each rig must pass
// ORVANTA_REQUIRE_RIG before its values are used.
struct BluetoothProximityRigTest : ::testing::Test {
    testsupport::Rig system{"dbus-mock.sh", {"system", "bluez5", "logind"}};
    testsupport::Rig session{"dbus-mock.sh", {"session", "screensaver"}};
    testsupport::Rig keyring{"keyring.sh"};
    testsupport::Rig x{"x-session.sh"};
    testsupport::VirtualLoop loop;

    // Runs a short Python script on the private system bus with `o` bound to the object, and
    // returns what the call printed. The call is pasted in as source text, so its quotes must fit
    // Python.
    std::string onSystem(const std::string& name, const std::string& path, const std::string& call) {
        return testsupport::busScript(system.value("BUS_ADDRESS"), "o = bus.get_object('" + name + "', '" +
                                                                       path + "')\nprint(" + call + ")");
    }
    // Used for the first appearance and again for the return, because RemoveDevice takes the whole
    // object off the bus.
    void addPhone() {
        onSystem("org.bluez", "/org/bluez",
                 "o.AddDevice('hci0', '" + phoneAddress + "', 'Phone', dbus_interface='org.bluez.Mock')");
    }
    // Changes the property through the mock, which also announces the change on the bus. The value
    // is wrapped as Int16 because that is the D-Bus type of RSSI in BlueZ.
    void phoneSignal(int rssi) {
        onSystem("org.bluez", phonePath,
                 "o.UpdateProperties('org.bluez.Device1', {'RSSI': dbus.Int16(" + std::to_string(rssi) +
                     ")}, dbus_interface='org.freedesktop.DBus.Mock')");
    }
    // Runs the loop (and, with `step`, virtual time) until `done`, waiting for the real facilities.
    bool until(const std::function<bool()>& done, double step = 0) {
        // With a step of 0 virtual time stands still, so waiting for a slow service uses up none
        // of the manager's time-outs. With a step, every round also moves its timers on.
        return testsupport::pollUntil([&] {
            if (step > 0) loop.advance(step);
            loop.poll();
            return done();
        });
    }
};

TEST_F(BluetoothProximityRigTest, ThePhoneLeavingLocksAndItsReturnWakesAndTypesThePassword) {
    ORVANTA_REQUIRE_RIG(system);
    ORVANTA_REQUIRE_RIG(session);
    ORVANTA_REQUIRE_RIG(keyring);
    ORVANTA_REQUIRE_RIG(x);
    // libsecret speaks only to the process's session bus; this test runs in a process of its own.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.value("BUS_ADDRESS").c_str(), 1);
    // The session object must exist before a method can be added at its path and before the lock
    // screen looks for it.
    onSystem("org.freedesktop.login1", "/org/freedesktop/login1",
             "o.AddSession('auto', 'seat0', dbus.UInt32(1000), 'tester', True, "
             "dbus_interface='org.freedesktop.DBus.Mock')");
    // Gives the mocked session a Lock that sets LockedHint, as a locking desktop would. Without
    // the hint the lock screen could not report the session as locked, and the wait for it below
    // would fail.
    onSystem(
        "org.freedesktop.login1", sessionPath,
        "o.AddMethod('org.freedesktop.login1.Session', 'Lock', '', '', "
        "'self.UpdateProperties(\"org.freedesktop.login1.Session\", {\"LockedHint\": dbus.Boolean(True)})', "
        "dbus_interface='org.freedesktop.DBus.Mock')");
    onSystem("org.bluez", "/org/bluez",
             "o.AddAdapter('hci0', 'orvanta-test', dbus_interface='org.bluez.Mock')");

    platform::LinuxLockScreen screen({.systemBusAddress = system.value("BUS_ADDRESS"),
                                      .sessionBusAddress = session.value("BUS_ADDRESS"),
                                      .sessionId = "auto",
                                      .display = x.value("DISPLAY"),
                                      .pollInterval = 0.05});
    // Takes the keyboard focus in the private X session, so the keys typed by the lock screen
    // arrive here and can be compared.
    testsupport::FocusedWindow capture(x.value("DISPLAY"));
    ASSERT_TRUE(capture);
    bluetoothrigs::KeyringProximityStack stack(loop, system.value("BUS_ADDRESS"), screen);
    auto& manager = stack.manager;
    ASSERT_TRUE(manager.passwords().savePassword("pw-123"));

    addPhone();
    manager.applyBluetoothConfiguration(
        bluetoothrigs::KeyringProximityStack::autoUnlockFor(adapterAddress, phoneAddress));
    // The scan starts only after answers from the real bus, so the signal is not changed before it
    // is running.
    ASSERT_TRUE(until([&] { return manager.isScanning.get(); }));
    phoneSignal(-40);
    // Waits for a real reading, since presence alone is already assumed when monitoring starts.
    ASSERT_TRUE(until([&] { return manager.confirmedProximity(); }));

    // The phone goes: after the signal-lost time the session is locked through logind.
    onSystem("org.bluez", "/org/bluez/hci0",
             "o.RemoveDevice('" + phonePath + "', dbus_interface='org.bluez.Adapter1')");
    // Jumps over the whole time-out at once. The lock request then travels over the real bus,
    // which the next wait allows for.
    loop.advance(manager.signalLostTimeout);
    // The state is optional; comparing with true keeps an unknown state from passing as locked.
    ASSERT_TRUE(until([&] { return screen.isScreenLocked() == true; }));
    EXPECT_FALSE(manager.presence.get());

    // It comes back near: the display is woken and the stored password typed and submitted.
    addPhone();
    phoneSignal(-40);
    std::vector<unsigned long> keys;
    // Virtual time has to move here, because waking and typing are spread over timers. Each round
    // empties the key queue without waiting and ends once Return is the latest key.
    ASSERT_TRUE(until(
        [&] {
            while (auto key = capture.nextKeyPress(0)) keys.push_back(*key);
            return !keys.empty() && keys.back() == XK_Return;
        },
        0.05));
    // The leading Shift is the tap that brings up the login window; the six characters of "pw-123"
    // and Return follow.
    EXPECT_EQ(keys,
              (std::vector<unsigned long>{XK_Shift_L, XK_p, XK_w, XK_minus, XK_1, XK_2, XK_3, XK_Return}));
    // The mock records its calls, so their number tells whether user activity was declared. The
    // script prints it with a line end, hence the comparison with "0\n".
    const auto activity = testsupport::busScript(
        session.value("BUS_ADDRESS"),
        "o = bus.get_object('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver')\n"
        "print(len(o.GetMethodCalls('SimulateUserActivity', dbus_interface='org.freedesktop.DBus.Mock')))");
    EXPECT_NE(activity, "0\n") << "the display was woken";
}

// A phone that stays connected keeps reporting through BlueZ's advertisement readings: walking
// away must lock within the away countdown, not wait for the signal to be lost altogether. The
// lock itself is only recorded here.
TEST(BluetoothConnectedDepartureRigTest, APhoneLeavingWhileConnectedLocksWithinTheAwayTime) {
    // No logind or session bus is needed, because the screen is simulated and only counts lock
    // requests.
    testsupport::Rig system{"dbus-mock.sh", {"system", "bluez5"}};
    ORVANTA_REQUIRE_RIG(system);
    const auto bus = system.value("BUS_ADDRESS");
    testsupport::busScript(bus,
                           "o = bus.get_object('org.bluez', '/org/bluez')\n"
                           "o.AddAdapter('hci0', 'orvanta-test', dbus_interface='org.bluez.Mock')\n"
                           "o.AddDevice('hci0', '" +
                               phoneAddress + "', 'Phone', dbus_interface='org.bluez.Mock')");
    // As with BlueZ, a device's reading changes only while the adapter discovers: it comes from
    // the advertisements the adapter hears.
    const auto advertise = [&](int rssi) {
        // True only if the adapter was discovering and the reading was really changed. A manager
        // that stopped scanning while connected would therefore leave the phone's reading frozen.
        return testsupport::busScript(
                   bus,
                   "a = bus.get_object('org.bluez', '/org/bluez/hci0')\n"
                   "if a.Get('org.bluez.Adapter1', 'Discovering', dbus_interface=dbus.PROPERTIES_IFACE):\n"
                   "    bus.get_object('org.bluez', '" +
                       phonePath + "').UpdateProperties('org.bluez.Device1', {'RSSI': dbus.Int16(" +
                       std::to_string(rssi) +
                       ")}, dbus_interface='org.freedesktop.DBus.Mock')\n"
                       "    print('heard')") == "heard\n";
    };

    // The manager is handed the clock, radio, control and media declared here. They come before it
    // so that they are destroyed after it.
    testsupport::VirtualLoop loop;
    platform::BluezBluetoothRadio radio(loop.loop, {.busAddress = bus});
    platform::SimulatedLockScreen screen;
    screen.locked = false;
    platform::ScriptedProcessExecutor runner;
    SystemControl control({.loop = loop.loop,
                           .screen = screen,
                           .runner = runner,
                           .worker = std::make_shared<base::InlineWork>(),
                           .displaySleep = {}});
    platform::FixedEnvironment environment;
    UnavailableProximityMedia media;
    BluetoothWakeManager manager({
        .clock = loop.clock,
        .radio = radio,
        .system = control,
        .passwordManager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
            .loop = loop.loop,
            .store = std::make_shared<platform::MemorySecretStore>(),
            .keychainQueue = std::make_shared<testsupport::LoopQueue>(loop.loop),
            .environment = environment,
            .account = "tester",
        }),
        .media = media,
    });
    BluetoothWakeConfiguration configuration;
    configuration.enabled = true;
    // Has to be the identifier the radio derives for this phone, otherwise its sightings would not
    // match the monitored device.
    configuration.monitoredDeviceUUID =
        platform::BluezBluetoothRadio::peripheralIdentifier(adapterAddress, phoneAddress).upperText();
    configuration.monitoredDeviceName = "Phone";
    // An unconfirmed device would have to be picked again before monitoring starts.
    configuration.monitoredDeviceConfirmed = true;
    // Passive mode never connects, and this test is about a phone that stays connected.
    configuration.passiveMode = false;
    manager.applyBluetoothConfiguration(configuration);
    const auto until = [&](const std::function<bool()>& done) {
        return testsupport::pollUntil([&] {
            loop.poll();
            return done();
        });
    };
    ASSERT_TRUE(until([&] { return manager.isScanning.get(); }));

    // Near: the manager connects and goes over to reads on the connection.
    ASSERT_TRUE(advertise(-40));
    // Active mode shows that a read on the connection was answered, so the departure below is
    // measured on that path.
    ASSERT_TRUE(until([&] { return manager.confirmedProximity() && manager.isActiveMode.get(); }));

    // The phone walks away, still advertising, a little weaker every second.
    double away = 0;
    // Each round is one virtual second, followed by 25 short real pauses of 2 ms so that bus
    // replies can arrive before time moves on. The round that sees the lock is still counted in
    // `away`.
    for (; away < 30 && screen.lockRequests == 0; away += 1) {
        advertise(-95);
        loop.advance(1);
        for (int i = 0; i < 25; ++i) {
            loop.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_EQ(screen.lockRequests, 1) << "no lock within 30 s of the phone leaving";
    EXPECT_FALSE(manager.presence.get());
    // Five reads two seconds apart bring the mean below the away threshold, then the countdown.
    EXPECT_LE(away, 4 * BluetoothWakeManager::readInterval + manager.proximityTimeout + 2);
    // A lock this early can only come from the countdown, not from the signal being lost.
    EXPECT_LT(away, manager.signalLostTimeout);
}

// The real lock screen with one change made behind its back: right after the first piece of
// text has gone out, the user unlocks by hand (logind's LockedHint goes false). Everything else
// is passed through.
class UnlockedByHandAfterFirstPiece final : public platform::LockScreen {
public:
    // Keeps a reference only, so the real lock screen must outlive this object.
    UnlockedByHandAfterFirstPiece(platform::LockScreen& real, std::function<void()> unlock)
        : real_(real), unlock_(std::move(unlock)) {}

    std::optional<bool> isScreenLocked() override { return real_.isScreenLocked(); }
    // Must reach the real screen each time: this fresh reading is how the typing notices the
    // unlock between two pieces.
    LockReading readLockNow() override { return real_.readLockNow(); }
    bool isDisplayAwake() override { return real_.isDisplayAwake(); }
    bool canPostEvents() override { return real_.canPostEvents(); }
    std::optional<double> secondsSinceLastInput() override { return real_.secondsSinceLastInput(); }
    void declareUserActivity() override { real_.declareUserActivity(); }
    bool lockSession() override { return real_.lockSession(); }
    bool tapKey(platform::LockScreenKey key, bool withShift) override { return real_.tapKey(key, withShift); }
    // The exchange empties the callback before running it, so the unlock happens after the first
    // piece only. It runs before this returns, so the session is already unlocked when the next
    // piece is considered.
    bool typeChunk(std::u16string_view chunk) override {
        const bool typed = real_.typeChunk(chunk);
        if (auto unlock = std::exchange(unlock_, nullptr)) unlock();
        return typed;
    }
    bool canType(std::u16string_view text) override { return real_.canType(text); }
    std::optional<platform::ScreenPoint> pointerLocation() override { return real_.pointerLocation(); }
    std::optional<double> displayRightEdge(platform::ScreenPoint point) override {
        return real_.displayRightEdge(point);
    }
    bool movePointer(platform::ScreenPoint to, double deltaX) override {
        return real_.movePointer(to, deltaX);
    }
    base::Subscription observe(boost::asio::any_io_executor executor, Observer observer) override {
        return real_.observe(std::move(executor), std::move(observer));
    }

private:
    platform::LockScreen& real_;
    std::function<void()> unlock_;
};

TEST(SystemControlRigTest, TheUserUnlockingBetweenTwoPiecesGetsNoMoreOfThePasswordTyped) {
    testsupport::Rig system{"dbus-mock.sh", {"system", "logind"}};
    testsupport::Rig session{"dbus-mock.sh", {"session", "screensaver"}};
    testsupport::Rig x{"x-session.sh"};
    ORVANTA_REQUIRE_RIG(system);
    ORVANTA_REQUIRE_RIG(session);
    ORVANTA_REQUIRE_RIG(x);
    const auto logind = [&](const std::string& call) {
        return testsupport::busScript(
            system.value("BUS_ADDRESS"),
            "o = bus.get_object('org.freedesktop.login1', '" + sessionPath + "')\nprint(" + call + ")");
    };
    testsupport::busScript(system.value("BUS_ADDRESS"),
                           "o = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
                           "o.AddSession('auto', 'seat0', dbus.UInt32(1000), 'tester', True, "
                           "dbus_interface='org.freedesktop.DBus.Mock')");
    // Sets the hint directly, because this mocked session is given no Lock method.
    logind(
        "o.Set('org.freedesktop.login1.Session', 'LockedHint', True, dbus_interface=dbus.PROPERTIES_IFACE)");

    // The watcher looks once and then not again: only the fresh readings can see the unlock.
    platform::LinuxLockScreen real({.systemBusAddress = system.value("BUS_ADDRESS"),
                                    .sessionBusAddress = session.value("BUS_ADDRESS"),
                                    .sessionId = "auto",
                                    .display = x.value("DISPLAY"),
                                    .pollInterval = 600});
    // Reads the state once by hand. With a poll interval of 600 s the remembered state then stays
    // "locked" for the whole test, even after the unlock.
    real.refresh();
    ASSERT_EQ(real.isScreenLocked(), true);
    UnlockedByHandAfterFirstPiece screen(real, [&] {
        logind(
            "o.Set('org.freedesktop.login1.Session', 'LockedHint', False, "
            "dbus_interface=dbus.PROPERTIES_IFACE)");
    });
    testsupport::FocusedWindow capture(x.value("DISPLAY"));
    ASSERT_TRUE(capture);
    testsupport::VirtualLoop loop;
    platform::ScriptedProcessExecutor runner;
    // Typing runs on a real worker thread, so the answers arrive later through the loop and have
    // to be polled for.
    SystemControl control({.loop = loop.loop,
                           .screen = screen,
                           .runner = runner,
                           .worker = std::make_shared<base::WorkerThread>(),
                           .displaySleep = {}});

    // 25 letters: a first piece of 20, then 5 that must never arrive.
    std::optional<SystemControl::PasswordEntry> entry;
    control.typeText("abcdefghijklmnopqrstuvwxy", {},
                     [&](SystemControl::PasswordEntry answer) { entry = answer; });
    ASSERT_TRUE(testsupport::pollUntil([&] {
        loop.poll();
        return entry.has_value();
    }));
    // 20 of the 25 letters went in before the unlock was seen, so the entry is neither complete
    // nor untouched.
    EXPECT_EQ(*entry, SystemControl::PasswordEntry::partial);
    std::optional<bool> returned;
    // A second safeguard: even after a partial entry, Return looks at the lock state afresh and is
    // refused on the unlocked session.
    control.pressReturn([&](bool pressed) { returned = pressed; });
    ASSERT_TRUE(testsupport::pollUntil([&] {
        loop.poll();
        return returned.has_value();
    }));
    EXPECT_FALSE(*returned) << "Return goes only into a locked screen";

    // Unlike the draining with 0 in the first test, these reads wait for a key, so a late stray
    // letter would still be caught.
    std::vector<unsigned long> keys;
    while (auto key = capture.nextKeyPress(1000)) keys.push_back(*key);
    std::vector<unsigned long> firstPiece;
    // Keysyms of the small letters are consecutive, and a to t are the 20 letters of the first
    // piece. The exact comparison also rules out a Return or Escape.
    for (unsigned long key = XK_a; key <= XK_t; ++key) firstPiece.push_back(key);
    EXPECT_EQ(keys, firstPiece);
}

}  // namespace
