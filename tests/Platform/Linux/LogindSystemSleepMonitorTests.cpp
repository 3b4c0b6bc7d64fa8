// The sleep monitor against logind's mock on a private system bus: it holds sleep back with a
// delay inhibitor, lets go only when its owner is done, and holds again after the wake.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/LogindSystemSleepMonitor.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::SystemSleepEvent;
using testsupport::Rig;

std::string capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe)) output += chunk.data();
        ::pclose(pipe);
    }
    return output;
}

class LogindSystemSleepMonitorTests : public ::testing::Test {
protected:
    std::string logind(const std::string& method, const std::string& arguments = "") const {
        return capture("gdbus call --address '" + rig.value("BUS_ADDRESS") +
                       "' --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 --method " +
                       method + " " + arguments + " 2>&1");
    }
    int ourInhibitors() const {
        const std::string listed = logind("org.freedesktop.login1.Manager.ListInhibitors");
        int count = 0;
        for (auto at = listed.find("'Orvanta'"); at != std::string::npos;
             at = listed.find("'Orvanta'", at + 1))
            ++count;
        EXPECT_EQ(count == 0 || listed.find("'delay'") != std::string::npos, true) << listed;
        return count;
    }
    void prepareForSleep(bool sleeping) const {
        logind("org.freedesktop.DBus.Mock.EmitSignal",
               std::string("org.freedesktop.login1.Manager PrepareForSleep b \"[<") +
                   (sleeping ? "true" : "false") + ">]\"");
    }
    // Turns the loop until `done` holds; bus round trips only, never a protocol time-out.
    template <typename Condition>
    bool turnUntil(Condition done) {
        for (int turn = 0; turn < 500; ++turn) {
            loop.poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    Rig rig{"dbus-mock.sh", {"system", "logind"}};
    base::MainLoop loop;
};

TEST_F(LogindSystemSleepMonitorTests, HoldsSleepUntilTheOwnerIsDoneAndAgainAfterTheWake) {
    ORVANTA_REQUIRE_RIG(rig);
    if (capture("command -v gdbus").empty()) GTEST_SKIP() << "gdbus is not installed";
    platform::LogindSystemSleepMonitor monitor(rig.value("BUS_ADDRESS"));
    ASSERT_TRUE(monitor.isMonitoring());
    std::vector<SystemSleepEvent> events;
    auto subscription =
        monitor.observe(loop.executor(), [&](SystemSleepEvent event) { events.push_back(event); });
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
    EXPECT_FALSE(monitor.holdsSleep());
    EXPECT_TRUE(turnUntil([&] { return ourInhibitors() == 0; }));
    monitor.allowSleep();  // a second "done" is harmless

    prepareForSleep(false);
    ASSERT_TRUE(turnUntil([&] { return events.size() == 2 && monitor.holdsSleep(); }));
    EXPECT_EQ(events.back(), SystemSleepEvent::didWake);
    EXPECT_EQ(ourInhibitors(), 1);
}

TEST_F(LogindSystemSleepMonitorTests, ABusWithoutLogindReportsNothingAndHoldsNothing) {
    ORVANTA_REQUIRE_RIG(rig);
    Rig bare{"dbus-mock.sh", {"system"}};
    ORVANTA_REQUIRE_RIG(bare);
    platform::LogindSystemSleepMonitor monitor(bare.value("BUS_ADDRESS"));
    for (int turn = 0; turn < 20; ++turn) {
        loop.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(monitor.holdsSleep());
    monitor.allowSleep();
}

}  // namespace
