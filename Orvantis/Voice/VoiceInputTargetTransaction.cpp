/*
 * Each queued item passes through pump, which hands it to the target, and then complete, which
 * records a failure, answers the caller and pumps the next. running_ is the single gate: an item
 * or a field read holds it until its answer arrives, and everything else waits in the queue. Once
 * failure_ is set, only a cancel still reaches the target. Abandoning either waits for a running
 * commit or replaces the queue with one cancel.
 */
#include "Orvantis/Voice/VoiceInputTargetTransaction.hpp"

namespace orvanta {

std::shared_ptr<VoiceInputTargetTransaction> VoiceInputTargetTransaction::make(
    std::shared_ptr<VoiceTextInputTarget> target) {
    return std::shared_ptr<VoiceInputTargetTransaction>(new VoiceInputTargetTransaction(std::move(target)));
}

void VoiceInputTargetTransaction::pump() {
    if (running_ || queued_.empty()) return;
    Item item = std::move(queued_.front());
    queued_.pop_front();
    running_ = true;

    const bool isCancel = std::holds_alternative<Cancel>(item.operation);
    if (!isCancel && failure_) {
        // complete pumps again, so after a failure the queue drains item by item, each answered
        // with the stored issue, until a cancel reaches the target.
        complete(std::move(item.completion), voiceFailure(*failure_));
        return;
    }
    // The completion holds the transaction, so it outlives the target's asynchronous work.
    auto done = [self = shared_from_this(), completion = std::move(item.completion)](
                    VoiceStepResult result) mutable { self->complete(std::move(completion), result); };
    if (auto* preview = std::get_if<Preview>(&item.operation)) {
        target_->preview(std::move(preview->text), std::move(done));
    } else if (auto* commit = std::get_if<Commit>(&item.operation)) {
        // Set before the call because the target may answer at once; set afterwards, the flag
        // would stay on after complete had cleared it.
        runningCommit_ = true;
        if (commit->entireField) {
            target_->replaceField(std::move(commit->text), std::move(done));
        } else {
            target_->commit(std::move(commit->text), std::move(done));
        }
    } else {
        target_->cancel(std::move(done));
    }
}

void VoiceInputTargetTransaction::complete(VoiceStepCompletion completion, VoiceStepResult result) {
    if (!result) failure_ = result.error();
    // Still running while the completion runs: whatever it queues starts only below.
    if (completion) completion(result);
    running_ = false;
    runningCommit_ = false;
    // The exchange empties the member first, so the callback runs once, whether the commit
    // succeeded or failed.
    if (auto after = std::exchange(afterCommitInvalidation_, nullptr)) after();
    pump();
}

void VoiceInputTargetTransaction::readField(VoiceTextInputTarget::ReadCompletion completion) {
    if (sealed_) return completion(std::unexpected(VoiceInputIssue::sessionClosed));
    if (running_ || !queued_.empty()) return completion(std::unexpected(VoiceInputIssue::sessionBusy));
    if (failure_) return completion(std::unexpected(*failure_));
    // A read in flight holds the field like any item: what is queued meanwhile starts after it.
    running_ = true;
    target_->readField([self = shared_from_this(),
                        completion = std::move(completion)](VoiceTextInputTarget::FieldRead read) {
        // A failed read leaves failure_ alone, so later items still run.
        completion(std::move(read));
        self->running_ = false;
        self->pump();
    });
}

void VoiceInputTargetTransaction::abandon(std::function<void()> done) {
    if (runningCommit_) {
        afterCommitInvalidation_ = std::move(done);
        return;
    }
    sealed_ = true;
    auto dropped = takeQueued();
    // Queued before the dropped items are answered, so anything their completions enqueue lands
    // behind the cancel.
    queued_.push_back(Item{Cancel{}, [done = std::move(done)](VoiceStepResult) {
                               if (done) done();
                           }});
    for (auto& item : dropped) {
        if (item.completion) item.completion(voiceFailure(VoiceInputIssue::insertionUnconfirmed));
    }
    pump();
}

}  // namespace orvanta
