#include "Orvantis/Voice/AccessibilityVoiceTextInputTarget.hpp"

#include <array>

#include "Base/Graphemes.hpp"
#include "Orvantis/Voice/VoiceText.hpp"

namespace orvanta {

namespace {

// Seconds before each check, counted from the previous one.
constexpr std::array<double, 4> selectionCheckWaits{0.0, 0.020, 0.040, 0.080};
constexpr std::array<double, 5> readbackCheckWaits{0.0, 0.040, 0.080, 0.160, 0.320};

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

AccessibilityVoiceTextInputTarget::AccessibilityVoiceTextInputTarget(
    Captured captured, platform::AccessibilityText& accessibility, platform::TextTyping& typing,
    base::ControlTimeSource& clock, base::SerialWork& worker)
    : access_(accessibility),
      typing_(typing),
      clock_(clock),
      worker_(worker),
      processID_(captured.processID),
      application_(std::move(captured.application)),
      element_(std::move(captured.element)),
      state_(std::move(captured.state)) {}

void AccessibilityVoiceTextInputTarget::preview(std::string text, VoiceStepCompletion completion) {
    if (committed_) return completion(voiceFailure(VoiceInputIssue::sessionClosed));
    if (uncertain_) return completion(voiceFailure(VoiceInputIssue::insertionUnconfirmed));
    if (!isAcceptableVoiceText(text)) return completion(voiceFailure(VoiceInputIssue::invalidPayload));
    const bool rollback = text.empty();
    start(toUtf16(text), rollback, false, std::move(completion));
}

void AccessibilityVoiceTextInputTarget::commit(std::string text, VoiceStepCompletion completion) {
    commitWith(std::move(text), false, std::move(completion));
}

void AccessibilityVoiceTextInputTarget::replaceField(std::string text, VoiceStepCompletion completion) {
    commitWith(std::move(text), true, std::move(completion));
}

void AccessibilityVoiceTextInputTarget::commitWith(std::string text, bool entireField,
                                                   VoiceStepCompletion completion) {
    if (committed_) return completion(voiceFailure(VoiceInputIssue::sessionClosed));
    // Committed before anything else: a commit happens once, whatever its outcome.
    committed_ = true;
    if (uncertain_) return completion(voiceFailure(VoiceInputIssue::insertionUnconfirmed));
    if (!isAcceptableVoiceText(text)) return completion(voiceFailure(VoiceInputIssue::invalidPayload));
    start(toUtf16(text), false, entireField, std::move(completion));
}

void AccessibilityVoiceTextInputTarget::cancel(VoiceStepCompletion completion) {
    if (committed_ || uncertain_) return completion(voiceFailure(VoiceInputIssue::insertionUnconfirmed));
    start(u"", true, false, std::move(completion));
}

void AccessibilityVoiceTextInputTarget::start(std::u16string text, bool rollback, bool entireField,
                                              VoiceStepCompletion completion) {
    base::spawn(clock_.loop(),
                [self = shared_from_this(), text = std::move(text), rollback, entireField,
                 completion = std::move(completion)]() -> base::Awaitable<void> {
                    const VoiceStepResult result = co_await self->apply(text, rollback, entireField);
                    completion(result);
                });
}

void AccessibilityVoiceTextInputTarget::readField(ReadCompletion completion) {
    if (committed_ || uncertain_ || state_.previewText)
        return completion(std::unexpected(VoiceInputIssue::fieldUnavailable));
    // The answer holds the target, so the elements are released on the loop, never mid-read.
    base::runThenPost(
        worker_, clock_.loop(), [this] { return readFieldNow(); },
        [self = shared_from_this(), completion = std::move(completion)](FieldRead read) {
            completion(std::move(read));
        });
}

VoiceTextInputTarget::FieldRead AccessibilityVoiceTextInputTarget::readFieldNow() {
    const auto current = readFieldState();
    if (!current) return std::unexpected(current.error());
    if (current->first != state_.text || current->second != state_.selection) {
        return std::unexpected(VoiceInputIssue::targetChanged);
    }
    std::string text = toUtf8(current->first);
    if (!isAcceptableVoiceText(text)) return std::unexpected(VoiceInputIssue::invalidPayload);
    return text;
}

VoiceStepResult AccessibilityVoiceTextInputTarget::validateTarget() {
    auto& accessibility = access_.accessibility();
    if (!accessibility.isTrusted()) return voiceFailure(VoiceInputIssue::permissionRequired);
    if (accessibility.isSecureInputEnabled()) return voiceFailure(VoiceInputIssue::secureInput);
    const auto frontmost = accessibility.frontmostProcessID();
    if (frontmost != processID_) return voiceFailure(VoiceInputIssue::targetChanged);
    const auto focused = access_.resolveFocusedElement(*application_);
    if (!focused) return voiceFailure(focused.error());
    if (!(*focused)->isSameElement(*element_) || element_->processID() != frontmost) {
        return voiceFailure(VoiceInputIssue::targetChanged);
    }
    return access_.verifyEditableElement(*element_);
}

std::expected<std::pair<std::u16string, platform::TextRange>, VoiceInputIssue>
AccessibilityVoiceTextInputTarget::readFieldState() {
    if (auto valid = validateTarget(); !valid) return std::unexpected(valid.error());
    auto text = access_.readFieldText(*element_);
    if (!text) return std::unexpected(text.error());
    const auto selection = access_.readSelectedRange(*element_, *text);
    if (!selection) return std::unexpected(selection.error());
    return std::pair{std::move(*text), *selection};
}

base::Awaitable<VoiceStepResult> AccessibilityVoiceTextInputTarget::apply(std::u16string text, bool rollback,
                                                                          bool entireField) {
    if (rollback && !state_.previewText) co_return VoiceStepResult{};
    // A whole-field edit reports a changed field as such: the phone's snapshot is stale.
    auto failBeforeTyping = [entireField](VoiceInputIssue issue) {
        return voiceFailure(
            entireField && issue == VoiceInputIssue::targetChanged ? VoiceInputIssue::fieldChanged : issue);
    };

    const auto current = co_await onWorker([this] { return readFieldState(); });
    if (!current) co_return failBeforeTyping(current.error());
    const auto& [currentText, currentSelection] = *current;
    // Whatever the user changed since the last write is theirs; never type over it.
    if (currentText != state_.text || currentSelection != state_.selection) {
        co_return failBeforeTyping(VoiceInputIssue::targetChanged);
    }
    const auto plan = entireField ? state_.fieldPlan(text)
                      : rollback  ? state_.rollbackPlan()
                                  : state_.livePlan(text);
    if (!plan) co_return VoiceStepResult{};

    // Editing the field directly is exact; keystrokes are the way in only where it cannot be.
    // Whether keys may be typed is asked only then: in a Wayland session the question brings the
    // desktop's consent dialog up the first time, and the dialog takes the focus from the field.
    using Attribute = platform::AccessibleElement::Attribute;
    // The whole replacement must have keys on the layout before its first key goes out.
    const auto [settable, canType] = co_await onWorker([this, &plan] {
        const bool direct = element_->isSettable(Attribute::selectedText).value_or(false);
        return std::pair{direct, !direct && typing_.canPostEvents() && typing_.canType(plan->replacement)};
    });
    const bool typeable = plan->replacement.find_first_of(u"\n\t") == std::u16string::npos && canType;
    if (!settable && !typeable) {
        co_return voiceFailure(entireField ? VoiceInputIssue::fieldUnavailable
                                           : VoiceInputIssue::targetUnavailable);
    }

    if (plan->range != state_.selection) {
        const auto selected = co_await selectRangeConfirmed(plan->range, currentText);
        if (!selected) co_return failBeforeTyping(selected.error());
    }
    const auto ready = co_await onWorker([this] { return readFieldState(); });
    if (!ready) co_return failBeforeTyping(ready.error());
    if (!base::canonicallyEqual(ready->first, currentText) || ready->second != plan->range) {
        co_return failBeforeTyping(VoiceInputIssue::targetChanged);
    }

    const auto put = co_await putText(*plan, !settable);
    if (!put) co_return put;
    const auto confirmed = co_await confirmReadback(plan->expectedText, plan->caret);
    if (!confirmed) {
        // The user's field must not keep a part of a change that failed: what went in comes out.
        const bool restored = co_await takeBackUnconfirmed(state_.text, state_.selection);
        if (!restored) uncertain_ = true;
        co_return voiceFailure(VoiceInputIssue::insertionUnconfirmed);
    }
    state_.text = plan->expectedText;
    state_.selection = {plan->caret, 0};
    state_.previewText = plan->previewText;

    if (rollback) {
        const auto restored = co_await selectRangeConfirmed(state_.originalSelection, state_.text);
        if (!restored) {
            uncertain_ = true;
            co_return voiceFailure(VoiceInputIssue::insertionUnconfirmed);
        }
        state_.selection = state_.originalSelection;
    }
    co_return VoiceStepResult{};
}

base::Awaitable<VoiceStepResult> AccessibilityVoiceTextInputTarget::putText(
    const VoiceInputTextState::Plan& plan, bool typing) {
    if (!typing) {
        const std::string text = toUtf8(plan.replacement);
        co_await onWorker([this, &text] {
            element_->setSelectedText(text);
            return true;
        });
        co_return VoiceStepResult{};
    }
    // Every key press goes only to the captured field: focus is checked before each one. One
    // press per job keeps the worker free for a cancel between presses.
    for (const auto& stroke : makeKeyStrokes(plan.replacement, plan.range.length > 0)) {
        const bool sent = co_await onWorker([this, &stroke] {
            return validateTarget() &&
                   (stroke ? typing_.typeChunk(processID_, *stroke) : typing_.pressDelete(processID_));
        });
        if (!sent) {
            uncertain_ = true;
            co_return voiceFailure(VoiceInputIssue::insertionUnconfirmed);
        }
    }
    co_return VoiceStepResult{};
}

std::vector<AccessibilityVoiceTextInputTarget::KeyStroke> AccessibilityVoiceTextInputTarget::makeKeyStrokes(
    const std::u16string& replacement, bool replacesRange) {
    std::vector<KeyStroke> strokes;
    if (replacement.empty()) {
        if (replacesRange) strokes.emplace_back(std::nullopt);
        return strokes;
    }
    std::size_t start = 0;
    while (start < replacement.size()) {
        std::size_t end = std::min(start + unitsPerKeyStroke, replacement.size());
        if (end < replacement.size() && isHighSurrogate(replacement[end - 1])) --end;
        strokes.emplace_back(replacement.substr(start, end - start));
        start = end;
    }
    return strokes;
}

base::Awaitable<VoiceStepResult> AccessibilityVoiceTextInputTarget::selectRangeConfirmed(
    platform::TextRange range, const std::u16string& text) {
    const auto valid = co_await onWorker([this, range] {
        auto targetValid = validateTarget();
        if (targetValid) element_->setSelectedRange(range);
        return targetValid;
    });
    if (!valid) co_return valid;
    for (const double wait : selectionCheckWaits) {
        if (wait > 0) {
            const bool slept = co_await clock_.sleep(wait);
            if (!slept) co_return voiceFailure(VoiceInputIssue::insertionFailed);
        }
        // None while the selection has not arrived yet.
        const auto settled = co_await onWorker([this, range, &text]() -> std::optional<VoiceStepResult> {
            if (auto targetValid = validateTarget(); !targetValid) return targetValid;
            const auto value = access_.readFieldText(*element_);
            if (!value || !base::canonicallyEqual(*value, text))
                return voiceFailure(VoiceInputIssue::targetChanged);
            const auto selection = access_.readSelectedRange(*element_, text);
            if (selection && *selection == range) return VoiceStepResult{};
            return std::nullopt;
        });
        if (settled) co_return *settled;
    }
    co_return voiceFailure(VoiceInputIssue::liveUnavailable);
}

base::Awaitable<VoiceStepResult> AccessibilityVoiceTextInputTarget::confirmReadback(
    const std::u16string& expectedText, std::int64_t caret) {
    for (const double wait : readbackCheckWaits) {
        if (wait > 0) {
            const bool slept = co_await clock_.sleep(wait);
            if (!slept) co_return voiceFailure(VoiceInputIssue::insertionUnconfirmed);
        }
        const auto current = co_await onWorker([this] { return readFieldState(); });
        if (!current) co_return voiceFailure(current.error());
        if (base::canonicallyEqual(current->first, expectedText) &&
            current->second == platform::TextRange{caret, 0}) {
            co_return VoiceStepResult{};
        }
    }
    co_return voiceFailure(VoiceInputIssue::insertionUnconfirmed);
}

base::Awaitable<bool> AccessibilityVoiceTextInputTarget::takeBackUnconfirmed(std::u16string text,
                                                                             platform::TextRange selection) {
    const auto now = co_await onWorker([this]() -> std::optional<std::u16string> {
        using Attribute = platform::AccessibleElement::Attribute;
        if (!element_->isSettable(Attribute::selectedText).value_or(false) || !validateTarget())
            return std::nullopt;
        auto read = access_.readFieldText(*element_);
        if (!read) return std::nullopt;
        return std::move(*read);
    });
    if (!now || base::canonicallyEqual(*now, text)) co_return false;
    // The smallest edit from what the field holds now back to what it held.
    const auto plan = VoiceInputTextState::captured(*now, {}).fieldPlan(text);
    if (!plan) co_return false;
    const auto selected = co_await selectRangeConfirmed(plan->range, *now);
    if (!selected) co_return false;
    const std::string replacement = toUtf8(plan->replacement);
    co_await onWorker([this, &replacement] {
        element_->setSelectedText(replacement);
        return true;
    });
    const auto back = co_await confirmReadback(text, plan->caret);
    if (!back) co_return false;
    const auto current =
        co_await onWorker([this, &text] { return access_.readSelectedRange(*element_, text); });
    if (current && *current == selection) co_return true;
    const auto reselected = co_await selectRangeConfirmed(selection, text);
    co_return static_cast<bool>(reselected);
}

}  // namespace orvanta
