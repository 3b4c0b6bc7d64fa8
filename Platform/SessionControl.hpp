#pragma once

namespace platform {

// The user's login session and the machine's power: screen lock, suspend and display brightness.
// Calls are synchronous (bounded by their own time-outs) and made from worker threads only.
class SessionControl {
public:
    virtual ~SessionControl() = default;

    // True only once the session reports itself locked.
    virtual bool lockScreen() = 0;
    // Asks the machine to suspend now; true when the request was accepted.
    virtual bool suspend() = 0;
    // Sets the display's backlight to `fraction` (0 to 1) of its range.
    virtual bool setBrightness(double fraction) = 0;
};

}  // namespace platform
