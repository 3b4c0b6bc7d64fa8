#include "Platform/DesktopSessionType.hpp"

namespace platform {

namespace {

bool isSetInSession(const Environment& environment, std::string_view name) {
    const auto value = environment.get(name);
    return value && !value->empty();
}

}  // namespace

DesktopSessionType detectDesktopSessionType(const Environment& environment) {
    // The session manager's word wins: an X11 session may run a nested Wayland compositor (its
    // socket then leaks into WAYLAND_DISPLAY), and the desktop the user sees is still X11.
    const auto declared = environment.get("XDG_SESSION_TYPE");
    if (declared == "wayland") return DesktopSessionType::wayland;
    if (declared == "x11") return DesktopSessionType::x11;
    // "tty", "unspecified" or nothing (a program started from a terminal or a service manager):
    // the displays decide.
    if (isSetInSession(environment, "WAYLAND_DISPLAY")) return DesktopSessionType::wayland;
    if (isSetInSession(environment, "DISPLAY")) return DesktopSessionType::x11;
    return DesktopSessionType::none;
}

std::string_view desktopSessionTypeName(DesktopSessionType type) {
    switch (type) {
        case DesktopSessionType::x11: return "x11";
        case DesktopSessionType::wayland: return "wayland";
        case DesktopSessionType::none: break;
    }
    return "none";
}

}  // namespace platform
