#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvanta {

// The browsers and players the media sessions recognise, by the identifiers Linux desktops give
// them: the desktop entry's name without ".desktop", as a distribution package, a Flatpak or a
// Snap installs it. One program may have several; they share one family name. Discovery, the
// control routes and window focus all ask this one table.
struct DesktopPlayerEntry {
    std::string_view identifier;
    std::string_view family;
    bool isBrowser = false;
};

std::optional<DesktopPlayerEntry> findDesktopPlayerEntry(std::string_view identifier);

// A browser whose windows may be listed for the phone to choose from.
bool isKnownBrowser(std::string_view identifier);
// Two identifiers that name one browser (for instance its package and its Flatpak).
bool isSameBrowser(std::string_view a, std::string_view b);

// A browser that looks for the session's accessibility only as it starts: one started while it
// was off never exposes its pages until it is restarted.
bool readsAccessibilityOnlyAtStart(std::string_view identifier);

// The browser a browser-tab selection stands for when the phone names none.
inline constexpr std::string_view defaultBrowserIdentifier = "google-chrome";

// Every known player identifier (not the browsers), the players with an adapter included.
const std::set<std::string, std::less<>>& knownPlayerBundleIdentifiers();

}  // namespace orvanta
