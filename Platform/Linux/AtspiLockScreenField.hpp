#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Linux/SdBus.hpp"

namespace platform {

// Reads from the accessibility bus whether the lock screen's password field shows and holds the
// keyboard focus right now: an object of the desktop shell (gnome-shell draws its lock screen
// itself) with the role "password text" and the states focused and showing. The check that comes
// right before a key of the unlock password goes out through a Wayland desktop's keyboard, which
// would otherwise type into whatever has the focus. Blocks for a few local calls; used from one
// thread at a time.
class AtspiLockScreenField {
public:
    struct Options {
        // The session bus that runs the accessibility bus launcher; empty: the user's.
        std::string sessionBus{};
        // The accessibility bus; none: the launcher's answer.
        std::optional<std::string> accessibilityBus{};
        // The accessibility names of the programs that draw the lock screen.
        std::vector<std::string> lockScreenApplications{"gnome-shell"};
    };

    explicit AtspiLockScreenField(Options options) : options_(std::move(options)) {}

    // False also when it cannot be told (no accessibility bus, accessibility off, no shell on it).
    bool passwordFieldFocused();

private:
    bool connect();
    bool shellHasFocusedPasswordField(const std::string& bus, const std::string& path);

    Options options_;
    sdbus::Bus accessibility_;
};

}  // namespace platform
