#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Linux/PortalInputEventPoster.hpp"
#include "Platform/Simulated/RecordingRemoteDesktopDevices.hpp"

namespace {

using platform::MouseEvent;
using platform::MouseEventType;
using platform::RemoteInputConsent;
using platform::ScreenPoint;
using platform::ScreenRect;
using platform::ScrollWheelEvent;

class OneMonitorLayout final : public platform::DisplayLayout {
public:
    std::vector<ScreenRect> activeDisplayBounds() const override { return {ScreenRect{0, 0, 1280, 800}}; }
    double refreshRate(ScreenPoint) const override { return 60; }
};

struct PortalInputEventPosterTest : ::testing::Test {
    platform::RecordingRemoteDesktopDevices devices;
    OneMonitorLayout layout;
    platform::PortalInputEventPoster poster{devices, &layout};

    // A move as the sink builds it: its target, and the whole delta that leads there.
    bool move(double dx, double dy, MouseEventType type = MouseEventType::mouseMoved) {
        const auto from = *poster.pointerLocation();
        return poster.post(MouseEvent{.type = type,
                                      .location = {from.x + dx, from.y + dy},
                                      .deltaX = static_cast<std::int64_t>(dx),
                                      .deltaY = static_cast<std::int64_t>(dy)});
    }
    bool button(MouseEventType type, int button = 0) {
        // The sender's idea of the place, which the desktop's pointer need not share.
        return poster.post(MouseEvent{.type = type, .location = {9, 9}, .button = button});
    }
};

TEST_F(PortalInputEventPosterTest, MovesGoOutWholeAndThePlaceStaysAGuessOnTheMonitors) {
    EXPECT_TRUE(poster.movesRelatively());
    // The desktop never says where its pointer is: the guess starts in the monitor's middle.
    EXPECT_EQ(poster.pointerLocation(), (ScreenPoint{640, 400}));
    ASSERT_TRUE(move(10, -10));
    ASSERT_TRUE(move(0, 0));
    // Past the guess's edge the motion still goes out whole (the real pointer may be far from
    // it); the guess stays on the monitor.
    ASSERT_TRUE(move(5000, -20));
    ASSERT_TRUE(move(100, 0));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"motion 10 -10", "motion 5000 -20", "motion 100 0"}));
    EXPECT_EQ(poster.pointerLocation(), (ScreenPoint{1279, 370}));
}

TEST_F(PortalInputEventPosterTest, ButtonsGoOutByTheirKernelCodesWhereThePointerIs) {
    ASSERT_TRUE(button(MouseEventType::leftMouseDown));
    ASSERT_TRUE(move(4, 0, MouseEventType::leftMouseDragged));
    ASSERT_TRUE(button(MouseEventType::leftMouseUp));
    ASSERT_TRUE(button(MouseEventType::rightMouseDown, 1));
    ASSERT_TRUE(button(MouseEventType::rightMouseUp, 1));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"button 272 1", "motion 4 0", "button 272 0",
                                                        "button 273 1", "button 273 0"}));
}

TEST_F(PortalInputEventPosterTest, ScrollingIsSmoothAndItsGestureEndsWithTheFinishFlag) {
    // Positive deltas of the phone scroll up and left; the desktop's scroll down and right.
    ASSERT_TRUE(
        poster.post(ScrollWheelEvent{.pointDeltaAxis1 = 12, .pointDeltaAxis2 = -3, .scrollPhase = 1}));
    ASSERT_TRUE(poster.post(ScrollWheelEvent{.pointDeltaAxis1 = 0, .pointDeltaAxis2 = 0, .scrollPhase = 2}));
    ASSERT_TRUE(poster.post(ScrollWheelEvent{.pointDeltaAxis1 = -5, .scrollPhase = 4}));
    ASSERT_TRUE(poster.post(ScrollWheelEvent{.pointDeltaAxis1 = 8, .momentumPhase = 2}));
    ASSERT_TRUE(poster.post(ScrollWheelEvent{.momentumPhase = 3}));
    ASSERT_TRUE(poster.post(ScrollWheelEvent{.pointDeltaAxis1 = 4, .scrollPhase = 8}));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"axis 3 -12", "axis 0 5 finish", "axis 0 -8",
                                                        "axis 0 0 finish", "axis 0 -4 finish"}));
}

TEST_F(PortalInputEventPosterTest, TrackpadShortcutsAreChordsAndUnknownKeysAreRefused) {
    using platform::KeyEvent;
    using platform::KeyEventType;
    namespace flags = platform::keyflags;
    // Next tab: Control+Tab down in order, up in reverse.
    ASSERT_TRUE(poster.post(KeyEvent{.type = KeyEventType::flagsChanged, .flags = flags::control}));
    ASSERT_TRUE(poster.post(KeyEvent{.type = KeyEventType::keyDown, .keyCode = 48, .flags = flags::control}));
    ASSERT_TRUE(poster.post(KeyEvent{.type = KeyEventType::keyUp, .keyCode = 48, .flags = flags::control}));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"key 29 1", "key 15 1", "key 15 0", "key 29 0"}));
    EXPECT_FALSE(poster.post(KeyEvent{.type = KeyEventType::keyDown, .keyCode = 7, .flags = 0}));
}

TEST_F(PortalInputEventPosterTest, NothingGoesOutWithoutConsentAndTheFirstNeedAsks) {
    for (const auto consent :
         {RemoteInputConsent::notAsked, RemoteInputConsent::asking, RemoteInputConsent::refused,
          RemoteInputConsent::ended, RemoteInputConsent::unavailable}) {
        SCOPED_TRACE(std::string(platform::remoteInputConsentName(consent)));
        devices.state = consent;
        // Moves and scrolls never ask: a gesture that runs on after the user stopped the sharing
        // must not bring the dialog back.
        const int asks = devices.firstNeedAsks;
        EXPECT_FALSE(move(60, 0));
        EXPECT_FALSE(poster.post(ScrollWheelEvent{.pointDeltaAxis1 = 5, .scrollPhase = 2}));
        EXPECT_EQ(devices.firstNeedAsks, asks);
        // A need asks while nobody was asked, and after the desktop ended the session (the
        // devices decide whether that shows the dialog again); never by the user's own request.
        EXPECT_FALSE(poster.canPost());
        EXPECT_FALSE(button(MouseEventType::leftMouseDown));
        const bool asksForNeed =
            consent == RemoteInputConsent::notAsked || consent == RemoteInputConsent::ended;
        EXPECT_EQ(devices.firstNeedAsks > asks, asksForNeed);
    }
    EXPECT_TRUE(devices.events.empty());
    EXPECT_EQ(devices.repeatedAsks, 0);
    // A refused move leaves the guess where it was.
    devices.state = RemoteInputConsent::allowed;
    EXPECT_EQ(poster.pointerLocation(), (ScreenPoint{640, 400}));
    ASSERT_TRUE(move(1, 0));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"motion 1 0"}));
}

}  // namespace
