#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Voice/VoiceTextInputSinking.hpp"

namespace orvanta::testing {

// A text target whose operations wait until the test completes them (or, with `autoComplete`,
// succeed at once), recording what was asked of it. Reads answer at once, or with `holdReads`
// when the test releases them.
class ScriptedVoiceTarget final : public VoiceTextInputTarget {
public:
    struct Call {
        std::string operation;  // "preview", "commit", "replace", "cancel"
        std::string text;
        VoiceStepCompletion completion;
    };

    bool autoComplete = false;
    std::vector<Call> calls;
    std::deque<std::size_t> waiting;
    std::expected<std::string, VoiceInputIssue> field = std::string{};
    bool holdReads = false;
    std::deque<ReadCompletion> heldReads;

    void preview(std::string text, VoiceStepCompletion completion) override {
        record("preview", std::move(text), std::move(completion));
    }
    void commit(std::string text, VoiceStepCompletion completion) override {
        record("commit", std::move(text), std::move(completion));
    }
    void replaceField(std::string text, VoiceStepCompletion completion) override {
        record("replace", std::move(text), std::move(completion));
    }
    void cancel(VoiceStepCompletion completion) override { record("cancel", {}, std::move(completion)); }
    void readField(ReadCompletion completion) override {
        if (!holdReads) return completion(field);
        heldReads.push_back(std::move(completion));
    }
    // Answers the oldest held read with what `field` holds now.
    void releaseRead() {
        auto completion = std::move(heldReads.front());
        heldReads.pop_front();
        completion(field);
    }

    // Completes the oldest waiting operation.
    void completeNext(VoiceStepResult result = {}) {
        const std::size_t index = waiting.front();
        waiting.pop_front();
        auto completion = std::move(calls[index].completion);
        completion(result);
    }
    // Drops the completions still waiting: they hold the transaction, which holds this target.
    void forgetWaiting() {
        forgetOperations();
        heldReads.clear();
    }
    void forgetOperations() {
        for (auto& call : calls) call.completion = nullptr;
        waiting.clear();
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> names;
        for (const auto& call : calls)
            names.push_back(call.operation + (call.text.empty() ? "" : ":" + call.text));
        return names;
    }

private:
    void record(std::string operation, std::string text, VoiceStepCompletion completion) {
        calls.push_back({std::move(operation), std::move(text), nullptr});
        if (autoComplete) return completion({});
        calls.back().completion = std::move(completion);
        waiting.push_back(calls.size() - 1);
    }
};

// Hands out the targets (or refusals) the test queued, one per capture: at once, or with
// `holdCaptures` when the test releases them.
class ScriptedVoiceSink final : public VoiceTextInputSinking {
public:
    std::deque<std::expected<std::shared_ptr<ScriptedVoiceTarget>, VoiceInputIssue>> captures;
    std::vector<bool> liveOutputs;
    std::shared_ptr<ScriptedVoiceTarget> last;
    std::vector<std::shared_ptr<ScriptedVoiceTarget>> made;
    bool holdCaptures = false;
    std::deque<std::function<void()>> heldCaptures;

    // A read held by a test outlives the sink when the test releases it after the controller.
    ~ScriptedVoiceSink() override {
        for (auto& target : made) target->forgetOperations();
    }

    void capture(bool liveOutput, CaptureCompletion completion) override {
        liveOutputs.push_back(liveOutput);
        auto result = next();
        if (!holdCaptures) return completion(std::move(result));
        heldCaptures.push_back(
            [completion = std::move(completion), result = std::move(result)] { completion(result); });
    }
    void releaseCapture() {
        auto release = std::move(heldCaptures.front());
        heldCaptures.pop_front();
        release();
    }
    std::deque<std::function<void()>> takeHeldCaptures() { return std::exchange(heldCaptures, {}); }

private:
    Captured next() {
        if (captures.empty()) {
            last = std::make_shared<ScriptedVoiceTarget>();
            made.push_back(last);
            return last;
        }
        auto queued = captures.front();
        captures.pop_front();
        if (!queued) return std::unexpected(queued.error());
        last = *queued;
        made.push_back(last);
        return last;
    }
};

}  // namespace orvanta::testing
