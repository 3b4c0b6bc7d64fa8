#pragma once

#include <string>

#include "Platform/DesktopAccess.hpp"

namespace platform {

// Connects to each server the remote control uses and reports which answered: the X display with
// XTEST, the accessibility bus (asked of the session bus) and the audio server's socket. Every
// address left empty is the session's own ($DISPLAY, the user bus, $PULSE_SERVER or the runtime
// folder's pulse socket).
class LinuxDesktopAccess final : public DesktopAccess {
public:
    struct Addresses {
        std::string display;
        std::string sessionBus;
        std::string pulseServer;  // "unix:/path" or a plain path
    };

    LinuxDesktopAccess() = default;
    explicit LinuxDesktopAccess(Addresses addresses) : addresses_(std::move(addresses)) {}

    DesktopAccessReport probe() override;

private:
    Addresses addresses_;
};

}  // namespace platform
