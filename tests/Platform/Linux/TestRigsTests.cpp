// The shared rigs start real servers that the integration tests rely on; each must come up with
// the values it promises, and be gone once stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using testsupport::Rig;

bool alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The user's home and XDG folders moved into an empty temporary folder while the object lives, so
// that a rig started meanwhile can be seen to leave the user's files alone.
class StandInUserFolders {
public:
    StandInUserFolders() {
        for (const auto& [name, folder] : {std::pair{"HOME", "home"},
                                           {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_CACHE_HOME", "cache"},
                                           {"XDG_DATA_HOME", "data"},
                                           {"XDG_RUNTIME_DIR", "runtime"}}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::setenv(name, (root_.path() / folder).c_str(), 1);
        }
    }
    ~StandInUserFolders() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    StandInUserFolders(const StandInUserFolders&) = delete;
    StandInUserFolders& operator=(const StandInUserFolders&) = delete;

    // What appeared in the user's folders.
    std::vector<std::string> written() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
            found.push_back(std::filesystem::relative(entry.path(), root_.path()).string());
        return found;
    }

private:
    testsupport::TemporaryDirectory root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(TestRigs, XSessionGivesADisplayWithAWindowManager) {
    pid_t pid = -1;
    {
        Rig rig("x-session.sh");
        ORVANTA_REQUIRE_RIG(rig);
        pid = rig.pid();
        const std::string display = rig.value("DISPLAY");
        ASSERT_FALSE(display.empty());
        const std::string check =
            "DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
    EXPECT_FALSE(alive(pid));
}

// The accessibility desktop turns accessibility on through its own launcher, whose switch is a
// desktop setting: the setting, the accessibility bus and anything the session bus starts for them
// stay in the rig. Were the user's settings reached, one rig's switch would be the next rig's start.
TEST(TestRigs, AccessibilityDesktopKeepsItsSwitchAndBusInItsOwnFolder) {
    StandInUserFolders user;
    Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    const auto address = rig.value("ATSPI_BUS_ADDRESS");
    EXPECT_TRUE(address.starts_with("unix:path=" + rig.workFolder().string() + "/")) << address;
    const auto written = user.written();
    EXPECT_TRUE(written.empty()) << "written in the user's folders: " << testing::PrintToString(written);
}

// The desktop a user runs the program in: a tray that icons dock into, a session bus, and its
// accessibility switch off unless asked for, as a desktop starts. Benches that measure the
// program there compare settings by it.
TEST(TestRigs, UserDesktopHasATrayAndTheAccessibilitySwitchAskedFor) {
    for (const bool accessibility : {false, true}) {
        SCOPED_TRACE(accessibility ? "--accessibility" : "no options");
        StandInUserFolders user;
        Rig rig("user-desktop.sh",
                accessibility ? std::vector<std::string>{"--accessibility"} : std::vector<std::string>{});
        ORVANTA_REQUIRE_RIG(rig);
        const std::string tray =
            "DISPLAY=" + rig.value("DISPLAY") + " xdotool search --onlyvisible --class trayer >/dev/null";
        EXPECT_EQ(std::system(tray.c_str()), 0);
        const std::string query = "dbus-send --bus=" + rig.value("BUS_ADDRESS") +
                                  " --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
                                  "org.freedesktop.DBus.Properties.Get string:org.a11y.Status "
                                  "string:IsEnabled | grep -q 'boolean " +
                                  (accessibility ? "true" : "false") + "'";
        EXPECT_EQ(std::system(query.c_str()), 0);
        const auto written = user.written();
        EXPECT_TRUE(written.empty()) << "written in the user's folders: " << testing::PrintToString(written);
    }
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
