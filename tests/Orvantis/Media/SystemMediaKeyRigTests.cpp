// The special media keys on a real X server: a window of the test's own reads them back. The
// hold's lease runs on virtual time; the key events are real.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>

#include <algorithm>

#include "Orvantis/Media/SystemMediaKeyHold.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;
using KeyEvent = testsupport::FocusedWindow::KeyEvent;

std::vector<KeyEvent> drain(testsupport::FocusedWindow& window) {
    std::vector<KeyEvent> events;
    while (auto event = window.nextKeyEvent(300)) events.push_back(*event);
    return events;
}

TEST(SystemMediaKeyRigTest, TapsAndAHeldKeyReleasedByItsLease) {
    testsupport::Rig x("x-session.sh");
    ORVANTA_REQUIRE_RIG(x);
    platform::XTestKeyEventPoster poster(x.value("DISPLAY"));
    // The poster is connected first: it keeps X errors from ending the process.
    ASSERT_TRUE(poster.canPostEvents());
    testsupport::FocusedWindow window(x.value("DISPLAY"));
    ASSERT_TRUE(window);

    SystemAudioKeyEvents events(poster);
    ASSERT_TRUE(events.post(SystemAudioKeyEvents::Key::fastForward));
    EXPECT_EQ(drain(window),
              (std::vector<KeyEvent>{{XF86XK_AudioForward, true}, {XF86XK_AudioForward, false}}));

    testsupport::VirtualLoop v;
    SystemMediaKeyHold hold(
        v.clock, [&](const SystemAudioKeyEvents::Event& event) { events.postEvent(event); },
        [&] { return events.canPostEvents(); });
    auto lease = hold.begin({base::Uuid::random(), {}, "mpv:1:0", MediaKeyRequest::Key::rewind});
    ASSERT_TRUE(lease);
    ASSERT_TRUE(hold.handle(MediaKeyRequest::HoldPhase::begin, *lease));
    v.advance(1.0);
    ASSERT_TRUE(hold.handle(MediaKeyRequest::HoldPhase::repeatPress, *lease));
    // Down, and still down after the repeats; each repeat shows as a fresh press.
    const auto held = drain(window);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front(), (KeyEvent{XF86XK_AudioRewind, true}));
    EXPECT_EQ(held.back(), (KeyEvent{XF86XK_AudioRewind, true}));
    EXPECT_GE(std::ranges::count(held, KeyEvent{XF86XK_AudioRewind, true}), 3);
    EXPECT_TRUE(std::ranges::all_of(held, [](const KeyEvent& e) { return e.keysym == XF86XK_AudioRewind; }));
    v.advance(SystemMediaKeyHold::leaseDuration + 0.01);
    const auto released = drain(window);
    ASSERT_FALSE(released.empty()) << "the lease let go of the key";
    EXPECT_EQ(released.back(), (KeyEvent{XF86XK_AudioRewind, false}));
    EXPECT_FALSE(hold.activeLease());
}

TEST(SystemMediaKeyRigTest, WithoutADisplayTheKeysAreUnavailable) {
    platform::XTestKeyEventPoster poster("/nonexistent/display:99");
    SystemAudioKeyEvents events(poster);
    EXPECT_FALSE(events.canPostEvents());
    EXPECT_FALSE(events.post(SystemAudioKeyEvents::Key::rewind));
}

}  // namespace
