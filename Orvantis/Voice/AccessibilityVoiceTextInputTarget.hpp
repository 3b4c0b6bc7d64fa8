#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Base/WorkerThread.hpp"
#include "Orvantis/Voice/AccessibilityFieldAccess.hpp"
#include "Orvantis/Voice/VoiceInputTextState.hpp"
#include "Orvantis/Voice/VoiceTextInputTarget.hpp"

namespace orvanta {

// One captured field. Every change first checks that the same element of the same application
// still has focus and still holds what was last written, changes only the differing part, and
// reads the field back until text and caret are as planned. Whatever of an unconfirmed change
// shows in the field is taken out again; unless that leaves the field exactly as it was, the
// target is uncertain and refuses every change from then on.
//
// The elements belong to the accessibility worker: every question to them runs there, while the
// state, the flags and the waits between checks stay on the main loop. A running change keeps
// the target alive, and with it whatever a job on the worker uses.
class AccessibilityVoiceTextInputTarget final
    : public VoiceTextInputTarget,
      public std::enable_shared_from_this<AccessibilityVoiceTextInputTarget> {
public:
    struct Captured {
        int processID = 0;
        std::shared_ptr<platform::AccessibleElement> application;
        std::shared_ptr<platform::AccessibleElement> element;
        VoiceInputTextState state;
    };
    // One key press: a piece of text, or the delete key when none.
    using KeyStroke = std::optional<std::u16string>;
    static constexpr std::size_t unitsPerKeyStroke = 20;

    AccessibilityVoiceTextInputTarget(Captured captured, platform::AccessibilityText& accessibility,
                                      platform::TextTyping& typing, base::ControlTimeSource& clock,
                                      base::SerialWork& worker);

    void preview(std::string text, VoiceStepCompletion completion) override;
    void commit(std::string text, VoiceStepCompletion completion) override;
    void replaceField(std::string text, VoiceStepCompletion completion) override;
    void cancel(VoiceStepCompletion completion) override;
    void readField(ReadCompletion completion) override;

    const VoiceInputTextState& state() const { return state_; }
    bool isUncertain() const { return uncertain_; }
    bool isCommitted() const { return committed_; }

    // Chunks of at most 20 UTF-16 units that never split a surrogate pair; an empty replacement
    // of a range is one delete.
    static std::vector<KeyStroke> makeKeyStrokes(const std::u16string& replacement, bool replacesRange);

private:
    void commitWith(std::string text, bool entireField, VoiceStepCompletion completion);
    void start(std::u16string text, bool rollback, bool entireField, VoiceStepCompletion completion);
    base::Awaitable<VoiceStepResult> apply(std::u16string text, bool rollback, bool entireField);
    base::Awaitable<VoiceStepResult> putText(const VoiceInputTextState::Plan& plan, bool typing);
    base::Awaitable<VoiceStepResult> selectRangeConfirmed(platform::TextRange range,
                                                          const std::u16string& text);
    base::Awaitable<VoiceStepResult> confirmReadback(const std::u16string& expectedText, std::int64_t caret);
    // After a change that was not confirmed: when the field shows something other than `text`,
    // puts back `text` and `selection` through the field's own editing. True only when a visible
    // change was taken out and the field then reads exactly so; a change that is not visible yet
    // may still arrive, so nothing is known then.
    base::Awaitable<bool> takeBackUnconfirmed(std::u16string text, platform::TextRange selection);
    // Runs `job` on the worker; the coroutine waits on the loop.
    template <class Job>
    base::Awaitable<std::invoke_result_t<Job&>> onWorker(Job job) {
        return base::runOn(worker_, clock_.loop(), std::move(job));
    }
    // On the worker, as are the two below.
    FieldRead readFieldNow();
    VoiceStepResult validateTarget();
    // The current text and selection, when the field is still the captured one.
    std::expected<std::pair<std::u16string, platform::TextRange>, VoiceInputIssue> readFieldState();

    AccessibilityFieldAccess access_;
    platform::TextTyping& typing_;
    base::ControlTimeSource& clock_;
    base::SerialWork& worker_;
    int processID_;
    std::shared_ptr<platform::AccessibleElement> application_;
    std::shared_ptr<platform::AccessibleElement> element_;
    VoiceInputTextState state_;
    bool uncertain_ = false;
    bool committed_ = false;
};

}  // namespace orvanta
