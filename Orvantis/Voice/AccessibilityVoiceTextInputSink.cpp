#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"

#include "Orvantis/Voice/AccessibilityFieldAccess.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputTarget.hpp"

namespace orvanta {

std::expected<std::shared_ptr<VoiceTextInputTarget>, VoiceInputIssue>
AccessibilityVoiceTextInputSink::capture(bool liveOutput) {
    const auto fail = [](VoiceInputIssue issue) { return std::unexpected(issue); };
    if (!accessibility_.isTrusted()) return fail(VoiceInputIssue::permissionRequired);
    if (accessibility_.isSecureInputEnabled()) return fail(VoiceInputIssue::secureInput);
    const auto processID = accessibility_.frontmostProcessID();
    // Typing into our own windows would feed the dictation back into this program.
    if (!processID || *processID == accessibility_.ownProcessID())
        return fail(VoiceInputIssue::targetUnavailable);
    auto application = accessibility_.applicationElement(*processID);
    if (!application) return fail(VoiceInputIssue::targetUnavailable);

    AccessibilityFieldAccess access(accessibility_);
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
        accessibility_, typing_, clock_);
}

}  // namespace orvanta
