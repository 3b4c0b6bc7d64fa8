// Players' windows in a Wayland session (headless mutter with Xwayland): a Wayland-native GTK
// window, which the display's window manager does not list and no other program can bring
// forward, and an X11 one through Xwayland.
#include <gtest/gtest.h>

#include <cstdlib>

#include "MediaTestSupport.hpp"
#include "Orvantis/Adapters/WebPlayerFocus.hpp"
#include "Orvantis/Media/MediaWindowFocus.hpp"
#include "Platform/Linux/AtspiAccessibilityTree.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

class WaylandWindowsQueue final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override { pool_.submit(std::move(work)); }

private:
    base::ThreadPoolQueue pool_{1};
};

// One focus request, the loop turned until it is answered.
MediaWindowFocusOutcome focusOnce(MediaWindowFocus& focus, base::MainLoop& loop,
                                  MediaWindowFocusRequest request,
                                  const platform::RunningApplication& player) {
    std::optional<MediaWindowFocusOutcome> outcome;
    auto task = base::spawn(loop, [&]() -> base::Awaitable<void> {
        MediaWindowFocus::PlaybackProbe probe = [](std::int32_t) -> base::Awaitable<bool> {
            co_return false;
        };
        auto focusing =
            focus.focus(std::move(request), "phone", player, std::move(probe), [] { return true; });
        outcome = co_await std::move(focusing);
    });
    testsupport::turnLoopUntil(
        loop, [&] { return outcome.has_value(); }, 10s);
    return outcome.value_or(MediaWindowFocusOutcome::failure("no answer"));
}

TEST(WaylandPlayerWindowsRig, OnlyWindowsThatCanComeForwardAreOfferedAndFramesTellTheFocusOfTheOthers) {
    testsupport::Rig rig("wayland-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    // Xwayland lets in only the clients that show its cookie.
    ::setenv("XAUTHORITY", rig.value("XAUTHORITY").c_str(), 1);
    const std::int32_t x11Probe = std::stoi(rig.value("X11_PROBE_PID"));
    const std::int32_t waylandProbe = std::stoi(rig.value("WAYLAND_PROBE_PID"));
    platform::EwmhWindowSystem windows(rig.value("DISPLAY"));
    ASSERT_TRUE(windows.isAvailable());
    platform::AtspiAccessibilityTree tree(
        {.sessionBus = rig.value("BUS_ADDRESS"), .accessibilityBus = rig.value("ATSPI_BUS_ADDRESS")});
    ASSERT_TRUE(tree.isTrusted());
    const WebPlayerFocus focus{windows, tree};
    const WebPlayerFocus::SpendCall spend = [] { return std::optional<double>(1.0); };

    // The rig clicked into the Wayland window: the window manager names no active window at all.
    EXPECT_TRUE(focus.listedByWindowManager(x11Probe));
    EXPECT_FALSE(focus.listedByWindowManager(waylandProbe));
    EXPECT_EQ(windows.frontmostProcess(), std::nullopt);
    EXPECT_TRUE(focus.processHasFocus(waylandProbe, spend));
    EXPECT_FALSE(focus.processHasFocus(x11Probe, spend));

    base::MainLoop loop;
    base::SystemControlTimeSource clock(loop);
    WaylandWindowsQueue queue;
    platform::SimulatedDesktopApplications applications;
    platform::SimulatedPermissions permissions;
    MediaWindowFocus mediaFocus(
        MediaWindowFocus::Collaborators{clock, windows, applications, permissions, queue});
    const auto waylandPlayer = mediatest::app(waylandProbe, "org.videolan.vlc");
    const auto waylandBrowser = mediatest::app(waylandProbe, "firefox");
    const auto x11Browser = mediatest::app(x11Probe, "firefox");
    const auto x11Player = mediatest::app(x11Probe, "org.videolan.vlc");

    // A window no other program can bring forward is never raised, nor reported as raised.
    applications.running = {waylandPlayer};
    MediaWindowFocusRequest request;
    request.sourceID = "player";
    auto outcome = focusOnce(mediaFocus, loop, request, waylandPlayer);
    EXPECT_EQ(outcome.kind, MediaWindowFocusOutcome::Kind::failure);
    EXPECT_EQ(outcome.code, "MEDIA_WINDOW_UNAVAILABLE");

    // Of a browser's windows in both kinds, only the Xwayland one is offered.
    applications.running = {waylandBrowser, x11Browser};
    request.acceptsWindowChoices = true;
    request.windowID = base::Uuid::random();
    outcome = focusOnce(mediaFocus, loop, request, waylandBrowser);
    ASSERT_EQ(outcome.kind, MediaWindowFocusOutcome::Kind::choices) << outcome.code;
    ASSERT_EQ(outcome.choices.size(), 1u);
    EXPECT_EQ(outcome.choices.front().title, "probe-x11");
    // A browser with Wayland windows only has nothing to offer.
    applications.running = {waylandBrowser};
    outcome = focusOnce(mediaFocus, loop, request, waylandBrowser);
    EXPECT_EQ(outcome.code, "MEDIA_WINDOW_UNAVAILABLE");

    // The X11 window comes forward; the Wayland window's frame then says it lost the focus.
    applications.running = {x11Player};
    outcome = focusOnce(mediaFocus, loop, MediaWindowFocusRequest{.sourceID = "player"}, x11Player);
    EXPECT_EQ(outcome.kind, MediaWindowFocusOutcome::Kind::focused) << outcome.code;
    EXPECT_EQ(windows.frontmostProcess(), x11Probe);
    EXPECT_TRUE(focus.processHasFocus(x11Probe, spend));
    testsupport::pollUntil([&] { return !focus.processHasFocus(waylandProbe, spend); }, 3s, 50ms);
    EXPECT_FALSE(focus.processHasFocus(waylandProbe, spend));
}

}  // namespace
