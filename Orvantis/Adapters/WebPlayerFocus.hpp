#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/AccessibilityTree.hpp"
#include "Platform/WindowSystem.hpp"

namespace orvanta {

// Whether a web player's browser has the keyboard's focus, as far as this program can tell. The
// display's window manager tells where it lists the browser's windows: every window of an X11
// session, the Xwayland ones of a Wayland session. A Wayland compositor names its active window to
// no other program, so for a browser with Wayland windows of its own the browser's frames answer
// instead, by their active state on the accessibility bus. Blocking: the adapters' workers only.
struct WebPlayerFocus {
    // The time-out of the next accessibility call, or none when the caller's budget is spent.
    using SpendCall = std::function<std::optional<double>()>;

    platform::WindowSystem& windows;
    platform::AccessibilityTree& tree;

    // The window manager lists at least one of the process's windows.
    bool listedByWindowManager(std::int32_t processIdentifier) const;
    // One of the process's windows has the focus. One accessibility call is spent where the window
    // manager cannot tell.
    bool processHasFocus(std::int32_t processIdentifier, const SpendCall& spend) const;
};

}  // namespace orvanta
