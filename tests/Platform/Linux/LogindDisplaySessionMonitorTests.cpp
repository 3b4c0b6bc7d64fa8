// The session monitor against logind's mock on a private system bus and a screen saver mock on a
// private session bus.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/LogindDisplaySessionMonitor.hpp"
#include "Support/BusCall.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::DisplaySessionField;
using testsupport::busCall;
using testsupport::Rig;
using Change = std::pair<DisplaySessionField, bool>;

// Matches the id "c7" that SetUp hands to AddSession and that options() uses by default; change
// one and the others must follow.
constexpr const char* sessionPath = "/org/freedesktop/login1/session/c7";

// Joins the two mocks to one main loop. Tests change mock state with blocking bus calls, then turn
// the loop so that the observer, which runs on the loop's executor, can append to `changes`.
class LogindDisplaySessionMonitorTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside a helper returns only from that helper, so this wrapper is what
        // ends SetUp before a bus address is used.
        ASSERT_NO_FATAL_FAILURE(requireRigs());
        if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
        // The last argument marks the session active, which is why the first change reported in
        // the following test is sessionActive with true.
        logind("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
               "c7 seat0 1000 someone true");
    }
    void requireRigs() {
        ORVANTA_REQUIRE_RIG(system);
        ORVANTA_REQUIRE_RIG(session);
    }
    std::string logind(const std::string& object, const std::string& method, const std::string& arguments) {
        return busCall(system.value("BUS_ADDRESS"), "org.freedesktop.login1", object, method, arguments);
    }
    // Properties travel as a dictionary of variants, so the value sits in angle brackets:
    // LockedHint and true give {'LockedHint': <true>}. The mock also announces the change, which
    // is how the monitor can hear of it.
    void setSessionProperty(const std::string& name, bool value) {
        logind(sessionPath, "org.freedesktop.DBus.Mock.UpdateProperties",
               "org.freedesktop.login1.Session \"{'" + name + "': <" + (value ? "true" : "false") + ">}\"");
    }
    platform::LogindDisplaySessionMonitor::Options options(std::string sessionId = "c7") const {
        return {.systemBusAddress = system.value("BUS_ADDRESS"),
                .sessionBusAddress = session.value("BUS_ADDRESS"),
                .sessionId = std::move(sessionId)};
    }
    // Counts what has gathered since the last clear and is satisfied by more than `count`, so
    // callers clear the list between steps and check the content themselves.
    bool awaitChanges(std::size_t count) {
        return testsupport::turnLoopUntil(loop, [&] { return changes.size() >= count; });
    }

    // The monitors are locals of the test bodies and are destroyed before these members, so both
    // buses and the loop outlive them.
    Rig system{"dbus-mock.sh", {"system", "logind"}};
    Rig session{"dbus-mock.sh", {"session", "screensaver"}};
    base::MainLoop loop;
    std::vector<Change> changes;
};

TEST_F(LogindDisplaySessionMonitorTests, ReadsTheSessionThenFollowsItsSignalsAndTheScreenSaver) {
    platform::LogindDisplaySessionMonitor monitor(options());
    auto subscription = monitor.observe(
        loop.executor(), [&](DisplaySessionField field, bool value) { changes.emplace_back(field, value); });
    // No mock has been touched yet: these three are the starting values, expected in this order. A
    // screen saver that is off is not among them.
    ASSERT_TRUE(awaitChanges(3));
    EXPECT_EQ(changes, (std::vector<Change>{{DisplaySessionField::sessionActive, true},
                                            {DisplaySessionField::screenLocked, false},
                                            {DisplaySessionField::displaysAsleep, false}}));
    ASSERT_TRUE(monitor.currentState().has_value());
    EXPECT_TRUE(monitor.currentState()->sessionIsActive);
    changes.clear();

    // The order matters because the state carries over. Lock and Unlock return screenLocked to
    // false, so setting LockedHint afterwards is a real change again; it then stays true for the
    // final check.
    const struct {
        std::function<void()> act;
        Change expected;
    } steps[] = {
        {[&] { logind(sessionPath, "org.freedesktop.DBus.Mock.EmitSignal", "'' Lock '' '@av []'"); },
         {DisplaySessionField::screenLocked, true}},
        {[&] { logind(sessionPath, "org.freedesktop.DBus.Mock.EmitSignal", "'' Unlock '' '@av []'"); },
         {DisplaySessionField::screenLocked, false}},
        {[&] { setSessionProperty("LockedHint", true); }, {DisplaySessionField::screenLocked, true}},
        {[&] { setSessionProperty("Active", false); }, {DisplaySessionField::sessionActive, false}},
        {[&] { setSessionProperty("IdleHint", true); }, {DisplaySessionField::displaysAsleep, true}},
        {[&] {
             busCall(session.value("BUS_ADDRESS"), "org.freedesktop.ScreenSaver",
                     "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.SetActive", "true");
         },
         {DisplaySessionField::screenSaverRunning, true}},
    };
    for (const auto& step : steps) {
        step.act();
        // The field number in the message tells which step timed out, as the loop has no other
        // label.
        ASSERT_TRUE(awaitChanges(1)) << static_cast<int>(step.expected.first);
        EXPECT_EQ(changes.front(), step.expected);
        changes.clear();
    }
    // The snapshot must equal the sum of the steps: inactive, locked by LockedHint, asleep by
    // IdleHint, and the saver running.
    const auto state = monitor.currentState();
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->sessionIsActive);
    EXPECT_TRUE(state->screenIsLocked);
    EXPECT_TRUE(state->displaysAreAsleep);
    EXPECT_TRUE(state->screenSaverIsRunning);
}

TEST_F(LogindDisplaySessionMonitorTests, AnUnknownSessionStaysUnknownAndSaysSo) {
    platform::LogindDisplaySessionMonitor monitor(options("nosuchsession"));
    auto subscription = monitor.observe(
        loop.executor(), [&](DisplaySessionField field, bool value) { changes.emplace_back(field, value); });
    // Observers are told false so that they do not treat the session as active, while
    // currentState() stays empty to keep "unknown" apart from a session known to be inactive.
    ASSERT_TRUE(awaitChanges(1));
    EXPECT_EQ(changes.front(), (Change{DisplaySessionField::sessionActive, false}));
    EXPECT_FALSE(monitor.currentState().has_value());
}

}  // namespace
