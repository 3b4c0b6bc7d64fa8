// Synthetic input in a real X session: where the pointer lands, how it is kept on the monitors,
// and what a window sees of clicks and scrolls; and the frame thread's pacing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/Linux/MonotonicFrameClock.hpp"
#include "Platform/Linux/XRandRDisplayLayout.hpp"
#include "Platform/Linux/XTestInputEventPoster.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace platform;

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

std::string mouseLocation(const std::string& display) {
    return run("DISPLAY=" + display + " xdotool getmouselocation --shell | head -n 2 | tr '\\n' ' '");
}

MouseEvent moveTo(double x, double y) {
    MouseEvent event;
    event.location = {x, y};
    return event;
}

// A left click at a place: its press and its release.
bool clickAt(XTestInputEventPoster& poster, double x, double y) {
    MouseEvent down = moveTo(x, y);
    down.type = MouseEventType::leftMouseDown;
    MouseEvent up = down;
    up.type = MouseEventType::leftMouseUp;
    return poster.post(down) && poster.post(up);
}

// An undecorated window at the top left of the screen that records the input it receives.
class CaptureWindow {
public:
    CaptureWindow(const std::string& display, long mask, bool focused)
        : connection_(XOpenDisplay(display.c_str())) {
        if (connection_ == nullptr) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = mask;
        window_ =
            XCreateWindow(connection_, DefaultRootWindow(connection_), 0, 0, 800, 600, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(connection_, window_);
        XSync(connection_, False);
        if (focused) XSetInputFocus(connection_, window_, RevertToParent, CurrentTime);
        XSync(connection_, False);
    }
    ~CaptureWindow() {
        if (connection_ == nullptr) return;
        XDestroyWindow(connection_, window_);
        XCloseDisplay(connection_);
    }
    bool isOpen() const { return connection_ != nullptr; }

    // Up to `count` events of the given types, waiting at most five seconds for them.
    std::vector<XEvent> collect(std::size_t count, std::initializer_list<int> types) {
        std::vector<XEvent> seen;
        testsupport::pollUntil(
            [&] {
                while (XPending(connection_) > 0) {
                    XEvent event;
                    XNextEvent(connection_, &event);
                    if (std::ranges::find(types, event.type) != types.end()) seen.push_back(event);
                }
                return seen.size() >= count;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(5));
        return seen;
    }

private:
    Display* connection_;
    Window window_ = 0;
};

TEST(XTestInputEventPoster, WithoutADisplayNothingIsPosted) {
    XTestInputEventPoster poster(std::nullopt, nullptr);
    EXPECT_FALSE(poster.canPost());
    EXPECT_FALSE(poster.post(moveTo(1, 1)));
    EXPECT_FALSE(poster.pointerLocation());
    XRandRDisplayLayout layout(std::nullopt);
    EXPECT_TRUE(layout.activeDisplayBounds().empty());
    EXPECT_EQ(layout.refreshRate({}), 0);
}

TEST(XTestInputEventPoster, ThePointerLandsWhereItWasSent) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    XRandRDisplayLayout layout(display);
    XTestInputEventPoster poster(display, &layout);
    ASSERT_TRUE(poster.canPost());
    EXPECT_EQ(layout.activeDisplayBounds(), (std::vector<ScreenRect>{{0, 0, 1920, 1080}}));
    ASSERT_TRUE(poster.post(moveTo(321.7, 654.2)));
    EXPECT_EQ(mouseLocation(display), "X=321 Y=654 ");
    EXPECT_EQ(poster.pointerLocation(), (ScreenPoint{321, 654}));
}

// The answer to a reading, waited for here (it comes on the watcher's thread).
std::optional<ScreenPoint> readNow(XTestInputEventPoster& poster) {
    std::promise<std::optional<ScreenPoint>> promise;
    auto answer = promise.get_future();
    poster.readPointerLocation([&](std::optional<ScreenPoint> point) { promise.set_value(point); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return ScreenPoint{-1, -1};
    return answer.get();
}

// A gesture starts where the pointer is, and other programs move it without any device (a warp,
// as `xdotool mousemove` does): a reading asks the server. Asking on the main loop would stall it
// whenever the server is slow to answer (here: another client holds the server grabbed), so the
// last reading is kept and read without asking, and a new one is answered later.
TEST(XTestInputEventPoster, AReadingFindsThePointerWhereAnotherProgramPutIt) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    XTestInputEventPoster poster(display, nullptr);
    ASSERT_TRUE(poster.canPost());
    ASSERT_TRUE(poster.post(moveTo(10, 20)));
    run("DISPLAY=" + display + " xdotool mousemove 200 300");
    EXPECT_EQ(readNow(poster), (ScreenPoint{200, 300}));
    EXPECT_EQ(poster.pointerLocation(), (ScreenPoint{200, 300}));

    Display* other = XOpenDisplay(display.c_str());
    ASSERT_NE(other, nullptr);
    XGrabServer(other);
    XSync(other, False);
    auto answer = std::async(std::launch::async, [&] { return poster.pointerLocation(); });
    const bool prompt = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    XUngrabServer(other);
    XCloseDisplay(other);
    EXPECT_TRUE(prompt) << "the location waited for the server";
    EXPECT_EQ(answer.get(), (ScreenPoint{200, 300}));

    XTestInputEventPoster nowhere(std::nullopt, nullptr);
    EXPECT_EQ(readNow(nowhere), std::nullopt) << "without a display the answer is none, at once";
}

// With no phone driving the pointer, the user's own pointer moves, ten a second or a thousand, must
// cost the program nothing: the watcher sleeps until someone asks it.
TEST(XTestInputEventPoster, MovingThePointerWakesNoWatcher) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    XTestInputEventPoster poster(display, nullptr);
    ASSERT_TRUE(testsupport::pollUntil([&] { return poster.pointerWatcher().readings() == 1; }))
        << "no first reading";
    const auto& watcher = poster.pointerWatcher();
    const auto wakeupsBefore = watcher.wakeups();
    // A device's moves (another connection's XTEST pointer, as a mouse) and warps.
    XTestInputEventPoster mouse(display, nullptr);
    for (int step = 0; step < 20; ++step) ASSERT_TRUE(mouse.post(moveTo(100 + step, 100 + step)));
    run("DISPLAY=" + display + " xdotool mousemove 400 400 mousemove 410 410");
    // The moves have reached the server; one question afterwards is the only wake-up.
    EXPECT_EQ(readNow(poster), (ScreenPoint{410, 410}));
    EXPECT_EQ(watcher.wakeups() - wakeupsBefore, 1u);
    EXPECT_EQ(watcher.readings(), 2u);
}

// A button pressed where the pointer was last known is pressed where the pointer is: a phone's
// tap after another program moved the pointer must not pull it back.
TEST(XTestInputEventPoster, AButtonAtTheKnownPlaceStaysWhereThePointerIs) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    XTestInputEventPoster poster(display, nullptr);
    ASSERT_TRUE(poster.post(moveTo(100, 100)));
    run("DISPLAY=" + display + " xdotool mousemove 300 400");
    ASSERT_TRUE(clickAt(poster, 100, 100));
    EXPECT_EQ(mouseLocation(display), "X=300 Y=400 ");
    // A button anywhere else is pressed there.
    ASSERT_TRUE(clickAt(poster, 50, 60));
    EXPECT_EQ(mouseLocation(display), "X=50 Y=60 ");
}

