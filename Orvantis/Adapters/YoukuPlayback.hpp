#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaDiagnostic.hpp"
#include "Orvantis/Wire/MediaPlaybackState.hpp"

namespace orvanta {

// The video player's own control actions.
enum class YoukuAXAction { toggle, previous, next };
// Play and pause make none: the player offers only a toggle.
std::optional<YoukuAXAction> youkuAXActionFromRawValue(std::string_view text);

// What one read of the player's accessibility tree found.
struct YoukuAXInspection {
    std::optional<std::string> title{};
    std::vector<std::string> playerTitles{};
    std::optional<std::string> issue{};  // an error code
    std::vector<MediaAction> actions{};
    std::optional<std::string> toggleIssue{};
    std::optional<std::string> navigationIssue{};
};

// What is read from the player's windows.
struct YoukuWindowInfo {
    std::optional<std::string> title{};
    std::optional<MediaDiagnostic> diagnostic{};
    std::vector<std::string> playerWindowTitles{};
    std::optional<std::string> controlIssue{};
    std::vector<MediaAction> nativeActions{};

    // A "MEDIA_DIAGNOSTIC:<name>" issue becomes the diagnostic; any other issue is kept whole as
    // the control issue; without an issue the inspection's actions are offered.
    static YoukuWindowInfo fromInspection(const YoukuAXInspection& inspection);
};

// A play-log line: what state the player reported for which item, and when (wall clock).
struct YoukuPlaybackEvidence {
    MediaPlaybackState state = MediaPlaybackState::unknown;
    std::string context{};
    double observedAt = 0;

    // Same item as `before`, seen after the send, in the opposite state.
    bool confirmsToggle(const YoukuPlaybackEvidence& before, double sentAt) const;

    bool operator==(const YoukuPlaybackEvidence&) const = default;
};

// The series and episode number an episode item or a player window title names.
struct YoukuEpisodeIdentity {
    std::string series{};
    int number = 0;

    // An episode item's text: "[VIP |限免 |提前看 ]<series> 第<1-9999>集"; trailers and extras
    // ("预告", "花絮") have none.
    static std::optional<YoukuEpisodeIdentity> parse(std::string_view text);
    // A player window title such as "远山 第3集-远山-视频在线观看-优酷".
    static std::optional<YoukuEpisodeIdentity> fromWindowTitle(std::string_view title);
    static bool matchesWindowTitle(std::string_view title, std::string_view series, int number);
    // The same series, one further in the direction of the action.
    static bool isAdjacent(const YoukuEpisodeIdentity& current, YoukuAXAction action,
                           const YoukuEpisodeIdentity& candidate);

    bool operator==(const YoukuEpisodeIdentity&) const = default;
};

// The ending of every player window title.
inline constexpr std::string_view youkuPlayerTitleSuffix = "视频在线观看-优酷";
// Characters as the user sees them: code points of UTF-8 text.
std::size_t youkuCharacterCount(std::string_view text);

}  // namespace orvanta
