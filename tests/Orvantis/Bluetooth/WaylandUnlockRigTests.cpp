// The proximity unlock in a real Wayland session: gnome-shell (headless, with a stand-in logind and
// display manager on a private system bus) locks the screen, and the password goes through the
// desktop portal's keyboard only once gnome-shell's password field has the focus, as the
// accessibility bus shows it; the X11 and Wayland windows behind the lock get nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/WorkerThread.hpp"
#include "Orvantis/Bluetooth/SystemControl.hpp"
#include "Platform/Linux/AtspiLockScreenField.hpp"
#include "Platform/Linux/LinuxLockScreen.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Linux/RemoteDesktopPortal.hpp"
#include "Platform/Linux/WaylandKeyboardKeymap.hpp"
#include "Platform/Simulated/ScriptedProcessExecutor.hpp"
#include "Support/BusCall.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"
#include "Support/WaylandDesktop.hpp"

namespace {

using orvanta::SystemControl;
using Entry = SystemControl::PasswordEntry;

// gnome-shell's session with the windows and the lock screen, and what a test reads of them.
struct WaylandShellSession {
    explicit WaylandShellSession(const std::vector<std::string>& arguments) : desktop(arguments) {}
    testsupport::WaylandDesktop desktop;
    const testsupport::Rig& rig = desktop.rig;

