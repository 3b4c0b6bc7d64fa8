#pragma once

#include <string>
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

// What a Wayland session needs installed before its desktop portal offers remote desktop: each
// desktop brings its own portal back end, and the portal has no remote desktop without it.
struct PortalBackendHint {
    // The desktop as the session names it (the first name of XDG_CURRENT_DESKTOP, "ubuntu" of
    // "ubuntu:GNOME"); empty when the session names none.
    std::string desktop;
    // The Debian package of the back end with remote desktop for that desktop
    // ("xdg-desktop-portal-gnome", "xdg-desktop-portal-kde"); empty for a desktop whose back end
    // offers none that is known.
    std::string package;

    bool operator==(const PortalBackendHint&) const = default;
};

// From XDG_CURRENT_DESKTOP, a colon-separated list whose names are matched whole and without
// regard to case ("GNOME-Classic:GNOME" is GNOME, "Budgie:GNOME" runs GNOME's back end).
PortalBackendHint remoteDesktopPortalBackend(const Environment& environment);

}  // namespace platform
