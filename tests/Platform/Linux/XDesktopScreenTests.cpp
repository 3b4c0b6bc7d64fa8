// The screen of a private X session: blanking and waking through the screen saver, the power
// level where the server has one, and the window manager's show-desktop mode, each read back by
// another client of the server.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/XDesktopScreen.hpp"
#include "Support/BusCall.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"
#include "Support/ScreenSaverProbe.hpp"

namespace {

// Runs one request of the screen to its answer on the loop.
template <typename Call>
std::optional<bool> answerOf(base::MainLoop& loop, Call call) {
    std::optional<bool> answer;
    call([&answer](bool succeeded) { answer = succeeded; });
    testsupport::turnLoopUntil(loop, [&] { return answer.has_value(); });
    return answer;
}

std::string x(const std::string& display, const std::string& command) {
    return testsupport::commandOutput("DISPLAY='" + display + "' " + command + " 2>&1");
}

TEST(XDesktopScreen, BlanksWakesAndShowsTheDesktop) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const auto display = rig.value("DISPLAY");
    base::MainLoop loop;
    platform::XDesktopScreen screen({.display = display});
    std::vector<bool> blanking;
    auto subscription =
        screen.observeBlanking(loop.executor(), [&](bool blanked) { blanking.push_back(blanked); });

    // Xvfb has no power management: the level cannot be told and blanking stands in for it.
    const bool hasPowerManagement = x(display, "xset q").find("DPMS is") != std::string::npos;
    testsupport::turnLoopUntil(loop, [&] { return screen.poweredDown().has_value() == hasPowerManagement; });
    EXPECT_EQ(screen.poweredDown().has_value(), hasPowerManagement);

    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.powerDown(loop.executor(), done); }), true);
    if (hasPowerManagement) {
        EXPECT_EQ(screen.poweredDown(), true);
        EXPECT_NE(x(display, "xset q").find("Monitor is Off"), std::string::npos);
    } else {
        EXPECT_EQ(testsupport::screenSaverOn(display), true);
        EXPECT_TRUE(testsupport::turnLoopUntil(loop, [&] { return blanking == std::vector<bool>{true}; }));
    }

    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.wake(loop.executor(), done); }), true);
    EXPECT_EQ(testsupport::screenSaverOn(display), false);
    if (hasPowerManagement)
        EXPECT_EQ(screen.poweredDown(), false);
    else
        EXPECT_TRUE(testsupport::turnLoopUntil(loop, [&] {
            return blanking == std::vector<bool>{true, false};
        }));

    // Blanking that another client starts is reported as well.
    blanking.clear();
    x(display, "xset s activate");
    EXPECT_TRUE(testsupport::turnLoopUntil(loop, [&] { return blanking == std::vector<bool>{true}; }));

    EXPECT_NE(x(display, "xprop -root _NET_SHOWING_DESKTOP").find("= 0"), std::string::npos);
    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.showDesktop(loop.executor(), done); }), true);
    EXPECT_TRUE(testsupport::turnLoopUntil(loop, [&] {
        return x(display, "xprop -root _NET_SHOWING_DESKTOP").find("= 1") != std::string::npos;
    }));
}

// A power level changes without an event, and nothing reads it on a timer: a change made by
// another client shows once the screen is asked to read it, and only then.
TEST(XDesktopScreen, ReadsThePowerOnlyWhenAsked) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const auto display = rig.value("DISPLAY");
    if (x(display, "xset q").find("DPMS is") == std::string::npos) GTEST_SKIP() << "no power management";
    base::MainLoop loop;
    platform::XDesktopScreen screen({.display = display});
    ASSERT_TRUE(testsupport::turnLoopUntil(loop, [&] { return screen.poweredDown().has_value(); }));
    EXPECT_EQ(screen.poweredDown(), false);
    EXPECT_EQ(screen.powerReadings(), 1u) << "read once as it starts";

    x(display, "xset dpms force off");
    ASSERT_NE(x(display, "xset q").find("Monitor is Off"), std::string::npos);
    // Three times the interval the screen used to read it at: idle, its thread asks nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(screen.powerReadings(), 1u);
    EXPECT_EQ(screen.poweredDown(), false) << "not read since";

    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.readPower(loop.executor(), done); }), true);
    EXPECT_EQ(screen.poweredDown(), true);
    EXPECT_EQ(screen.powerReadings(), 2u);
    x(display, "xset dpms force on");
}

TEST(XDesktopScreen, WithoutAWindowManagerTheDesktopCannotBeShown) {
    testsupport::Rig rig("x-session.sh", {"--no-wm"});
    ORVANTA_REQUIRE_RIG(rig);
    base::MainLoop loop;
    platform::XDesktopScreen screen({.display = rig.value("DISPLAY")});
    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.showDesktop(loop.executor(), done); }), false);
    // The screen itself still answers.
    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.wake(loop.executor(), done); }), true);
}

TEST(XDesktopScreen, WithoutADisplayEveryRequestFails) {
    base::MainLoop loop;
    platform::XDesktopScreen screen({.display = "/nonexistent/orvanta-display:0"});
    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.powerDown(loop.executor(), done); }), false);
    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.wake(loop.executor(), done); }), false);
    EXPECT_EQ(answerOf(loop, [&](auto done) { screen.showDesktop(loop.executor(), done); }), false);
    EXPECT_EQ(screen.poweredDown(), std::nullopt);
}

}  // namespace
