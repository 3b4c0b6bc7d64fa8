// The sleep monitor against logind's mock on a private system bus: it holds sleep back with a
// delay inhibitor, lets go only when its owner is done, and holds again after the wake.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/LogindSystemSleepMonitor.hpp"
#include "Support/BusCall.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::SystemSleepEvent;
using testsupport::Rig;

// Plays logind's part through the mock: tests emit its sleep signal, turn the loop to deliver it,
// and compare the monitor's own view with the mock's list of inhibitors.
class LogindSystemSleepMonitorTests : public ::testing::Test {
protected:
    std::string logind(const std::string& method, const std::string& arguments = "") const {
        return testsupport::busCall(rig.value("BUS_ADDRESS"), "org.freedesktop.login1",
                                    "/org/freedesktop/login1", method, arguments);
    }
    // Counts the quoted owner name in the printed list, one for each inhibitor; the quotes keep
    // longer names from matching. Two entries by 'Orvanta' give 2, an empty list gives 0.
    int ourInhibitors() const {
        const std::string listed = logind("org.freedesktop.login1.Manager.ListInhibitors");
        int count = 0;
        for (auto at = listed.find("'Orvanta'"); at != std::string::npos;
             at = listed.find("'Orvanta'", at + 1))
            ++count;
        // The mode is checked only when something was found, as an empty list names none. It is an
        // EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
        EXPECT_EQ(count == 0 || listed.find("'delay'") != std::string::npos, true) << listed;
        return count;
    }
    // logind sends PrepareForSleep with true before the sleep and with false after the wake. The
    // mock wants the arguments as an array of variants, so true becomes [<true>].
    void prepareForSleep(bool sleeping) const {
        logind("org.freedesktop.DBus.Mock.EmitSignal",
               std::string("org.freedesktop.login1.Manager PrepareForSleep b \"[<") +
                   (sleeping ? "true" : "false") + ">]\"");
    }
    template <typename Condition>
    bool turnUntil(Condition done) {
        return testsupport::turnLoopUntil(loop, done);
    }

    Rig rig{"dbus-mock.sh", {"system", "logind"}};
    base::MainLoop loop;
};

TEST_F(LogindSystemSleepMonitorTests, HoldsSleepUntilTheOwnerIsDoneAndAgainAfterTheWake) {
    ORVANTA_REQUIRE_RIG(rig);
    if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
    platform::LogindSystemSleepMonitor monitor(rig.value("BUS_ADDRESS"));
    ASSERT_TRUE(monitor.isMonitoring());
    std::vector<SystemSleepEvent> events;
    auto subscription =
        monitor.observe(loop.executor(), [&](SystemSleepEvent event) { events.push_back(event); });
    // Monitoring is asserted right after construction, but the hold is waited for with the loop
    // turning.
    ASSERT_TRUE(turnUntil([&] { return monitor.holdsSleep(); }));
    EXPECT_EQ(ourInhibitors(), 1);

    // Outside a sleep, letting go is refused: the hold is for the next sleep.
    monitor.allowSleep();
    EXPECT_TRUE(monitor.holdsSleep());

    prepareForSleep(true);
    ASSERT_TRUE(turnUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector{SystemSleepEvent::willSleep});
    EXPECT_EQ(ourInhibitors(), 1) << "the hold must outlast the notice";

    monitor.allowSleep();
    // The monitor's own flag must drop at once. The mock's list is polled instead, since logind
    // learns of a release from the closed file descriptor.
    EXPECT_FALSE(monitor.holdsSleep());
    EXPECT_TRUE(turnUntil([&] { return ourInhibitors() == 0; }));
    monitor.allowSleep();  // a second "done" is harmless

    prepareForSleep(false);
    // The wake notice and the new hold are awaited together, so the test does not depend on which
    // comes first.
    ASSERT_TRUE(turnUntil([&] { return events.size() == 2 && monitor.holdsSleep(); }));
    EXPECT_EQ(events.back(), SystemSleepEvent::didWake);
    EXPECT_EQ(ourInhibitors(), 1);
}

TEST_F(LogindSystemSleepMonitorTests, TellsWhetherTheLidWasClosedWhenTheSleepWasAnnounced) {
    ORVANTA_REQUIRE_RIG(rig);
    if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
    platform::LogindSystemSleepMonitor monitor(rig.value("BUS_ADDRESS"));
    std::vector<bool> clamshellAtWillSleep;
    auto subscription = monitor.observe(loop.executor(), [&](SystemSleepEvent event) {
        // The lid state is read inside the callback, as an owner would do it. Wakes add nothing,
        // so the list's size equals the number of sleeps announced.
        if (event == SystemSleepEvent::willSleep)
            clamshellAtWillSleep.push_back(monitor.lastSleepWasClamshell());
    });
    ASSERT_TRUE(turnUntil([&] { return monitor.holdsSleep(); }));

    // A logind that does not tell the lid state: not a lid-closed sleep.
    prepareForSleep(true);
    ASSERT_TRUE(turnUntil([&] { return clamshellAtWillSleep.size() == 1; }));
    prepareForSleep(false);

    // The property appears only after the monitor was built, so a value read once at construction
    // could not give true for this second sleep.
    logind("org.freedesktop.DBus.Mock.AddProperty", "org.freedesktop.login1.Manager LidClosed '<true>'");
    prepareForSleep(true);
    ASSERT_TRUE(turnUntil([&] { return clamshellAtWillSleep.size() == 2; }));
    prepareForSleep(false);

    // Opening the lid again shows that the true of the previous sleep is not carried over.
    logind("org.freedesktop.DBus.Mock.UpdateProperties",
           "org.freedesktop.login1.Manager \"{'LidClosed': <false>}\"");
    prepareForSleep(true);
    ASSERT_TRUE(turnUntil([&] { return clamshellAtWillSleep.size() == 3; }));
    EXPECT_EQ(clamshellAtWillSleep, (std::vector<bool>{false, true, false}));
}

TEST_F(LogindSystemSleepMonitorTests, ABusWithoutLogindReportsNothingAndHoldsNothing) {
    ORVANTA_REQUIRE_RIG(rig);
    // This second bus runs without the logind template, so nobody owns the logind name on it.
    Rig bare{"dbus-mock.sh", {"system"}};
    ORVANTA_REQUIRE_RIG(bare);
    platform::LogindSystemSleepMonitor monitor(bare.value("BUS_ADDRESS"));
    // There is no event to wait for, so the loop gets a fixed 20 turns of 10 ms, about 200 ms, in
    // which a wrong hold could appear.
    for (int turn = 0; turn < 20; ++turn) {
        loop.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(monitor.holdsSleep());
    // Letting go without a hold must simply return.
    monitor.allowSleep();
}

}  // namespace
