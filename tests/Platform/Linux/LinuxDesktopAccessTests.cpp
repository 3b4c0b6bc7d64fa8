// Which desktop servers the remote control reaches, asked of real servers started by the rigs:
// a display with XTEST, an audio server, and a session bus without the accessibility bus.
#include <gtest/gtest.h>

#include "Platform/Linux/LinuxDesktopAccess.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::LinuxDesktopAccess;

TEST(LinuxDesktopAccess, ReportsEachServerThatAnswers) {
    testsupport::Rig display("x-session.sh", {"--no-wm"});
    ORVANTA_REQUIRE_RIG(display);
    testsupport::Rig audio("pulse.sh");
    ORVANTA_REQUIRE_RIG(audio);
    testsupport::Rig bus("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(bus);

    const auto report = LinuxDesktopAccess({.display = display.value("DISPLAY"),
                                            .sessionBus = bus.value("BUS_ADDRESS"),
                                            .pulseServer = audio.value("PULSE_SERVER")})
                            .probe();
    EXPECT_TRUE(report.inputDisplay);
    EXPECT_TRUE(report.audioServer);
    EXPECT_FALSE(report.accessibilityBus) << "nothing on the private bus answers for accessibility";
}

TEST(LinuxDesktopAccess, ServersThatAreNotThereAreReportedMissingWithoutHarm) {
    const auto missing = (testing::TempDir() + "/no-such-socket");
    const auto report = LinuxDesktopAccess({.display = ":not-a-display",
                                            .sessionBus = "unix:path=" + missing,
                                            .pulseServer = "unix:" + missing})
                            .probe();
    EXPECT_FALSE(report.inputDisplay);
    EXPECT_FALSE(report.accessibilityBus);
    EXPECT_FALSE(report.audioServer);
}

}  // namespace