TEST(XTestInputEventPoster, MotionIsKeptOnTheMonitorsAcrossTheirGaps) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    // Two monitors side by side; the right one is shorter, leaving a gap below it.
    run("DISPLAY=" + display + " xrandr --setmonitor left 960/254x1080/286+0+0 screen >/dev/null 2>&1");
    run("DISPLAY=" + display + " xrandr --setmonitor right 960/254x540/143+960+0 none >/dev/null 2>&1");
    XRandRDisplayLayout layout(display);
    const auto monitors = layout.activeDisplayBounds();
    if (monitors.size() != 2) GTEST_SKIP() << "xrandr did not set two monitors here";
    XTestInputEventPoster poster(display, &layout);
    ASSERT_TRUE(poster.post(moveTo(1500, 1000)));
    EXPECT_EQ(mouseLocation(display), "X=1500 Y=539 ");
    ASSERT_TRUE(poster.post(moveTo(-40, 700)));
    EXPECT_EQ(mouseLocation(display), "X=0 Y=700 ");
}

TEST(XTestInputEventPoster, AWindowSeesClicksAndWheelClicksForPixelScrolls) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    CaptureWindow capture(display, ButtonPressMask | ButtonReleaseMask, false);
    ASSERT_TRUE(capture.isOpen());

    XTestInputEventPoster poster(display, nullptr);
    ASSERT_TRUE(clickAt(poster, 100, 100));
    ScrollWheelEvent began;
    began.scrollPhase = 1;
    began.pointDeltaAxis1 = 40;  // one click up, 8 pixels kept
    ScrollWheelEvent changed;
    changed.scrollPhase = 2;
    changed.pointDeltaAxis1 = -40;  // with the kept 8: -32, one click down
    ASSERT_TRUE(poster.post(began));
    ASSERT_TRUE(poster.post(changed));

    std::vector<std::pair<int, unsigned>> seen;
    for (const auto& event : capture.collect(6, {ButtonPress, ButtonRelease}))
        seen.emplace_back(event.type, event.xbutton.button);
    EXPECT_EQ(seen, (std::vector<std::pair<int, unsigned>>{{ButtonPress, 1},
                                                           {ButtonRelease, 1},
                                                           {ButtonPress, 4},
                                                           {ButtonRelease, 4},
                                                           {ButtonPress, 5},
                                                           {ButtonRelease, 5}}));
}

