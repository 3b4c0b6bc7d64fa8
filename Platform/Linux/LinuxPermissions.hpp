#pragma once

#include "Platform/Permissions.hpp"

namespace platform {

// The Linux desktop has no per-application gate for input events or for driving other
// applications, so both are always granted.
class LinuxPermissions final : public Permissions {
public:
    bool canPostEvents() const override { return true; }
    bool isAccessibilityTrusted() const override { return true; }
};

}  // namespace platform
