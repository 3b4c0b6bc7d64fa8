// The desktop portal's remote desktop in a real Wayland session (headless mutter with Xwayland,
// xdg-desktop-portal with its GNOME back end): the consent dialog answered through the
// accessibility bus as a user's screen reader would, and what the posters send read back from a
// Wayland-native window that has the focus and an X11 window beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Linux/PortalInputEventPoster.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Linux/RemoteDesktopPortal.hpp"
#include "Platform/Linux/WaylandKeyboardKeymap.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/WaylandDesktop.hpp"

namespace {

using nlohmann::json;
using platform::RemoteInputConsent;

struct RemoteDesktopPortalRig : ::testing::Test {
    testsupport::WaylandDesktop desktop{{}, std::chrono::seconds(30)};
    const testsupport::Rig& rig = desktop.rig;

    static bool consentBecomes(const platform::RemoteDesktopPortal& portal, RemoteInputConsent consent) {
        return testsupport::pollUntil([&] { return portal.consent() == consent; }, std::chrono::seconds(20));
    }
};

TEST_F(RemoteDesktopPortalRig, AllowedInputReachesTheFocusedWaylandWindowAndMovesTheVisiblePointer) {
    ORVANTA_REQUIRE_RIG(rig);
    platform::RemoteDesktopPortal portal({.sessionBus = rig.value("BUS_ADDRESS")});
    ASSERT_TRUE(testsupport::pollUntil([&] { return portal.portalVersion() > 0; }));
    EXPECT_EQ(portal.consent(), RemoteInputConsent::notAsked);
    platform::PortalInputEventPoster pointer(portal, nullptr);
    platform::WaylandKeyboardKeymap keymap(rig.value("XDG_RUNTIME_DIR") + "/" + rig.value("WAYLAND_DISPLAY"));
    platform::PortalKeyEventPoster keys(portal, [&keymap] { return keymap.current(); });

    // The first need asks, and gets the permission answer until the user allowed it.
    EXPECT_FALSE(pointer.canPost());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::asking));
    EXPECT_FALSE(keys.press(platform::NamedKey::space));
    ASSERT_TRUE(desktop.allowRemoteInput());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::allowed));

    // Motion: the visible pointer moves by what was sent, over the Wayland-native window. The
    // dialog's closing and the devices' priming reach the window first; on a busy machine they are
    // logged late, so the window's events are let come to rest before the place is read.
    desktop.letEventsSettle();
    const auto from = desktop.probeLines();
    const auto before = desktop.lastPointer();
    ASSERT_TRUE(before);
    const auto start = *pointer.pointerLocation();
    ASSERT_TRUE(pointer.post(
        platform::MouseEvent{.location = {start.x + 40, start.y + 30}, .deltaX = 40, .deltaY = 30}));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            const auto now = desktop.lastPointer();
            return now && now->first == before->first + 40 && now->second == before->second + 30;
        },
        std::chrono::seconds(5)));

    // A click, a scroll gesture, named keys, a typed character, a media key and the arrows.
    using platform::MouseEventType;
    const auto here = *pointer.pointerLocation();
    ASSERT_TRUE(pointer.post(platform::MouseEvent{.type = MouseEventType::leftMouseDown, .location = here}));
    ASSERT_TRUE(pointer.post(platform::MouseEvent{.type = MouseEventType::leftMouseUp, .location = here}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "press", {{"button", 1}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "release", {{"button", 1}}));
    ASSERT_TRUE(pointer.post(platform::ScrollWheelEvent{.pointDeltaAxis1 = -30, .scrollPhase = 1}));
    ASSERT_TRUE(pointer.post(platform::ScrollWheelEvent{.scrollPhase = 4}));
    // Smooth scrolling (GDK's direction 4) downwards, for the phone's negative delta.
    EXPECT_TRUE(testsupport::pollUntil(
        [&] {
            for (const auto& event : desktop.probeEvents(from))
                if (event.value("ev", "") == "scroll" && event.value("win", "") == "wl" &&
                    event.value("dir", 0) == 4 && event.value("dy", 0.0) > 0)
                    return true;
            return false;
        },
        std::chrono::seconds(5)));
    ASSERT_TRUE(keys.type("b"));
    ASSERT_TRUE(keys.press(platform::NamedKey::returnKey));
    ASSERT_TRUE(keys.press(platform::NamedKey::up));
    ASSERT_TRUE(keys.post(platform::SystemKey::volumeUp, platform::SystemKeyPhase::keyDown));
    ASSERT_TRUE(keys.post(platform::SystemKey::volumeUp, platform::SystemKeyPhase::keyUp));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "text", {{"text", "b"}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "key", {{"key", "Return"}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "key", {{"key", "Up"}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "key", {{"key", "AudioRaiseVolume"}}));
    // A character the keyboard has no key for is refused, not typed as something else.
    EXPECT_FALSE(keys.type("é"));

    // Nothing went to the X11 window behind it, by the time a last key sent the same way has
    // reached the Wayland window.
    ASSERT_TRUE(keys.press(platform::NamedKey::down));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "key", {{"key", "Down"}}));
    for (const auto* kind : {"press", "release", "key", "text", "scroll"})
        EXPECT_FALSE(desktop.got(from, "x11", kind)) << kind;
    if (HasFailure()) {
        for (const auto& event : desktop.probeEvents(from)) std::cerr << event.dump() << '\n';
    }
}