TEST(XTestInputEventPoster, TrackpadShortcutsArriveAsTheDesktopsKeyChords) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    CaptureWindow capture(display, KeyPressMask | KeyReleaseMask, true);
    ASSERT_TRUE(capture.isOpen());

    // The next-tab shortcut as the sink builds it: Control down, Tab down and up, Control up.
    XTestInputEventPoster poster(display, nullptr);
    using platform::keyflags::control;
    for (const KeyEvent& event :
         {KeyEvent{KeyEventType::flagsChanged, 59, control}, KeyEvent{KeyEventType::keyDown, 48, control},
          KeyEvent{KeyEventType::keyUp, 48, control}, KeyEvent{KeyEventType::flagsChanged, 59, 0}}) {
        ASSERT_TRUE(poster.post(event));
    }
    EXPECT_FALSE(poster.post(KeyEvent{KeyEventType::keyDown, 3, 0}));  // not a shortcut this desktop knows

    std::vector<std::pair<int, KeySym>> seen;
    for (auto& event : capture.collect(4, {KeyPress, KeyRelease}))
        seen.emplace_back(event.type, XLookupKeysym(&event.xkey, 0));
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<int, KeySym>>{
            {KeyPress, XK_Control_L}, {KeyPress, XK_Tab}, {KeyRelease, XK_Tab}, {KeyRelease, XK_Control_L}}));
}

// Every display joins a process-wide list per extension on its first call to it (a poster's XTEST
// on the caller's thread) and leaves it when
// it closes; the last to leave frees the list. Posters made and dropped on several threads at once
// must neither crash there nor leave a display's entry behind for the leak check at exit.
TEST(XTestInputEventPoster, PostersComeAndGoOnSeveralThreadsAtOnce) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    std::atomic<int> usable = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                XTestInputEventPoster poster(display, nullptr);
                usable += poster.canPost() ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(usable, 4 * 20);
}

TEST(MonotonicFrameClock, DeliversFramesOnItsOwnThreadUntilStopped) {
    MonotonicFrameClock clock;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<double, double>> frames;
    std::atomic<bool> onCallerThread = false;
    const auto caller = std::this_thread::get_id();
    ASSERT_TRUE(clock.start(1.0 / 200, [&](double now, double target) {
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
        std::lock_guard lock(mutex);
        frames.emplace_back(now, target);
        arrived.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(5), [&] { return frames.size() >= 5; });
    }
    clock.stop();
    const auto count = frames.size();
    ASSERT_GE(count, 5u);
    EXPECT_FALSE(onCallerThread);
    for (std::size_t index = 1; index < frames.size(); ++index) {
        EXPECT_GT(frames[index].first, frames[index - 1].first);
        EXPECT_GT(frames[index].second, frames[index].first);
    }
    EXPECT_EQ(frames.size(), count);  // nothing after stop
    EXPECT_FALSE(clock.start(0, [](double, double) {}));
}

}  // namespace
