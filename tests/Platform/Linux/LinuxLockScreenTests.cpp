// The lock screen facility against logind (dbusmock) on a private system bus, a screen saver
// service on a private session bus and a private X session.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/LinuxLockScreen.hpp"
#include "Support/BusScript.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::LockScreenEvent;

// The path ends in the id that AddSession is given and that options() passes as sessionId. The
// three must agree, or the scripts would change one session while the lock screen reads another.
const std::string sessionPath = "/org/freedesktop/login1/session/auto";

// GoogleTest builds a new fixture for each test, so hints and saver states set on the mocks do not
// carry over. The rigs are members and so outlive the lock screen and subscription local to a test
// body.
struct LinuxLockScreenTest : ::testing::Test {
    testsupport::Rig system{"dbus-mock.sh", {"system", "logind"}};
    testsupport::Rig session{"dbus-mock.sh", {"session", "screensaver"}};
    testsupport::Rig x{"x-session.sh"};

    // Evaluates one Python expression on the mocked session and returns what it prints. The text
    // is placed inside print(), so it cannot be a statement, and the session must have been added
    // with AddSession first.
    std::string logind(const std::string& call) {
        return testsupport::busScript(system.value("BUS_ADDRESS"),
                                      "o = bus.get_object('org.freedesktop.login1', '" + sessionPath +
                                          "')\n"
                                          "print(" +
                                          call + ")");
    }
    std::string saver(const std::string& call) {
        return testsupport::busScript(
            session.value("BUS_ADDRESS"),
            "o = bus.get_object('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver')\n"
            "print(" +
                call + ")");
    }
    platform::LinuxLockScreen::Options options() const {
        return {.systemBusAddress = system.value("BUS_ADDRESS"),
                .sessionBusAddress = session.value("BUS_ADDRESS"),
                .sessionId = "auto",
                .display = x.value("DISPLAY"),
                .pollInterval = 0.05};
    }
};

TEST_F(LinuxLockScreenTest, FollowsTheSessionLockTheScreenSaverAndTheConsole) {
    ORVANTA_REQUIRE_RIG(system);
    ORVANTA_REQUIRE_RIG(session);
    ORVANTA_REQUIRE_RIG(x);
    testsupport::busScript(system.value("BUS_ADDRESS"),
                           "o = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
                           "o.AddSession('auto', 'seat0', dbus.UInt32(1000), 'tester', True, "
                           "dbus_interface='org.freedesktop.DBus.Mock')");
    // The session's locker locks when asked, as a desktop's does.
    logind(
        "o.AddMethod('org.freedesktop.login1.Session', 'Lock', '', '', "
        "'self.UpdateProperties(\"org.freedesktop.login1.Session\", {\"LockedHint\": dbus.Boolean(True)})', "
        "dbus_interface='org.freedesktop.DBus.Mock')");
    // The loop and the vector are declared before the screen and the subscription, so they are
    // destroyed after them; the observer holds a reference to the vector.
    base::MainLoop loop;
    std::vector<LockScreenEvent> events;
    platform::LinuxLockScreen screen(options());
    auto subscription =
        screen.observe(loop.executor(), [&](LockScreenEvent event) { events.push_back(event); });
    screen.refresh();
    // Compared with false rather than passed to EXPECT_FALSE, which an empty optional would
    // satisfy too: here the state has to be known and unlocked.
    EXPECT_EQ(screen.isScreenLocked(), false);
    EXPECT_TRUE(screen.isDisplayAwake());
    EXPECT_TRUE(screen.canPostEvents());
    EXPECT_TRUE(screen.secondsSinceLastInput().has_value());

    // No refresh() stands between the request and the check, so lockSession() itself has to leave
    // the new state visible. The list of events expected below has no entry for this lock.
    EXPECT_TRUE(screen.lockSession());
    EXPECT_EQ(screen.isScreenLocked(), true);

    // Each change gets a refresh() of its own. Without the one in between, the saver could start
    // and stop between two readings, and neither event would be seen.
    saver("o.SetActive(True)");
    screen.refresh();
    saver("o.SetActive(False)");
    screen.refresh();
    logind(
        "o.Set('org.freedesktop.login1.Session', 'LockedHint', False, dbus_interface=dbus.PROPERTIES_IFACE)");
    screen.refresh();
    logind("o.Set('org.freedesktop.login1.Session', 'Active', False, dbus_interface=dbus.PROPERTIES_IFACE)");
    screen.refresh();
    // Observer calls go through the loop's executor, so the events are compared only after this
    // poll has run them.
    loop.poll();
    EXPECT_EQ(events, (std::vector{LockScreenEvent::screenSaverStarted, LockScreenEvent::screenSaverEnding,
                                   LockScreenEvent::screenUnlocked, LockScreenEvent::sessionResigned}));
    EXPECT_FALSE(screen.isScreenLocked()) << "another session has the console";

    screen.declareUserActivity();
    screen.refresh();
    // The mock logs each call as a struct in an array. An empty log prints no struct after the
    // opening bracket, so finding this prefix proves at least one call arrived.
    EXPECT_NE(saver("o.GetMethodCalls('SimulateUserActivity', dbus_interface='org.freedesktop.DBus.Mock')")
                  .find("dbus.Array([dbus.Struct"),
              std::string::npos);
}

