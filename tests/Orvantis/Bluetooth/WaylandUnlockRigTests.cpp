// The proximity unlock in a real Wayland session: gnome-shell (headless, with a stand-in logind and
// display manager on a private system bus) locks the screen, and the password goes through the
// desktop portal's keyboard only once gnome-shell's password field has the focus, as the
// accessibility bus shows it; the X11 and Wayland windows behind the lock get nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "Base/WorkerThread.hpp"
#include "Orvantis/Bluetooth/SystemControl.hpp"
#include "Platform/Linux/AtspiLockScreenField.hpp"
#include "Platform/Linux/LinuxLockScreen.hpp"
#include "Platform/Linux/RemoteDesktopPortal.hpp"
#include "Platform/Simulated/ScriptedProcessExecutor.hpp"
#include "Support/BusCall.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"
#include "Support/WaylandDesktop.hpp"

namespace {

using orvanta::SystemControl;
using Entry = SystemControl::PasswordEntry;

struct WaylandUnlockRig : ::testing::Test {
    testsupport::WaylandDesktop desktop{{"--shell"}};
    const testsupport::Rig& rig = desktop.rig;

    bool probeGotText() const {
        std::ifstream in(rig.value("PROBE_LOG"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("\"ev\": \"text\"") != std::string::npos ||
                line.find("\"ev\": \"key\"") != std::string::npos)
                return true;
        }
        return false;
    }
};

TEST_F(WaylandUnlockRig, ThePasswordGoesOnlyIntoTheLockScreensFieldOnceItHasTheFocus) {
    ORVANTA_REQUIRE_RIG(rig);
    platform::RemoteDesktopPortal portal({.sessionBus = rig.value("BUS_ADDRESS")});
    ASSERT_TRUE(testsupport::pollUntil([&] { return portal.portalVersion() > 0; }));
    // Consent is given while the desktop is open; the lock screen cannot show the dialog.
    portal.askOnFirstNeed();
    ASSERT_TRUE(desktop.allowRemoteInput());
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return portal.consent() == platform::RemoteInputConsent::allowed; }));
    // What went to the windows so far (the rig's own clicks) is not the unlock's.
    std::ofstream(rig.value("PROBE_LOG"), std::ios::trunc).close();

    ASSERT_NE(testsupport::commandOutput(
                  "dbus-send --bus='" + rig.value("SYSTEM_BUS_ADDRESS") +
                  "' --print-reply --dest=org.freedesktop.login1 "
                  "/org/freedesktop/login1/session/s5 org.freedesktop.login1.Session.Lock 2>&1"),
              "");
    platform::AtspiLockScreenField field({.sessionBus = rig.value("BUS_ADDRESS")});
    platform::LinuxLockScreen screen(
        {.systemBusAddress = rig.value("SYSTEM_BUS_ADDRESS"),
         .sessionBusAddress = rig.value("BUS_ADDRESS"),
         .sessionId = "s5",
         .display = rig.value("DISPLAY"),
         .waylandKeyboard = &portal,
         .passwordFieldFocused = [&field] { return field.passwordFieldFocused(); }});
    ASSERT_TRUE(testsupport::pollUntil([&] { return screen.readLockNow().locked == true; },
                                       std::chrono::seconds(20)));

    testsupport::VirtualLoop loop;
    platform::ScriptedProcessExecutor runner;
    SystemControl system({.loop = loop.loop,
                          .screen = screen,
                          .runner = runner,
                          .worker = std::make_shared<base::InlineWork>(),
                          .displaySleep = {}});
    const auto type = [&](std::string text) {
        std::optional<Entry> entry;
        system.typeText(std::move(text), {}, [&](Entry answer) { entry = answer; });
        loop.poll();
        return entry.value_or(Entry::none);
    };

    // The curtain is down: no field has the focus, and nothing is typed.
    EXPECT_EQ(screen.readLockNow().passwordFieldFocused, false);
    EXPECT_EQ(type("secret"), Entry::none);

    // Waking the login window lifts the curtain; then the password goes into its field.
    system.prepareLoginWindow(false);
    ASSERT_TRUE(testsupport::pollUntil([&] { return screen.readLockNow().passwordFieldFocused == true; },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(type("secret"), Entry::complete);
    EXPECT_TRUE(testsupport::pollUntil(
        [&] { return desktop.passwordField() == "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"; },
        std::chrono::seconds(5)))
        << desktop.passwordField().value_or("no field");
    // A character without a key is refused rather than typed as another.
    EXPECT_EQ(type("\u00E9"), Entry::none);

    // Neither the Wayland window nor the X11 window behind the lock got a key.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(probeGotText());
    // The typing is cleared as the owner goes: a password left in the field would unlock for
    // whoever presses Return.
    system.clearUnsubmittedTyping();
    EXPECT_TRUE(testsupport::pollUntil(
        [&] { return desktop.passwordField().value_or("") != "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"; },
        std::chrono::seconds(5)));
}

}  // namespace
