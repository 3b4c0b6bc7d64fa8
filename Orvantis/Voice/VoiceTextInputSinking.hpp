#pragma once

#include <expected>
#include <memory>

#include "Orvantis/Voice/VoiceTextInputTarget.hpp"

namespace orvanta {

// Finds the focused text field of the application in front and captures it for one session.
class VoiceTextInputSinking {
public:
    virtual ~VoiceTextInputSinking() = default;

    // `liveOutput`: the session will show its dictation live in the field.
    virtual std::expected<std::shared_ptr<VoiceTextInputTarget>, VoiceInputIssue> capture(
        bool liveOutput) = 0;
};

}  // namespace orvanta
