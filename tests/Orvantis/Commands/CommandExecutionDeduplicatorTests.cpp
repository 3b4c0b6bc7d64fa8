/*
 * Checks how repeated copies of a phone's command are kept from running twice. A copy is announced
 * with begin, which says to execute it, to join one in flight or to replay a stored result;
 * complete then returns the contexts waiting for the answer and keeps or drops the result. Entries
 * are keyed by phone and message, expire after 180 seconds and are limited in number per phone.
 * Time is virtual, so expiry and its timer can be checked to the hundredth of a second.
 */
#include <gtest/gtest.h>

#include <string>

#include "Orvantis/Commands/CommandExecutionDeduplicator.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

using DecisionKind = CommandExecutionDeduplicator::BeginDecision::Kind;
using Policy = CommandResultRetentionPolicy;

// Lower case on purpose: a later test passes the first one in capitals and expects it to count as
// another phone.
const std::string dedupPhoneA = "a0000000-0000-4000-8000-000000000001";
const std::string dedupPhoneB = "b0000000-0000-4000-8000-000000000002";

// Each call draws a new connection ID, so two contexts of the same phone differ, as after a
// reconnect. Tests that need the same waiter twice have to reuse one context.
InboundCommandContext contextOf(const std::string& deviceID) {
    return InboundCommandContext{.connectionID = base::Uuid::random(),
                                 .deviceID = deviceID,
                                 .peerDisplayName = "Phone",
                                 .isWithinCommandWindow = true};
}

// The timestamp serves as a mark: a test that finds it in a replay knows which stored result came
// back.
CommandResult resultOf(const std::string& action, double timestamp = 1.5) {
    return CommandResult{action, true, std::nullopt, timestamp, "m", std::nullopt};
}

class CommandExecutionDeduplicatorTests : public ::testing::Test {
protected:
    // Declared before the deduplicator, which uses its clock and must be destroyed first.
    testsupport::VirtualLoop virtualLoop;
    CommandExecutionDeduplicator deduplicator{virtualLoop.clock};
    InboundCommandContext first = contextOf(dedupPhoneA);

    // Returns only the decision. A begin answered with execute also leaves an in-flight entry
    // behind, so even a call made just to look changes the state.
    DecisionKind begin(const std::string& device, const std::string& message,
                       const InboundCommandContext& context, Policy policy = Policy::retryReceipt) {
        return deduplicator.begin({device, message}, context, policy).kind;
    }
};

TEST_F(CommandExecutionDeduplicatorTests, ReplaysAStoredResultWithin180SecondsAndRunsAgainAfter) {
    ASSERT_EQ(begin(dedupPhoneA, "m", first), DecisionKind::execute);
    deduplicator.complete(dedupPhoneA, "m", resultOf("play", 42.25));

    virtualLoop.advance(180);  // exactly 180 s old: still kept
    // The retry comes with a new connection and still gets the stored result, because the key
    // holds the phone and the message but not the connection.
    auto retry = deduplicator.begin({dedupPhoneA, "m"}, contextOf(dedupPhoneA), Policy::retryReceipt);
    ASSERT_EQ(retry.kind, DecisionKind::cached);
    EXPECT_EQ(retry.cachedResult->timestamp, 42.25);
    EXPECT_EQ(retry.cachedResult->action, "play");

    virtualLoop.advance(0.01);
    EXPECT_EQ(begin(dedupPhoneA, "m", contextOf(dedupPhoneA)), DecisionKind::execute);
}

TEST_F(CommandExecutionDeduplicatorTests, JoinedCopiesAreListedOnceAndStatusAnswersAreForgotten) {
    const auto second = contextOf(dedupPhoneA);
    ASSERT_EQ(begin(dedupPhoneA, "s", first, Policy::inFlightOnly), DecisionKind::execute);
    // The policy of a joining copy is not used: the first copy's decides.
    EXPECT_EQ(begin(dedupPhoneA, "s", second, Policy::retryReceipt), DecisionKind::joined);
    EXPECT_EQ(begin(dedupPhoneA, "s", second), DecisionKind::joined);
    EXPECT_EQ(begin(dedupPhoneA, "s", first), DecisionKind::joined);

    const auto waiters = deduplicator.complete(dedupPhoneA, "s", resultOf("get_status"));
    // Three copies joined, but the second context came twice and the first was already the
    // runner's own, so two waiters remain, in order of arrival.
    EXPECT_EQ(waiters, (std::vector{first, second}));
    // Nothing was stored for the status answer, so the same message runs again.
    EXPECT_EQ(begin(dedupPhoneA, "s", first), DecisionKind::execute);
}