TEST_F(RemoteDesktopPortalRig, ARefusedDialogGivesThePermissionAnswerAndNoWindowGetsAnything) {
    ORVANTA_REQUIRE_RIG(rig);
    platform::RemoteDesktopPortal portal({.sessionBus = rig.value("BUS_ADDRESS")});
    platform::PortalInputEventPoster pointer(portal, nullptr);
    platform::WaylandKeyboardKeymap keymap(rig.value("XDG_RUNTIME_DIR") + "/" + rig.value("WAYLAND_DISPLAY"));
    platform::PortalKeyEventPoster keys(portal, [&keymap] { return keymap.current(); });
    ASSERT_TRUE(testsupport::pollUntil([&] { return portal.portalVersion() > 0; }));
    const auto from = desktop.probeLines();

    EXPECT_FALSE(keys.canPostEvents());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::asking));
    ASSERT_TRUE(desktop.refuseRemoteInput());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::refused));

    EXPECT_FALSE(pointer.canPost());
    EXPECT_FALSE(pointer.post(platform::MouseEvent{.type = platform::MouseEventType::leftMouseDown}));
    EXPECT_FALSE(keys.press(platform::NamedKey::returnKey));
    EXPECT_FALSE(keys.type("a"));
    EXPECT_FALSE(keys.post(platform::SystemKey::mute, platform::SystemKeyPhase::keyDown));
    EXPECT_EQ(portal.sentEvents(), 0u);
    // A refusal is not asked about again by the next need; only the user's own request asks. By
    // the time a key of the user's own keyboard has reached the Wayland window, the desktop has
    // delivered everything sent before it, and a dialog asked for would be up.
    ASSERT_TRUE(desktop.userMarker(88, "F12", from));
    EXPECT_EQ(portal.consent(), RemoteInputConsent::refused)
        << platform::remoteInputConsentName(portal.consent());
    const std::set<std::string> input{"press", "key", "text", "scroll"};
    for (const auto& event : desktop.probeEvents(from)) {
        const bool marker = event.value("win", "") == "wl" && event.value("key", "") == "F12";
        EXPECT_TRUE(marker || !input.contains(event.value("ev", ""))) << event.dump();
    }

    portal.askAgain();
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::asking));
    ASSERT_TRUE(desktop.allowRemoteInput());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::allowed));
    ASSERT_TRUE(keys.type("z"));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "text", {{"text", "z"}}));
}

}  // namespace
