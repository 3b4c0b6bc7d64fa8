#pragma once

namespace platform {

// The user's grants that remote input needs. Asked afresh on every call; never prompts.
class Permissions {
public:
    virtual ~Permissions() = default;
    // The process may post synthetic input events.
    virtual bool canPostEvents() const = 0;
    // The process may drive other applications' user interface.
    virtual bool isAccessibilityTrusted() const = 0;
};

}  // namespace platform
