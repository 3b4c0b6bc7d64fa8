// The desktop portal's remote desktop in a real Wayland session (headless mutter with Xwayland,
// xdg-desktop-portal with its GNOME back end): the consent dialog answered through the
// accessibility bus as a user's screen reader would, and what the posters send read back from a
// Wayland-native window that has the focus and an X11 window beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Linux/PortalInputEventPoster.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Linux/RemoteDesktopPortal.hpp"
#include "Platform/Linux/WaylandKeyboardKeymap.hpp"
#include "Support/BusCall.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using nlohmann::json;
using platform::RemoteInputConsent;

struct RemoteDesktopPortalRig : ::testing::Test {
    testsupport::Rig rig{"wayland-session.sh"};

    std::string sessionEnvironment() const {
        return "env DBUS_SESSION_BUS_ADDRESS='" + rig.value("BUS_ADDRESS") + "' XDG_RUNTIME_DIR='" +
               rig.value("XDG_RUNTIME_DIR") + "' WAYLAND_DISPLAY='" + rig.value("WAYLAND_DISPLAY") +
               "' DISPLAY='" + rig.value("DISPLAY") + "' XAUTHORITY='" + rig.value("XAUTHORITY") + "' ";
    }

    // Presses a control of the portal's dialog through the accessibility bus once it shows.
    bool dialog(const std::string& verb, const std::string& label) const {
        const auto script = (testsupport::fixturesFolder() / "wayland" / "consent-dialog.py").string();
        return testsupport::pollUntil(
            [&] {
                const auto said =
                    testsupport::commandOutput(sessionEnvironment() + "/usr/bin/python3 -W ignore '" +
                                               script + "' " + verb + " '" + label + "' 2>&1");
                return said.find("doing") != std::string::npos && said.find("True") != std::string::npos;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(200));
    }
    bool allow() const {
        return dialog("toggle", "Allow remote interaction") && dialog("press", "_Share Share");
    }
    bool refuse() const { return dialog("press", "_Cancel Cancel"); }

    // The probe windows' events from line `from` on.
    std::vector<json> probeEvents(std::size_t from = 0) const {
        std::ifstream in(rig.value("PROBE_LOG"));
        std::vector<json> events;
        std::string line;
        for (std::size_t index = 0; std::getline(in, line); ++index) {
            if (index >= from && !line.empty()) events.push_back(json::parse(line, nullptr, false));
        }
        return events;
    }
    std::size_t probeLines() const { return probeEvents().size(); }
    // Whether the window got an event of that kind (whose fields include `fields`) after `from`.
    bool got(std::size_t from, const std::string& window, const std::string& kind,
             const json& fields = json::object()) const {
        for (const auto& event : probeEvents(from)) {
            if (!event.is_object() || event.value("win", "") != window || event.value("ev", "") != kind)
                continue;
            bool matches = true;
            for (const auto& [key, value] : fields.items())
                matches = matches && event.contains(key) && event[key] == value;
            if (matches) return true;
        }
        return false;
    }
    bool waitFor(std::size_t from, const std::string& window, const std::string& kind,
                 const json& fields = json::object()) const {
        return testsupport::pollUntil([&] { return got(from, window, kind, fields); },
                                      std::chrono::seconds(5));
    }
    // The last place the Wayland window saw the pointer, in screen coordinates.
    std::optional<std::pair<double, double>> lastPointer() const {
        std::optional<std::pair<double, double>> last;
        for (const auto& event : probeEvents()) {
            if (event.is_object() && event.value("win", "") == "wl" && event.value("ev", "") == "motion")
                last = std::pair{event["xr"].get<double>(), event["yr"].get<double>()};
        }
        return last;
    }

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
    ASSERT_TRUE(allow());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::allowed));

    // Motion: the visible pointer moves by what was sent, over the Wayland-native window. The
    // dialog's closing and the devices' priming reach the window first; on a busy machine they are
    // logged late, so the window's events are let come to rest before the place is read.
    for (auto lines = probeLines(), rounds = std::size_t{0}; rounds < 30; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto now = probeLines();
        if (now == lines) break;
        lines = now;
    }
    const auto from = probeLines();
    const auto before = lastPointer();
    ASSERT_TRUE(before);
    const auto start = *pointer.pointerLocation();
    ASSERT_TRUE(pointer.post(
        platform::MouseEvent{.location = {start.x + 40, start.y + 30}, .deltaX = 40, .deltaY = 30}));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            const auto now = lastPointer();
            return now && now->first == before->first + 40 && now->second == before->second + 30;
        },
        std::chrono::seconds(5)));

    // A click, a scroll gesture, named keys, a typed character, a media key and the arrows.
    using platform::MouseEventType;
    const auto here = *pointer.pointerLocation();
    ASSERT_TRUE(pointer.post(platform::MouseEvent{.type = MouseEventType::leftMouseDown, .location = here}));
    ASSERT_TRUE(pointer.post(platform::MouseEvent{.type = MouseEventType::leftMouseUp, .location = here}));
    EXPECT_TRUE(waitFor(from, "wl", "press", {{"button", 1}}));
    EXPECT_TRUE(waitFor(from, "wl", "release", {{"button", 1}}));
    ASSERT_TRUE(pointer.post(platform::ScrollWheelEvent{.pointDeltaAxis1 = -30, .scrollPhase = 1}));
    ASSERT_TRUE(pointer.post(platform::ScrollWheelEvent{.scrollPhase = 4}));
    // Smooth scrolling (GDK's direction 4) downwards, for the phone's negative delta.
    EXPECT_TRUE(testsupport::pollUntil(
        [&] {
            for (const auto& event : probeEvents(from))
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
    EXPECT_TRUE(waitFor(from, "wl", "text", {{"text", "b"}}));
    EXPECT_TRUE(waitFor(from, "wl", "key", {{"key", "Return"}}));
    EXPECT_TRUE(waitFor(from, "wl", "key", {{"key", "Up"}}));
    EXPECT_TRUE(waitFor(from, "wl", "key", {{"key", "AudioRaiseVolume"}}));
    // A character the keyboard has no key for is refused, not typed as something else.
    EXPECT_FALSE(keys.type("é"));

    // Nothing went to the X11 window behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto* kind : {"press", "release", "key", "text", "scroll"})
        EXPECT_FALSE(got(from, "x11", kind)) << kind;
    if (HasFailure()) {
        for (const auto& event : probeEvents(from)) std::cerr << event.dump() << '\n';
    }
}

TEST_F(RemoteDesktopPortalRig, ARefusedDialogGivesThePermissionAnswerAndNoWindowGetsAnything) {
    ORVANTA_REQUIRE_RIG(rig);
    platform::RemoteDesktopPortal portal({.sessionBus = rig.value("BUS_ADDRESS")});
    platform::PortalInputEventPoster pointer(portal, nullptr);
    platform::WaylandKeyboardKeymap keymap(rig.value("XDG_RUNTIME_DIR") + "/" + rig.value("WAYLAND_DISPLAY"));
    platform::PortalKeyEventPoster keys(portal, [&keymap] { return keymap.current(); });
    ASSERT_TRUE(testsupport::pollUntil([&] { return portal.portalVersion() > 0; }));
    const auto from = probeLines();

    EXPECT_FALSE(keys.canPostEvents());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::asking));
    ASSERT_TRUE(refuse());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::refused));

    EXPECT_FALSE(pointer.canPost());
    EXPECT_FALSE(pointer.post(platform::MouseEvent{.type = platform::MouseEventType::leftMouseDown}));
    EXPECT_FALSE(keys.press(platform::NamedKey::returnKey));
    EXPECT_FALSE(keys.type("a"));
    EXPECT_FALSE(keys.post(platform::SystemKey::mute, platform::SystemKeyPhase::keyDown));
    EXPECT_EQ(portal.sentEvents(), 0u);
    // A refusal is not asked about again by the next need; only the user's own request asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(portal.consent(), RemoteInputConsent::refused)
        << platform::remoteInputConsentName(portal.consent());
    for (const auto* window : {"wl", "x11"})
        for (const auto* kind : {"press", "key", "text", "scroll"})
            EXPECT_FALSE(got(from, window, kind)) << window << kind;

    portal.askAgain();
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::asking));
    ASSERT_TRUE(allow());
    ASSERT_TRUE(consentBecomes(portal, RemoteInputConsent::allowed));
    ASSERT_TRUE(keys.type("z"));
    EXPECT_TRUE(waitFor(from, "wl", "text", {{"text", "z"}}));
}

}  // namespace
