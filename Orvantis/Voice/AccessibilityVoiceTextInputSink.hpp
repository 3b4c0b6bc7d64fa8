#pragma once

#include "Base/ControlTimeSource.hpp"
#include "Base/WorkerThread.hpp"
#include "Orvantis/Voice/VoiceTextInputSinking.hpp"
#include "Platform/AccessibleText.hpp"

namespace orvanta {

// Captures the focused editable field of the application in front through the accessibility
// service; secure fields and this program's own windows are refused. Every question to the
// service, of the capture and of the targets it makes, runs on `worker`, the one thread the
// accessibility elements are confined to; the main loop only waits for the answers.
class AccessibilityVoiceTextInputSink final : public VoiceTextInputSinking {
public:
    // Every reference must outlive the sink and the targets it makes.
    AccessibilityVoiceTextInputSink(platform::AccessibilityText& accessibility, platform::TextTyping& typing,
                                    base::ControlTimeSource& clock, base::SerialWork& worker)
        : accessibility_(accessibility), typing_(typing), clock_(clock), worker_(worker) {}

    void capture(bool liveOutput, CaptureCompletion completion) override;

private:
    // The capture itself, on the worker.
    static Captured captureNow(bool liveOutput, platform::AccessibilityText& accessibility,
                               platform::TextTyping& typing, base::ControlTimeSource& clock,
                               base::SerialWork& worker);

    platform::AccessibilityText& accessibility_;
    platform::TextTyping& typing_;
    base::ControlTimeSource& clock_;
    base::SerialWork& worker_;
};

}  // namespace orvanta