// All four keys are in flight together, so any two treated as equal would give joined instead of
// execute.
TEST_F(CommandExecutionDeduplicatorTests, KeysAreExactPerPhone) {
    EXPECT_EQ(begin(dedupPhoneA, "m", first), DecisionKind::execute);
    EXPECT_EQ(begin(dedupPhoneB, "m", contextOf(dedupPhoneB)), DecisionKind::execute);
    EXPECT_EQ(begin(dedupPhoneA, "M", first), DecisionKind::execute);
    EXPECT_EQ(begin("A0000000-0000-4000-8000-000000000001", "m", first), DecisionKind::execute);
}

TEST_F(CommandExecutionDeduplicatorTests, CompletionWithoutAnEntryIsJudgedByItsActionAlone) {
    // No begin came before, so nobody waits, yet the result is stored and answers the next copy.
    EXPECT_TRUE(deduplicator.complete(dedupPhoneA, "p", resultOf("play")).empty());
    EXPECT_EQ(begin(dedupPhoneA, "p", first), DecisionKind::cached);

    // Without an entry there is no value to show the hold phase, so a hold is not kept, just like
    // a status answer.
    EXPECT_TRUE(deduplicator.complete(dedupPhoneA, "h", resultOf("media_key_hold")).empty());
    EXPECT_TRUE(deduplicator.complete(dedupPhoneA, "g", resultOf("get_status")).empty());
    EXPECT_EQ(deduplicator.entryCount(), 1u);

    // A status answer completing over a stored result removes it.
    deduplicator.complete(dedupPhoneA, "p", resultOf("get_status"));
    EXPECT_EQ(deduplicator.entryCount(), 0u);
}

TEST_F(CommandExecutionDeduplicatorTests, InFlightEntriesExpireToo) {
    ASSERT_EQ(begin(dedupPhoneA, "slow", first), DecisionKind::execute);
    virtualLoop.advance(180.01);
    EXPECT_EQ(deduplicator.entryCount(), 0u);
    EXPECT_EQ(begin(dedupPhoneA, "slow", contextOf(dedupPhoneA)), DecisionKind::execute);
    // Completing a message that was never begun must not hand out the waiters of the slow one,
    // which is in flight again.
    EXPECT_TRUE(deduplicator.complete(dedupPhoneA, "other", resultOf("get_status")).empty());
}

TEST_F(CommandExecutionDeduplicatorTests, The513thCompletionEvictsThatPhonesOldest) {
    ASSERT_EQ(begin(dedupPhoneA, "running", first), DecisionKind::execute);
    ASSERT_EQ(begin(dedupPhoneB, "b", contextOf(dedupPhoneB)), DecisionKind::execute);
    deduplicator.complete(dedupPhoneB, "b", resultOf("play"));
    for (int index = 0; index < 513; ++index) {
        const std::string message = "m" + std::to_string(index);
        ASSERT_EQ(begin(dedupPhoneA, message, first), DecisionKind::execute);
        deduplicator.complete(dedupPhoneA, message, resultOf("play", index));
        // Gives each completion its own time. All 513 steps take 5.13 seconds, far below the 180,
        // so whatever disappears was evicted and did not expire.
        virtualLoop.advance(0.01);
    }
    // One command still running, one result of the other phone and 512 results of this one: m512
    // was the 513th and pushed out m0.
    EXPECT_EQ(deduplicator.entryCount(), 1u + 1u + 512u);
    EXPECT_EQ(begin(dedupPhoneA, "m0", first), DecisionKind::execute);
    // Each replay is its own result, including those stored where evicted results were.
    for (const int index : {513, 514}) {
        const std::string message = "m" + std::to_string(index);
        ASSERT_EQ(begin(dedupPhoneA, message, first), DecisionKind::execute);
        deduplicator.complete(dedupPhoneA, message, resultOf("play", index));
    }
    for (const int index : {3, 512, 513, 514}) {
        const auto replay =
            deduplicator.begin({dedupPhoneA, "m" + std::to_string(index)}, first, Policy::retryReceipt);
        ASSERT_EQ(replay.kind, DecisionKind::cached) << index;
        EXPECT_EQ(replay.cachedResult->timestamp, index);
    }
    // Commands in flight do not count towards the limit and are not evicted, although this one is
    // older than all the results.
    EXPECT_EQ(begin(dedupPhoneA, "running", first), DecisionKind::joined);
    // The limit is per phone, so the other phone's older result is untouched.
    EXPECT_EQ(begin(dedupPhoneB, "b", first), DecisionKind::cached);
}

