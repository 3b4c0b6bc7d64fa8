// The production pointer wiring in a real X session: a phone session's motion packets move the X
// pointer, paced by the frame thread.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/App/PointerDesktop.hpp"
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

std::vector<std::uint8_t> motionPacket(std::uint32_t sequence, double x, double y, std::uint8_t phase) {
    std::vector<std::uint8_t> bytes{'R', 'P', 'T', 'R', 1, 1, 0, 0};
    auto put = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    put(7, 8);
    put(1, 4);
    put(sequence, 4);
    put(1000 + sequence * 8000ull, 8);
    put(std::bit_cast<std::uint64_t>(x), 8);
    put(std::bit_cast<std::uint64_t>(y), 8);
    put(0, 2);
    bytes.push_back(phase);
    bytes.push_back(0);
    return bytes;
}

TEST(PointerDesktop, APhoneSessionMovesTheXPointerOnFrames) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string display = rig.value("DISPLAY");
    runDesktop("DISPLAY=" + display + " xdotool mousemove 100 100");

    base::MainLoop loop;
    base::SystemControlTimeSource time(loop);
    platform::FixedEnvironment environment{{"DISPLAY", display}, {"POINTER_DISPLAY_FRAME_RATE", "120"}};
    auto defaults = platform::UserDefaults::memory();
    PointerDesktop desktop(loop, environment, *defaults);
    ASSERT_TRUE(desktop.poster().canPost());
    auto controller = desktop.makeController(time);

    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = desktopPhone};
    const std::string start = R"({"sessionID":7,"protocolVersion":3,"motionSpace":"appAcceleratedV1",)"
                              R"("capabilities":["binaryMotion52","finalCheckpoint","latestOnly"]})";
    auto started = controller->handleMessage(
        CommandMessage{"pointer_session_start", start, 0, "", std::nullopt, desktopPhone, "2.0", "m"},
        context, true);
    ASSERT_TRUE(started.result && started.result->ok);
    ASSERT_TRUE(controller->bindRealtimeToken(context.connectionID, "token"));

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
    EXPECT_EQ(
        runDesktop("DISPLAY=" + display + " xdotool getmouselocation --shell | head -n 2 | tr '\\n' ' '"),
        "X=300 Y=150 ");
    controller->cleanup();
}

}  // namespace
