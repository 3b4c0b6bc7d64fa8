// The remote's system buttons on a private X session: volume keys through XTEST, the display
// blanked and woken, the desktop shown, each read back by another client of the server.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActions.hpp"
#include "Orvantis/AppleTV/NativeAppleTVSystemActionDriver.hpp"
#include "Platform/Linux/XDesktopScreen.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Support/BusCall.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/LogCapture.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"
#include "Support/ScreenSaverProbe.hpp"

namespace {

using orvanta::RemoteButton;

TEST(NativeAppleTVSystemActions, RemoteButtonsActOnARealXSession) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const auto display = rig.value("DISPLAY");
    testsupport::LogCapture log;
    base::MainLoop loop;
    base::SystemControlTimeSource clock(loop);
    platform::XTestKeyEventPoster keys(display);
    orvanta::SystemAudioKeyEvents audioKeys(keys);
    auto screen =
        std::make_shared<platform::XDesktopScreen>(platform::XDesktopScreen::Options{.display = display});
    auto driver = std::make_shared<orvanta::NativeAppleTVSystemActionDriver>(loop, screen);
    orvanta::AppleTVSystemActions actions(clock, audioKeys, driver);
    const auto pressed = [] { return true; };
    const auto settled = [&] {
        return testsupport::turnLoopUntil(
            loop, [&] { return !actions.isDisplayWorkerRunning() && actions.runningDesktopTasks() == 0; });
    };

    testsupport::FocusedWindow capture(display);
    ASSERT_TRUE(capture);
    actions.perform(RemoteButton::volumeUp, pressed);
    actions.perform(RemoteButton::mute, pressed);
    std::vector<testsupport::FocusedWindow::KeyEvent> seen;
    while (auto key = capture.nextKeyEvent(1000)) seen.push_back(*key);
    EXPECT_EQ(seen, (std::vector<testsupport::FocusedWindow::KeyEvent>{{XF86XK_AudioRaiseVolume, true},
                                                                       {XF86XK_AudioRaiseVolume, false},
                                                                       {XF86XK_AudioMute, true},
                                                                       {XF86XK_AudioMute, false}}));

    // Xvfb has no power management and the screen saver has not reported yet: power cannot
    // tell which way to go.
    const bool hasPowerManagement =
        testsupport::commandOutput("DISPLAY='" + display + "' xset q").find("DPMS is") != std::string::npos;
    if (!hasPowerManagement) {
        EXPECT_EQ(driver->displayAsleep(), std::nullopt);
        actions.perform(RemoteButton::power, pressed);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(log.hasError("action=display-state error=unavailable"));
    }

    actions.perform(RemoteButton::sleep, pressed);
    ASSERT_TRUE(settled());
    EXPECT_EQ(driver->displayAsleep(), true);
    if (!hasPowerManagement) {
        EXPECT_EQ(testsupport::screenSaverOn(display), true);
    }

    // Now the state is known, power toggles it.
    actions.perform(RemoteButton::power, pressed);
    ASSERT_TRUE(settled());
    EXPECT_EQ(driver->displayAsleep(), false);
    EXPECT_EQ(testsupport::screenSaverOn(display), false);

    actions.perform(RemoteButton::home, pressed);
    ASSERT_TRUE(settled());
    EXPECT_NE(
        testsupport::commandOutput("DISPLAY='" + display + "' xprop -root _NET_SHOWING_DESKTOP").find("= 1"),
        std::string::npos);

    // Only the unknown state above was a failure: every action was carried out and confirmed.
    std::size_t failures = 0;
    for (const auto& record : log.sink().records())
        if (record.level >= base::LogLevel::error) ++failures;
    EXPECT_EQ(failures, hasPowerManagement ? 0u : 1u);
}

}  // namespace