// A phone's oldest result is the one completed longest ago: a result stored again over an older
// one counts from its new completion, and results that expired or were dropped no longer count.
TEST_F(CommandExecutionDeduplicatorTests, APhonesLimitCountsOnlyItsLiveResultsByLatestCompletion) {
    // A limit of three results makes each eviction easy to follow by hand.
    CommandExecutionDeduplicator small(virtualLoop.clock, 180, 3);
    // Begins and completes one message, then moves the clock so that no two completions share a
    // time.
    auto store = [&](const std::string& message, const char* action = "play") {
        small.begin({dedupPhoneA, message}, first, Policy::retryReceipt);
        small.complete(dedupPhoneA, message, resultOf(action));
        virtualLoop.advance(1);
    };
    // Asking is not free: on a miss, begin registers the message as in flight, and a second
    // question would get joined.
    auto isCached = [&](const std::string& message) {
        return small.begin({dedupPhoneA, message}, first, Policy::retryReceipt).kind == DecisionKind::cached;
    };
    store("a");
    store("b");
    store("c");
    small.complete(dedupPhoneA, "a", resultOf("pause", 9));  // stored again: now the newest
    virtualLoop.advance(1);
    // The order of completion is now b, c, a, so the fourth result pushes out b. Counted from
    // first completions, it would have been a.
    store("d");
    const auto again = small.begin({dedupPhoneA, "a"}, first, Policy::retryReceipt);
    ASSERT_EQ(again.kind, DecisionKind::cached);
    EXPECT_EQ(again.cachedResult->action, "pause");
    EXPECT_EQ(again.cachedResult->timestamp, 9);
    EXPECT_FALSE(isCached("b"));  // the oldest went, and this copy now runs
    EXPECT_TRUE(isCached("c"));
    EXPECT_TRUE(isCached("d"));

    // Dropped by a status answer and by expiry: neither leaves a phantom in the count.
    small.removeAll();
    store("x");
    small.complete(dedupPhoneA, "x", resultOf("get_status"));
    store("y");
    // More than 180 seconds, so y has expired before p is stored.
    virtualLoop.advance(200);
    store("p");
    store("q");
    store("r");
    // Three results fit the limit exactly. If x or y still counted, storing r would have pushed
    // out p.
    EXPECT_EQ(small.entryCount(), 3u);
    EXPECT_TRUE(isCached("p"));
    EXPECT_TRUE(isCached("q"));
    EXPECT_TRUE(isCached("r"));
}

// Entries leave in order of their own time, whatever order they were made or completed in.
TEST_F(CommandExecutionDeduplicatorTests, ExpiryFollowsEachEntrysLatestTime) {
    const double start = virtualLoop.clock.monotonicTime();
    begin(dedupPhoneA, "long", first);  // in flight from 0
    virtualLoop.advance(10);
    begin(dedupPhoneB, "short", contextOf(dedupPhoneB));  // in flight from 10
    virtualLoop.advance(10);
    deduplicator.complete(dedupPhoneB, "short", resultOf("play"));  // completed at 20
    virtualLoop.advance(10);
    deduplicator.complete(dedupPhoneA, "long", resultOf("play"));  // completed at 30

    virtualLoop.advance(170.5);  // 200.5: only the entry completed at 20 has expired
    EXPECT_EQ(deduplicator.entryCount(), 1u);
    // The first copy began before the short one but was completed after it, so its result lives
    // until 210. The replay at 200.5 does not extend that, as the next check shows.
    EXPECT_EQ(begin(dedupPhoneA, "long", first), DecisionKind::cached);
    EXPECT_EQ(deduplicator.scheduledExpiration(), start + 30 + 180);
    virtualLoop.advance(10);
    EXPECT_EQ(deduplicator.entryCount(), 0u);
}

TEST_F(CommandExecutionDeduplicatorTests, ExpiryTimerFollowsOnlyTheEarliestExpiry) {
    const double start = virtualLoop.clock.monotonicTime();
    EXPECT_EQ(deduplicator.scheduledExpiration(), std::nullopt);
    begin(dedupPhoneA, "early", first, Policy::inFlightOnly);
    EXPECT_EQ(deduplicator.scheduledExpiration(), start + 180);

    virtualLoop.advance(10);
    begin(dedupPhoneA, "late", first);
    EXPECT_EQ(deduplicator.scheduledExpiration(), start + 180);  // a later expiry leaves the timer alone

    deduplicator.complete(dedupPhoneA, "early", resultOf("get_status"));
    // The status answer removed the entry the timer was set for, so the timer moves on to the late
    // one: begun at 10, due at 190.
    EXPECT_EQ(deduplicator.scheduledExpiration(), start + 190);

    deduplicator.complete(dedupPhoneA, "late", resultOf("play"));
    EXPECT_EQ(deduplicator.scheduledExpiration(), start + 190);  // completed now: expires at start + 190

    // The clock now stands at 189.99, just before the result is due.
    virtualLoop.advance(179.99);
    EXPECT_EQ(deduplicator.entryCount(), 1u);
    virtualLoop.advance(0.02);  // the fire at 190 keeps the entry (exactly 180 s old); 1 ms later it goes
    EXPECT_EQ(deduplicator.entryCount(), 0u);
    EXPECT_EQ(deduplicator.scheduledExpiration(), std::nullopt);
}

