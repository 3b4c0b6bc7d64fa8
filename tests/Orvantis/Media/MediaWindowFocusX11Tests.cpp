/*
 * Checks focusing against a real X window manager, with only the applications and permissions
 * simulated. Xlib opens titled windows on the rig's display, EwmhWindowSystem reads and raises
 * them, and xdotool reports the active window's title independently. The windows must be listed by
 * the window manager before anything is activated. A second test covers a display that cannot be
 * reached.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "MediaTestSupport.hpp"
#include "Orvantis/Media/MediaWindowFocus.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

// Xlib's macros (None, Bool, Status) would clash with the test framework's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace orvanta;

// Top-level windows of this test process with known titles, managed by the rig's window manager.
class TitledWindows {
public:
    // XOpenDisplay returns null on failure, so test the object as a bool before opening windows
    // with it.
    explicit TitledWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~TitledWindows() {
        // Closing the connection also destroys the windows opened through it, so they need no
        // cleanup of their own.
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }

    // The process identifier is only a claim written onto the window, which lets this one process
    // pose as the owner of two different applications.
    Window open(const std::string& title, long pid) {
        const Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 200, 0, 0, 0);
        XStoreName(display_, window, title.c_str());
        // XStoreName sets only the older WM_NAME. The EWMH name carries UTF-8, which the dash in
        // "Film — player" needs.
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        // Xlib expects format 32 data as an array of long, even where long has 64 bits. Passing
        // the address of a 32-bit integer would read past it.
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(display_, window);
        // Requests are buffered until now. The sync sends them and waits until the server has
        // handled them.
        XSync(display_, False);
        opened_.push_back(window);
        return window;
    }

    // Waits until the window manager lists a window of that process.
    bool listed(long pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        platform::EwmhWindowSystem windows(DisplayString(display_));
        while (std::chrono::steady_clock::now() < deadline) {
            const auto mine = windows.windowsOfProcess(static_cast<std::int32_t>(pid));
            if (mine && !mine->empty()) return true;
            // A window manager still starting up may drop a map request: ask again.
            for (const auto window : opened_) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display_, window, &attributes) &&
                    attributes.map_state != IsViewable) {
                    XMapWindow(display_, window);
                }
            }
            // Pushes out any repeated map requests before the pause, so the window manager can act
            // on them meanwhile.
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    Display* display_;
    std::vector<Window> opened_;
};

// Gives an empty string when xdotool fails or prints nothing, since its errors are discarded. The
// display is set for the command alone, leaving the test's own environment untouched.
std::string activeWindowName(const std::string& display) {
    const auto command = "DISPLAY=" + display + " xdotool getactivewindow getwindowname 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        pclose(pipe);
    }
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Work leaves the loop's thread here, unlike with LoopQueue, so results really have to travel back
// to the loop.
class ThreadQueue final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override { pool_.submit(std::move(work)); }

private:
    base::ThreadPoolQueue pool_{1};
};

TEST(MediaWindowFocusX11, RaisesThePlayersWindowThroughTheWindowManager) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const auto display = rig.value("DISPLAY");
    TitledWindows titled(display);
    ASSERT_TRUE(titled);
    // The test process plays the part of a player; the other window claims another process.
    const long otherProcess = rig.pid();
    const auto film = titled.open("Film — player", getpid());
    const auto other = titled.open("Other window", otherProcess);
    ASSERT_TRUE(titled.listed(getpid()));
    ASSERT_TRUE(titled.listed(otherProcess));

    platform::EwmhWindowSystem windows(display);
    const auto description = windows.describe(film);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->title, "Film — player");
    EXPECT_EQ(description->minimized, false);
    EXPECT_EQ(windows.windowsOfProcess(getpid()), std::vector<platform::WindowId>{film});
    EXPECT_FALSE(windows.describe(0x7fffff0)) << "a window that does not exist";

    // The other window is activated first, so the film's window ends up active only if focusing
    // moved it there. The window manager acts on the request in its own time, hence the polling.
    ASSERT_EQ(windows.activate(other), std::nullopt);
    testsupport::pollUntil([&] { return activeWindowName(display) == "Other window"; },
                           std::chrono::seconds(3), std::chrono::milliseconds(50));
    ASSERT_EQ(activeWindowName(display), "Other window");
    EXPECT_EQ(windows.frontmostProcess(), otherProcess);

    base::MainLoop loop;
    base::SystemControlTimeSource clock(loop);
    ThreadQueue queue;
    platform::SimulatedDesktopApplications applications;
    const auto player = mediatest::app(getpid(), "org.videolan.vlc");
    applications.running = {player};
    platform::SimulatedPermissions permissions;
    MediaWindowFocus focus(MediaWindowFocus::Collaborators{clock, windows, applications, permissions, queue});

    std::optional<MediaWindowFocusOutcome> outcome;
    auto task = base::spawn(loop, [&]() -> base::Awaitable<void> {
        MediaWindowFocusRequest request;
        request.sourceID = "player";
        // Nothing is reported as playing, yet the player must still be focused: its window is
        // found without the probe.
        MediaWindowFocus::PlaybackProbe probe = [](std::int32_t) -> base::Awaitable<bool> {
            co_return false;
        };
        auto focusing = focus.focus(request, "phone", player, std::move(probe), [] { return true; });
        outcome = co_await std::move(focusing);
        loop.stop();
    });
    // Ends the loop if focusing never answers, so the test fails on the empty outcome instead of
    // hanging.
    loop.callAfter(5.0, [&loop] { loop.stop(); });
    loop.run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, MediaWindowFocusOutcome::Kind::focused) << outcome->code;
    EXPECT_EQ(activeWindowName(display), "Film — player");
}

TEST(MediaWindowFocusX11, NoDisplayMeansNoWindows) {
    platform::EwmhWindowSystem windows("unix:/nonexistent-display-socket:99");
    EXPECT_FALSE(windows.isAvailable());
    // No value is different from an empty list: the windows could not be asked for, which is not
    // the same as the process having none.
    EXPECT_FALSE(windows.windowsOfProcess(getpid()));
    EXPECT_EQ(windows.raise(1), platform::WindowError::failed);
}

}  // namespace
