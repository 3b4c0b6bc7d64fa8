/*
 * Checks how the logind idle inhibitor is taken, refused and given back, against a mock logind on
 * a private system bus or an address where no bus exists. An assertion built from an address alone
 * is called directly and answers by return value. One built with a MainLoop can also work on a bus
 * thread, and its answers then come through callbacks that run only while the loop turns. The
 * background tests therefore start a call with an empty optional, turn the loop until it is
 * filled, and compare the answer with isHeld.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "Base/MainLoop.hpp"
#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"
#include "Support/BusCall.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

TEST(LogindKeepAwakeAssertion, HoldsAndGivesBackAnIdleInhibitor) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    LogindKeepAwakeAssertion assertion(rig.value("BUS_ADDRESS"));
    EXPECT_FALSE(assertion.isHeld());
    ASSERT_TRUE(assertion.acquire());
    EXPECT_TRUE(assertion.isHeld());
    EXPECT_TRUE(assertion.acquire());  // already held: nothing new is taken
    // Takes are not counted: one release undoes both acquire calls above, and a further release
    // with nothing held still reports success.
    EXPECT_TRUE(assertion.release());
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_TRUE(assertion.release());
}

TEST(LogindKeepAwakeAssertion, AnUnreachableBusFailsToAcquire) {
    // Constructing with a dead address is allowed, and the failure only shows in acquire. No rig
    // is needed, since nothing has to listen at this path.
    LogindKeepAwakeAssertion assertion("unix:path=/nonexistent/orvanta-test-bus");
    EXPECT_FALSE(assertion.acquire());
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_EQ(assertion.failureReason(), "the system bus cannot be reached");
}

// Without polkit logind refuses a user's inhibitor: the refusal keeps logind's own error for the
// log and the user, on the bus thread as on the caller's.
TEST(LogindKeepAwakeAssertion, KeepsLogindsRefusal) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
    // Replaces the mock's Inhibit with one that takes four strings (ssss), declares a file
    // descriptor as its result (h), and raises AccessDenied instead of returning one.
    testsupport::busCall(rig.value("BUS_ADDRESS"), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.DBus.Mock.AddMethod",
                         "org.freedesktop.login1.Manager Inhibit ssss h 'raise dbus.exceptions.DBusException("
                         "\"Permission denied\", name=\"org.freedesktop.DBus.Error.AccessDenied\")'");
    // The expected reason is the D-Bus error name, a colon and a space, then the message raised by
    // the mock.
    const std::string refusal = "org.freedesktop.DBus.Error.AccessDenied: Permission denied";
    LogindKeepAwakeAssertion direct(rig.value("BUS_ADDRESS"));
    EXPECT_FALSE(direct.acquire());
    EXPECT_EQ(direct.failureReason(), refusal);

    base::MainLoop loop;
    LogindKeepAwakeAssertion assertion(loop, rig.value("BUS_ADDRESS"));
    std::optional<bool> answer;
    assertion.acquireInBackground([&](bool acquired) { answer = acquired; });
    // The result of the wait can be ignored: if time runs out, answer stays empty, and an empty
    // optional does not equal false, so the check below fails. A missing answer can't pass for a
    // refusal.
    testsupport::turnLoopUntil(loop, [&] { return answer.has_value(); });
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_EQ(assertion.failureReason(), refusal);
}

// Runs the loop until `done` or a few seconds have passed.
template <class Done>
void pollUntil(base::MainLoop& loop, Done done) {
    // The condition is tried first, so the loop is not turned at all when it already holds.
    if (!done()) testsupport::turnLoopUntil(loop, done);
}

TEST(LogindKeepAwakeAssertion, TakesTheInhibitorOnItsBusThreadAndAnswersOnTheLoop) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    base::MainLoop loop;
    LogindKeepAwakeAssertion assertion(loop, rig.value("BUS_ADDRESS"));
    ASSERT_TRUE(assertion.acquiresInBackground());
    std::optional<bool> answer;
    assertion.acquireInBackground([&](bool acquired) { answer = acquired; });
    // Nothing is answered before the loop runs the bus thread's reply.
    EXPECT_FALSE(answer.has_value());
    pollUntil(loop, [&] { return answer.has_value(); });
    ASSERT_EQ(answer, true);
    EXPECT_TRUE(assertion.isHeld());
    EXPECT_TRUE(assertion.release());
    EXPECT_FALSE(assertion.isHeld());
}

// The loop has not turned between the take and the release, so no answer can have been delivered
// yet. The release succeeds although nothing is held so far, and the pending callback still runs,
// with false, even if the bus itself would have granted the inhibitor.
TEST(LogindKeepAwakeAssertion, AReleaseWhileTheInhibitorIsOnItsWayWins) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    base::MainLoop loop;
    LogindKeepAwakeAssertion assertion(loop, rig.value("BUS_ADDRESS"));
    std::optional<bool> answer;
    assertion.acquireInBackground([&](bool acquired) { answer = acquired; });
    EXPECT_TRUE(assertion.release());
    pollUntil(loop, [&] { return answer.has_value(); });
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(assertion.isHeld());
}

// Given back on the bus thread too, in order with the takes: it counts as given back at once,
// the answer comes on the loop, and the next take gets a fresh inhibitor.
TEST(LogindKeepAwakeAssertion, GivesTheInhibitorBackOnItsBusThread) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    base::MainLoop loop;
    LogindKeepAwakeAssertion assertion(loop, rig.value("BUS_ADDRESS"));
    // The second round is the real check on the first release: a take must succeed again after a
    // background give-back on the same assertion.
    for (int round = 0; round < 2; ++round) {
        std::optional<bool> acquired;
        assertion.acquireInBackground([&](bool answer) { acquired = answer; });
        pollUntil(loop, [&] { return acquired.has_value(); });
        ASSERT_EQ(acquired, true);
        std::optional<bool> released;
        assertion.releaseInBackground([&](bool answer) { released = answer; });
        // isHeld turns false as soon as the release is requested, while released stays empty
        // because its callback needs a turn of the loop. Code that needs the confirmed outcome
        // must wait for the callback.
        EXPECT_FALSE(assertion.isHeld());
        EXPECT_FALSE(released.has_value());
        pollUntil(loop, [&] { return released.has_value(); });
        EXPECT_EQ(released, true);
    }
}

// The failed connection must still produce a callback with false. Were it dropped, answer would
// stay empty and a caller would wait for good.
TEST(LogindKeepAwakeAssertion, AnUnreachableBusFailsInTheBackgroundToo) {
    base::MainLoop loop;
    LogindKeepAwakeAssertion assertion(loop, "unix:path=/nonexistent/orvanta-test-bus");
    std::optional<bool> answer;
    assertion.acquireInBackground([&](bool acquired) { answer = acquired; });
    pollUntil(loop, [&] { return answer.has_value(); });
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(assertion.isHeld());
}

}  // namespace
}  // namespace orvanta
