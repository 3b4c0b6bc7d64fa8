// The production pointer wiring in a Wayland session: the phone's pointer goes through the
// desktop's lent devices, and until the user allowed them it gets the permission answer.
#include <gtest/gtest.h>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/App/PointerDesktop.hpp"
#include "Orvantis/Pointer/PointerErrors.hpp"
#include "Platform/Simulated/RecordingRemoteDesktopDevices.hpp"

namespace {

using namespace orvanta;
using platform::RemoteInputConsent;

const std::string waylandPhone = "a0000000-0000-4000-8000-00000000000b";

TEST(PointerDesktopWayland, ThePointerWaitsForTheDesktopsConsentAndTheFirstNeedAsksForIt) {
    base::MainLoop loop;
    // No step here runs the loop: each answer is read straight from what `handleMessage` returns.
    base::SystemControlTimeSource time(loop);
    // Xwayland's DISPLAY would be there too; the devices take the events all the same.
    platform::FixedEnvironment environment{{"WAYLAND_DISPLAY", "wayland-0"}};
    auto defaults = platform::UserDefaults::memory();
    platform::RecordingRemoteDesktopDevices devices;
    PointerDesktop desktop(loop, environment, *defaults, &devices);
    auto controller = desktop.makeController(time);
    const std::string start = R"({"sessionID":7,"protocolVersion":3,"motionSpace":"appAcceleratedV1",)"
                              R"("capabilities":["binaryMotion52","finalCheckpoint","latestOnly"]})";
    // Each call makes a context with a fresh random connectionID, so every attempt arrives as a
    // new connection of the same phone and no attempt leans on the one before.
    const auto startSession = [&] {
        InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = waylandPhone};
        return controller->handleMessage(
            CommandMessage{"pointer_session_start", start, 0, "", std::nullopt, waylandPhone, "2.0", "m"},
            context, true);
    };

    for (const auto consent :
         {RemoteInputConsent::notAsked, RemoteInputConsent::asking, RemoteInputConsent::refused,
          RemoteInputConsent::ended, RemoteInputConsent::unavailable}) {
        SCOPED_TRACE(std::string(platform::remoteInputConsentName(consent)));
        // The consent is set on the recorded devices directly, without a dialog. The one
        // controller goes through all five states, so an answer kept from an earlier state would
        // show up here or at the allowed start below.
        devices.state = consent;
        const auto answer = startSession();
        ASSERT_TRUE(answer.result);
        EXPECT_FALSE(answer.result->ok);
        EXPECT_EQ(answer.result->error, std::string(PointerError::permissionRequired));
    }
    // Both counters add up over the five attempts. The first is only bounded from below, because
    // which of the attempts ask is left open; an ask counted as repeated fails the test.
    EXPECT_GE(devices.firstNeedAsks, 1);
    EXPECT_EQ(devices.repeatedAsks, 0);
    EXPECT_TRUE(devices.events.empty());

    // The controller that refused five times must now give the session, so a refusal may leave
    // nothing behind that blocks a later start.
    devices.state = RemoteInputConsent::allowed;
    const auto answer = startSession();
    ASSERT_TRUE(answer.result);
    EXPECT_TRUE(answer.result->ok);
    controller->cleanup();
}

}  // namespace
