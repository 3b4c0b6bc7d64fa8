/*
 * Checks how a VoiceInputTargetTransaction lines up work on one text field. Items are enqueued and
 * pump starts the next one when the field is idle; the scripted target then holds each step until
 * the test completes it. The tests follow two records, the operations that reached the target and
 * the results handed to the completions, to show what ran, what was refused and in which order.
 */
#include <gtest/gtest.h>

#include "Orvantis/Voice/ScriptedVoiceTarget.hpp"
#include "Orvantis/Voice/VoiceInputTargetTransaction.hpp"

namespace orvanta {
namespace {

using Transaction = VoiceInputTargetTransaction;

class VoiceInputTargetTransactionTests : public ::testing::Test {
protected:
    std::shared_ptr<testing::ScriptedVoiceTarget> target = std::make_shared<testing::ScriptedVoiceTarget>();
    std::shared_ptr<Transaction> transaction = Transaction::make(target);
    std::vector<std::string> results;

    // A test may end with a step still unfinished, as WorkQueuedByACompletionStartsOnlyAfterIt
    // does with its second preview, so the target drops it here.
    void TearDown() override { target->forgetWaiting(); }

    // Entries are added in the order the answers arrive, such as "p1=ok", so comparing results
    // checks the order as well as the outcome.
    VoiceStepCompletion recorder(std::string name) {
        return [this, name](VoiceStepResult result) {
            results.push_back(name + "=" +
                              (result ? "ok" : std::string(voiceInputIssueCode(result.error()))));
        };
    }
    // "waiting" while the read has not answered.
    VoiceTextInputTarget::FieldRead read() {
        std::optional<VoiceTextInputTarget::FieldRead> answer;
        transaction->readField([&](VoiceTextInputTarget::FieldRead text) { answer = std::move(text); });
        return answer.value_or(std::string("waiting"));
    }
    void queue(Transaction::Operation operation, std::string name) {
        transaction->enqueue({std::move(operation), recorder(std::move(name))});
        transaction->pump();
    }
};

TEST_F(VoiceInputTargetTransactionTests, RunsItemsOneAtATimeInQueueOrder) {
    queue(Transaction::Preview{"a"}, "p1");
    queue(Transaction::Preview{"ab"}, "p2");
    queue(Transaction::Preview{"abc"}, "p3");
    queue(Transaction::Commit{"abcd"}, "commit");
    EXPECT_EQ(target->operations(), std::vector<std::string>{"preview:a"});
    EXPECT_EQ(read().error(), VoiceInputIssue::sessionBusy);
    // Three completions finish the previews, each letting the next item start, so the commit is
    // now running but has no result yet.
    for (int step = 0; step < 3; ++step) target->completeNext();
    EXPECT_EQ(target->operations(),
              (std::vector<std::string>{"preview:a", "preview:ab", "preview:abc", "commit:abcd"}));
    target->completeNext();
    EXPECT_EQ(results, (std::vector<std::string>{"p1=ok", "p2=ok", "p3=ok", "commit=ok"}));
}

TEST_F(VoiceInputTargetTransactionTests, AFailureStopsLaterWritesButNotTheCancel) {
    queue(Transaction::Preview{"a"}, "p1");
    queue(Transaction::Preview{"ab"}, "p2");
    queue(Transaction::Commit{"ab"}, "commit");
    queue(Transaction::Cancel{}, "cancel");
    // The failure of p1 also answers p2 and the commit, which never reach the target. The cancel
    // still runs, because text already written has to be taken back.
    target->completeNext(voiceFailure(VoiceInputIssue::targetChanged));
    EXPECT_EQ(target->operations(), (std::vector<std::string>{"preview:a", "cancel"}));
    EXPECT_EQ(results,
              (std::vector<std::string>{"p1=VOICE_INPUT_TARGET_CHANGED", "p2=VOICE_INPUT_TARGET_CHANGED",
                                        "commit=VOICE_INPUT_TARGET_CHANGED"}));
    target->completeNext();
    // The failure sticks after the queue is empty, so a later read reports it. Sealing takes
    // precedence over it.
    EXPECT_EQ(read().error(), VoiceInputIssue::targetChanged);
    transaction->seal();
    EXPECT_EQ(read().error(), VoiceInputIssue::sessionClosed);
}

TEST_F(VoiceInputTargetTransactionTests, ReadsTheFieldOnlyWhenIdle) {
    target->field = std::string("text");
    EXPECT_EQ(read(), "text");
    // Enqueued without pump, so nothing is running: a waiting item alone is enough to refuse a
    // read.
    transaction->enqueue({Transaction::Preview{"a"}, nullptr});
    EXPECT_EQ(read().error(), VoiceInputIssue::sessionBusy);
}

TEST_F(VoiceInputTargetTransactionTests, AbandoningLeavesARunningCommitToFinish) {
    queue(Transaction::Commit{"x"}, "commit");
    bool abandoned = false;
    // A running commit cannot be called back, so the callback waits for it and no cancel is sent
    // after it.
    transaction->abandon([&] { abandoned = true; });
    EXPECT_FALSE(abandoned);
    target->completeNext();
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(target->operations(), std::vector<std::string>{"commit:x"});
}

TEST_F(VoiceInputTargetTransactionTests, AbandoningDuringAPreviewUnconfirmsQueuedWorkAndTakesTextBack) {
    queue(Transaction::Preview{"a"}, "p1");
    queue(Transaction::Commit{"a"}, "commit");
    bool abandoned = false;
    transaction->abandon([&] { abandoned = true; });
    EXPECT_TRUE(transaction->sealed());
    // The queued commit is answered at once, while p1 has no entry yet because it is still
    // running.
    EXPECT_EQ(results, std::vector<std::string>{"commit=VOICE_INPUT_INSERTION_UNCONFIRMED"});
    target->completeNext();
    EXPECT_EQ(target->operations(), (std::vector<std::string>{"preview:a", "cancel"}));
    // The abandon counts as finished even when taking the text back fails; otherwise its caller
    // would wait forever.
    target->completeNext(voiceFailure(VoiceInputIssue::targetChanged));
    EXPECT_TRUE(abandoned);
}

TEST_F(VoiceInputTargetTransactionTests, WorkQueuedByACompletionStartsOnlyAfterIt) {
    std::vector<std::string> order;
    transaction->enqueue({Transaction::Preview{"a"}, [&](VoiceStepResult) {
                              transaction->enqueue({Transaction::Preview{"b"}, nullptr});
                              transaction->pump();
                              // One call is seen here although pump was just called: the second
                              // preview must not start inside the completion of the first.
                              order.push_back("completion saw " + std::to_string(target->calls.size()));
                          }});
    transaction->pump();
    target->completeNext();
    EXPECT_EQ(order, std::vector<std::string>{"completion saw 1"});
    EXPECT_EQ(target->operations(), (std::vector<std::string>{"preview:a", "preview:b"}));
}

TEST_F(VoiceInputTargetTransactionTests, AReadInFlightHoldsTheFieldLikeAnItem) {
    target->holdReads = true;
    target->field = std::string("text");
    // Kept in the test body and not fetched through read(), because the text arrives only at
    // releaseRead().
    std::optional<VoiceTextInputTarget::FieldRead> answer;
    transaction->readField([&](VoiceTextInputTarget::FieldRead text) { answer = std::move(text); });
    EXPECT_TRUE(transaction->running());
    EXPECT_EQ(read().error(), VoiceInputIssue::sessionBusy);
    queue(Transaction::Preview{"a"}, "p1");
    // Given up meanwhile: the queued preview is unconfirmed, and the cancel waits for the read.
    bool abandoned = false;
    transaction->abandon([&] { abandoned = true; });
    EXPECT_TRUE(target->operations().empty());
    EXPECT_EQ(results, std::vector<std::string>{"p1=VOICE_INPUT_INSERTION_UNCONFIRMED"});
    target->releaseRead();
    // The transaction still delivers the text after being abandoned; whether the phone may see it
    // is decided by the controller.
    EXPECT_EQ(answer, VoiceTextInputTarget::FieldRead(std::string("text")));
    EXPECT_EQ(target->operations(), std::vector<std::string>{"cancel"});
    target->completeNext();
    EXPECT_TRUE(abandoned);
}

}  // namespace
}  // namespace orvanta
