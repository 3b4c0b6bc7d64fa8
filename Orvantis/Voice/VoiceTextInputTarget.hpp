#pragma once

#include <expected>
#include <functional>
#include <string>

#include "Orvantis/Voice/VoiceInputIssue.hpp"

namespace orvanta {

// The captured text field of one voice input session. Every operation calls its completion
// exactly once on the main loop, at once or later; only one runs at a time.
class VoiceTextInputTarget {
public:
    using FieldRead = std::expected<std::string, VoiceInputIssue>;
    using ReadCompletion = std::function<void(FieldRead)>;

    virtual ~VoiceTextInputTarget() = default;

    // Shows `text` live in place of the earlier preview; the empty text takes the preview back.
    virtual void preview(std::string text, VoiceStepCompletion completion) = 0;
    // Puts `text` in for good; the target takes no further change.
    virtual void commit(std::string text, VoiceStepCompletion completion) = 0;
    // Rewrites the whole field to `text`; the target takes no further change.
    virtual void replaceField(std::string text, VoiceStepCompletion completion) = 0;
    // Takes a shown preview back and restores the original selection.
    virtual void cancel(VoiceStepCompletion completion) = 0;
    // The field's whole text, as it is when the read runs.
    virtual void readField(ReadCompletion completion) = 0;
};

}  // namespace orvanta
