// The production pointer wiring in a real Wayland session (the rig's headless mutter with
// Xwayland, the desktop portal with its GNOME back end): the phone's gestures reach the compositor
// as the phone sent them wherever the program guesses the pointer to be, and a portal that goes
// away under a running gesture is found out, answered as the missing permission, and asked again
// at the next need.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/App/PointerDesktop.hpp"
#include "Orvantis/Pointer/PointerErrors.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Linux/RemoteDesktopPortal.hpp"
#include "Support/MotionPacketBytes.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/WaylandDesktop.hpp"

namespace {

using namespace orvanta;
using platform::RemoteInputConsent;

const std::string waylandRigPhone = "a0000000-0000-4000-8000-00000000000c";
// On the maximised Wayland window, clear of the X11 probe window.
constexpr double startX = 700;
constexpr double startY = 600;

struct PointerDesktopWaylandRig : ::testing::Test {
    testsupport::WaylandDesktop desktop;
    const testsupport::Rig& rig = desktop.rig;
    base::MainLoop loop;
    base::SystemControlTimeSource time{loop};
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    std::unique_ptr<platform::RemoteDesktopPortal> portal;
    std::unique_ptr<PointerDesktop> pointerDesktop;
    std::unique_ptr<PointerController> controller;
    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = waylandRigPhone};
    std::uint32_t gestures = 0;
    std::uint64_t clicks = 0;

    void SetUp() override {
        if (!rig.ready()) return;
        // Xwayland's monitors give the layout and the frame rate, as in the program.
        ::setenv("XAUTHORITY", rig.value("XAUTHORITY").c_str(), 1);
        environment.set("DISPLAY", rig.value("DISPLAY"));
        environment.set("WAYLAND_DISPLAY", rig.value("WAYLAND_DISPLAY"));
        portal = std::make_unique<platform::RemoteDesktopPortal>(
            platform::RemoteDesktopPortal::Options{.sessionBus = rig.value("BUS_ADDRESS")});
        pointerDesktop = std::make_unique<PointerDesktop>(loop, environment, *defaults, portal.get());
        controller = pointerDesktop->makeController(time);
    }
    void TearDown() override {
        if (controller) controller->cleanup();
        if (HasFailure()) {
            for (const auto& event : desktop.probeEvents()) std::cerr << event.dump() << '\n';
        }
    }

    std::string answer(const std::string& action, const std::string& value) {
        const auto handled = controller->handleMessage(
            CommandMessage{action, value, 0, "", std::nullopt, waylandRigPhone, "2.0", "m"}, context, true);
        if (!handled.result) return "(no answer)";
        return handled.result->ok ? "ok" : handled.result->error.value_or("");
    }
    std::string startSession() {
        return answer("pointer_session_start",
                      R"({"sessionID":7,"protocolVersion":3,"motionSpace":"appAcceleratedV1",)"
                      R"("capabilities":["binaryMotion52","finalCheckpoint","latestOnly"]})");
    }
    std::string click() {
        return answer("pointer_click", R"({"s":7,"q":)" + std::to_string(++clicks) + R"(,"b":"left","c":1})");
    }
    bool consentBecomes(RemoteInputConsent consent) const {
        return testsupport::pollUntil([&] { return portal->consent() == consent; }, std::chrono::seconds(20));
    }

    // The phone's first session start asks the desktop; the user allows it, and the next start
    // gets the session.
    ::testing::AssertionResult startAllowed() {
        if (startSession() != PointerError::permissionRequired)
            return ::testing::AssertionFailure() << "the first start did not wait for consent";
        if (!desktop.allowRemoteInput())
            return ::testing::AssertionFailure() << "the dialog could not be answered";
        if (!consentBecomes(RemoteInputConsent::allowed))
            return ::testing::AssertionFailure() << "not allowed";
        desktop.letEventsSettle();
        if (const auto started = startSession(); started != "ok")
            return ::testing::AssertionFailure() << "no session: " << started;
        if (!controller->bindRealtimeToken(context.connectionID, "token"))
            return ::testing::AssertionFailure() << "no realtime token";
        return ::testing::AssertionSuccess();
    }

