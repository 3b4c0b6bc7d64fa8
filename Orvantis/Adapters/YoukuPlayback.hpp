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
};

// The series and episode number a player window title names.
struct YoukuEpisodeIdentity {
    std::string series{};
    int number = 0;

    // Titles such as "Series 第12集-优酷"; none when no episode number can be found.
    static std::optional<YoukuEpisodeIdentity> fromWindowTitle(std::string_view title);
    // The same series, one further in the direction of the action.
    static bool isAdjacent(const YoukuEpisodeIdentity& current, YoukuAXAction action,
                           const YoukuEpisodeIdentity& candidate);

    bool operator==(const YoukuEpisodeIdentity&) const = default;
};

}  // namespace orvanta
