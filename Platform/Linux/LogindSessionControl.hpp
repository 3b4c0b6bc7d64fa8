#pragma once

#include <filesystem>
#include <string>

#include "Platform/SessionControl.hpp"

namespace platform {

// The session and power actions through logind on the system bus: the session's Lock (confirmed
// by its LockedHint), the manager's Suspend, and the session's SetBrightness on the first
// backlight device. Each call opens its own short connection and is bounded by time-outs;
// without a bus, logind or a backlight the call answers false.
class LogindSessionControl final : public SessionControl {
public:
    struct Options {
        // Empty: the system bus.
        std::string busAddress{};
        // The logind session to act on; "auto" is the caller's own session.
        std::string sessionId = "auto";
        std::filesystem::path backlightRoot = "/sys/class/backlight";
        // How long a lock may take until the session reports itself locked.
        double lockConfirmation = 3.0;
        double callTimeout = 3.0;
    };

    LogindSessionControl() : LogindSessionControl(Options{}) {}
    explicit LogindSessionControl(Options options) : options_(std::move(options)) {}

    bool lockScreen() override;
    bool suspend() override;
    bool setBrightness(double fraction) override;

private:
    Options options_;
};

}  // namespace platform