    // One gesture to (dx, dy) as the phone sends it, `packets` motion packets 8 ms apart, played
    // on the loop for `seconds`; `meanwhile` runs on the loop `at` seconds in.
    void gesture(double dx, double dy, std::uint32_t packets = 4, double seconds = 0.3,
                 std::function<void()> meanwhile = {}, double at = 0) {
        const auto id = ++gestures;
        for (std::uint32_t sequence = 0; sequence <= packets; ++sequence) {
            loop.callAfter(0.01 + sequence * 0.008, [this, id, sequence, packets, dx, dy] {
                const auto phase = static_cast<std::uint8_t>(sequence == 0 ? 0 : sequence == packets ? 2 : 1);
                const auto bytes =
                    testsupport::motionPacketBytes(7, id, sequence, id * 10'000'000ull + sequence * 8000ull,
                                                   dx * sequence / packets, dy * sequence / packets, phase);
                controller->handleMotionPacket(bytes, context, true);
            });
        }
        if (meanwhile) loop.callAfter(at, std::move(meanwhile));
        loop.callAfter(seconds, [this] { loop.stop(); });
        loop.run();
    }
};

// The desktop takes motion only as deltas and never says where its pointer is, so the program's
// place of it is a guess. Here the user's own mouse puts the pointer back before each gesture:
// the guess runs into the monitor's right edge by the third gesture while the real pointer never
// comes near it, and every gesture must still move the pointer as far as the phone moved.
TEST_F(PointerDesktopWaylandRig, EveryGestureMovesThePointerAsFarAsThePhoneSentItWhereverTheGuessIs) {
    ORVANTA_REQUIRE_RIG(rig);
    ASSERT_TRUE(startAllowed());
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("gesture " + std::to_string(round));
        ASSERT_TRUE(desktop.putPointer(startX, startY));
        gesture(300, 0);
        const auto place = desktop.pointerComesTo({startX + 300, startY});
        EXPECT_TRUE(place) << "the pointer is at "
                           << desktop.lastPointer().value_or(std::pair{-1.0, -1.0}).first;
    }
}

// The portal goes away under a running gesture (as when it crashes, or the desktop withdraws the
// session): its successor refuses the gesture's next event, and no Closed signal says so. The
// refusal ends consent (the General page and the tray show it), the phone's next command that
// needs input gets the permission answer, and that need brings the dialog again, once.
TEST_F(PointerDesktopWaylandRig, AWithdrawnSessionEndsConsentAndTheNextNeedAsksAgainOnce) {
    ORVANTA_REQUIRE_RIG(rig);
    ASSERT_TRUE(startAllowed());
    ASSERT_TRUE(desktop.putPointer(startX, startY));
    bool withdrawn = false;
    gesture(
        200, 0, 100, 1.5, [&] { withdrawn = desktop.withdrawPortal(); }, 0.3);
    ASSERT_TRUE(withdrawn) << "no desktop portal ran";
    ASSERT_TRUE(consentBecomes(RemoteInputConsent::ended))
        << platform::remoteInputConsentName(portal->consent());

    // A move answers nothing; the click after it answers what is missing, and that need asks.
    EXPECT_EQ(click(), PointerError::permissionRequired);
    ASSERT_TRUE(consentBecomes(RemoteInputConsent::asking));
    // Further needs while the dialog is up add none, and are answered the same.
    // Only whether it may post is asked here: no layout is needed.
    platform::PortalKeyEventPoster keys(*portal,
                                        [] { return std::shared_ptr<const platform::XkbKeyboardLayout>{}; });
    EXPECT_FALSE(keys.canPostEvents());
    EXPECT_EQ(startSession(), PointerError::permissionRequired);

    // Allowed again, the phone's next session moves the pointer; the consent stands, nobody is
    // asked once more.
    ASSERT_TRUE(desktop.allowRemoteInput());
    ASSERT_TRUE(consentBecomes(RemoteInputConsent::allowed));
    desktop.letEventsSettle();
    ASSERT_TRUE(desktop.putPointer(startX, startY));
    ASSERT_EQ(startSession(), "ok");
    ASSERT_TRUE(controller->bindRealtimeToken(context.connectionID, "token"));
    gesture(100, 50);
    EXPECT_TRUE(desktop.pointerComesTo({startX + 100, startY + 50}))
        << portal->sentEvents() << " sent, " << portal->answeredEvents() << " answered";
    EXPECT_EQ(portal->consent(), RemoteInputConsent::allowed);
}

}  // namespace
