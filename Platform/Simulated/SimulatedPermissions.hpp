#pragma once

#include "Platform/Permissions.hpp"

namespace platform {

// Grants as a test sets them; both granted at first.
class SimulatedPermissions final : public Permissions {
public:
    bool canPostEvents() const override { return canPostEvents_; }
    bool isAccessibilityTrusted() const override { return accessibilityTrusted_; }

    void setCanPostEvents(bool granted) { canPostEvents_ = granted; }
    void setAccessibilityTrusted(bool granted) { accessibilityTrusted_ = granted; }

private:
    bool canPostEvents_ = true;
    bool accessibilityTrusted_ = true;
};

}  // namespace platform
