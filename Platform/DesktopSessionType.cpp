#include "Platform/DesktopSessionType.hpp"

#include <algorithm>
#include <cctype>
#include <ranges>
#include <vector>

namespace platform {

namespace {

bool isSetInSession(const Environment& environment, std::string_view name) {
    const auto value = environment.get(name);
    return value && !value->empty();
}

bool sameDesktopName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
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

PortalBackendHint remoteDesktopPortalBackend(const Environment& environment) {
    PortalBackendHint hint;
    const auto current = environment.get("XDG_CURRENT_DESKTOP").value_or("");
    std::vector<std::string_view> names;
    for (const auto part : std::views::split(std::string_view(current), ':')) {
        const std::string_view name(part.begin(), part.end());
        if (!name.empty()) names.push_back(name);
    }
    if (names.empty()) return hint;
    hint.desktop = std::string(names.front());
    const auto runs = [&names](std::string_view desktop) {
        return std::ranges::any_of(
            names, [desktop](std::string_view name) { return sameDesktopName(name, desktop); });
    };
    if (runs("GNOME")) {
        hint.package = "xdg-desktop-portal-gnome";
    } else if (runs("KDE")) {
        hint.package = "xdg-desktop-portal-kde";
    }
    return hint;
}

}  // namespace platform
