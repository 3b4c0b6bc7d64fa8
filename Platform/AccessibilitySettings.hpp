#pragma once

namespace platform {

// The desktop's own settings window where assistive technologies are switched on.
class AccessibilitySettings {
public:
    virtual ~AccessibilitySettings() = default;
    // True when the desktop's accessibility settings were started; false when this desktop has
    // none known or it could not start, so the user has to be told what to switch on. Blocks for
    // a bounded time: call it off the main loop.
    virtual bool open() = 0;
};

}  // namespace platform
