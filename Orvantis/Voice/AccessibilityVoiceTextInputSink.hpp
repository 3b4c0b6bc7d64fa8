#pragma once

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Voice/VoiceTextInputSinking.hpp"
#include "Platform/AccessibleText.hpp"

namespace orvanta {

// Captures the focused editable field of the application in front through the accessibility
// service; secure fields and this program's own windows are refused.
class AccessibilityVoiceTextInputSink final : public VoiceTextInputSinking {
public:
    // Every reference must outlive the sink and the targets it makes.
    AccessibilityVoiceTextInputSink(platform::AccessibilityText& accessibility, platform::TextTyping& typing,
                                    base::ControlTimeSource& clock)
        : accessibility_(accessibility), typing_(typing), clock_(clock) {}

    std::expected<std::shared_ptr<VoiceTextInputTarget>, VoiceInputIssue> capture(bool liveOutput) override;

private:
    platform::AccessibilityText& accessibility_;
    platform::TextTyping& typing_;
    base::ControlTimeSource& clock_;
};

}  // namespace orvanta
