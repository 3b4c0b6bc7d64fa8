// Lock, suspend and brightness against python3-dbusmock's logind on a private bus: the real
// power state is never touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "Platform/Linux/LogindSessionControl.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

// The mock builds a session's path from its id, so this belongs to the session named "auto" that
// SetUp adds.
const std::string autoSessionPath = "/org/freedesktop/login1/session/auto";

// Runs dbus-send through the shell and returns the reply and any error text in one string. A
// refused call is therefore seen only in the text, and a pipe that cannot be opened gives an empty
// string. Arguments holding spaces or quotes must carry their own shell quoting.
std::string mockCall(const testsupport::Rig& rig, const std::string& path, const std::string& method,
                     const std::string& arguments = {}) {
    const std::string command = "dbus-send --bus=" + rig.value("BUS_ADDRESS") +
                                " --print-reply --dest=org.freedesktop.login1 " + path + " " + method + " " +
                                arguments + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // fgets takes at most 511 characters at a time; longer lines are simply joined from
        // several reads.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// Gives each test its own mock logind with one active session and a temporary folder in place of
// the system's backlights.
class LogindSessionControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ORVANTA_REQUIRE_RIG(rig);
        mockCall(rig, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
                 "string:auto string:seat0 uint32:1000 string:tester boolean:true");
        // The session answers brightness requests as logind does.
        mockCall(rig, autoSessionPath, "org.freedesktop.DBus.Mock.AddMethod",
                 "string:org.freedesktop.login1.Session string:SetBrightness string:ssu string: string:");
        // Two devices with different maxima show which one was chosen: 0.75 means 750 on
        // intel_backlight, but only about 5 on zz_other.
        std::filesystem::create_directories(backlights.path() / "intel_backlight");
        std::ofstream(backlights.path() / "intel_backlight" / "max_brightness") << "1000\n";
        std::filesystem::create_directories(backlights.path() / "zz_other");
        std::ofstream(backlights.path() / "zz_other" / "max_brightness") << "7\n";
    }

    // Returns a fresh control each time, so nothing carries over inside the object between calls
    // in a test. What persists is the mock's state and its call log.
    platform::LogindSessionControl control(double lockConfirmation = 0.3) {
        return platform::LogindSessionControl({.busAddress = rig.value("BUS_ADDRESS"),
                                               .sessionId = "auto",
                                               .backlightRoot = backlights.path(),
                                               .lockConfirmation = lockConfirmation});
    }
    // Returns the mock's log of calls to this method as text. The log is cumulative, so a search
    // also finds earlier calls of the same test.
    std::string calls(const std::string& path, const std::string& method) {
        return mockCall(rig, path, "org.freedesktop.DBus.Mock.GetMethodCalls", "string:" + method);
    }

    testsupport::Rig rig{"dbus-mock.sh", {"system", "logind"}};
    testsupport::TemporaryDirectory backlights;
};

TEST_F(LogindSessionControlTest, LockCountsOnlyWhenTheSessionReportsItLocked) {
    // No screen locker answers: asking alone is not a lock.
    EXPECT_FALSE(control().lockScreen());
    EXPECT_NE(calls(autoSessionPath, "Lock").find("array"), std::string::npos);

    // A locker that locks reports it through LockedHint.
    mockCall(rig, autoSessionPath, "org.freedesktop.DBus.Mock.AddMethod",
             "string:org.freedesktop.login1.Session string:Lock string: string: "
             "'string:self.UpdateProperties(\"org.freedesktop.login1.Session\", {\"LockedHint\": "
             "dbus.Boolean(True)})'");
    // The added method sets LockedHint as a side effect of Lock, so the same request that failed
    // above now succeeds.
    EXPECT_TRUE(control().lockScreen());
}

TEST_F(LogindSessionControlTest, SuspendAndBrightnessReachLogind) {
    EXPECT_TRUE(control().suspend());
    // Suspend's one argument says whether logind may ask the user for authorization; dbus-send
    // prints it as "boolean false".
    EXPECT_NE(calls("/org/freedesktop/login1", "Suspend").find("boolean false"), std::string::npos)
        << "never interactive";

    EXPECT_TRUE(control().setBrightness(0.75));
    const auto brightness = calls(autoSessionPath, "SetBrightness");
    EXPECT_NE(brightness.find("\"intel_backlight\""), std::string::npos) << brightness;
    // 0.75 of the maximum 1000 is sent as the raw value 750.
    EXPECT_NE(brightness.find("uint32 750"), std::string::npos) << brightness;
    // A level above 1 is limited to the maximum: 2.0 must arrive as 1000, not 2000. The earlier
    // 750 is still in the log but cannot match this search.
    EXPECT_TRUE(control().setBrightness(2.0));
    EXPECT_NE(calls(autoSessionPath, "SetBrightness").find("uint32 1000"), std::string::npos);
}

TEST_F(LogindSessionControlTest, MissingPiecesAnswerFalse) {
    // The backlight folder is valid here, so only the session can be the cause of the false
    // answer.
    auto unknownSession = platform::LogindSessionControl(
        {.busAddress = rig.value("BUS_ADDRESS"), .sessionId = "c99", .backlightRoot = backlights.path()});
    // The mock answers a path for any session; the missing object refuses the call.
    EXPECT_FALSE(unknownSession.setBrightness(0.5));
    auto noBacklight = platform::LogindSessionControl(
        {.busAddress = rig.value("BUS_ADDRESS"), .backlightRoot = backlights.path() / "missing"});
    EXPECT_FALSE(noBacklight.setBrightness(0.5));
    // No socket exists at this path, so connecting fails. Both calls must turn that into false
    // instead of throwing.
    auto noBus = platform::LogindSessionControl({.busAddress = "unix:path=/nonexistent/orvanta-bus"});
    EXPECT_FALSE(noBus.lockScreen());
    EXPECT_FALSE(noBus.suspend());
}

}  // namespace