// Results stored after every earlier entry left still expire on time, with no command arriving
// to prune them.
TEST_F(CommandExecutionDeduplicatorTests, AResultStoredAfterTheOthersLeftStillExpiresOnItsOwn) {
    const double start = virtualLoop.clock.monotonicTime();
    begin(dedupPhoneA, "status", first, Policy::inFlightOnly);
    deduplicator.complete(dedupPhoneA, "status", resultOf("get_status"));
    // With the last entry gone the timer is disarmed, so the next stored result has to arm it
    // again from nothing.
    EXPECT_EQ(deduplicator.scheduledExpiration(), std::nullopt);

    virtualLoop.advance(100);
    begin(dedupPhoneA, "p", first);
    deduplicator.complete(dedupPhoneA, "p", resultOf("play"));
    // Stored at 100 and kept for 180 seconds, hence 280.
    EXPECT_EQ(deduplicator.scheduledExpiration(), start + 280);
    virtualLoop.advance(179.99);
    EXPECT_EQ(deduplicator.entryCount(), 1u);
    virtualLoop.advance(0.02);
    EXPECT_EQ(deduplicator.entryCount(), 0u);
}

TEST_F(CommandExecutionDeduplicatorTests, RemoveAllForgetsEverythingAndDisarms) {
    begin(dedupPhoneA, "m", first);
    deduplicator.removeAll();
    EXPECT_EQ(deduplicator.entryCount(), 0u);
    EXPECT_EQ(deduplicator.scheduledExpiration(), std::nullopt);
    // The waiters were forgotten too: a command that finishes after the reset finds nobody to
    // answer. A status answer is used so that nothing is stored again.
    EXPECT_TRUE(deduplicator.complete(dedupPhoneA, "m", resultOf("get_status")).empty());
}

// The argument is raw JSON text, put in just before the closing brace with its own leading comma.
// That allows a missing phase, a null, a wrong spelling or extra fields, which a typed parameter
// could not express.
std::string keyPayload(const std::string& holdPhase) {
    return R"({"context":{"selection":{"allowYoukuForeground":false},"selectionID":"0f8fad5b-d9cb-469f-a165-70867728950e"},"sourceID":"s","key":"rewind")" +
           holdPhase + "}";
}

TEST(CommandResultRetentionPolicyTests, KeepsOnlyWhatARetryMayReplay) {
    struct Case {
        const char* action;
        std::optional<CommandValue> value;
        Policy expected;
    };
    // Action names are matched exactly, so Get_Status is no status request and its result is kept.
    // A hold is kept only when its payload parses and says begin in that spelling; for media_key
    // the phase makes no difference. The last row is a valid begin with 8192 characters of
    // padding, which is too long to be accepted and is treated like unreadable text.
    const Case cases[] = {
        {"get_status", std::nullopt, Policy::inFlightOnly},
        {"media_status", CommandValue{"{}"}, Policy::inFlightOnly},
        {"keep_awake_status", std::nullopt, Policy::inFlightOnly},
        {"remote_volume_status", std::nullopt, Policy::inFlightOnly},
        {"Get_Status", std::nullopt, Policy::retryReceipt},
        {"play", std::nullopt, Policy::retryReceipt},
        {"ping", std::nullopt, Policy::retryReceipt},
        {"media_key", CommandValue{keyPayload(R"(,"holdPhase":"begin")")}, Policy::retryReceipt},
        {"media_key_hold", CommandValue{keyPayload(R"(,"holdPhase":"begin")")}, Policy::retryReceipt},
        {"media_key_hold", CommandValue{keyPayload(R"(,"holdPhase":"repeatPress")")}, Policy::inFlightOnly},
        {"media_key_hold", CommandValue{keyPayload(R"(,"holdPhase":"end")")}, Policy::inFlightOnly},
        {"media_key_hold", CommandValue{keyPayload(R"(,"holdPhase":null)")}, Policy::inFlightOnly},
        {"media_key_hold", CommandValue{keyPayload("")}, Policy::inFlightOnly},
        {"media_key_hold", CommandValue{keyPayload(R"(,"holdPhase":"Begin")")}, Policy::inFlightOnly},
        {"media_key_hold", CommandValue{"not json"}, Policy::inFlightOnly},
        {"media_key_hold", CommandValue{std::int64_t{1}}, Policy::inFlightOnly},
        {"media_key_hold", std::nullopt, Policy::inFlightOnly},
        {"media_key_hold",
         CommandValue{keyPayload(R"(,"holdPhase":"begin","pad":")" + std::string(8192, 'x') + "\"")},
         Policy::inFlightOnly},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        EXPECT_EQ(CommandExecutionDeduplicator::retentionPolicy(testCase.action, testCase.value),
                  testCase.expected);
    }
}

}  // namespace
}  // namespace orvanta
