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

namespace {

using orvanta::SystemControl;
using Entry = SystemControl::PasswordEntry;

struct WaylandUnlockRig : ::testing::Test {
    testsupport::Rig rig{"wayland-session.sh", {"--shell"}, std::chrono::seconds(60)};

    std::string environment() const {
        return "env DBUS_SESSION_BUS_ADDRESS='" + rig.value("BUS_ADDRESS") + "' XDG_RUNTIME_DIR='" +
               rig.value("XDG_RUNTIME_DIR") + "' WAYLAND_DISPLAY='" + rig.value("WAYLAND_DISPLAY") + "' ";
    }
    std::string python(const std::string& script, const std::string& arguments = {}) const {
        return testsupport::commandOutput(environment() + "/usr/bin/python3 -W ignore '" +
                                          (testsupport::fixturesFolder() / "wayland" / script).string() +
                                          "' " + arguments + " 2>&1");
    }
    bool allowRemoteInput() const {
        for (const auto* step : {"toggle 'Allow remote interaction'", "press '_Share Share'"}) {
            if (!testsupport::pollUntil(
                    [&] { return python("consent-dialog.py", step).find("True") != std::string::npos; },
                    std::chrono::seconds(20), std::chrono::milliseconds(200)))
                return false;
        }
        return true;
    }
    // gnome-shell's showing password field as the accessibility bus reads it, or none.
    std::optional<std::string> passwordField() const {
        const auto fields = python("lock-screen-fields.py");
        const auto at = fields.find("password text ");
        if (at == std::string::npos) return std::nullopt;
        const auto text = fields.find("text=\"", at + 14);
        const auto end = fields.find('"', text + 6);
        return fields.substr(text + 6, end - text - 6);
    }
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
    ASSERT_TRUE(allowRemoteInput());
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
        [&] { return passwordField() == "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"; }, std::chrono::seconds(5)))
        << passwordField().value_or("no field");
    // A character without a key is refused rather than typed as another.
    EXPECT_EQ(type("\u00E9"), Entry::none);

    // Neither the Wayland window nor the X11 window behind the lock got a key.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(probeGotText());
    // The typing is cleared as the owner goes: a password left in the field would unlock for
    // whoever presses Return.
    system.clearUnsubmittedTyping();
    EXPECT_TRUE(testsupport::pollUntil(
        [&] { return passwordField().value_or("") != "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"; },
        std::chrono::seconds(5)));
}

}  // namespace
