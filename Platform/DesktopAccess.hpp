#pragma once

#include <optional>

#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// Which desktop facilities the process reaches; on this desktop that is what "permitted" means.
struct DesktopAccessReport {
    // A display that takes synthetic input (XTEST): keys, pointer and typing.
    bool inputDisplay = false;
    // The accessibility bus, through which focused text fields are read.
    bool accessibilityBus = false;
    // The audio server, for volume and mute.
    bool audioServer = false;
    // In a Wayland session, where input goes through the desktop's portal: where the user's consent
    // stands (and `inputDisplay` is whether it was given). None in an X11 session.
    std::optional<RemoteInputConsent> remoteInput{};

    bool operator==(const DesktopAccessReport&) const = default;
};

// Asks afresh on every call. May block briefly (it connects to the servers), so callers on the
// main loop run it on a worker thread.
class DesktopAccess {
public:
    virtual ~DesktopAccess() = default;
    virtual DesktopAccessReport probe() = 0;
};

}  // namespace platform
