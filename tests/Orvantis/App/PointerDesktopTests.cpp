// The production pointer wiring in a real X session: a phone session's motion packets move the X
// pointer, paced by the frame thread.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/App/PointerDesktop.hpp"
#include "Support/MotionPacketBytes.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

const std::string desktopPhone = "a0000000-0000-4000-8000-00000000000a";

std::string runDesktop(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

std::vector<std::uint8_t> motionPacket(std::uint32_t sequence, double x, double y, std::uint8_t phase,
                                       std::uint32_t gesture = 1) {
    return testsupport::motionPacketBytes(7, gesture, sequence, 1000 + sequence * 8000ull, x, y, phase);
}

std::string pointerPlace(const std::string& display) {
    return runDesktop("DISPLAY=" + display + " xdotool getmouselocation --shell | head -n 2 | tr '\\n' ' '");
}

// The production pointer of an X display with the phone's pointer session 7 started (binary
// motion); `frameRate` empty leaves the monitor's rate (none on Xvfb: moves are posted at once).
struct DesktopSession {
    DesktopSession(const std::string& display, const std::string& frameRate)
        : environment{{"DISPLAY", display}},
          desktop(loop, withFrameRate(environment, frameRate), *defaults) {}

    static const platform::Environment& withFrameRate(platform::FixedEnvironment& environment,
                                                      const std::string& frameRate) {
        if (!frameRate.empty()) environment.set("POINTER_DISPLAY_FRAME_RATE", frameRate);
        return environment;
    }

    ::testing::AssertionResult start() {
        if (!desktop.poster().canPost()) return ::testing::AssertionFailure() << "nothing can be posted";
        controller = desktop.makeController(time);
        const std::string start = R"({"sessionID":7,"protocolVersion":3,"motionSpace":"appAcceleratedV1",)"
                                  R"("capabilities":["binaryMotion52","finalCheckpoint","latestOnly"]})";
        auto started = controller->handleMessage(
            CommandMessage{"pointer_session_start", start, 0, "", std::nullopt, desktopPhone, "2.0", "m"},
            context, true);
        if (!started.result || !started.result->ok) return ::testing::AssertionFailure() << "no session";
        if (!controller->bindRealtimeToken(context.connectionID, "token"))
            return ::testing::AssertionFailure() << "no realtime token";
        return ::testing::AssertionSuccess();
    }

    base::MainLoop loop;
    base::SystemControlTimeSource time{loop};
    platform::FixedEnvironment environment;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    PointerDesktop desktop;
    std::unique_ptr<PointerController> controller;
    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = desktopPhone};
};

TEST(PointerDesktop, APhoneSessionMovesTheXPointerOnFrames) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    runDesktop("DISPLAY=" + display + " xdotool mousemove 100 100");

    DesktopSession session(display, "120");
    ASSERT_TRUE(session.start());
    auto& loop = session.loop;
    auto& controller = session.controller;
    auto& context = session.context;

    // A gesture of ten packets, 8 ms apart, ending at (+200, +50).
    for (std::uint32_t sequence = 0; sequence <= 10; ++sequence) {
        loop.callAfter(0.02 + sequence * 0.008, [&, sequence] {
            const auto phase = static_cast<std::uint8_t>(sequence == 0 ? 0 : sequence == 10 ? 2 : 1);
            const auto bytes = motionPacket(sequence, sequence * 20.0, sequence * 5.0, phase);
            controller->handleMotionPacket(bytes, context, true);
        });
    }
    loop.callAfter(0.6, [&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(pointerPlace(display), "X=300 Y=150 ");
    controller->cleanup();
}

// Devices are not all that move the pointer: another program may warp it (as `xdotool mousemove`
// does, or a window manager) between two gestures, and nothing tells of that. Each gesture starts
// where the pointer is then, on frames and without them.
TEST(PointerDesktop, AGestureStartsWhereAnotherProgramLeftThePointer) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    for (const char* frameRate : {"120", ""}) {
        SCOPED_TRACE(*frameRate ? "paced" : "posted at once");
        runDesktop("DISPLAY=" + display + " xdotool mousemove 100 100");
        DesktopSession session(display, frameRate);
        ASSERT_TRUE(session.start());
        auto& loop = session.loop;
        auto& controller = session.controller;
        auto& context = session.context;

        // Two gestures of five packets: +200,+50 from where the pointer was put, then, after
        // another program put it elsewhere, +50,+20.
        auto gesture = [&](double at, std::uint32_t id, double dx, double dy) {
            for (std::uint32_t sequence = 0; sequence <= 4; ++sequence) {
                loop.callAfter(at + sequence * 0.008, [&, sequence, id, dx, dy] {
                    const auto phase = static_cast<std::uint8_t>(sequence == 0 ? 0 : sequence == 4 ? 2 : 1);
                    const auto bytes =
                        motionPacket(sequence, dx * sequence / 4, dy * sequence / 4, phase, id);
                    controller->handleMotionPacket(bytes, context, true);
                });
            }
        };
        std::string afterFirst;
        gesture(0.02, 1, 200, 50);
        loop.callAfter(0.3, [&] {
            afterFirst = pointerPlace(display);
            runDesktop("DISPLAY=" + display + " xdotool mousemove 200 200");
        });
        gesture(0.31, 2, 50, 20);
        loop.callAfter(0.7, [&] { loop.stop(); });
        loop.run();
        EXPECT_EQ(afterFirst, "X=300 Y=150 ");
        EXPECT_EQ(pointerPlace(display), "X=250 Y=220 ");
        controller->cleanup();
    }
}

}  // namespace
