#pragma once

#include <string_view>

#include "Platform/Environment.hpp"

namespace platform {

// Which kind of graphical session the program runs in, read once at start. It decides how
// synthetic input reaches the desktop: through the X server in an X11 session, through the
// desktop portal in a Wayland one (where the X server, if any, is Xwayland, which reaches neither
// the visible pointer nor the Wayland-native windows).
enum class DesktopSessionType { none, x11, wayland };

// From the session's own word first (XDG_SESSION_TYPE "wayland" or "x11"), then from the displays it
// names: a Wayland socket (WAYLAND_DISPLAY) makes a Wayland session even where DISPLAY is set too,
// since a Wayland desktop starts Xwayland for older programs; DISPLAY alone makes an X11 one. Empty
// variables count as unset.
DesktopSessionType detectDesktopSessionType(const Environment& environment);

// "x11", "wayland" or "none", for the log.
std::string_view desktopSessionTypeName(DesktopSessionType type);

}  // namespace platform
