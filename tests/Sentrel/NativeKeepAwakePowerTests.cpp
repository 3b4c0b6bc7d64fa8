// The power control against logind's mock on a private bus and the power tool programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "Platform/Linux/LogindConnection.hpp"
#include "ScriptFixture.hpp"
#include "Sentrel/LidSwitchDropIn.hpp"
#include "Sentrel/NativeKeepAwakePower.hpp"
#include "Support/FileInspection.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sentrel {
namespace {

// Counts only inhibitors whose name, kind and mode all match exactly, so others on the bus do not
// disturb the result. A listing that fails counts as none.
std::size_t ourInhibitors(platform::LogindConnection& logind) {
    std::size_t count = 0;
    for (const auto& inhibitor : logind.listInhibitors().value_or(std::vector<platform::LogindInhibitor>{})) {
        count += inhibitor.who == NativeKeepAwakePower::assertionName && inhibitor.what == "sleep:idle" &&
                 inhibitor.mode == "block";
    }
    return count;
}

// The mock drops an inhibitor when it notices its descriptor closed, on its own time.
bool eventually(const std::function<bool()>& condition) {
    return testsupport::pollUntil(condition, std::chrono::seconds(2));
}

// Returns what the shell line writes to standard output. The exit status is dropped and a pipe
// that cannot be opened gives an empty text, so the caller has to check the content.
std::string command(const std::string& line) {
    std::string output;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        while (const auto read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

TEST(NativeKeepAwakePower, HoldsOneBlockInhibitorAgainstSleep) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    // A second connection looks at the login manager from outside, so the count does not depend on
    // what the power object believes it holds.
    auto observer = platform::LogindConnection::open(bus);
    ASSERT_TRUE(observer);
    testsupport::TemporaryDirectory folder;
    NativeKeepAwakePower power({testing::writeFakePowerTool(folder.path()), bus, 2.0});

    EXPECT_FALSE(power.isAssertionHeld());
    ASSERT_TRUE(power.acquireAssertion());
    // Taking the assertion twice must not leave a second inhibitor, so the count below is still 1
    // and one release is enough.
    ASSERT_TRUE(power.acquireAssertion());
    EXPECT_EQ(ourInhibitors(*observer), 1u);
    EXPECT_TRUE(power.isAssertionHeld());

    ASSERT_TRUE(power.releaseAssertion());
    EXPECT_FALSE(power.isAssertionHeld());
    EXPECT_TRUE(eventually([&] { return ourInhibitors(*observer) == 0; }));
    EXPECT_TRUE(power.releaseAssertion()) << "nothing held is nothing to release";

    // The mock's login manager has no lid-switch settings, so the tool answers.
    EXPECT_FALSE(power.readSleepDisabledProperty());
    // Comparing with false demands a successful read whose value is false; the check above demands
    // that there is no value at all.
    EXPECT_EQ(power.readSleepDisabled(), false);
    ASSERT_TRUE(power.setSleepDisabled(true));
    EXPECT_EQ(power.readSleepDisabled(), true);
}

TEST(NativeKeepAwakePower, ReadsTheLidSwitchSettingsOfTheLoginManager) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    // The mock adds a property once; later changes go through the standard setter.
    const auto setProperty = [&](const char* method, const std::string& name, const std::string& value) {
        const std::string line = "dbus-send --bus=" + bus +
                                 " --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 " +
                                 method + " string:org.freedesktop.login1.Manager string:" + name +
                                 " variant:string:" + value + " >/dev/null";
        // A failed assertion returns from this lambda only; the test itself goes on.
        ASSERT_EQ(std::system(line.c_str()), 0);
    };
    const char* add = "org.freedesktop.DBus.Mock.AddProperty";
    // No tool exists at this path, so the answers below can come only from the login manager's
    // properties.
    NativeKeepAwakePower power({"/nonexistent", bus, 2.0});
    setProperty(add, "HandleLidSwitch", "ignore");
    setProperty(add, "HandleLidSwitchExternalPower", "ignore");
    EXPECT_FALSE(power.readSleepDisabledProperty()) << "one of the three is missing";
    setProperty(add, "HandleLidSwitchDocked", "ignore");
    // Sleep counts as disabled only when all three settings are "ignore". With two of them set
    // there is no answer, not a false one.
    EXPECT_EQ(power.readSleepDisabledProperty(), true);
    setProperty("org.freedesktop.DBus.Properties.Set", "HandleLidSwitchExternalPower", "suspend");
    // One setting changed to "suspend" is enough to turn the answer into a definite false.
    EXPECT_EQ(power.readSleepDisabledProperty(), false);
}

TEST(NativeKeepAwakePower, WithoutABusNoAssertionIsTaken) {
    // Neither the bus nor the tool can be reached, so each operation has to report failure and not
    // a made-up setting.
    NativeKeepAwakePower power({"/nonexistent", "unix:path=/nonexistent/bus", 2.0});
    EXPECT_EQ(power.acquireAssertion(), std::unexpected(KeepAwakeFailure::power));
    EXPECT_FALSE(power.isAssertionHeld());
    EXPECT_FALSE(power.readSleepDisabledProperty());
    EXPECT_EQ(power.readSleepDisabled(), std::unexpected(KeepAwakeFailure::power));
}

TEST(SentrelPowerTool, SwitchesTheLidDropInAndReloadsLogind) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "systemd"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    // A common prefix that ends in the middle of a name: the mock's method and its arguments are
    // appended to it.
    const std::string mock = "dbus-send --bus=" + bus +
                             " --print-reply --dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 "
                             "org.freedesktop.DBus.Mock.";
    // The mock has to know KillUnit before the tool runs, as this is the call checked at the end.
    // The signature "ssi" stands for two strings and an integer.
    ASSERT_EQ(std::system((mock + "AddMethod string:org.freedesktop.systemd1.Manager string:KillUnit "
                                  "string:ssi string: string: >/dev/null")
                              .c_str()),
              0);
    testsupport::TemporaryDirectory folder;
    // The test does not create this folder. The first read must take its absence as sleep enabled,
    // and the first write has to create it.
    const auto dropIns = folder.path() / "logind.conf.d";
    // The daemon runs the tool with a fixed environment, so a wrapper points it at the rig.
    const auto tool =
        testing::writeScript(folder.path() / "tool", "ORVANTA_LOGIND_DROPIN_DIR='" + dropIns.string() +
                                                         "' ORVANTA_SYSTEM_BUS_ADDRESS='" + bus +
                                                         "' exec '" SENTREL_POWER_TOOL_PROGRAM "' \"$@\"\n");
    NativeKeepAwakePower power({tool, bus, 5.0});
    EXPECT_EQ(power.readSleepDisabled(), false);
    ASSERT_TRUE(power.setSleepDisabled(true));
    EXPECT_EQ(power.readSleepDisabled(), true);
    const auto file = dropIns / std::string(LidSwitchDropIn::fileName);
    EXPECT_EQ(testsupport::fileText(file), LidSwitchDropIn::contents);
    // The mask keeps only the permission bits: the owner may write the file and everyone may read
    // it.
    EXPECT_EQ(testsupport::fileMode(file) & 0777, 0644u);
    ASSERT_TRUE(power.setSleepDisabled(false));
    EXPECT_EQ(power.readSleepDisabled(), false);
    // Sleep is enabled again by removing the file, not by writing other contents into it.
    EXPECT_FALSE(std::filesystem::exists(file));

    const auto calls = command(mock + "GetMethodCalls string:KillUnit");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n') > 0, true);
    // The mock's record of calls shows that the tool addressed logind's unit, which the file
    // checks above cannot prove.
    EXPECT_NE(calls.find("systemd-logind.service"), std::string::npos) << calls;

    std::string output;
    // The callback stands for the reload and reports failure. A valid command then ends with 1,
    // while an unknown value or missing arguments end with 64, so a caller can tell the two kinds
    // of failure apart.
    LidSwitchDropIn unreloadable(dropIns, [] { return false; });
    EXPECT_EQ(unreloadable.runCommandLine({"-a", "disablesleep", "1"}, output), 1) << "logind not told";
    EXPECT_EQ(unreloadable.runCommandLine({"-a", "disablesleep", "yes"}, output), 64);
    EXPECT_EQ(unreloadable.runCommandLine({}, output), 64);
}

}  // namespace
}  // namespace sentrel
