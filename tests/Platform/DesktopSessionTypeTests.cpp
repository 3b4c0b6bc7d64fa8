/*
 * Runs tables of environment variables through the session type detection and the choice of portal
 * back end, comparing each result with the expected one. The variables come from a
 * `FixedEnvironment` built for each row, so the desktop the tests run on has no influence and rows
 * cannot affect each other.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Platform/DesktopSessionType.hpp"

namespace {

using platform::DesktopSessionType;

struct SessionTypeCase {
    const char* label;
    std::map<std::string, std::string> variables;
    DesktopSessionType expected;
};

// A declared "x11" or "wayland" wins over the display variables. Any other word, such as "tty", or
// none leaves it to the displays: a Wayland socket first, then DISPLAY. Empty variables count as
// unset.
TEST(DesktopSessionType, DecidesFromTheSessionsWordThenItsDisplays) {
    const SessionTypeCase cases[] = {
        {"nothing", {}, DesktopSessionType::none},
        {"empty variables", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}, DesktopSessionType::none},
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, DesktopSessionType::x11},
        // A Wayland desktop starts Xwayland, so DISPLAY is set there as well.
        {"Wayland with Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         DesktopSessionType::wayland},
        {"Wayland without a socket name", {{"XDG_SESSION_TYPE", "wayland"}}, DesktopSessionType::wayland},
        {"undeclared with a Wayland socket",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}},
         DesktopSessionType::wayland},
        {"tty with a Wayland socket",
         {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}},
         DesktopSessionType::wayland},
        {"undeclared with DISPLAY only", {{"DISPLAY", ":5"}}, DesktopSessionType::x11},
        // A nested compositor inside an X11 desktop leaves the user's desktop X11.
        {"X11 with a nested compositor",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-9"}},
         DesktopSessionType::x11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const platform::FixedEnvironment environment(c.variables);
        EXPECT_EQ(platform::detectDesktopSessionType(environment), c.expected);
    }
}

// `expected` holds the first non-empty name of the colon-separated list, then the back end, which
// is empty when no name in the list has one.
struct PortalBackendCase {
    const char* current;  // XDG_CURRENT_DESKTOP; null: unset
    platform::PortalBackendHint expected;
};

// The two parts may come from different entries: "ubuntu:GNOME" is named "ubuntu", while its back
// end comes from "GNOME". Case is ignored when matching but kept in the name, as "kde" shows.
TEST(DesktopSessionType, NamesThePortalBackEndThatBringsRemoteDesktopToTheRunningDesktop) {
    const PortalBackendCase cases[] = {
        {"GNOME", {"GNOME", "xdg-desktop-portal-gnome"}},
        // Derived sessions name themselves first and the desktop they run after it.
        {"ubuntu:GNOME", {"ubuntu", "xdg-desktop-portal-gnome"}},
        {"GNOME-Classic:GNOME", {"GNOME-Classic", "xdg-desktop-portal-gnome"}},
        {"KDE", {"KDE", "xdg-desktop-portal-kde"}},
        {"kde", {"kde", "xdg-desktop-portal-kde"}},
        // A name is matched whole: GNOME-Flashback alone is no GNOME.
        {"GNOME-Flashback", {"GNOME-Flashback", ""}},
        {"XFCE", {"XFCE", ""}},
        {"sway", {"sway", ""}},
        {":LXQt:", {"LXQt", ""}},
        {"", {"", ""}},
        {nullptr, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current ? c.current : "unset");
        platform::FixedEnvironment environment;
        // A null row leaves the variable unset, while "" sets it to empty; both must give an empty
        // hint.
        if (c.current) environment.set("XDG_CURRENT_DESKTOP", c.current);
        EXPECT_EQ(platform::remoteDesktopPortalBackend(environment), c.expected);
    }
}

}  // namespace
