#include <gtest/gtest.h>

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

    bool move(double toX, double toY, MouseEventType type = MouseEventType::mouseMoved, int button = 0) {
        return poster.post(MouseEvent{.type = type, .location = {toX, toY}, .button = button});
    }
};

TEST_F(PortalInputEventPosterTest, AbsoluteTargetsBecomeMovesFromWhereThePointerWasPut) {
    // The desktop never says where its pointer is: the first move starts from the monitor's middle.
    EXPECT_EQ(poster.pointerLocation(), (ScreenPoint{640, 400}));
    ASSERT_TRUE(move(650, 390));
    ASSERT_TRUE(move(650.7, 395.2));
    // No move without a change of place, and the pointer stays on the monitor.
    ASSERT_TRUE(move(650, 395));
    ASSERT_TRUE(move(5000, -20));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"motion 10 -10", "motion 0 5", "motion 629 -395"}));
    EXPECT_EQ(poster.pointerLocation(), (ScreenPoint{1279, 0}));
}

TEST_F(PortalInputEventPosterTest, ButtonsGoOutByTheirKernelCodesAfterTheMove) {
    ASSERT_TRUE(move(641, 400, MouseEventType::leftMouseDown));
    ASSERT_TRUE(move(645, 400, MouseEventType::leftMouseDragged));
    ASSERT_TRUE(move(645, 400, MouseEventType::leftMouseUp));
    ASSERT_TRUE(move(645, 400, MouseEventType::rightMouseDown, 1));
    ASSERT_TRUE(move(645, 400, MouseEventType::rightMouseUp, 1));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"motion 1 0", "button 272 1", "motion 4 0",
                                                        "button 272 0", "button 273 1", "button 273 0"}));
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
        EXPECT_FALSE(poster.canPost());
        EXPECT_FALSE(move(700, 400, MouseEventType::leftMouseDown));
    }
    EXPECT_TRUE(devices.events.empty());
    // Only the never-asked state asks, and never asks again by itself.
    EXPECT_GE(devices.firstNeedAsks, 1);
    EXPECT_EQ(devices.repeatedAsks, 0);
    // A refused move leaves the pointer where the desktop has it.
    devices.state = RemoteInputConsent::allowed;
    ASSERT_TRUE(move(641, 400));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"motion 1 0"}));
}

}  // namespace
