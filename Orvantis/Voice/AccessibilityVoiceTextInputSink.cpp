#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"

#include "Orvantis/Voice/AccessibilityFieldAccess.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputTarget.hpp"

namespace orvanta {

void AccessibilityVoiceTextInputSink::capture(bool liveOutput, CaptureCompletion completion) {
    // The job holds only what outlives the sink: it may still run after the sink has gone.
    base::runThenPost(
        worker_, clock_.loop(),
        [liveOutput, accessibility = &accessibility_, typing = &typing_, clock = &clock_, worker = &worker_] {
            return captureNow(liveOutput, *accessibility, *typing, *clock, *worker);
        },
        std::move(completion));
}

VoiceTextInputSinking::Captured AccessibilityVoiceTextInputSink::captureNow(
    bool liveOutput, platform::AccessibilityText& accessibility, platform::TextTyping& typing,
    base::ControlTimeSource& clock, base::SerialWork& worker) {
    const auto fail = [](VoiceInputIssue issue) { return std::unexpected(issue); };
    // A session starts with accessibility off unless the user runs a screen reader; dictation is
    // asked for only with remote control on, which is the user's leave to turn it on, as the web
    // players do. Applications then show their fields on the accessibility bus.
    if (!accessibility.isTrusted() && !(accessibility.turnOn() && accessibility.isTrusted()))
        return fail(VoiceInputIssue::permissionRequired);
    if (accessibility.isSecureInputEnabled()) return fail(VoiceInputIssue::secureInput);
    const auto processID = accessibility.frontmostProcessID();
    // Typing into our own windows would feed the dictation back into this program.
    if (!processID || *processID == accessibility.ownProcessID())
        return fail(VoiceInputIssue::targetUnavailable);
    auto application = accessibility.applicationElement(*processID);
    if (!application) return fail(VoiceInputIssue::targetUnavailable);

    AccessibilityFieldAccess access(accessibility);
    auto element = access.resolveFocusedElement(*application);
    if (!element) return fail(element.error());
    if (auto editable = access.verifyEditableElement(**element); !editable) return fail(editable.error());
    auto text = access.readFieldText(**element);
    if (!text) return fail(text.error());
    const auto selection = access.readSelectedRange(**element, *text);
    if (!selection) return fail(selection.error());

    if (liveOutput) {
        // A live preview stands in for the selected text on one line, and moves the selection.
        const auto selected = std::u16string_view(*text).substr(static_cast<std::size_t>(selection->location),
                                                                static_cast<std::size_t>(selection->length));
        const bool settable =
            (*element)->isSettable(platform::AccessibleElement::Attribute::selectedRange).value_or(false);
        if (selected.find_first_of(u"\n\t") != std::u16string_view::npos || !settable) {
            return fail(VoiceInputIssue::liveUnavailable);
        }
    }
    return std::make_shared<AccessibilityVoiceTextInputTarget>(
        AccessibilityVoiceTextInputTarget::Captured{
            .processID = *processID,
            .application = std::move(application),
            .element = std::move(*element),
            .state = VoiceInputTextState::captured(std::move(*text), *selection),
        },
        accessibility, typing, clock, worker);
}

}  // namespace orvanta
