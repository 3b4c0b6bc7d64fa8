#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "Orvantis/Voice/VoiceTextInputTarget.hpp"

namespace orvanta {

// Runs one session's work on its field strictly one item at a time, in queue order: a late
// preview never overtakes the commit, and once an item failed nothing more is typed into a field
// in an unknown state (a cancel still runs, to take live text back). Main loop only; a running
// item keeps the transaction alive until it completes.
class VoiceInputTargetTransaction : public std::enable_shared_from_this<VoiceInputTargetTransaction> {
public:
    struct Preview {
        std::string text;
    };
    struct Commit {
        std::string text;
        bool entireField = false;
    };
    struct Cancel {};
    using Operation = std::variant<Preview, Commit, Cancel>;

    struct Item {
        Operation operation;
        VoiceStepCompletion completion;
    };

    static std::shared_ptr<VoiceInputTargetTransaction> make(std::shared_ptr<VoiceTextInputTarget> target);

    // The controller queues items, seals the transaction itself where the session ends, then pumps.
    void enqueue(Item item) { queued_.push_back(std::move(item)); }
    std::deque<Item> takeQueued() { return std::exchange(queued_, {}); }
    std::size_t queuedCount() const { return queued_.size(); }
    bool sealed() const { return sealed_; }
    void seal() { sealed_ = true; }
    bool running() const { return running_; }

    // Starts the first queued item when nothing runs.
    void pump();
    // The field's text; refused while anything runs or waits. `completion` runs on the main loop.
    void readField(VoiceTextInputTarget::ReadCompletion completion);
    // Gives the transaction up after its session's connection ended: a running commit finishes
    // first; otherwise queued work fails unconfirmed and live text is taken back. `done` runs once
    // either has ended.
    void abandon(std::function<void()> done);

private:
    explicit VoiceInputTargetTransaction(std::shared_ptr<VoiceTextInputTarget> target)
        : target_(std::move(target)) {}

    void complete(VoiceStepCompletion completion, VoiceStepResult result);

    std::shared_ptr<VoiceTextInputTarget> target_;
    std::deque<Item> queued_;
    bool running_ = false;
    bool runningCommit_ = false;
    std::function<void()> afterCommitInvalidation_;
    bool sealed_ = false;
    std::optional<VoiceInputIssue> failure_;
};

}  // namespace orvanta