    // The Wayland window's text field as it last read.
    std::string probeText() const {
        std::ifstream in(rig.value("PROBE_LOG"));
        std::string line, text;
        while (std::getline(in, line)) {
            const auto event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object() && event.value("win", "") == "wl" && event.value("ev", "") == "text")
                text = event.value("text", "");
        }
        return text;
    }
    // Types one more character into the lock screen's field the way the unlock types, and waits
    // until the field shows `dots`: whatever was typed before it has been delivered by then.
    bool lastKeyReachesTheField(platform::LinuxLockScreen& screen, const std::string& dots) const {
        return screen.typeChunk(u"x") &&
               testsupport::pollUntil([&] { return desktop.passwordField() == dots; },
                                      std::chrono::seconds(5));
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

// The unlock's own typing into a lock screen, as the proximity unlock drives it.
struct UnlockTyping {
    explicit UnlockTyping(platform::LockScreen& screen)
        : system({.loop = loop.loop,
                  .screen = screen,
                  .runner = runner,
                  .worker = std::make_shared<base::InlineWork>(),
                  .displaySleep = {}}) {}
    Entry type(std::string text) {
        std::optional<Entry> entry;
        system.typeText(std::move(text), {}, [&](Entry answer) { entry = answer; });
        loop.poll();
        return entry.value_or(Entry::none);
    }

    testsupport::VirtualLoop loop;
    platform::ScriptedProcessExecutor runner;
    SystemControl system;
};

struct WaylandUnlockRig : ::testing::Test, WaylandShellSession {
    WaylandUnlockRig() : WaylandShellSession({"--shell"}) {}
};

TEST_F(WaylandUnlockRig, ThePasswordGoesOnlyIntoTheLockScreensFieldOnceItHasTheFocus) {
    ORVANTA_REQUIRE_RIG(rig);
    platform::RemoteDesktopPortal portal({.sessionBus = rig.value("BUS_ADDRESS")});
    // Consent is given while the desktop is open; the lock screen cannot show the dialog.
    ASSERT_TRUE(desktop.grantRemoteInput(portal));
    // What went to the windows so far (the rig's own clicks) is not the unlock's.
    std::ofstream(rig.value("PROBE_LOG"), std::ios::trunc).close();

    ASSERT_NE(testsupport::commandOutput(
                  "dbus-send --bus='" + rig.value("SYSTEM_BUS_ADDRESS") +
                  "' --print-reply --dest=org.freedesktop.login1 "
                  "/org/freedesktop/login1/session/s5 org.freedesktop.login1.Session.Lock 2>&1"),
              "");
    platform::AtspiLockScreenField field({.sessionBus = rig.value("BUS_ADDRESS")});
    platform::WaylandKeyboardKeymap keymap(rig.value("XDG_RUNTIME_DIR") + "/" + rig.value("WAYLAND_DISPLAY"));
    platform::LinuxLockScreen screen(
        {.systemBusAddress = rig.value("SYSTEM_BUS_ADDRESS"),
         .sessionBusAddress = rig.value("BUS_ADDRESS"),
         .sessionId = "s5",
         .display = rig.value("DISPLAY"),
         .waylandKeyboard = &portal,
         .waylandLayout = [&keymap] { return keymap.current(); },
         .passwordFieldFocused = [&field] { return field.passwordFieldFocused(); }});
    ASSERT_TRUE(testsupport::pollUntil([&] { return screen.readLockNow().locked == true; },
                                       std::chrono::seconds(20)));

    UnlockTyping unlock(screen);
    auto& system = unlock.system;
    const auto type = [&unlock](std::string text) { return unlock.type(std::move(text)); };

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

    // Neither the Wayland window nor the X11 window behind the lock got a key, by the time a last
    // character sent the same way has reached the field.
    ASSERT_TRUE(lastKeyReachesTheField(screen, "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"));
    EXPECT_FALSE(probeGotText());
    // The typing is cleared as the owner goes: a password left in the field would unlock for
    // whoever presses Return.
    system.clearUnsubmittedTyping();
    EXPECT_TRUE(testsupport::pollUntil(
        [&] { return desktop.passwordField().value_or("") != "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"; },
        std::chrono::seconds(5)));
}

// The desktop's layout is switched while everything runs, as its user switches it, on a desktop
// whose user reads French: gnome-shell's keymap then holds the chosen layout and the French one
// after it where the two differ, and which of them is active is not told to a program without a
// window. A key of a letter, typed text and the unlock's password come out as sent (by key code
// where the keymap's layouts share the key, else by key symbol, which the desktop maps by its
// active layout), accented and AltGr characters on the French layout too; what the layout cannot
// type is refused whole, and a password it cannot type goes nowhere, not even in part.
struct WaylandKeyboardLayoutRig : ::testing::Test, WaylandShellSession {
    WaylandKeyboardLayoutRig() : WaylandShellSession({"--shell", "--language", "fr_FR"}) {}
};

TEST_F(WaylandKeyboardLayoutRig, KeysTextAndThePasswordFollowTheDesktopsLayout) {
    ORVANTA_REQUIRE_RIG(rig);
    platform::RemoteDesktopPortal portal({.sessionBus = rig.value("BUS_ADDRESS")});
    ASSERT_TRUE(desktop.grantRemoteInput(portal));
    platform::WaylandKeyboardKeymap keymap(rig.value("XDG_RUNTIME_DIR") + "/" + rig.value("WAYLAND_DISPLAY"));
    const platform::KeyboardLayoutSource layout = [&keymap] { return keymap.current(); };
    platform::PortalKeyEventPoster keys(portal, layout);
    platform::AtspiLockScreenField field({.sessionBus = rig.value("BUS_ADDRESS")});
    platform::LinuxLockScreen screen(
        {.systemBusAddress = rig.value("SYSTEM_BUS_ADDRESS"),
         .sessionBusAddress = rig.value("BUS_ADDRESS"),
         .sessionId = "s5",
         .display = rig.value("DISPLAY"),
         .waylandKeyboard = &portal,
         .waylandLayout = layout,
         .passwordFieldFocused = [&field] { return field.passwordFieldFocused(); }});

    struct LayoutCase {
        const char* name;
        // Typed after a "z" key, and its password; then what the window shows of them.
        const char16_t* text;
        const char16_t* password;
        std::string typed;
        // What the layout cannot type: ê is only a dead key's result on all three.
        const char16_t* refused;
    };
    const LayoutCase layouts[] = {
        {"us", u"y@1", u"Zy@1", "zy@1Zy@1", u"a\u00EA"},
        {"de", u"y@1", u"Zy@1", "zy@1Zy@1", u"a\u00EA"},
        {"fr", u"y@1\u00E9", u"Zy@1\u00E0", "zy@1\u00E9Zy@1\u00E0", u"a\u00EA"},
    };
    std::string expected = probeText();
    for (const auto& c : layouts) {
        SCOPED_TRACE(c.name);
        const std::string sources = std::string("\"[('xkb', '") + c.name + "')]\"";
        testsupport::commandOutput(desktop.environment() +
                                   "gsettings set org.gnome.desktop.input-sources sources " + sources +
                                   " 2>&1");
        // The compositor has switched once its keymap starts with the layout.
        const auto wanted = platform::XkbKeyboardLayout::fromNames(c.name)->layoutName(0);
        ASSERT_TRUE(testsupport::pollUntil(
            [&] {
                const auto now = keymap.current();
                return now && now->layoutName(0) == wanted;
            },
            std::chrono::seconds(10)));
        EXPECT_TRUE(keys.type("z"));
        EXPECT_TRUE(keys.typeChunk(0, c.text));
        // The unlock's own typing, here into the window: the lock screen shows only dots.
        EXPECT_TRUE(screen.typeChunk(c.password));
        EXPECT_FALSE(keys.typeChunk(0, c.refused));
        EXPECT_FALSE(screen.canType(c.refused));
        expected += c.typed;
        EXPECT_TRUE(testsupport::pollUntil([&] { return probeText() == expected; }, std::chrono::seconds(5)))
            << probeText();
    }

    // On the French layout, into gnome-shell's own field: a password it can type goes in whole,
    // one with a character it has only as a dead key's result not at all.
    std::ofstream(rig.value("PROBE_LOG"), std::ios::trunc).close();
    testsupport::commandOutput("dbus-send --bus='" + rig.value("SYSTEM_BUS_ADDRESS") +
                               "' --print-reply --dest=org.freedesktop.login1 "
                               "/org/freedesktop/login1/session/s5 org.freedesktop.login1.Session.Lock 2>&1");
    ASSERT_TRUE(testsupport::pollUntil([&] { return screen.readLockNow().locked == true; },
                                       std::chrono::seconds(20)));
    UnlockTyping unlock(screen);
    auto& system = unlock.system;
    const auto type = [&unlock](std::string text) { return unlock.type(std::move(text)); };
    system.prepareLoginWindow(false);
    ASSERT_TRUE(testsupport::pollUntil([&] { return screen.readLockNow().passwordFieldFocused == true; },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(type("pass\u00EAword"), Entry::none);
    EXPECT_EQ(type("Zy@1\u00E0"), Entry::complete);
    EXPECT_TRUE(testsupport::pollUntil(
        [&] { return desktop.passwordField() == "\u25CF\u25CF\u25CF\u25CF\u25CF"; }, std::chrono::seconds(5)))
        << desktop.passwordField().value_or("no field");
    ASSERT_TRUE(lastKeyReachesTheField(screen, "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"));
    EXPECT_FALSE(probeGotText());
    system.clearUnsubmittedTyping();
}

}  // namespace
