/*
 * Drives a KeepAwakeEndpoint through handleRequest and decodes the text it returns. The engine
 * behind it runs on scripted power, an in-memory journal and virtual time, so neither a connection
 * nor the machine's sleep setting is involved. Besides the ordinary calls, the tests cover the two
 * cases where the endpoint answers without the engine: after its connection closed and after the
 * program was replaced.
 */
#include <gtest/gtest.h>

#include "Base/MainLoop.hpp"
#include "KeepAwakeFakes.hpp"
#include "Sentrel/KeepAwakeEndpoint.hpp"

namespace sentrel {
namespace {

class KeepAwakeEndpointTest : public ::testing::Test {
protected:
    KeepAwakeReply call(KeepAwakeEndpoint& endpoint, KeepAwakeCall which) {
        auto reply = KeepAwakeReply::decode(endpoint.handleRequest(which));
        EXPECT_TRUE(reply);
        // After a failed decode the test goes on with a default reply, where reading the missing
        // value would be an error of its own.
        return reply.value_or(KeepAwakeReply{});
    }

    // Declared before the loop, which is built from it; members are initialized in the order of
    // their declaration, and the same holds for power and the engine.
    std::shared_ptr<base::VirtualTimeSource> time = std::make_shared<base::VirtualTimeSource>();
    base::MainLoop loop{time};
    std::shared_ptr<testing::ScriptedPower> power = std::make_shared<testing::ScriptedPower>();
    std::shared_ptr<KeepAwakeSession> engine = std::make_shared<KeepAwakeSession>(
        power, std::make_shared<testing::MemoryJournal>(), [this] { return time->uptime(); });
    bool updated = false;
};

TEST_F(KeepAwakeEndpointTest, EveryReplyCarriesTheBuild) {
    KeepAwakeEndpoint endpoint(loop, engine, [this] { return updated; });
    const auto reply = call(endpoint, KeepAwakeCall::activate);
    EXPECT_TRUE(reply.active);
    EXPECT_EQ(reply.helperBuild, "41");
    EXPECT_TRUE(call(endpoint, KeepAwakeCall::renew).active);
    EXPECT_TRUE(call(endpoint, KeepAwakeCall::status).active);
    EXPECT_FALSE(call(endpoint, KeepAwakeCall::deactivate).active);
    EXPECT_FALSE(power->sleepDisabled);
}

TEST_F(KeepAwakeEndpointTest, AClosedConnectionGivesUpItsLeaseAndIsAnsweredUnavailable) {
    KeepAwakeEndpoint endpoint(loop, engine, [this] { return updated; });
    ASSERT_TRUE(call(endpoint, KeepAwakeCall::activate).active);
    endpoint.connectionClosed();
    // A call already queued when the connection closed does not reach the engine.
    EXPECT_EQ(call(endpoint, KeepAwakeCall::activate),
              (KeepAwakeReply{1, false, false, false, KeepAwakeFailure::unavailable, "41"}));
    EXPECT_TRUE(power->sleepDisabled) << "the release runs on a later turn";
    // connectionClosed leaves the release queued on the loop. This poll runs it, which ends the
    // lease and allows sleep again.
    loop.poll();
    EXPECT_FALSE(engine->owner());
    EXPECT_FALSE(power->sleepDisabled);
}

TEST_F(KeepAwakeEndpointTest, AReplacedDaemonAnswersIncompatibleWithoutTheEngine) {
    KeepAwakeEndpoint endpoint(loop, engine, [this] { return updated; });
    // The endpoint holds a callback that reads this flag, so it sees the change although it was
    // built before.
    updated = true;
    EXPECT_EQ(call(endpoint, KeepAwakeCall::activate),
              (KeepAwakeReply{1, false, false, false, KeepAwakeFailure::incompatible, "41"}));
    // No read of the power state took place, so the call was turned away before the engine did any
    // work.
    EXPECT_EQ(power->toolReads, 0);
}

}  // namespace
}  // namespace sentrel
