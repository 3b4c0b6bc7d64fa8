/*
 * Answers which browser or player a desktop identifier names from one constant table.
 * findDesktopPlayerEntry does the lookup by exact, case-sensitive match, and the three browser
 * questions build on it, so an identifier outside the table gives false in each of them. The
 * player set is collected from the same rows on first use and then kept, so a player added to the
 * table appears there too.
 */
#include "Orvantis/Media/DesktopPlayerEntries.hpp"

#include <algorithm>
#include <iterator>

namespace orvanta {
namespace {

// The family column joins the identifiers of one program and is compared as text, so its spelling
// must match across rows. A new Chromium-based browser family also has to be added to
// chromiumFamilies below.
constexpr DesktopPlayerEntry desktopPlayerTable[] = {
    // Browsers.
    {"chromium", "chromium", true},
    {"chromium-browser", "chromium", true},
    {"org.chromium.Chromium", "chromium", true},
    {"chromium_chromium", "chromium", true},
    {"google-chrome", "google-chrome", true},
    {"google-chrome-stable", "google-chrome", true},
    {"google-chrome-beta", "google-chrome", true},
    {"google-chrome-unstable", "google-chrome", true},
    {"com.google.Chrome", "google-chrome", true},
    {"firefox", "firefox", true},
    {"firefox-esr", "firefox", true},
    {"org.mozilla.firefox", "firefox", true},
    {"firefox_firefox", "firefox", true},
    {"brave-browser", "brave", true},
    {"brave-browser-stable", "brave", true},
    {"com.brave.Browser", "brave", true},
    {"brave_brave", "brave", true},
    {"microsoft-edge", "edge", true},
    {"microsoft-edge-stable", "edge", true},
    {"microsoft-edge-beta", "edge", true},
    {"microsoft-edge-dev", "edge", true},
    {"com.microsoft.Edge", "edge", true},
    {"vivaldi-stable", "vivaldi", true},
    {"com.vivaldi.Vivaldi", "vivaldi", true},
    {"opera", "opera", true},
    {"com.opera.Opera", "opera", true},
    {"org.gnome.Epiphany", "epiphany", true},
    // Players.
    {"vlc", "vlc", false},
    {"org.videolan.VLC", "vlc", false},
    {"spotify", "spotify", false},
    {"com.spotify.Client", "spotify", false},
    {"spotify_spotify", "spotify", false},
    {"org.gnome.Rhythmbox3", "rhythmbox", false},
    {"rhythmbox", "rhythmbox", false},
    {"mpv", "mpv", false},
    {"io.mpv.Mpv", "mpv", false},
    {"org.gnome.Totem", "totem", false},
    {"totem", "totem", false},
    {"io.github.celluloid_player.Celluloid", "celluloid", false},
    {"org.gnome.Music", "gnome-music", false},
    {"org.gnome.Lollypop", "lollypop", false},
    {"org.kde.elisa", "elisa", false},
    {"org.kde.amarok", "amarok", false},
    {"org.kde.haruna", "haruna", false},
    {"audacious", "audacious", false},
    {"clementine", "clementine", false},
    {"org.clementine_player.Clementine", "clementine", false},
    {"org.strawberrymusicplayer.strawberry", "strawberry", false},
    {"io.github.quodlibet.QuodLibet", "quodlibet", false},
    {"quodlibet", "quodlibet", false},
    {"deadbeef", "deadbeef", false},
    {"smplayer", "smplayer", false},
    {"io.bassi.Amberol", "amberol", false},
    // The players with a dedicated adapter keep the names their adapters give them.
    {"com.youku.mac", "youku", false},
    {"com.tencent.tenvideo", "tencent-video", false},
    {"com.bytedance.douyin.desktop", "douyin", false},
};

}  // namespace

std::optional<DesktopPlayerEntry> findDesktopPlayerEntry(std::string_view identifier) {
    const auto found = std::ranges::find(desktopPlayerTable, identifier, &DesktopPlayerEntry::identifier);
    if (found == std::end(desktopPlayerTable)) return std::nullopt;
    // The row is copied, but its views point to string literals, so the result stays valid for the
    // whole run.
    return *found;
}

bool isKnownBrowser(std::string_view identifier) {
    const auto entry = findDesktopPlayerEntry(identifier);
    return entry && entry->isBrowser;
}

// Families are compared, not identifiers: "google-chrome-beta" and "com.google.Chrome" both map to
// "google-chrome" and match. Two unknown identifiers do not match even when equal, nor do two
// players such as "vlc" and "org.videolan.VLC".
bool isSameBrowser(std::string_view a, std::string_view b) {
    const auto first = findDesktopPlayerEntry(a);
    const auto second = findDesktopPlayerEntry(b);
    return first && second && first->isBrowser && second->isBrowser && first->family == second->family;
}

bool readsAccessibilityOnlyAtStart(std::string_view identifier) {
    // These are family names, so "com.microsoft.Edge" is found through its family "edge". Firefox
    // and Epiphany are absent and give false.
    static constexpr std::string_view chromiumFamilies[] = {"chromium", "google-chrome", "brave",
                                                            "edge",     "vivaldi",       "opera"};
    const auto entry = findDesktopPlayerEntry(identifier);
    return entry && entry->isBrowser &&
           std::ranges::find(chromiumFamilies, entry->family) != std::end(chromiumFamilies);
}

const std::set<std::string, std::less<>>& knownPlayerBundleIdentifiers() {
    // Built once, on the first call, and initialised safely even if threads race for it; the
    // returned reference stays valid afterwards. The transparent comparator allows lookup by
    // string_view without making a string.
    static const std::set<std::string, std::less<>> players = [] {
        std::set<std::string, std::less<>> identifiers;
        for (const auto& entry : desktopPlayerTable) {
            if (!entry.isBrowser) identifiers.emplace(entry.identifier);
        }
        return identifiers;
    }();
    return players;
}

}  // namespace orvanta
