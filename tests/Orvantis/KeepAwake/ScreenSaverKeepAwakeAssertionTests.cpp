// The display assertion against a screen saver service mock on a private session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "Base/MainLoop.hpp"
#include "Orvantis/KeepAwake/ScreenSaverKeepAwakeAssertion.hpp"
#include "Support/BusCall.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

class ScreenSaverKeepAwakeAssertionTests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(requireRig());
        // The tests question the mock through gdbus, so without it none of the counts below could
        // be read.
        if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
    }
    void requireRig() { ORVANTA_REQUIRE_RIG(rig); }

    // Asks over a client separate from the assertion, so the answer shows what the service holds
    // and not what the assertion believes.
    std::string screenSaver(const std::string& method, const std::string& arguments = "") const {
        return testsupport::busCall(rig.value("BUS_ADDRESS"), "org.freedesktop.ScreenSaver",
                                    "/org/freedesktop/ScreenSaver", method, arguments);
    }
    // How many inhibitions of ours the service has.
    int ourInhibitions() const {
        const auto listed = screenSaver("org.freedesktop.DBus.Mock.ListInhibitors");
        int count = 0;
        // Counts how often the application name appears in the printed list. Each search starts
        // one past the last hit, as starting at the hit would find the same one for ever.
        for (auto at = listed.find(ScreenSaverKeepAwakeAssertion::applicationName); at != std::string::npos;
             at = listed.find(ScreenSaverKeepAwakeAssertion::applicationName, at + 1)) {
            ++count;
        }
        return count;
    }

    testsupport::Rig rig{"dbus-mock.sh", {"session", "screensaver"}};
};

TEST_F(ScreenSaverKeepAwakeAssertionTests, HoldsOneInhibitionAndGivesItBack) {
    ScreenSaverKeepAwakeAssertion assertion(rig.value("BUS_ADDRESS"));
    EXPECT_FALSE(assertion.isHeld());
    ASSERT_TRUE(assertion.acquire());
    EXPECT_TRUE(assertion.isHeld());
    EXPECT_EQ(ourInhibitions(), 1);
    EXPECT_TRUE(assertion.acquire());
    EXPECT_EQ(ourInhibitions(), 1) << "a held inhibition is not taken twice";

    EXPECT_TRUE(assertion.release());
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_EQ(ourInhibitions(), 0);
    // Releasing with nothing held succeeds too, so a caller need not ask isHeld() first.
    EXPECT_TRUE(assertion.release());
}

TEST_F(ScreenSaverKeepAwakeAssertionTests, ARefusedReleaseKeepsTheCookieForTheNextAttempt) {
    ScreenSaverKeepAwakeAssertion assertion(rig.value("BUS_ADDRESS"));
    ASSERT_TRUE(assertion.acquire());
    // The service lost track of the cookie and refuses to end it: nothing is forgotten on our side.
    screenSaver("org.freedesktop.DBus.Mock.DropInhibitors");
    EXPECT_FALSE(assertion.release());
    // isHeld() follows the kept cookie and not the service: the mock has already dropped the
    // inhibition, yet the assertion still counts as held.
    EXPECT_TRUE(assertion.isHeld());
}

// Runs the loop until `done` or a few seconds have passed.
template <class Done>
void pollScreenSaverLoop(base::MainLoop& loop, Done done) {
    // Looks at the condition first, so one that already holds does not turn the loop at all.
    if (!done()) testsupport::turnLoopUntil(loop, done);
}

TEST_F(ScreenSaverKeepAwakeAssertionTests, OnItsBusThreadTheLastCallAskedForHasTheLastWord) {
    base::MainLoop loop;
    // Built with a loop, unlike in the tests above; the background calls deliver their answers on
    // it, so it is declared first and outlives the assertion.
    ScreenSaverKeepAwakeAssertion assertion(loop, rig.value("BUS_ADDRESS"));
    ASSERT_TRUE(assertion.acquiresInBackground());
    std::vector<std::string> answers;
    // Makes a callback that keeps its own copy of the label, since it runs later, and adds to the
    // shared list: "held" on success, "held failed" otherwise.
    const auto note = [&](std::string what) {
        return [&answers, what](bool ok) { answers.push_back(what + (ok ? "" : " failed")); };
    };
    assertion.acquireInBackground(note("held"));
    EXPECT_TRUE(answers.empty()) << "nothing is answered before the loop runs the reply";
    pollScreenSaverLoop(loop, [&] { return answers.size() == 1; });
    EXPECT_TRUE(assertion.isHeld());
    EXPECT_EQ(ourInhibitions(), 1);

    // A release asked for while a hold is on its way wins, in the service as on the loop.
    assertion.releaseInBackground(note("released"));
    // Overtaken by the release on the next line before the loop turns, so its callback gets false
    // and notes "held again failed".
    assertion.acquireInBackground(note("held again"));
    assertion.releaseInBackground(note("released again"));
    // Four answers: the first hold and the three calls just made. They arrive in the order of the
    // calls, the overtaken one included.
    pollScreenSaverLoop(loop, [&] { return answers.size() == 4; });
    EXPECT_EQ(answers, (std::vector<std::string>{"held", "released", "held again failed", "released again"}));
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_EQ(ourInhibitions(), 0);
}

TEST_F(ScreenSaverKeepAwakeAssertionTests, AnAssertionGoneWithACallOnItsWayLeavesNoInhibition) {
    std::optional<bool> answer;
    {
        // The scope ends without a turn of the loop, and the assertion goes before the loop, in
        // reverse order of declaration. answer lives outside, so it can be read afterwards.
        base::MainLoop loop;
        ScreenSaverKeepAwakeAssertion assertion(loop, rig.value("BUS_ADDRESS"));
        assertion.acquireInBackground([&](bool acquired) { answer = acquired; });
        // Gone before the loop ran the reply: the reply finds nobody and is dropped.
    }
    EXPECT_FALSE(answer.has_value());
    // The connection's end reaches the service in its own time, so the count is asked for every 20
    // milliseconds, for up to two seconds, before it is judged.
    testsupport::pollUntil([&] { return ourInhibitions() == 0; }, std::chrono::seconds(2),
                           std::chrono::milliseconds(20));
    EXPECT_EQ(ourInhibitions(), 0) << "the inhibition ended with the connection";
}

TEST(ScreenSaverKeepAwakeAssertion, FailsWithoutAScreenSaverService) {
    // Started without the "screensaver" argument: the bus itself can be reached, but nobody on it
    // takes inhibitions.
    testsupport::Rig bare("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(bare);
    ScreenSaverKeepAwakeAssertion onBareBus(bare.value("BUS_ADDRESS"));
    EXPECT_FALSE(onBareBus.acquire());
    EXPECT_FALSE(onBareBus.isHeld());
    EXPECT_TRUE(onBareBus.release());

    // Here even the bus cannot be reached. Constructing the assertion must still work; the failure
    // shows only as false from acquire().
    ScreenSaverKeepAwakeAssertion unreachable("unix:path=/nonexistent/orvanta-test-session-bus");
    EXPECT_FALSE(unreachable.acquire());
    EXPECT_FALSE(unreachable.isHeld());
}

}  // namespace
}  // namespace orvanta
