#pragma once

#include "Platform/Permissions.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// A Wayland session's grants: events may be posted once the user allowed the desktop's remote
// desktop session, and asking for that is the first need's one question to the desktop (its
// dialog, never a prompt of ours). Driving other applications needs no grant on this desktop.
class RemoteDesktopPermissions final : public Permissions {
public:
    explicit RemoteDesktopPermissions(RemoteDesktopDevices& devices) : devices_(devices) {}

    bool canPostEvents() const override { return devices_.allowsInputForNeed(); }
    bool isAccessibilityTrusted() const override { return true; }

private:
    RemoteDesktopDevices& devices_;
};

}  // namespace platform
