#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "Orvantis/Voice/VoiceTextInputTarget.hpp"

namespace orvanta {

// Finds the focused text field of the application in front and captures it for one session.
class VoiceTextInputSinking {
public:
    using Captured = std::expected<std::shared_ptr<VoiceTextInputTarget>, VoiceInputIssue>;
    using CaptureCompletion = std::function<void(Captured)>;

    virtual ~VoiceTextInputSinking() = default;

    // `liveOutput`: the session will show its dictation live in the field. `completion` runs
    // exactly once on the main loop, at once or later; it may outlive the sink.
    virtual void capture(bool liveOutput, CaptureCompletion completion) = 0;
};

}  // namespace orvanta
