// The shared rigs start real servers that the integration tests rely on; each must come up with
// the values it promises, and be gone once stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "Support/Rig.hpp"

namespace {

using testsupport::Rig;

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST(TestRigs, XSessionGivesADisplayWithAWindowManager) {
    pid_t pid = -1;
    {
        Rig rig("x-session.sh");
        ORVANTA_REQUIRE_RIG(rig);
        pid = rig.pid();
        const std::string display = rig.value("DISPLAY");
        ASSERT_FALSE(display.empty());
        const std::string check = "DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
    EXPECT_FALSE(alive(pid));
}

TEST(TestRigs, SystemBusCarriesTheLogindMock) {
    Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    const std::string query = "dbus-send --bus=" + rig.value("BUS_ADDRESS") +
                              " --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 "
                              "org.freedesktop.login1.Manager.ListSessions >/dev/null";
    EXPECT_EQ(std::system(query.c_str()), 0);
}

TEST(TestRigs, PulseServerHasTheNullSinkAsDefault) {
    Rig rig("pulse.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const std::string query = "PULSE_SERVER=" + rig.value("PULSE_SERVER") +
                              " HOME=" + (rig.workFolder() / "home").string() +
                              " pactl get-default-sink | grep -q orvanta_test_sink";
    EXPECT_EQ(std::system(query.c_str()), 0);
}

}  // namespace