TEST_F(LinuxLockScreenTest, AFreshReadingAsksLogindAndTheScreenSaverThemselves) {
    ORVANTA_REQUIRE_RIG(system);
    ORVANTA_REQUIRE_RIG(session);
    ORVANTA_REQUIRE_RIG(x);
    testsupport::busScript(system.value("BUS_ADDRESS"),
                           "o = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
                           "o.AddSession('auto', 'seat0', dbus.UInt32(1000), 'tester', True, "
                           "dbus_interface='org.freedesktop.DBus.Mock')");
    auto slow = options();
    // The watcher reads once and then not again within this test.
    slow.pollInterval = 600;
    platform::LinuxLockScreen screen(slow);
    // Gives the watcher its one reading, unlocked, which the checks below then expect to go stale.
    screen.refresh();
    EXPECT_EQ(screen.readLockNow().locked, false);

    // No refresh() may follow this change: it would update the watcher's state, and the difference
    // between isScreenLocked() and readLockNow() would vanish.
    logind(
        "o.Set('org.freedesktop.login1.Session', 'LockedHint', True, dbus_interface=dbus.PROPERTIES_IFACE)");
    EXPECT_EQ(screen.isScreenLocked(), false) << "the watcher has not looked again";
    EXPECT_EQ(screen.readLockNow().locked, true);
    EXPECT_FALSE(screen.readLockNow().screenSaverActive);

    saver("o.SetActive(True)");
    EXPECT_TRUE(screen.readLockNow().screenSaverActive);

    // LockedHint is still True from above, yet the answer becomes empty: an inactive session
    // overrides the hint.
    logind("o.Set('org.freedesktop.login1.Session', 'Active', False, dbus_interface=dbus.PROPERTIES_IFACE)");
    EXPECT_EQ(screen.readLockNow().locked, std::nullopt) << "another session has the console";
}

// The watcher costs wake-ups only while the feature that needs it is on: it reads periodically
// while following and otherwise only when asked.
TEST(LinuxLockScreen, ReadsPeriodicallyOnlyWhileFollowing) {
    // Neither the buses nor the display need to exist, because only the number of readings matters
    // here, not their results. That lets the test run without a rig.
    platform::LinuxLockScreen screen({.systemBusAddress = "unix:path=/nonexistent/orvanta-bus",
                                      .sessionBusAddress = "unix:path=/nonexistent/orvanta-bus",
                                      .display = ":65000",
                                      .pollInterval = 0.01,
                                      .following = false});
    // Refreshes before taking the baseline, so the requested reading is not counted against the
    // quiet span. At an interval of 0.01, a watcher still polling would have room for about 30
    // readings in 300 ms.
    const auto quietFor = [&](std::chrono::milliseconds span) {
        screen.refresh();
        const auto before = screen.readingCount();
        std::this_thread::sleep_for(span);
        return screen.readingCount() == before;
    };
    EXPECT_TRUE(quietFor(std::chrono::milliseconds(300))) << "read while not following";
    const auto resumed = screen.readingCount();
    screen.setFollowing(true);
    // Five more readings are required because a single one could come from the switch itself and
    // would not show repetition.
    EXPECT_TRUE(testsupport::pollUntil([&] { return screen.readingCount() >= resumed + 5; }));
    screen.setFollowing(false);
    EXPECT_TRUE(quietFor(std::chrono::milliseconds(300))) << "still reading after following ended";
}

TEST(LinuxLockScreen, KeysTextAndPointerReachTheFocusedWindow) {
    testsupport::Rig x{"x-session.sh"};
    ORVANTA_REQUIRE_RIG(x);
    platform::LinuxLockScreen screen({.systemBusAddress = "unix:path=/nonexistent/orvanta-bus",
                                      .sessionBusAddress = "unix:path=/nonexistent/orvanta-bus",
                                      .display = x.value("DISPLAY")});
    // X sends key events to the focused window, so the capture has to be in place before the first
    // key is tapped.
    testsupport::FocusedWindow capture(x.value("DISPLAY"));
    ASSERT_TRUE(capture);
    screen.refresh();
    EXPECT_FALSE(screen.isScreenLocked()) << "no logind: the lock state cannot be told";

    EXPECT_TRUE(screen.tapKey(platform::LockScreenKey::escape, false));
    EXPECT_TRUE(screen.typeChunk(u"pw"));
    EXPECT_TRUE(screen.tapKey(platform::LockScreenKey::returnKey, false));
    // Reads on until a wait brings no key, so a surplus key press fails the comparison just as a
    // missing one does.
    std::vector<unsigned long> seen;
    while (auto key = capture.nextKeyPress(1000)) seen.push_back(*key);
    EXPECT_EQ(seen, (std::vector<unsigned long>{XK_Escape, XK_p, XK_w, XK_Return}));

    ASSERT_TRUE(screen.movePointer({200, 300}, 6));
    const auto location = screen.pointerLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->x, 200);
    // The edge belongs to the display containing the point: x = 200 gives 1920, while x = 5000
    // lies on no display and gives an empty result.
    EXPECT_EQ(screen.displayRightEdge(*location), 1920);
    EXPECT_FALSE(screen.displayRightEdge({5000, 10}));
}

}  // namespace
